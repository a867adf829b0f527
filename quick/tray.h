#pragma once
// The notification-area icon: shows whether expansion is enabled, opens the main window,
// toggles expansion and offers a small menu ("_Open Quillo", "_Enabled", "E_xit").
//
// Threads: GUI thread only.

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace quillo {

// What the icon asks of the program around it.
struct systray_hooks {
  std::function<void()> show_main_window;
  // 0 enables expansion, 1 disables it.
  std::function<void(int state)> set_state;
  std::function<int()> get_state;
  std::function<void()> quit;
  // Whether Ctrl is held during a click; unset counts as not held.
  std::function<bool()> ctrl_held;
};

// The menu items' ids.
enum systray_item : int { systray_open = 1, systray_enabled = 2, systray_exit = 3 };

// The menu for the given state (0 enabled, 1 disabled).
std::vector<menu_item> systray_menu(int state);
// "Quillo - enabled" / "Quillo - disabled".
std::string systray_tooltip(int state);
// The icon file of a state inside icon_dir, at the size a tray usually draws.
std::string systray_icon_path(const std::string& icon_dir, int state);

// Puts the icon up on t in the current state; nullptr t does nothing (no tray on this
// desktop). The hooks are kept until systray_icon_destroy.
void systray_create_icon(tray* t, std::string icon_dir, systray_hooks hooks);
// 0 enabled, 1 disabled, 2 re-applies the remembered state; previous_out gets the state
// before the call.
void systray_set_icon(int state, int* previous_out = nullptr);
// Follows the run state: icon, tooltip and the "_Enabled" check item.
void systray_app_state_changed(int state);
void systray_icon_set_visible(bool visible);
bool systray_icon_get_visible();
// A click on the icon: left opens the window, Ctrl+left toggles expansion.
void systray_icon_clicked(mouse_button b);
// Removes the icon and forgets the hooks.
void systray_icon_destroy();
// True while the desktop shows the icon, so the user can come back through it.
bool systray_exists();

}  // namespace quillo
