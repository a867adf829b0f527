/*
 * Works out the run-time paths and flags in gvar_lst in two passes. gvar_set_all reads the
 * executable's location, the arguments and the environment to decide whether the program runs
 * portable, where the shipped data is, and where the data folder and preferences file are. Once
 * the preferences are loaded, gvar_set_abbrev_file_paths_from_prefs picks the library folder and
 * the sync file paths. That second pass reads data_dir from the first, so gvar_set_all must run
 * before it. gvar_environment_from_process gathers what the first pass reads, so tests can supply
 * their own values.
 */
#include "core/gvar.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "util/files.h"
#include "util/message.h"
#include "util/strings.h"
#include "prefs/prefs.h"

namespace quillo {

namespace {

constexpr std::string_view k_app_folder = "quillo";
constexpr std::string_view k_abbrev_file = "abbreviations.kvo";
constexpr std::string_view k_prefs_file = "preferences.lt";
constexpr std::string_view k_portable_launcher = "QuilloPortable";

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// XDG says relative values are invalid and must be ignored.
std::string xdg_dir(const std::string& value, const std::string& home, std::string_view fallback) {
  // A relative or empty value falls back under home. For example, "/x/cfg" is kept as it is, while
  // "cfg" gives home + "/.config".
  if (!value.empty() && value.front() == '/') return value;
  return path_join(home, fallback);
}

}  // namespace

gvar_environment gvar_environment_from_process() {
  gvar_environment env;
  std::error_code ec;
  // These calls report failure through ec instead of throwing. A failed read leaves exe_path
  // empty, and gvar_set_all then falls back to cwd.
  env.exe_path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  env.cwd = std::filesystem::current_path(ec).string();
  env.home = env_or_empty("HOME");
  if (env.home.empty()) {
    // Used only when HOME is unset or empty.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) env.home = pw->pw_dir;
  }
  env.xdg_config_home = env_or_empty("XDG_CONFIG_HOME");
  env.xdg_data_home = env_or_empty("XDG_DATA_HOME");
  return env;
}

void gvar_set_all(const std::vector<std::string>& args, const gvar_environment& env) {
  const std::string exe_dir = env.exe_path.empty() ? env.cwd : parse_out_directory(env.exe_path);
  const std::string portable_root = updirify(exe_dir, 2);
  // The portable layout is recognised only by an "app" folder under the root that updirify derives
  // from exe_dir.
  const bool layout_exists = directory_exists(path_join(portable_root, "app"));

  bool arg_passed = false;
  // "--portable" is recorded wherever it appears after argv[0]. Portable mode itself needs it as
  // the first argument and the layout on disk. Nothing here sets portable_mode back to 0, so a
  // later call cannot turn it off.
  for (std::size_t i = 1; i < args.size(); ++i) arg_passed |= str_iequal(args[i], "--portable");
  if (layout_exists && args.size() > 1 && str_iequal(args[1], "--portable"))
    setting_set_int(gvar_lst, "portable_mode", 1);
  setting_set_int(gvar_lst, "portable_arg_passed", arg_passed ? 1 : 0);
  setting_set(gvar_lst, "portable_root", portable_root);
  // Only a launcher that is there can start the program at login.
  const std::string launcher = path_join(portable_root, k_portable_launcher);
  setting_set(gvar_lst, "portable_exe_path", layout_exists && isfile(launcher) ? launcher : "");

  // Where the included sets and other data files are: the portable app folder, the
  // installed share folder, or the source tree when run from a build.
  std::string installation_dir = path_join(exe_dir, "../share/quillo");
  // The order of choice is the portable app folder, then ../share/quillo beside the executable,
  // then the build-time data folder. The last is not checked for existence.
  if (layout_exists)
    installation_dir = path_join(portable_root, "app");
  else if (!directory_exists(installation_dir))
    installation_dir = QUILLO_BUILD_DATA_DIR;
  setting_set(gvar_lst, "installation_dir", installation_dir);

  // Without a home, the XDG fallbacks land under the working directory.
  const std::string home = env.home.empty() ? env.cwd : env.home;
  const std::string config_home = xdg_dir(env.xdg_config_home, home, ".config");
  const std::string data_home = xdg_dir(env.xdg_data_home, home, ".local/share");
  mkdir_p(config_home);
  mkdir_p(data_home);
  setting_set(gvar_lst, "local_appdata_dir", data_home);
  setting_set(gvar_lst, "current_appdata_dir_vanilla", config_home);

  // portable_mode() reads the value that may have been set above in this same call.
  const std::string data_dir =
      portable_mode() ? path_join(portable_root, "data") : path_join(config_home, k_app_folder);
  setting_set(gvar_lst, "current_appdata_dir", data_dir);
  setting_set(gvar_lst, "data_dir", data_dir);
  setting_set(gvar_lst, "prefs_file", path_join(data_dir, k_prefs_file));

  // executable_path is argv[0] as typed; our_exe_path is the resolved /proc link. args is empty
  // only when argc is 0.
  setting_set(gvar_lst, "executable_path", args.empty() ? env.exe_path : args.front());
  setting_set(gvar_lst, "our_exe_path", env.exe_path);
}

void gvar_set_all(int argc, char** argv) {
  gvar_set_all(std::vector<std::string>(argv, argv + argc), gvar_environment_from_process());
}

void gvar_set_all_after_prefs_loaded() { gvar_set_abbrev_file_paths_from_prefs(); }

void gvar_set_abbrev_file_paths_from_prefs() {
  const std::string data_dir = setting_get(gvar_lst, "data_dir");
  const std::string cloud = prefs_get_diff_abbrev_dir();
  // Any nonzero value counts as sync on, but only exactly 1 counts as TextExpander mode.
  const bool sync_on = setting_get_int(prefs_lst, "use_diff_abbrev_dir") != 0;
  const bool sync_te = setting_get_int(prefs_lst, "sync_te") == 1;
  // The warning fires when sync is on outside TextExpander mode and a folder is stored, but the
  // checked folder comes back empty.
  if (const std::string stored = setting_get(prefs_lst, "diff_abbrev_dir");
      sync_on && !sync_te && cloud.empty() && !stored.empty())
    show_message(message_kind::warning,
                 "The Cloud Sync folder '" + stored +
                     "' is not a full path, so Quillo does not use it: the library stays in " +
                     data_dir + ". Choose the folder again to sync.");
  // In TextExpander mode the shared file is TextExpander's; our own file stays local.
  std::string dir = data_dir;
  // The library moves to the cloud folder only in this case; otherwise it stays in data_dir.
  if (sync_on && !sync_te && !cloud.empty()) dir = prefs_get_correct_diff_dir(cloud, false);
  setting_set(gvar_lst, "abbreviations_dir", dir);
  setting_set(gvar_lst, "abbreviations_file", path_join(dir, k_abbrev_file));
  // The sync paths are recomputed each time the library paths are, so the two never disagree.
  gvar_set_sync_file_paths_from_prefs();
}

void gvar_restore_default_abbrev_file_paths() { gvar_set_abbrev_file_paths_from_prefs(); }

void gvar_set_sync_file_paths_from_prefs() {
  const std::string cloud = prefs_get_diff_abbrev_dir();
  // Without a chosen folder there is no sync file; a relative path would land anywhere.
  setting_set(gvar_lst, "te_sync_file", cloud.empty() ? "" : sync_file_path_from_prefs_dir(1, cloud));
  setting_set(gvar_lst, "nm_sync_file", cloud.empty() ? "" : sync_file_path_from_prefs_dir(0, cloud));
}

std::string gvar_get_abbrev_file_from_dir(std::string_view dir) {
  // For example, an empty dir gives data_dir + "/abbreviations.kvo".
  return path_join(dir.empty() ? setting_get(gvar_lst, "data_dir") : std::string(dir), k_abbrev_file);
}

bool portable_mode() { return setting_get_int(gvar_lst, "portable_mode") == 1; }

// After this, every run-time value reads as unset until gvar_set_all runs again.
void gvar_free_all() { setting_list_clear(gvar_lst); }

std::string sync_file_path_from_prefs_dir(int kind, const std::string& folder) {
  switch (kind) {
    case 0: return path_join(path_join(folder, "Quillo"), k_abbrev_file);
    case 1: return path_join(path_join(folder, "TextExpander"), "Settings.textexpander");
    default: return folder;
  }
}

}  // namespace quillo
