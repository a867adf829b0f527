#pragma once
// Cloud sync: the library kept in step with other computers through a folder that a
// file-synchronising service replicates. The program never talks to the service; it notices
// that the sync file in that folder changed and reloads the library from it. Normal mode
// keeps the library file itself in the folder; TextExpander mode keeps a TextExpander
// settings file there.
//
// A change is noticed at once through a monitor on the sync file's folder, with the
// two-second timer's time-stamp check behind it. A file is read only once it has stopped
// changing, and only a file that parses replaces the live library.
//
// Threads: GUI thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "abbr/abbr.h"

namespace quillo {

// What sync asks of the window and of the program above it. Unset hooks: no unsaved
// changes, questions answer "Don't sync" / Cancel, nothing is shown.
struct sync_ui {
  std::function<bool()> has_unsaved_changes;
  // The question about discarding unsaved changes; true: "Sync".
  std::function<bool()> ask_unsaved_changes;
  // The syncing indicator and title.
  std::function<void(bool on)> show_syncing;
  // The main list was replaced from the sync file: the window shows it afresh (a new
  // editing copy, the root expanded) and the parts that follow the live library are told.
  std::function<void()> library_reloaded;
  // Enabling sync on a folder that already holds a sync file of the mode (0 normal, 1
  // TextExpander).
  enum class existing_answer { sync_with_it, overwrite, cancel };
  std::function<existing_answer(int mode)> ask_existing_file;
  // The library and sync paths follow the preferences again.
  std::function<void()> paths_changed;
  // Backups of the side the user does not keep: the editing copy with its unsaved changes
  // (always made), and a copy of a file. The backup's path, nullopt when none was made.
  // Unset: the backup module makes them.
  std::function<std::optional<std::string>()> backup_editing_copy;
  std::function<std::optional<std::string>(const std::string& file)> backup_file;
  // The backup made after a save of the library (a TextExpander read). Unset: the backup
  // module makes it.
  std::function<void()> backup_saved_file;
};
sync_ui& sync_get_ui();

bool sync_enabled();
// 1 TextExpander mode, else 0.
int sync_get_mode();
// The mode's sync file ("" when no folder is chosen).
std::string sync_file_path(int mode);

// Records the sync file's last-write time (mode -1: the current mode; path empty: the
// mode's sync file); the current time when the file's time cannot be read.
void sync_update_timestamp(int mode, const std::string& path = {});
void sync_reset_timestamps();
// True when the mode's sync file differs from what was last recorded, or when a file
// waited for appeared.
bool sync_file_changed_since(int mode);

// The check of the timer and of the monitor: reads the sync file when it changed and has
// settled. Only with sync on; the TextExpander variant only in that mode.
void sync_read_changes_if_nec();
void te_sync_read_snippets_if_nec();
// Reloads the library from the mode's sync file; false (the library untouched, a message
// shown) when it could not be read.
bool sync_read_changes(int mode, bool flag);
// The question about unsaved changes; true for "Sync".
bool sync_ask_user_unsaved_changes(int mode);
void sync_show_we_are_syncing(bool on);
// After the library was loaded at start-up: in normal mode with sync on, what was loaded is
// what the sync file holds now.
void sync_we_just_loaded_main_list();
void sync_set_temp_disabled(bool disabled);
bool sync_temp_disabled();

// The save routine's part. Before writing the library file in normal mode: when another
// computer changed the sync file since it was last recorded, the user chooses which side
// to keep, and the other side is backed up first.
enum class sync_save_step {
  go_on,     // write the library file
  reloaded,  // the user took the other computer's library; the unsaved changes were backed up
  stop       // write nothing; the user was told why
};
sync_save_step sync_before_save();
// After a successful save: records the time in normal mode, writes the TextExpander sync
// file in that mode.
void sync_after_save();

// Writes the library (list, null: the main list) to the TextExpander sync file when
// TextExpander mode needs it, or always with force (to path, or the mode's sync file).
// 0 written, 1 failed (reported), 2 not needed.
int te_dump_abbrevs_to_dropbox_if_necessary(const folder_list* list, bool force, int mode,
                                            const std::string& path = {});

// Enabling and disabling sync in normal mode, as the preferences window applies them.
enum class sync_setup_result { done, cancelled, failed };
// Points sync at folder: an existing sync file there is synced with or overwritten (after
// it was moved aside), as the user chooses.
sync_setup_result sync_enable_normal(const std::string& folder);
// Saves the library into the data folder's file and turns sync off.
sync_setup_result sync_disable_normal();

// The folder monitor; started and moved as the sync settings change, stopped at shutdown.
void sync_watch_update();
void sync_watch_stop();
// How long a file must stay unchanged before it is read.
inline constexpr std::chrono::milliseconds k_sync_settle_interval{250};

// The Dropbox folder on this computer: ~/.dropbox/info.json (personal first, then
// business), else ~/Dropbox when it exists.
std::optional<std::string> dropbox_get_folder_path();
// The folder of info.json's text; nullopt when the text does not name one.
std::optional<std::string> dropbox_folder_from_info_json(const std::string& text);
// The text shown when no Dropbox folder was found.
std::string dropbox_not_found_message();
// The preferences window's "auto-detect": the folder, or nothing after that text was shown.
std::optional<std::string> dropbox_auto_detect();
// Places the folder picker offers: the Dropbox folder, ~/Nextcloud and ~/Sync, those that
// exist (a shortcut to a missing folder is an error in the picker).
std::vector<std::string> sync_suggested_folders();

// Run-time state dropped (tests, shutdown).
void sync_reset_run_state();

}  // namespace quillo
