#pragma once
// Backups of the library: a copy in the backup folder after every save, listed newest first
// in the preference "backups" and trimmed to backup_max_count; restoring one loads it into
// the editing copy, from which the user saves it. Questions go through show_message, so
// everything here runs without a display.
//
// Threads: GUI thread only.

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "abbr/abbr.h"

namespace quillo {

// One line of the list.
struct backup_record {
  std::string path;
  std::int32_t count = -1;  // abbreviations in the backup; -1 unknown (a repaired line)
  abbrtime created;
  bool operator==(const backup_record&) const = default;
};

// Where backups reach the clock and the window. Unset hooks do nothing.
struct backup_hooks {
  // Seconds since 1970; unset: the system clock. Names and list times take local time.
  std::function<std::time_t()> now;
  // The list changed: the Backup Manager refills its rows.
  std::function<void()> list_changed;
  // A restore is about to replace the editing copy's folders: the window lets go of them.
  std::function<void()> sandbox_replacing;
  // The editing copy now holds the restored library: the window shows it as unsaved.
  std::function<void()> sandbox_restored;
  // A restore ended with the library in the editing copy: the Backup Manager hides.
  std::function<void()> restore_done;
};
backup_hooks& backup_get_hooks();

enum class backup_source { saved_file, editing_copy };
// Makes one backup of the saved library file or of the editing copy (ABBR_SANDBOX list, with
// unsaved changes), asking to retry on failure. forced: made even when auto_backup is 0.
// The new backup's path; nullopt when none was made.
std::optional<std::string> backup_create_new(backup_source src, bool forced = false);
// Copies another library file (e.g. the version in the cloud folder that the user chose not to
// keep) into the backup folder as a listed backup; made even when auto_backup is 0.
std::optional<std::string> backup_create_from_file(const std::string& library_file);

// The list as stored, newest first. A line without a time takes its file's modification
// time (the present time when that cannot be read); a line without a usable count keeps
// count -1; a line without a path is dropped.
std::vector<backup_record> backup_get_file_list();
// Stores the list (an empty one deletes the preference), saves the preferences at once and
// tells the window.
void backup_set_file_list(const std::vector<backup_record>& list);
// The text form of one line and of the whole preference, and their reading.
std::string backup_record_to_line(const backup_record& r);
std::optional<backup_record> backup_record_from_line(std::string_view line);
std::vector<backup_record> backup_parse_file_list(std::string_view text);
std::string backup_format_file_list(const std::vector<backup_record>& list);
inline backup_record backup_data_copy(const backup_record& r) { return r; }

// Puts the backup at the top of the list and saves the preferences.
void record_successful_backup(const std::string& path, std::int32_t count, const abbrtime& when);
// Drops the lines whose file is gone.
void backups_remove_non_existing();
// Drops missing files' lines, then, when limit_total_backup is on, deletes the oldest
// backups beyond backup_max_count (one fewer when making_room). A file that cannot be
// deleted keeps its line, so the next trim tries again.
void backups_consolidate(bool making_room);

// Loads a backup into the editing copy; the live library and its file stay untouched until
// the user saves. A file that cannot be read asks whether to try again; declined, the
// editing copy is unchanged and err (optional) receives the reader's reason. quiet leaves
// out the closing message.
bool backup_restore_from_file(const std::string& path, bool quiet, std::string* err = nullptr);

// When the backup folder changes: every listed backup is moved (copied) into dir under its
// own name, never replacing a file there, and its line follows it. False, with the message
// shown, when some stayed behind.
bool backups_move_from_old_to_new_dir(const std::string& dir);
bool backups_copy_from_old_to_new_dir(const std::string& dir);
// Deletes every listed backup file (one already gone counts as deleted) and the lines of
// the files gone. False, with the message shown, when some could not be deleted.
bool backup_delete_all();

// The backup folder: backup_dir read back from its portable form.
std::string backup_get_dir();
// dir/MM_DD_YYYY_HH_MM_SS.kvo, with n (1 to 9999) before the dot when n is not 0.
std::string backup_form_file_name(const std::string& dir, const abbrtime& t, int n);
// The first of those names with nothing at it; nullopt when all are taken.
std::optional<std::string> backup_free_file_name(const std::string& dir, const abbrtime& t);

// "Today, 3:07:09 PM", "Yesterday, ..." or "3/5/2024 ..." as the Backup Manager lists it.
std::string abbr_time_to_backup_time_string(const abbrtime& t);
std::string abbr_time_to_backup_time_string(const abbrtime& t, const abbrtime& today);

}  // namespace quillo
