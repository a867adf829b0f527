#pragma once
// Run-time values: where the program, its data, its preferences and its library are, and
// whether it runs portable. Kept in gvar_lst, a settings list that is never saved.

#include <string>
#include <string_view>
#include <vector>

#include "prefs/prefs.h"

namespace quillo {

// What the process learns from the system; tests pass their own.
struct gvar_environment {
  std::string exe_path;         // full path of the running executable
  std::string cwd;              // fallback when exe_path is unknown
  std::string home;
  std::string xdg_config_home;  // as in the environment, possibly empty
  std::string xdg_data_home;
};
gvar_environment gvar_environment_from_process();

// Computes every value but the library and sync paths; may be called again and
// overwrites each value, except that portable mode once on stays on.
void gvar_set_all(const std::vector<std::string>& args, const gvar_environment& env);
void gvar_set_all(int argc, char** argv);
// The library and sync paths, which depend on the preferences.
void gvar_set_all_after_prefs_loaded();
void gvar_set_abbrev_file_paths_from_prefs();
void gvar_restore_default_abbrev_file_paths();
void gvar_set_sync_file_paths_from_prefs();
// dir (empty: data_dir) + "/abbreviations.kvo".
std::string gvar_get_abbrev_file_from_dir(std::string_view dir);
bool portable_mode();
void gvar_free_all();

// Path of the sync file in the cloud folder: kind 0 "<folder>/Quillo/abbreviations.kvo",
// kind 1 "<folder>/TextExpander/Settings.textexpander", any other kind folder itself.
std::string sync_file_path_from_prefs_dir(int kind, const std::string& folder);

}  // namespace quillo
