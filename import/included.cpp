// The abbreviation sets shipped with the program.
#include "abbr/abbr_file.h"
#include "import/import.h"
#include "prefs/prefs.h"
#include "util/files.h"
#include "util/message.h"

namespace quillo {

import_hooks& import_get_hooks() {
  // One hooks object per process; a member left unset means no one is told.
  static import_hooks hooks;
  return hooks;
}

bool import_included_set(const std::string& name, bool quiet) {
  const std::string file =
      import_included_set_path(setting_get(gvar_lst, "installation_dir"), name);
  // A missing set fails silently unless it is "Examples" and quiet is off.
  if (!isfile(file)) {
    if (!quiet && name == "Examples")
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
  // nullptr: whether the file held a whole library is not asked here.
  folder_ptr set = abbr_load_abbreviations_from_file(file, 0, nullptr, &err);
  if (!set) {
    show_message(message_kind::error, "Error loading included Vizevedede set: " + err + "\n");
    return false;
  }
  // A nameless root takes the set's name.
  if (set->name.empty()) set->name = name;
  // The root must exist before the set can be added under it.
  abbrld_make_sure_absolute_parent_exists(ABBR_SANDBOX);
  folder* added =
      abbr_add_subfolder_to_folder(abbr_get_absolute_parent_folder(ABBR_SANDBOX), std::move(set));
  // The main window hears only when a hook is installed.
  if (const auto& tell = import_get_hooks().tell_main_win_we_just_imported_stuff) tell(*added);
  return true;
}

}  // namespace quillo
