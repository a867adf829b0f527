// The monitor on the sync file's folder. The folder is watched rather than the file:
// synchronising programs put a new version in place by renaming a temporary file over it,
// which a monitor on the old file would not follow.

#include <gio/gio.h>

#include "sync/cloud_sync.h"
#include "sync/sync_p.h"
#include "util/files.h"

namespace quillo {

namespace {

struct watch_state {
  GFileMonitor* monitor = nullptr;
  std::string dir;
  guint recheck = 0;
};

watch_state& watch() {
  static watch_state w;
  return w;
}

gboolean on_recheck(gpointer) {
  watch().recheck = 0;
  sync_read_changes_if_nec();
  return G_SOURCE_REMOVE;
}

void on_folder_changed(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer) {
  // Any event in the folder may be the sync file's: the check itself compares stamps, so
  // events of other files (our own temporary files among them) cost one stat.
  sync_detail::schedule_recheck(std::chrono::milliseconds(0));
}

// The folder to watch: the sync file's own when it exists, else the nearest existing one
// above it (the cloud folder before the program's subfolder is made).
std::string folder_to_watch() {
  if (!sync_enabled()) return {};
  const std::string file = sync_file_path(sync_get_mode());
  if (file.empty()) return {};
  std::string dir = parse_out_directory(file);
  for (int up = 0; up < 2 && !dir.empty() && !directory_exists(dir); ++up)
    dir = parse_out_directory(dir);
  return directory_exists(dir) ? dir : std::string();
}

}  // namespace

namespace sync_detail {

void schedule_recheck(std::chrono::milliseconds delay) {
  watch_state& w = watch();
  if (w.recheck != 0) return;
  w.recheck = g_timeout_add(static_cast<guint>(delay.count()), on_recheck, nullptr);
}

void cancel_recheck() {
  watch_state& w = watch();
  if (w.recheck != 0) g_source_remove(w.recheck);
  w.recheck = 0;
}

}  // namespace sync_detail

void sync_watch_update() {
  watch_state& w = watch();
  const std::string dir = folder_to_watch();
  if (dir == w.dir && (w.monitor != nullptr) == !dir.empty()) return;
  if (w.monitor) {
    g_file_monitor_cancel(w.monitor);
    g_object_unref(w.monitor);
    w.monitor = nullptr;
  }
  w.dir = dir;
  if (dir.empty()) return;
  GFile* folder = g_file_new_for_path(dir.c_str());
  GError* error = nullptr;
  w.monitor = g_file_monitor_directory(folder, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
  g_object_unref(folder);
  if (!w.monitor) {
    // The two-second check still notices changes, only later.
    g_clear_error(&error);
    return;
  }
  g_file_monitor_set_rate_limit(w.monitor, 50);
  g_signal_connect(w.monitor, "changed", G_CALLBACK(on_folder_changed), nullptr);
}

void sync_watch_stop() {
  watch_state& w = watch();
  sync_detail::cancel_recheck();
  if (w.monitor) {
    g_file_monitor_cancel(w.monitor);
    g_object_unref(w.monitor);
  }
  w = watch_state{};
}

}  // namespace quillo
