// Quillo's entry. The window and the engine are not built yet: this start computes the data
// locations, loads the preferences and the library, reports what it found, saves the
// preferences as a quit does, and exits.

#include <cstdio>
#include <string>

#include "abbr/abbr.h"
#include "abbr/abbr_file.h"
#include "core/gvar.h"
#include "core/util/die.h"
#include "core/util/files.h"
#include "core/util/strings.h"
#include "prefs/prefs.h"

using namespace quillo;

namespace {

void load_preferences() {
  const std::string path = setting_get(gvar_lst, "prefs_file");
  std::string aside;
  const std::string err = prefs_load(&aside);
  if (err.empty())
    std::printf("preferences: %s\n", path.c_str());
  else if (setting_get_file_existed_from_err_msg(err))
    std::printf("preferences: %s: %s Starting from the defaults; the file was kept as %s\n",
                path.c_str(), err.c_str(), aside.empty() ? "(copy failed)" : aside.c_str());
  else
    std::printf("preferences: %s (none yet, defaults apply)\n", path.c_str());
}

void load_library() {
  const std::string path = setting_get(gvar_lst, "abbreviations_file");
  abbr_load_main_list_from_file(path);
  std::vector<folder*> folders;
  std::vector<abbrev*> abbrevs;
  abbr_get_all_folders_and_abbrevs_from_folder_list(ABBR_MAIN_LIST, &folders, &abbrevs);
  std::printf("library: %s (%s; %zu folders, %zu abbreviations)\n", path.c_str(),
              isfile(path) ? "present" : "not created yet", folders.size(), abbrevs.size());
}

}  // namespace

int main(int argc, char** argv) {
  install_die_handler();
  for (int i = 1; i < argc; ++i) {
    if (str_iequal(argv[i], "--help") || str_iequal(argv[i], "-h")) {
      std::printf(
          "Usage: quillo [--portable] [--systray] [--restarting] [--admin] [--import FILE]\n"
          "Quillo expands abbreviations as you type.\n");
      return 0;
    }
  }
  gvar_set_all(argc, argv);
  std::printf("data folder: %s%s\n", setting_get(gvar_lst, "data_dir").c_str(),
              portable_mode() ? " (portable)" : "");
  load_preferences();
  gvar_set_all_after_prefs_loaded();
  load_library();
  abbr_create_sandbox();
  if (!prefs_save()) std::printf("preferences: could not be saved\n");
  abbr_free_all_folder_lists();
  return 0;
}
