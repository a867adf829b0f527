#pragma once
// The two timers start-up arms on the main loop: the update check after five seconds, and
// every two seconds the cloud-sync poll, the statistics, the keyboard watch check and the
// remote folders.
//
// Threads: GUI thread.

#include <functional>

namespace quillo {

struct timer_hooks {
  std::function<void()> presses_stat_label_update;
  std::function<void()> check_hooks;  // re-installs a keyboard watch that went quiet
  // Remote folders were checked or refreshed: the live library is to be saved (and backed
  // up when replaced is set).
  std::function<void(bool replaced)> remote_folders_refreshed;
};

// Arms both timers; the hooks are kept for the run.
void start_timers(const timer_hooks& hooks);

// Runs on its timer; exposed for the checks that call it directly. The update check's timer
// is updates_timeout_update_check (update/update.h).
void sync_read_changes_timeout();

}  // namespace quillo
