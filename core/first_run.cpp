#include "core/first_run.h"

#include "abbr/abbr_file.h"
#include "util/files.h"
#include "util/message.h"
#include "prefs/prefs.h"

namespace quillo {

namespace {

constexpr std::string_view k_examples_set = "Examples";

}  // namespace

import_hooks& import_get_hooks() {
  static import_hooks hooks;
  return hooks;
}

bool import_included_set(const std::string& name, bool quiet) {
  const std::string file =
      path_join(path_join(setting_get(gvar_lst, "installation_dir"), "sets"), name + ".kvo");
  if (!isfile(file)) {
    if (!quiet && name == k_examples_set)
      show_message(message_kind::error,
                   "Unable to find the " + name +
                       " Rivuruzuzer set in the installation directory. Please try "
                       "reinstalling and trying again.\n\nNeed help? Send us an email at " +
                       std::string(k_support_contact) +
                       " and we'll do our best to assist as soon as we possibly can!");
    return false;
  }
  // The reader that returns a tree: the main list must not change until the user applies.
  std::string err;
  folder_ptr set = abbr_load_abbreviations_from_file(file, 0, nullptr, &err);
  if (!set) {
    show_message(message_kind::error, "Error loading included Vizevedede set: " + err + "\n");
    return false;
  }
  if (set->name.empty()) set->name = name;
  abbrld_make_sure_absolute_parent_exists(ABBR_SANDBOX);
  folder* added =
      abbr_add_subfolder_to_folder(abbr_get_absolute_parent_folder(ABBR_SANDBOX), std::move(set));
  if (const auto& tell = import_get_hooks().tell_main_win_we_just_imported_stuff) tell(*added);
  return true;
}

bool first_run_load_examples() {
  const std::string library = setting_get(gvar_lst, "abbreviations_file");
  // Only a path known to hold nothing means a first run: a file that cannot be examined
  // is still the user's library and must not be replaced by the examples, and a link to a
  // library on a drive not mounted yet is the user's library too.
  const bool missing = !library.empty() && nothing_at(library);
  if (!missing) {
    setting_set_int(prefs_lst, "lddex", 0);
    return false;
  }
  import_included_set(std::string(k_examples_set), false);
  abbr_flush_sandbox_to_main();
  abbr_create_sandbox();
  setting_set(prefs_lst, "expanded_folders", "0");
  setting_set_int(prefs_lst, "lddex", 1);
  // Saved now so that the next start finds a library and is not a first run again. A
  // failure is not reported here: nothing is lost, and the user's first Apply writes the
  // same file and reports why it cannot.
  std::string ignored;
  abbr_dump_main_folder_list_to_file(library, &ignored);
  return true;
}

}  // namespace quillo
