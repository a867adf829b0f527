#include "core/earlier_edition.h"

#include "abbr/abbr.h"
#include "abbr/abbr_file.h"
#include "core/first_run.h"
#include "core/gvar.h"
#include "prefs/prefs.h"
#include "sync/backup.h"
#include "util/files.h"

namespace quillo {

namespace {

constexpr char k_earlier_folder[] = "Kelvo";

bool apply(const earlier_edition_ui& ui) {
  if (ui.apply_all_changes) return ui.apply_all_changes();
  abbr_flush_sandbox_to_main();
  std::string err;
  if (abbr_dump_main_folder_list_to_file(setting_get(gvar_lst, "abbreviations_file"), &err))
    return true;
  if (ui.error) ui.error(err);
  return false;
}

// The copied preferences may move the library to the earlier edition's folder; a library
// must be there, or the next start would be a first run and offer all this again.
void keep_a_library_at_its_path(const earlier_edition_ui& ui) {
  const std::string file = setting_get(gvar_lst, "abbreviations_file");
  if (file.empty() || !nothing_at(file)) return;
  mkdir_p(parse_out_directory(file));
  std::string err;
  if (!abbr_dump_main_folder_list_to_file(file, &err) && ui.error) ui.error(err);
}

}  // namespace

earlier_edition_outcome ask_if_user_wants_us_to_import_kelvo_abbreviations_if_they_exist(
    const earlier_edition_ui& ui) {
  if (portable_mode()) return earlier_edition_outcome::none;
  const std::string earlier_dir =
      path_join(setting_get(gvar_lst, "current_appdata_dir_vanilla"), k_earlier_folder);
  const std::string earlier_prefs = path_join(earlier_dir, "prefs.lt");
  if (!isfile(earlier_prefs)) return earlier_edition_outcome::none;

  std::string err;
  const std::optional<setting_list> earlier = settings_load_from_file(earlier_prefs, &err);
  if (earlier) {
    for (const char* name : {"trigger_hotkey", "use_diff_abbrev_dir", "auto_backup"})
      if (setting_does_exist(*earlier, name))
        setting_set_int(prefs_lst, name, setting_get_int(*earlier, name));
    for (const char* name : {"delim_chars", "diff_abbrev_dir"})
      if (setting_does_exist(*earlier, name))
        setting_set(prefs_lst, name, setting_get(*earlier, name));
  }

  earlier_edition_outcome outcome = earlier_edition_outcome::declined;
  const bool yes = ui.ask_yes_no && ui.ask_yes_no(k_earlier_edition_question);
  gvar_set_all_after_prefs_loaded();
  if (yes) {
    const bool elsewhere = earlier && setting_get_int(*earlier, "use_diff_abbrev_dir") == 1;
    const std::string source =
        path_join(path_join(elsewhere ? setting_get(*earlier, "diff_abbrev_dir")
                                      : setting_get(gvar_lst, "current_appdata_dir_vanilla"),
                            k_earlier_folder),
                  "abbreviations.kvo");
    // Loaded as a backup is restored: into the editing copy, so that a library that cannot
    // be read leaves the examples in place, and the live library changes only when applied.
    std::string why;
    if (!isfile(source) || !backup_restore_from_file(source, true, &why)) {
      if (ui.error)
        ui.error("The Kelvo abbreviations in " + source + " could not be read" +
                 (why.empty() ? std::string(".") : ": " + why) +
                 " Quillo keeps the examples meanwhile.");
      outcome = earlier_edition_outcome::failed;
    } else {
      import_included_set("Examples", true);
      abbr_get_absolute_parent_folder(ABBR_SANDBOX)->name = "Everything";
      if (apply(ui)) outcome = earlier_edition_outcome::taken;
      if (ui.library_replaced) ui.library_replaced();
    }
  }
  keep_a_library_at_its_path(ui);
  if (ui.inform) ui.inform(k_earlier_edition_notice);
  return outcome;
}

}  // namespace quillo
