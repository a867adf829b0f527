#pragma once
// The orderly end of the program, and its restart: exit code 123 starts the program again
// with "--restarting" in place of this process.
//
// Threads: GUI thread.

#include <glib.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillo {

inline constexpr int k_restart_code = 123;

enum class save_answer { yes, no, cancel };

inline constexpr char k_save_before_quitting[] =
    "\nWould you like me to save your changes before quitting?";

// What shutdown asks of the window and the parts around the engine; unset hooks do nothing
// (no unsaved changes, no question).
struct shutdown_hooks {
  std::function<bool()> has_unsaved_changes;
  std::function<save_answer(const std::string& question)> ask_yes_no_cancel;
  std::function<bool()> apply_all_changes;  // false: not saved, the user was told why
  // Before the engine stops: the typing tooltip, the caret menu.
  std::function<void()> before_engine_stops;
  // Stops the engine; may block, so it runs on a thread of its own while the loop runs.
  std::function<void()> stop_engine;
  // After the engine stopped: the main window and the other windows, hotkeys.
  std::function<void()> destroy_windows;
};
shutdown_hooks& shutdown_get_hooks();

// The loop that quit_ ends once the engine stopped and the windows are gone.
void shutdown_attach_loop(GMainLoop* loop);

// Orderly shutdown with exit code code (k_restart_code restarts). First, when the window
// holds unsaved changes and nobody asked yet, asks whether to save them: Cancel returns and
// the program goes on; Yes saves, and a save that fails returns too, so nothing typed is
// lost. Otherwise the engine stops and the loop ends; the caller saves the preferences and
// exits with shutdown_exit_code. A second call while quitting does nothing.
void quit_(int code);
// Set by whoever has already asked about unsaved changes (a signal has no one to ask).
void quit_set_save_question_asked();
bool shutdown_in_progress();
// The engine stopped and the windows are gone: the loop has nothing more to do. A loop run
// only after that would never be told to end.
bool shutdown_finished();
// The code quit_ was called with, once it went ahead.
std::optional<int> shutdown_exit_code();
// Forgets a finished shutdown (tests).
void shutdown_reset();

// The arguments of the program started by a restart.
std::vector<std::string> restart_arguments(bool portable);
// Replaces this process with exe started with restart_arguments; returns only on failure,
// with err set.
void restart_exec(const std::string& exe, bool portable, std::string* err);

}  // namespace quillo
