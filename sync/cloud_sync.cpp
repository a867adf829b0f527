/*
 * Keeps the library in memory in step with a sync file in a shared folder: a library file in
 * normal mode (mode 0) or a TextExpander snippet file in TextExpander mode (mode 1).
 * sync_read_changes_if_nec runs the mode's check. The check compares the file's stamp with the one
 * last recorded, waits until the file settles and reads it. When the window holds unsaved edits it
 * asks which side to keep and backs up the side given up before anything is replaced.
 * sync_before_save and sync_after_save bracket a save so that a version not loaded here is not
 * overwritten unasked, and in TextExpander mode the snippet file is written back after saving. All
 * runs share one static sync_state: the recorded stamps and paths per mode, the stamps that failed
 * or were declined, the missing-file flag and the busy flag.
 */
#include "sync/cloud_sync.h"

#include <glib.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "abbr/abbr_file.h"
#include "prefs/prefs.h"
#include "sync/backup.h"
#include "sync/sync_p.h"
#include "te/te_import.h"
#include "te/te_mode_switch.h"
#include "te/textexpander.h"
#include "util/files.h"
#include "util/hook_msg.h"
#include "util/message.h"

namespace quillo {

using sync_detail::state;

namespace {

// Indexed by mode, 0 normal and 1 TextExpander. The preference keeps the file's modification time
// as hex text in whole seconds, so a later run can still tell whether the file changed.
constexpr const char* k_ts_pref[2] = {"nm_sync_ts", "te_sync_ts"};
// While a mode's variable is 1 its file is awaited: sync_file_changed_since reports the file's
// first appearance as a change and resets the variable to 0.
constexpr const char* k_wait_var[2] = {"nm_sync_wait_till_file_exists",
                                       "te_sync_wait_till_file_exists"};

std::string contact() { return std::string(k_support_contact); }

// The nanosecond mtime is cut to whole seconds, so 1700000000.9 s becomes 1700000000. This matches
// the resolution of the stored preference.
std::string hex_time_of(const file_stamp& s) {
  return abbr_time_to_hex_string(
      abbrtime_from_epoch_seconds(static_cast<std::time_t>(s.mtime_ns / 1'000'000'000)));
}

// Guards a check or a save step against a second one started from its questions' loops.
class busy_guard {
 public:
  // sync_read_changes_if_nec and te_sync_read_snippets_if_nec return at once while busy is set.
  // The destructor clears it on every path out of the guarded scope, early returns included.
  busy_guard() { state().busy = true; }
  ~busy_guard() { state().busy = false; }
  busy_guard(const busy_guard&) = delete;
  busy_guard& operator=(const busy_guard&) = delete;
};

// Waits for a file that is still being written; true once it has settled.
bool has_settled(const file_stamp& s) {
  auto& st = state();
  const auto now = file_settle::clock::now();
  // The wall clock comes from g_get_real_time in microseconds, and multiplying by 1000 gives
  // nanoseconds to compare with the stamp's mtime_ns.
  if (st.settle.settled(s, now, g_get_real_time() * 1000)) return true;
  // The extra 10 ms makes the next check land after the settle time has run out, not just before
  // it.
  sync_detail::schedule_recheck(st.settle.remaining(now) + std::chrono::milliseconds(10));
  return false;
}

std::string unreadable_text(const std::string& path, const std::string& why) {
  return "\nThe sync file '" + path + "' changed, but Quillo cannot read it: " + why +
         ".\n\nIt may still be on its way from your other computer. Your Rivuruzuzer stay as "
         "they are loaded here; Quillo reads the file again as soon as it changes.";
}

void say_backup(const std::string& what, const std::string& path) {
  show_message(message_kind::info, what + " A backup copy was saved as '" + path +
                                       "'; you can restore it in the Backup Manager.");
}

// The main list becomes fresh, read from path; the window and the engine follow.
void install_library(folder_list fresh, const std::string& path) {
  sync_show_we_are_syncing(true);
  abbr_replace_main_list(std::move(fresh), path);
  if (const auto& reloaded = sync_get_ui().library_reloaded) reloaded();
  sync_show_we_are_syncing(false);
  // The library now comes from a file that read correctly, so the stamp that failed earlier no
  // longer blocks checks.
  state().failed.reset();
}

// Keeps this computer's edits over the changed file: the other computer's version is
// backed up first. False when that backup could not be made (the user was told).
bool back_up_other_side(const std::string& path) {
  if (const std::optional<std::string> kept = sync_detail::backup_file(path)) {
    const std::string what =
        "The sync file changed on your other computer and was not loaded here, so "
        "saving here will replace it.";
    // The TextExpander file is recognised by its path. Its copy is a .textexpander file, which the
    // Backup Manager cannot restore.
    if (path == sync_file_path(1)) {
      // Not a library file: the Backup Manager cannot restore it, the snippet import can.
      show_message(message_kind::info,
                   what + " A copy of it was saved as '" + *kept +
                       "'; you can bring its snippets back with File > Import TextExpander "
                       "Snippets.");
    } else {
      say_backup(what, *kept);
    }
    return true;
  }
  show_message(message_kind::error,
               "\nQuillo could not make a backup copy of the changed sync file '" + path +
                   "', so it has not recorded that you chose not to sync: before your next "
                   "save replaces that file, you will be asked again.");
  return false;
}

// The editing copy with its unsaved changes is backed up before they are discarded.
bool back_up_this_side() {
  if (const std::optional<std::string> kept = sync_detail::backup_editing_copy()) {
    say_backup("Your unsaved changes were discarded to load the updated sync file.", *kept);
    return true;
  }
  show_message(message_kind::error,
               "\nQuillo could not make a backup copy of your unsaved changes, so it did not "
               "discard them and did not load the updated sync file. Apply your changes, or "
               "check the backup settings in Preferences.");
  return false;
}

// A change arrived while this computer holds unsaved edits: the question, and the backup of
// the side not kept. True when the change is to be read; otherwise it is recorded as seen
// (or, when its backup failed, left for the save to catch).
bool unsaved_edits_give_way(int mode, const std::string& path, const file_stamp& s) {
  // A no here means this computer's edits are kept. When the other side's backup also fails, the
  // stamp is only held in declined: the recorded time stays old, so sync_before_save still sees
  // the change and asks again.
  if (!sync_ask_user_unsaved_changes(mode)) {
    if (back_up_other_side(path))
      sync_detail::record_stamp(mode, path, s);
    else
      state().declined = s;
    return false;
  }
  // A yes means the file is read, but only once the unsaved edits are backed up. Without that
  // backup the edits stay and this version is skipped until the file changes again.
  if (back_up_this_side()) return true;
  state().declined = s;
  return false;
}

void report_missing(int mode, const std::string& path) {
  auto& st = state();
  // Only a file that was there before is missed; one not made yet is simply waited for.
  if (st.missing_reported || !setting_does_exist(prefs_lst, k_ts_pref[mode]) ||
      setting_get_int(gvar_lst, k_wait_var[mode]) == 1)
    return;
  st.missing_reported = true;
  show_message(message_kind::warning,
               "\nThe sync file '" + path +
                   "' is no longer there: it may have been deleted or moved on another "
                   "computer.\n\nYour Rivuruzuzer stay as they are loaded here, and your next "
                   "save writes the file again.");
}

bool save_main_list_with_backup() {
  std::string path = setting_get(gvar_lst, "abbreviations_file");
  if (path.empty()) path = path_join(setting_get(gvar_lst, "data_dir"), "abbreviations.kvo");
  std::string err;
  if (!abbr_dump_main_folder_list_to_file(path, &err)) {
    show_message(message_kind::error, "\nUnable to save Rivuruzuzer to file '" + path +
                                          "': " + err +
                                          "\n\nIf you need help, please contact us: " + contact());
    return false;
  }
  if (const auto& backup = sync_get_ui().backup_saved_file)
    backup();
  else
    backup_create_new(backup_source::saved_file);
  return true;
}

// The check for normal mode.
void nm_check() {
  auto& st = state();
  const std::string path = sync_file_path(0);
  if (path.empty()) return;
  const file_stamp s = file_stamp_of(path);
  if (!s.exists) {
    report_missing(0, path);
    return;
  }
  // The file is back, so a later disappearance is warned about again.
  st.missing_reported = false;
  if (!sync_file_changed_since(0)) return;
  // A version that already failed to parse, or was declined without a backup, is neither read nor
  // asked about again. Any new stamp passes.
  if ((st.failed && *st.failed == s) || (st.declined && *st.declined == s)) return;
  if (!has_settled(s)) return;

  // Read before anything is asked or backed up: a file that does not parse changes nothing.
  std::string err;
  folder_list fresh = abbr_read_main_list_file(path, &err);
  // The reader signals failure with an empty list. The failed stamp keeps this same version from
  // raising the error on every check.
  if (fresh.empty()) {
    st.failed = s;
    show_message(message_kind::error, unreadable_text(path, err));
    return;
  }
  // Written to again while it was read: read once it settles anew.
  if (!(file_stamp_of(path) == s)) {
    sync_detail::schedule_recheck(k_sync_settle_interval);
    return;
  }
  // The question below runs its own event loop, and the busy flag keeps a timer from starting a
  // second check inside it.
  const busy_guard busy;
  const sync_ui& ui = sync_get_ui();
  if (ui.has_unsaved_changes && ui.has_unsaved_changes() && !unsaved_edits_give_way(0, path, s))
    return;
  // The stamp is recorded before the install, and record_stamp also clears declined.
  sync_detail::record_stamp(0, path, s);
  install_library(std::move(fresh), path);
}

// The check for TextExpander mode.
void te_check() {
  auto& st = state();
  const std::string path = sync_file_path(1);
  if (path.empty()) return;
  const bool changed = sync_file_changed_since(1);
  const bool resync = setting_get_int(gvar_lst, "te_resync") == 1;
  // A save that failed after an earlier read left rdfail in the preferences. It is retried once
  // per run, until rdfail_notthisrun is set.
  const bool retry = setting_does_exist(prefs_lst, "rdfail") &&
                     setting_get_int(gvar_lst, "rdfail_notthisrun") != 1;
  if (!changed && !resync && !retry) return;
  const file_stamp s = file_stamp_of(path);
  // A missing file skips the settle wait and goes straight to the read. te_read then reports it as
  // not found and sets the wait variable.
  if (s.exists && st.declined && *st.declined == s) return;
  if (s.exists && !has_settled(s)) return;
  // When only a resync request drove this check, te_resync stays set here; te_read clears it once
  // a read ends without error text.
  if (changed || retry) setting_set_int(gvar_lst, "te_resync", 0);

  const busy_guard busy;
  const sync_ui& ui = sync_get_ui();
  if (s.exists && ui.has_unsaved_changes && ui.has_unsaved_changes() &&
      !unsaved_edits_give_way(1, path, s))
    return;
  // Recorded before the read, so a file that fails is reported once per change.
  if (s.exists) sync_detail::record_stamp(1, path, s);
  sync_read_changes(1, true);
}

bool te_read(const std::string& path) {
  sync_show_we_are_syncing(true);
  // The import's own error box would say it a second time.
  te_import_ui& iui = te_import_get_ui();
  // The import's error hook is set aside for the call and restored afterwards.
  auto show_error = std::exchange(iui.show_error, nullptr);
  std::string err;
  const int result = import_te_snippets(&path, &err, true, false);
  iui.show_error = std::move(show_error);
  // A file that is not there is awaited: its first appearance will count as a change.
  if (result == TE_IMPORT_NOT_FOUND) {
    sync_show_we_are_syncing(false);
    setting_set_int(gvar_lst, "te_sync_wait_till_file_exists", 1);
    setting_set_int(gvar_lst, "te_resync", 0);
    return false;
  }
  if (result != TE_IMPORT_OK) {
    sync_show_we_are_syncing(false);
    // An empty import may come back without a reason, so one is supplied for the message.
    if (result == TE_IMPORT_EMPTY && err.empty()) err = "the file is empty";
    show_message(message_kind::error, "TextExpander snippet sync (read) failed: " + err);
    return false;
  }
  // The shape TextExpander mode keeps, on both lists once the window renews its copy.
  te_denestify_if_necessary(ABBR_MAIN_LIST);
  te_move_abbrevs_from_all_if_necessary(ABBR_MAIN_LIST);
  // The hook thread sizes its typed-key buffer for the new abbreviations; asked outside the
  // library lock, which it takes itself.
  if (const auto& tell = abbr_get_hooks().tell_hook_thread) tell(HOOK_MSG_ADJUST_BUFFER);
  if (const auto& reloaded = sync_get_ui().library_reloaded) reloaded();
  // If this save fails, rdfail stays in the preferences so that a later run retries.
  // rdfail_notthisrun stops te_check from retrying during this run.
  const bool saved = save_main_list_with_backup();
  if (saved) {
    setting_delete(prefs_lst, "rdfail");
  } else {
    setting_set_int(prefs_lst, "rdfail", 1);
    setting_set_int(gvar_lst, "rdfail_notthisrun", 1);
  }
  sync_show_we_are_syncing(false);
  // te_resync and tesyncalready are cleared only when the import returned no error text, and
  // tesyncalready only when the save succeeded too.
  if (err.empty()) {
    setting_set_int(gvar_lst, "te_resync", 0);
    if (saved) setting_delete(prefs_lst, "tesyncalready");
  }
  return true;
}

}  // namespace

namespace sync_detail {

sync_state& state() {
  // A function-local static: it is made on first use and shared by every check and save step.
  static sync_state s;
  return s;
}

void record_stamp(int mode, const std::string& path, const file_stamp& s) {
  auto& st = state();
  // A file that is missing is recorded with the present time.
  setting_set(prefs_lst, k_ts_pref[mode],
              s.exists ? hex_time_of(s) : abbr_time_to_hex_string(abbrtime_now()));
  // A file recorded as missing counts as changed once it is there, even within the second
  // the preference holds.
  st.recorded[mode] = s;
  st.recorded_path[mode] = path;
  // Recording a stamp accepts that version, so any declined stamp is dropped.
  st.declined.reset();
}

std::optional<std::string> backup_editing_copy() {
  // A hook set by the window takes the place of the default backup.
  if (const auto& hook = sync_get_ui().backup_editing_copy) return hook();
  // Made even with automatic backups off: the edits are about to be discarded.
  return backup_create_new(backup_source::editing_copy, true);
}

std::optional<std::string> backup_file(const std::string& path) {
  if (const auto& hook = sync_get_ui().backup_file) return hook(path);
  // The TextExpander file is kept as raw bytes, since it is not a library file that
  // backup_create_from_file lists.
  if (path == sync_file_path(1)) return keep_te_file_copy(path);
  return backup_create_from_file(path);
}

std::optional<std::string> keep_te_file_copy(const std::string& path) {
  std::string bytes, err;
  if (!read_entire_file(path, &bytes, &err)) return std::nullopt;
  const std::string dir = backup_get_dir();
  if (dir.empty() || !mkdir_p(dir)) return std::nullopt;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%m_%d_%Y_%H_%M_%S", &local);
  // Names run Settings_<stamp>.textexpander, then Settings_<stamp>1 up to Settings_<stamp>9999.
  // write_new_file failing with EEXIST moves on to the next n, and any other error gives up.
  for (int n = 0; n < 10000; ++n) {
    const std::string name = "Settings_" + std::string(stamp) +
                             (n ? std::to_string(n) : std::string()) + ".textexpander";
    const std::string target = path_join(dir, name);
    int error = 0;
    if (write_new_file(target, bytes, &error)) return target;
    if (error != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace sync_detail

sync_ui& sync_get_ui() {
  static sync_ui ui;
  return ui;
}

bool sync_enabled() { return setting_get_int(prefs_lst, "use_diff_abbrev_dir") != 0; }

// Only sync_te equal to 1 selects mode 1; any other value, unset included, gives normal mode.
int sync_get_mode() { return setting_get_int(prefs_lst, "sync_te") == 1 ? 1 : 0; }

std::string sync_file_path(int mode) {
  const std::string dir = prefs_get_diff_abbrev_dir();
  // With no sync folder the path is empty, and callers treat that as nothing to sync.
  if (dir.empty()) return {};
  return path_join(prefs_get_correct_diff_dir(dir, mode == 1),
                   mode == 1 ? "Settings.textexpander" : "abbreviations.kvo");
}

void sync_update_timestamp(int mode, const std::string& path) {
  // -1 stands for the current mode, and any other value apart from 0 and 1 is ignored.
  if (mode == -1) mode = sync_get_mode();
  if (mode != 0 && mode != 1) return;
  const std::string p = path.empty() ? sync_file_path(mode) : path;
  sync_detail::record_stamp(mode, p, file_stamp_of(p));
}

void sync_reset_timestamps() {
  auto& st = state();
  for (int mode : {0, 1}) {
    setting_delete(prefs_lst, k_ts_pref[mode]);
    st.recorded[mode].reset();
    st.recorded_path[mode].clear();
  }
  st.failed.reset();
  st.declined.reset();
  st.missing_reported = false;
}

bool sync_file_changed_since(int mode) {
  const std::string path = sync_file_path(mode);
  const file_stamp s = file_stamp_of(path);
  // While the file is awaited, its first appearance counts as a change whatever the recorded time
  // says.
  if (setting_get_int(gvar_lst, k_wait_var[mode]) == 1) {
    if (!s.exists) return false;
    setting_set_int(gvar_lst, k_wait_var[mode], 0);
    return true;
  }
  if (!s.exists) return false;
  const auto& st = state();
  // A stamp recorded in this run is compared whole, below a second. It is used only for the same
  // path, since the sync folder can change between calls.
  if (st.recorded[mode] && st.recorded_path[mode] == path) return !(s == *st.recorded[mode]);
  // Recorded in an earlier run: the preference holds whole seconds.
  const std::string recorded =
      abbr_time_to_hex_string(abbr_time_str_to_abbrtime(setting_get(prefs_lst, k_ts_pref[mode])));
  return recorded != hex_time_of(s);
}

void sync_read_changes_if_nec() {
  if (!sync_enabled() || state().temp_disabled || state().busy) return;
  // The watch is renewed before the check, so it follows a sync folder or mode that has changed.
  sync_watch_update();
  if (sync_get_mode() == 1)
    te_check();
  else
    nm_check();
}

void te_sync_read_snippets_if_nec() {
  if (!sync_enabled() || sync_get_mode() != 1 || state().temp_disabled || state().busy) return;
  te_check();
}

bool sync_read_changes(int mode, bool /*flag*/) {
  const std::string path = sync_file_path(mode);
  if (mode == 1) return te_read(path);
  std::string err;
  folder_list fresh = abbr_read_main_list_file(path, &err);
  // The failed stamp lets nm_check skip this version until the file changes again.
  if (fresh.empty()) {
    state().failed = file_stamp_of(path);
    show_message(message_kind::error, unreadable_text(path, err));
    return false;
  }
  install_library(std::move(fresh), path);
  return true;
}

bool sync_ask_user_unsaved_changes(int /*mode*/) {
  const auto& ask = sync_get_ui().ask_unsaved_changes;
  // With no hook set the answer is no, which keeps this computer's edits.
  return ask && ask();
}

void sync_show_we_are_syncing(bool on) {
  if (const auto& show = sync_get_ui().show_syncing) show(on);
}

void sync_we_just_loaded_main_list() {
  if (sync_enabled() && sync_get_mode() == 0) sync_update_timestamp(0);
  sync_watch_update();
}

void sync_set_temp_disabled(bool disabled) { state().temp_disabled = disabled; }
bool sync_temp_disabled() { return state().temp_disabled; }

sync_save_step sync_before_save() {
  auto& st = state();
  if (!sync_enabled() || st.temp_disabled) return sync_save_step::go_on;
  const int mode = sync_get_mode();
  const std::string path = sync_file_path(mode);
  const file_stamp s = file_stamp_of(path);
  // Only a version this computer has not loaded would be lost by the save.
  if (!s.exists || !sync_file_changed_since(mode)) return sync_save_step::go_on;
  const busy_guard busy;
  if (!sync_ask_user_unsaved_changes(mode)) {
    // If the other side's backup failed, saving now would destroy it without a copy, so the user
    // decides.
    if (back_up_other_side(path)) return sync_save_step::go_on;
    return show_message(message_kind::question,
                        "\nSave anyway and replace the changed sync file '" + path +
                            "' without a backup copy?") == message_answer::yes
               ? sync_save_step::go_on
               : sync_save_step::stop;
  }
  if (mode == 1) {
    // The read replaces the live library only when the file parses; its failure is shown.
    if (!back_up_this_side()) return sync_save_step::stop;
    // The stamp is recorded before the read, so a file that fails to read is reported once per
    // change.
    sync_detail::record_stamp(1, path, s);
    return te_read(path) ? sync_save_step::reloaded : sync_save_step::stop;
  }
  std::string err;
  // The file is read before the backup and the install, so an unreadable file stops the save
  // without discarding the edits.
  folder_list fresh = abbr_read_main_list_file(path, &err);
  if (fresh.empty()) {
    show_message(message_kind::error, unreadable_text(path, err) +
                                          "\n\nYour changes were not saved; they are "
                                          "still here to apply later.");
    return sync_save_step::stop;
  }
  if (!back_up_this_side()) return sync_save_step::stop;
  sync_detail::record_stamp(0, path, s);
  install_library(std::move(fresh), path);
  return sync_save_step::reloaded;
}

void sync_after_save() {
  if (!sync_enabled()) return;
  if (sync_get_mode() == 0) {
    // Recording the file just written keeps the next check from taking this computer's own save
    // for a change from elsewhere.
    sync_update_timestamp(0);
    state().failed.reset();
    state().missing_reported = false;
  } else {
    // In TextExpander mode the saved library is exported to the snippet file.
    te_dump_abbrevs_to_dropbox_if_necessary(nullptr, false, -1);
  }
}

// Returns 2 when nothing is to be written, 1 after showing a failure and 0 when the file was
// written.
int te_dump_abbrevs_to_dropbox_if_necessary(const folder_list* list, bool force, int mode,
                                            const std::string& path) {
  std::string target = path;
  // force writes even when sync is off. With mode -1 the target path follows the current mode.
  if (force) {
    if (target.empty()) target = sync_file_path(mode == -1 ? sync_get_mode() : mode);
  } else {
    const bool te = mode == 1 || (mode == -1 && setting_get_int(prefs_lst, "sync_te") == 1);
    if (!sync_enabled() || !te) return 2;
    if (target.empty()) target = sync_file_path(1);
  }
  const auto fail = [](const std::string& why) {
    show_message(message_kind::error, "TextExpander export sync with Dropbox failed: " + why +
                                          "\n\nIf you need help, please contact us: " + contact());
    return 1;
  };
  if (target.empty())
    return fail(
        "Unable to open TextExpander Dropbox file for writing: no "
        "sync folder is chosen");

  // A null list means the main list. Its first folder is taken as the root; for an empty list a
  // new parent folder is made, so an empty snippet file is still written.
  const folder_list& l = list ? *list : folder_lst[ABBR_MAIN_LIST];
  folder_ptr empty_root;
  const folder* root = l.empty() ? nullptr : l.front().get();
  if (!root) {
    empty_root = abbr_create_absolute_parent_folder();
    root = empty_root.get();
  }
  std::string text, why;
  if (!te_dump_textexpander_settings_file(*root, &text, &why))
    return fail("Unable to open TextExpander Dropbox file for writing: " + why);
  mkdir_p(parse_out_directory(target));
  const save_result saved = dump_data_to_file(target, text);
  if (!saved) {
    // An untrusted link gets its own explanation, and any other failure is described by its errno
    // text.
    const std::string reason = saved.stage == save_stage::untrusted_link
                                   ? untrusted_link_text(saved)
                                   : std::string(g_strerror(saved.error));
    if (saved.stage == save_stage::rename)
      return fail("Could not move temporary file " + saved.where + " to " + target + ": " + reason);
    return fail("Unable to open TextExpander Dropbox file for writing: " + reason);
  }
  // The stamp of this write is recorded so that te_check does not read the file back as a change.
  sync_update_timestamp(1, target);
  return 0;
}

void sync_reset_run_state() {
  // The watch is stopped before the state is reset to a fresh sync_state, which also clears the
  // busy flag and the recorded stamps.
  sync_watch_stop();
  state() = sync_detail::sync_state{};
}

}  // namespace quillo
