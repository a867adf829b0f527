#pragma once
// The window side of read-only remote folders: the dialog that adds one, the main window
// following a refresh, and the save that makes a refresh last.
//
// Threads: GUI thread only.

#include <cstdint>

namespace quillo {

// Hands the refresh the window's hooks (tree and editor follow replaced folders; a dialog
// holding records makes the check wait).
void ui_remote_install_hooks();

// The dialog for a new remote folder from a file; the URL variant (no menu opens it).
void new_ro_folder_from_file();
void new_ro_folder_from_url();
void new_ro_folder_from_what(int kind);

// After the periodic check found work: the live library is written (and, with replaced
// folders, backed up); the Apply button keeps its state.
void main_window_remote_folders_refreshed(bool replaced);

}  // namespace quillo
