// Quillo's entry. The window and the engine are not built yet: this start computes the data
// locations, loads the preferences, reports what it found and exits.

#include <cstdio>
#include <string>

#include "core/gvar.h"
#include "core/util/die.h"
#include "core/util/files.h"
#include "core/util/strings.h"
#include "prefs/prefs.h"

using namespace quillo;

namespace {

void load_preferences() {
  const std::string path = setting_get(gvar_lst, "prefs_file");
  std::string err, aside;
  if (auto loaded = settings_load_from_file(path, &err, nullptr, &aside)) {
    prefs_lst = std::move(*loaded);
    std::printf("preferences: %s (%zu entries)\n", path.c_str(), setting_get_count(prefs_lst));
  } else if (setting_get_file_existed_from_err_msg(err)) {
    std::printf("preferences: %s: %s Starting from the defaults; the file was kept as %s\n",
                path.c_str(), err.c_str(), aside.empty() ? "(copy failed)" : aside.c_str());
  } else {
    std::printf("preferences: %s (none yet, defaults apply)\n", path.c_str());
  }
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
  const std::string library = setting_get(gvar_lst, "abbreviations_file");
  std::printf("library: %s (%s)\n", library.c_str(), isfile(library) ? "present" : "not created yet");
  return 0;
}
