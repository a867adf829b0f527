/*
 * Runs the quit sequence in three parts. quit_ runs on the GUI thread: it asks about unsaved
 * changes and records the code. A detached thread then stops the engine. Finally finish_on_gui,
 * queued from that thread, destroys the windows and quits the attached loop. All progress lives in
 * one static shutdown_state, which the query functions read.
 */
#include "core/shutdown.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace quillo {

namespace {

struct shutdown_state {
  GMainLoop* loop = nullptr;
  bool question_asked = false;
  bool in_progress = false;
  bool finished = false;
  std::optional<int> code;
};

shutdown_state& state() {
  static shutdown_state s;
  return s;
}

// Returns G_SOURCE_REMOVE so that it runs only once. With no loop attached, only finished is set.
gboolean finish_on_gui(gpointer) {
  const shutdown_hooks& h = shutdown_get_hooks();
  if (h.destroy_windows) h.destroy_windows();
  state().finished = true;
  if (GMainLoop* loop = state().loop) g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

shutdown_hooks& shutdown_get_hooks() {
  static shutdown_hooks hooks;
  return hooks;
}

void shutdown_attach_loop(GMainLoop* loop) { state().loop = loop; }

void quit_(int code) {
  shutdown_state& s = state();
  if (s.in_progress) return;
  const shutdown_hooks& h = shutdown_get_hooks();
  if (!s.question_asked && h.has_unsaved_changes && h.has_unsaved_changes() &&
      h.ask_yes_no_cancel) {
    switch (h.ask_yes_no_cancel(k_save_before_quitting)) {
      case save_answer::cancel:
        // Cancel, and a failed save below, both return before in_progress is set, so a later quit_
        // asks again.
        return;
      case save_answer::yes:
        if (h.apply_all_changes && !h.apply_all_changes()) return;
        break;
      case save_answer::no:
        break;
    }
  }
  s.in_progress = true;
  s.code = code;
  if (h.before_engine_stops) h.before_engine_stops();
  // The engine's threads wait for the GUI thread while they type, so it is stopped from a
  // thread of its own while the loop keeps serving them; the rest follows on the loop.
  std::thread([stop = h.stop_engine] {
    if (stop) stop();
    // Queues finish_on_gui on GLib's default main context, so the windows are destroyed on the
    // thread that runs that context, not on this one.
    g_idle_add(finish_on_gui, nullptr);
  }).detach();
}

void quit_set_save_question_asked() { state().question_asked = true; }

bool shutdown_in_progress() { return state().in_progress; }

bool shutdown_finished() { return state().finished; }

std::optional<int> shutdown_exit_code() { return state().code; }

void shutdown_reset() { state() = shutdown_state{}; }

std::vector<std::string> restart_arguments(bool portable) {
  if (portable) return {"--portable", "--restarting"};
  return {"--restarting"};
}

void restart_exec(const std::string& exe, bool portable, std::string* err) {
  std::vector<std::string> args = restart_arguments(portable);
  args.insert(args.begin(), exe);
  std::vector<char*> argv;
  // The strings in args back argv until execv, which returns only on failure; argv[0] is exe
  // itself.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(exe.c_str(), argv.data());
  *err = "Could not start " + exe + " again: " + std::strerror(errno);
}

}  // namespace quillo
