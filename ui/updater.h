#pragma once
// The updater window: what the update check found, the change log, and the download of the
// package. Quillo never runs what it downloads: the installer package (.deb) is verified and
// handed to the desktop's software installer, and Quillo keeps running; in portable mode the
// package is saved where the user chooses, to extract over this copy after quitting.
//
// Threads: GUI thread only; the download runs on a worker that reports through idle calls.

#include <string>

namespace quillo {

// Shows the window (made once, then hidden and shown) in its "contacting the server" state.
void updater_window_show();
// A check's result: the status line takes markup; Update Now becomes sensitive only when an
// update is available. Nothing when the window is not shown.
void update_window_got_result(const std::string& markup, bool update_available,
                              const std::string& changelog);
// True while the main window has the toplevel focus (the automatic check waits for it).
bool main_window_has_toplevel_focus();

}  // namespace quillo
