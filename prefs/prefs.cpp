#include "prefs/prefs.h"

#include "core/util/files.h"

namespace quillo {

setting_list prefs_lst;

namespace {
bool is_launcher_type(int type) { return type == 1 || type == 2; }
}  // namespace

int prefs_get_default_case_mode(int type) {
  if (setting_does_exist(prefs_lst, "default_case_mode")) {
    const int mode = setting_get_int(prefs_lst, "default_case_mode");
    if (mode >= 0 && mode <= 2) return (mode == 2 && is_launcher_type(type)) ? 1 : mode;
  }
  setting_set_int(prefs_lst, "default_case_mode", 2);
  return is_launcher_type(type) ? 1 : 2;
}

int prefs_get_default_trigger_mode() {
  if (setting_does_exist(prefs_lst, "default_trigger_mode")) {
    const int mode = setting_get_int(prefs_lst, "default_trigger_mode");
    if (mode >= 3 && mode <= 5) return mode;
  }
  setting_set_int(prefs_lst, "default_trigger_mode", 3);
  return 3;
}

std::string prefs_get_correct_diff_dir(const std::string& dir, bool sync_te) {
  const std::string base = dir.empty() ? setting_get(prefs_lst, "diff_abbrev_dir") : dir;
  return path_join(base, sync_te ? "TextExpander" : "Quillo");
}

}  // namespace quillo
