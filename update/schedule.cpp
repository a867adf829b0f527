// The check thread, the automatic schedule and the hand-over of results to the GUI thread.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "prefs/prefs.h"
#include "update/update.h"

namespace quillo {

namespace {

std::mutex g_running_lock;
bool g_running = false;
// The user asked while another check ran: that check's result is reported as theirs, or
// the window they opened would wait for nothing.
bool g_user_waiting = false;

update_hooks& hooks() {
  static update_hooks h;
  return h;
}

struct check_job {
  int mode = 0;
  bool silent = false;
  bool success = false;
  std::string text;  // the version, or the failure's message
  std::string changelog;
  std::string last_version;
};

// GUI thread: records a successful check, shows what the check found, and only then lets
// the next check start.
gboolean deliver(gpointer data) {
  auto* job = static_cast<check_job*>(data);
  if (job->success) {
    setting_set(prefs_lst, "uc_last_version", job->text);
    updates_set_last_update_check_time(std::time(nullptr));
    prefs_save();
  }
  {
    std::lock_guard<std::mutex> g(g_running_lock);
    if (g_user_waiting) {
      job->mode = 1;
      job->silent = false;
    }
    g_user_waiting = false;
  }
  const update_report r = update_decide_report(job->mode, job->silent, job->success, job->text,
                                               updates_running_version(), job->last_version);
  if (r.report) {
    if (r.open_window_first && hooks().show_window) hooks().show_window();
    if (hooks().got_result) hooks().got_result(r.markup, r.update_available, job->changelog);
  }
  delete job;
  std::lock_guard<std::mutex> g(g_running_lock);
  g_running = false;
  return G_SOURCE_REMOVE;
}

gpointer updates_check_for_update_thread(gpointer data) {
  auto* job = static_cast<check_job*>(data);
  job->text = update_checker_check_for_updates(updates_base_url() + "/version.php", 5, 120,
                                               &job->success, &job->changelog);
  g_idle_add(deliver, job);
  return nullptr;
}

// GUI thread. Nothing when a check runs already.
void start_check_thread(int mode, bool silent) {
  {
    std::lock_guard<std::mutex> g(g_running_lock);
    if (g_running) {
      if (mode == 1) g_user_waiting = true;
      return;
    }
    g_running = true;
  }
  auto* job = new check_job;
  job->mode = mode;
  job->silent = silent;
  job->last_version = setting_get(prefs_lst, "uc_last_version");
  g_thread_unref(g_thread_new("update-check", updates_check_for_update_thread, job));
}

void arm_timer(std::uint32_t ms) {
  g_timeout_add(
      ms, [](gpointer) -> gboolean { return updates_timeout_update_check(); }, nullptr);
}

}  // namespace

void updates_set_hooks(update_hooks h) { hooks() = std::move(h); }

bool updates_check_running() {
  std::lock_guard<std::mutex> g(g_running_lock);
  return g_running;
}

void updates_check_for_updates(int mode, bool silent) {
  if (mode == 0) {
    const update_schedule s = update_compute_schedule(
        setting_get(prefs_lst, "uc_check_days"), setting_get_int(prefs_lst, "uc_check") == 1,
        updates_check_running(), updates_get_last_update_check_time(), std::time(nullptr));
    if (s.check_now) start_check_thread(0, silent);
    arm_timer(s.wait_ms);
    return;
  }
  if (mode == 1 && hooks().show_window) hooks().show_window();
  start_check_thread(mode, silent);
}

bool updates_timeout_update_check() {
  if (setting_get_int(prefs_lst, "uc_check") != 1) return G_SOURCE_CONTINUE;
  if (!hooks().main_window_has_focus || !hooks().main_window_has_focus()) return G_SOURCE_CONTINUE;
  updates_check_for_updates(0, true);
  return G_SOURCE_REMOVE;
}

std::time_t updates_get_last_update_check_time() {
  return static_cast<std::time_t>(
      std::strtoll(setting_get(prefs_lst, "uc_last_check").c_str(), nullptr, 10));
}

void updates_set_last_update_check_time(std::time_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%ld", static_cast<long>(seconds));
  setting_set(prefs_lst, "uc_last_check", text);
}

}  // namespace quillo
