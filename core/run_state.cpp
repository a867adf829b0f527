/*
 * Turns the run state into hook operations on the backend. Enabling installs the keyboard hook
 * (and, in the no-UI variant, the mouse hook), and disabling removes it. The state is never
 * stored: it is read back from the keyboard bit of installed_hooks. Only kelvo_set_state tells the
 * two UI hooks the new state, and only after it succeeds.
 */
#include "core/run_state.h"

#include "engine/engine.h"

namespace quillo {

namespace {

// Masks for installed_hooks: 1 tests the keyboard bit and 2 the mouse bit.
constexpr unsigned k_keyboard_hook = 1;
constexpr unsigned k_mouse_hook = 2;

bool keyboard_installed() {
  return (run_state_get_backend().installed_hooks() & k_keyboard_hook) != 0;
}
bool mouse_installed() { return (run_state_get_backend().installed_hooks() & k_mouse_hook) != 0; }

void show_state(int state) {
  const run_state_ui& ui = run_state_get_ui();
  if (ui.main_win_update_ed) ui.main_win_update_ed(state);
  if (ui.systray_app_state_changed) ui.systray_app_state_changed(state);
}

}  // namespace

run_state_backend& run_state_get_backend() {
  static run_state_backend backend{mon_installed_hooks, mon_install_keyboard_hook,
                                   mon_uninstall_keyboard_hook, mon_install_mouse_hook,
                                   mon_uninstall_mouse_hook};
  return backend;
}

run_state_ui& run_state_get_ui() {
  static run_state_ui ui;
  return ui;
}

// Example: kelvo_set_state(5) returns 5 without touching the hooks or the UI.
int kelvo_set_state(int state) {
  run_state_backend& b = run_state_get_backend();
  if (state == 0) {
    // Removed first: a hook the system stopped calling is installed afresh.
    b.uninstall_keyboard_hook();
    // An uninstall that failed leaves the hook in place; it then counts as enabled and is not
    // installed again.
    if (!keyboard_installed() && !b.install_keyboard_hook()) return 0;
  } else if (state == 1) {
    if (keyboard_installed() && !b.uninstall_keyboard_hook()) return 0;
  } else {
    return state;
  }
  show_state(state);
  return 1;
}

int kelvo_set_state_no_ui_changes(int state) {
  run_state_backend& b = run_state_get_backend();
  if (state == 0) {
    b.uninstall_keyboard_hook();
    b.uninstall_mouse_hook();
    if (!keyboard_installed() && !b.install_keyboard_hook()) return 0;
    // A mouse hook that fails to install does not change the result.
    if (!mouse_installed()) b.install_mouse_hook();
    return 1;
  }
  if (state == 1) {
    b.uninstall_mouse_hook();
    if (keyboard_installed() && !b.uninstall_keyboard_hook()) return 0;
    return 1;
  }
  return state;
}

int kelvo_get_state() { return keyboard_installed() ? 0 : 1; }

void kelvo_refresh_state_if_enabled() {
  // Does nothing when disabled. The window and tray are not told, because the state stays 0.
  if (!keyboard_installed()) return;
  run_state_backend& b = run_state_get_backend();
  b.uninstall_mouse_hook();
  b.uninstall_keyboard_hook();
  kelvo_set_state_no_ui_changes(0);
}

}  // namespace quillo
