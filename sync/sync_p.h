#pragma once
// What the sync module's files share. Inside sync/ only.

#include <chrono>
#include <optional>
#include <string>

#include "sync/cloud_sync.h"
#include "sync/file_settle.h"

namespace quillo::sync_detail {

struct sync_state {
  bool temp_disabled = false;
  // Set while a check or a save step runs: its questions run a main loop of their own, in
  // which the timer and the monitor must not start another.
  bool busy = false;
  // The stamp recorded with the time preference, finer than the preference's seconds.
  std::optional<file_stamp> recorded[2];
  std::string recorded_path[2];
  file_settle settle{k_sync_settle_interval};
  // A version of the sync file that could not be read: reported once, read again only
  // when it changes.
  std::optional<file_stamp> failed;
  // A version the user chose not to load but whose backup failed: not asked about again
  // this run; the time is not recorded, so a save still stops to ask.
  std::optional<file_stamp> declined;
  bool missing_reported = false;
};
sync_state& state();

// Asks the monitor's timer to run the check again after delay (one pending at a time; an
// earlier one stays).
void schedule_recheck(std::chrono::milliseconds delay);
void cancel_recheck();

// Records exactly this stamp of path for mode.
void record_stamp(int mode, const std::string& path, const file_stamp& s);

// The backups of the side not kept, through the hooks or the backup module.
std::optional<std::string> backup_editing_copy();
std::optional<std::string> backup_file(const std::string& path);
// A copy of a TextExpander sync file in the backup folder, as "Settings_<time>.textexpander"
// (not listed: the Backup Manager restores library files only); nullopt on failure.
std::optional<std::string> keep_te_file_copy(const std::string& path);

}  // namespace quillo::sync_detail
