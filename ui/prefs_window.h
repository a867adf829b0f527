#pragma once
// The preferences window: pages of controls over the preferences, applied by OK and Apply
// (see prefs_window_logic.h for what applying does).
//
// Threads: GUI thread only.

#include <functional>

namespace quillo {

// What the window asks of the program above it.
struct prefs_window_hooks {
  // Every global hotkey unregistered and registered again from the preferences.
  std::function<void()> reregister_hotkeys;
};
void prefs_window_set_hooks(prefs_window_hooks hooks);

// Builds the window from the preferences and shows it (brought forward when it is open).
void show_prefs_window();
// OK: applies, saves and closes (or restarts); the window stays open when applying stopped.
void cb_prefs_ok_clicked();
bool prefs_window_visible();
// Closes it without applying (shutdown).
void prefs_window_destroy();

}  // namespace quillo
