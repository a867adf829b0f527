#pragma once
// Importing a TextExpander settings or group file into the library: the file is read on
// the calling thread, parsed, verified and converted on a worker thread while the caller
// polls its progress, and the folders join the editing copy (or, for sync, the main list).
// Nothing here draws a window: the window side hands in its dialogs through te_import_ui.
//
// Threads: import_te_snippets runs on the GUI thread; the worker touches only its job.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "te/textexpander.h"

namespace quillo {

// Progress of one import job.
enum te_import_state : int {
  TE_IMPORT_LOADING = 0,
  TE_IMPORT_VERIFYING = 1,
  TE_IMPORT_IMPORTING = 2,
  TE_IMPORT_DONE = 3
};

// Result codes of an import.
enum te_import_code : int {
  TE_IMPORT_OK = 0,
  TE_IMPORT_FAILED = 1,
  TE_IMPORT_NOT_FOUND = 2,
  TE_IMPORT_EMPTY = 3
};

// One import: the file's bytes in, the folders (and a settings file's settings) out.
struct te_import_job {
  std::string bytes;
  std::string path;
  bool sync = false;
  te_uuid_set in_use;  // identifiers of the library the folders join

  // Written by the worker, read once the state is TE_IMPORT_DONE.
  bool ok = false;
  te_import_result result;
  std::string error;

  int state() const;
  void set_state(int s);
  // Asks the worker to stop at its next step; it then ends with no result.
  void cancel() { cancelled_ = true; }
  bool cancelled() const { return cancelled_; }

 private:
  mutable std::mutex m_;
  int state_ = TE_IMPORT_LOADING;
  std::atomic<bool> cancelled_{false};
};

// The worker's body: parse (with the header test), verify, convert; state 3 at the end,
// whatever happened.
void te_handle_snippet_file_data_thread(te_import_job& job);

// Reads a file whole for an import. 0 with the bytes; 2 when it or its folder does not
// exist, 1 on another failure (the message in err), 3 when it is empty.
int te_import_read_file(const std::string& path, std::string* bytes, std::string* err);

// "Successfully imported 1 snippet from 2 groups." and its kin.
std::string te_import_report(int snippets, int groups);
// The messages shown for a file without snippets and for a failed import.
std::string te_import_no_snippets_message();
std::string te_import_error_message(const std::string& path, const std::string& why);

// What the import asks of the window. Hooks left empty: no file is chosen, no message is
// shown, questions answer No, the progress window is not drawn.
struct te_import_ui {
  // A file chosen by the user ("" when cancelled).
  std::function<std::string()> choose_file;
  std::function<void(const std::string&)> show_info;
  std::function<void(const std::string&)> show_error;
  std::function<bool(const std::string&)> ask_yes_no;
  // Replace (true) or append to (false) the editing copy; empty: append.
  std::function<bool()> ask_replace;
  // The editing copy was emptied for a replacing import.
  std::function<void()> sandbox_emptied;
  // Whether the main window is the active window (the progress window goes over it).
  std::function<bool()> main_window_active;
  std::function<void(bool sync)> progress_create;
  std::function<void(int state, bool sync)> progress_pulse;
  std::function<void()> progress_destroy;
  // A folder joined the editing copy, then the whole import is in: the window shows it
  // and offers to save.
  std::function<void(folder&)> folder_added;
  std::function<void()> imported;
  // True once the program is quitting: the import is given up.
  std::function<bool()> stopping;
};
te_import_ui& te_import_get_ui();

// The whole import. Without a path the user chooses the file. 0 success (also after a
// cancelled choice and for a file without groups), 1 failure with a message, 2 the file or
// its folder does not exist, 3 the file is empty or holds no snippets. With err the last
// error text is handed back. Waits for the worker by running the GLib main loop, so the
// window stays responsive; one import at a time (another asked meanwhile returns 1).
int import_te_snippets(const std::string* path, std::string* err, bool sync, bool show_progress);

// For a file handed over by another start: imports it from the main loop once idle.
void import_te_snippets_non_ui(const std::string& path);

// How a wait for a worker shows itself: after 224 ms, when may_show says so, show is
// called once, then pulse at every poll; hide at the end when shown. Empty hooks: nothing.
struct te_progress {
  std::function<bool()> may_show;
  std::function<void()> show;
  std::function<void()> pulse;
  std::function<void()> hide;
};
// Runs the GLib main loop until done() holds, polling it every 75 ms, so the window keeps
// drawing and answering while a worker runs.
void te_poll_until_done(const std::function<bool()>& done, const te_progress& progress);

// True while an import runs.
bool te_import_running();

}  // namespace quillo
