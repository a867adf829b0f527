#include "core/timers.h"

#include <glib.h>

#include "remote/remote.h"
#include "sync/cloud_sync.h"
#include "update/update.h"

namespace quillo {

namespace {

timer_hooks& hooks() {
  static timer_hooks h;
  return h;
}

// Reads what another computer wrote to the cloud-sync file. The folder monitor usually
// noticed it already; this catches what a monitor cannot see (network file systems).
void sync_check_for_changes() { sync_read_changes_if_nec(); }

// Refreshes the remote folders whose time has come; the library is saved when any interval
// came due, so the check times last.
void remote_folders_refresh_if_due() {
  const ro_check_result r = ro_check_remote_folders();
  if (r.any_due && hooks().remote_folders_refreshed)
    hooks().remote_folders_refreshed(r.any_replaced);
}

}  // namespace

void sync_read_changes_timeout() {
  sync_check_for_changes();
  if (hooks().presses_stat_label_update) hooks().presses_stat_label_update();
  if (hooks().check_hooks) hooks().check_hooks();
  remote_folders_refresh_if_due();
}

void start_timers(const timer_hooks& h) {
  hooks() = h;
  g_timeout_add(
      5000, [](gpointer) -> gboolean { return updates_timeout_update_check(); }, nullptr);
  g_timeout_add(
      2000,
      [](gpointer) -> gboolean {
        sync_read_changes_timeout();
        return G_SOURCE_CONTINUE;
      },
      nullptr);
}

}  // namespace quillo
