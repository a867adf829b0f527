#pragma once
// The run state: 0 enabled (the keyboard watch is installed and abbreviations expand),
// 1 disabled. It is not stored: it is whether the engine's keyboard hook is installed.
//
// Threads: GUI thread.

#include <functional>

namespace quillo {

// The engine's hooks; the program uses the engine's own, tests a fake.
struct run_state_backend {
  std::function<unsigned()> installed_hooks;  // bit 0 keyboard, bit 1 mouse
  std::function<bool()> install_keyboard_hook;
  std::function<bool()> uninstall_keyboard_hook;
  std::function<bool()> install_mouse_hook;
  std::function<bool()> uninstall_mouse_hook;
};
run_state_backend& run_state_get_backend();

// Where the state is shown; unset hooks do nothing.
struct run_state_ui {
  std::function<void(int state)> main_win_update_ed;
  std::function<void(int state)> systray_app_state_changed;
};
run_state_ui& run_state_get_ui();

// 0 enables, 1 disables, the window and the tray following. 1 when done, 0 when the hook
// could not be installed or removed; any other state is returned unchanged and does nothing.
int kelvo_set_state(int state);
// The same for both hooks, the window and tray left as they are.
int kelvo_set_state_no_ui_changes(int state);
// 0 when the keyboard hook is installed, 1 otherwise.
int kelvo_get_state();
// When enabled: removes both hooks and installs them again, so that a watch the system
// dropped (after a resume, say) works again.
void kelvo_refresh_state_if_enabled();

}  // namespace quillo
