#pragma once
// The window side of cloud sync: its questions, the syncing indicator and the window's
// refresh after the library was reloaded from the sync file.
//
// Threads: GUI thread only.

#include <functional>

namespace quillo {

// Hands sync its questions and the window's parts; library_changed tells the parts that
// follow the live library (the folders' hotkeys).
void ui_sync_install_hooks(std::function<void()> library_changed);

// The questions, each a modal dialog over the main window.
// "Discard unsaved changes and sync?": true for "Sync" (preselected); closing the dialog
// keeps the unsaved changes.
bool ui_sync_ask_unsaved_changes();
// An existing sync file in the folder chosen (mode 0 normal, 1 TextExpander): 0 sync with
// it, 1 overwrite it, 2 cancel.
int ui_sync_ask_existing_file(int mode);

}  // namespace quillo
