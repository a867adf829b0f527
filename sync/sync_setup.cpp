// Turning sync on and off in normal mode, as the preferences window applies it: the library
// moves between the data folder and the cloud folder, and a library already in the cloud
// folder is either taken or moved aside before it is overwritten.

#include "abbr/abbr_file.h"
#include "prefs/prefs.h"
#include "sync/cloud_sync.h"
#include "sync/sync_p.h"
#include "util/files.h"
#include "util/message.h"

namespace quillo {

namespace {

bool ask_yes(const std::string& text) {
  return show_message(message_kind::question, text) == message_answer::yes;
}

// The sync preferences as they were, put back when the change is given up.
struct sync_prefs {
  std::string use, dir, te;
  static sync_prefs take() {
    return {setting_get(prefs_lst, "use_diff_abbrev_dir"),
            setting_get(prefs_lst, "diff_abbrev_dir"), setting_get(prefs_lst, "sync_te")};
  }
  void restore() const {
    const auto put = [](const char* name, const std::string& value) {
      if (value.empty())
        setting_delete(prefs_lst, name);
      else
        setting_set(prefs_lst, name, value);
    };
    put("use_diff_abbrev_dir", use);
    put("diff_abbrev_dir", dir);
    put("sync_te", te);
    paths_changed();
  }
  static void paths_changed() {
    if (const auto& changed = sync_get_ui().paths_changed) changed();
    sync_watch_update();
  }
};

void turn_on(const std::string& folder) {
  setting_set_int(prefs_lst, "use_diff_abbrev_dir", 1);
  setting_set(prefs_lst, "diff_abbrev_dir", relativify_path_if_necessary(folder));
  setting_set_int(prefs_lst, "sync_te", 0);
  sync_reset_timestamps();
  sync_prefs::paths_changed();
}

}  // namespace

// Takes the current sync preferences first so that any failure after turn_on can put them back.
// With no file in the folder the choice stays "overwrite" and the user is not asked.
sync_setup_result sync_enable_normal(const std::string& folder) {
  const sync_prefs before = sync_prefs::take();
  const std::string dir = prefs_get_correct_diff_dir(folder, false);
  const std::string file = path_join(dir, "abbreviations.kvo");
  using answer = sync_ui::existing_answer;
  answer choice = answer::overwrite;
  if (isfile(file)) {
    const auto& ask = sync_get_ui().ask_existing_file;
    // An unset hook counts as Cancel, so nothing is changed.
    choice = ask ? ask(0) : answer::cancel;
  }
  if (choice == answer::cancel) return sync_setup_result::cancelled;

  // The preferences are switched before reading because sync_read_changes(0, ...) reads the sync
  // file that the preferences name. If the read fails, the old preferences and the monitor's
  // folder are put back.
  if (choice == answer::sync_with_it) {
    turn_on(folder);
    if (!sync_read_changes(0, true)) {
      before.restore();
      return sync_setup_result::failed;
    }
    // Records the time of the file just read, so the next check does not load it again.
    sync_update_timestamp(0, file);
    return sync_setup_result::done;
  }

  // A backup is tried only when a file exists. If the backup fails, answering No cancels before
  // anything is written.
  if (isfile(file) && !abbr_backup_abbrev_file_in_dir(dir) &&
      !ask_yes("\nUnable to create a backup of the existing Vizevedede file in the newly "
               "configured directory '" +
               dir + "'. Continue and overwrite anyway?"))
    return sync_setup_result::cancelled;
  mkdir_p(dir);
  // Retries until the save succeeds or the user declines. Until then the preferences are
  // untouched, so a failure leaves the old setup in force.
  for (;;) {
    std::string err;
    if (abbr_dump_main_folder_list_to_file(file, &err)) break;
    if (!ask_yes("\nUnable to save currently loaded Rivuruzuzer to new directory '" + dir +
                 "': " + err + ". Would you like me to try again?"))
      return sync_setup_result::failed;
  }
  // The preferences switch only after the library is in the folder. Recording that file's time
  // keeps this computer's own write from looking like another computer's change.
  turn_on(folder);
  sync_update_timestamp(0, file);
  return sync_setup_result::done;
}

// Answering No leaves sync on. Only use_diff_abbrev_dir is cleared. The folder and sync_te
// settings are kept.
sync_setup_result sync_disable_normal() {
  const std::string file = path_join(setting_get(gvar_lst, "data_dir"), "abbreviations.kvo");
  for (;;) {
    std::string err;
    if (abbr_dump_main_folder_list_to_file(file, &err)) break;
    if (!ask_yes("Unable to save Rivuruzuzer to default file '" + file + "': " + err +
                 ". Click 'Yes' to try again, or 'No' to cancel the directory changes you just "
                 "made.\n\nIf you need help, please contact us: " +
                 std::string(k_support_contact)))
      return sync_setup_result::cancelled;
  }
  setting_set_int(prefs_lst, "use_diff_abbrev_dir", 0);
  sync_reset_timestamps();
  sync_prefs::paths_changed();
  return sync_setup_result::done;
}

}  // namespace quillo
