// Start at login. The Windows program keeps a value under the registry's Run key; on Linux
// the same command line goes into an XDG autostart entry, which desktops read at login.

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "util/files.h"
#include "prefs/prefs.h"

namespace quillo {

namespace {

constexpr int k_start_on = 4;
constexpr int k_start_off = 0;
constexpr int k_start_failed = 4;

struct run_command {
  std::string program;
  std::string switches;  // each with one space before it
};

run_command reg_run_command(bool systray) {
  const std::string suffix = systray ? " --systray" : "";
  if (setting_get_int(gvar_lst, "portable_arg_passed") != 0) {
    // The portable launcher finds the data beside itself; without one the program is told.
    if (const std::string launcher = setting_get(gvar_lst, "portable_exe_path"); !launcher.empty())
      return {launcher, suffix};
    return {setting_get(gvar_lst, "our_exe_path"), " --portable" + suffix};
  }
  // The command line's first word may be relative or found through PATH; a login entry
  // needs the path that names the program from anywhere.
  const std::string given = setting_get(gvar_lst, "executable_path");
  return {!given.empty() && given.front() == path_separator ? given
                                                              : setting_get(gvar_lst, "our_exe_path"),
          suffix};
}

// Inside a quoted Exec argument, ", `, $ and \ take a backslash, and % is doubled because
// it starts field codes. The whole value is then a desktop-entry string, whose reader
// undoes \\, \n, \t and \r first; so every backslash is doubled once more.
std::string desktop_exec_quote(std::string_view arg) {
  std::string quoted;
  for (const char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  std::string out = "\"";
  for (const char c : quoted) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::string build_reg_run_value(bool systray) {
  const run_command cmd = reg_run_command(systray);
  return "\"" + cmd.program + "\"" + cmd.switches;
}

std::string prefs_autostart_entry_path() {
  // The configuration home as gvar found it ($XDG_CONFIG_HOME when absolute, else
  // ~/.config). Without it a relative path would land in the working folder.
  const std::string config_home = setting_get(gvar_lst, "current_appdata_dir_vanilla");
  if (config_home.empty() || config_home.front() != path_separator) return {};
  return path_join(path_join(config_home, "autostart"), "quillo.desktop");
}

// Name, Comment and Icon are those of the installed data/quillo.desktop, so the session's
// list of programs started at login shows the entry as the menu shows the program.
std::string prefs_autostart_entry_text() {
  const run_command cmd = reg_run_command(true);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quillo\n"
         "Comment=Expands abbreviations as you type\n"
         "Icon=quillo\n"
         "Exec=" +
         desktop_exec_quote(cmd.program) + cmd.switches +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

int get_start_with_windows() {
  const std::string path = prefs_autostart_entry_path();
  return !path.empty() && isfile(path) ? k_start_on : k_start_off;
}

int set_start_with_windows(int new_value, int old_value) {
  // Nothing to change when the entry is already as wanted. (Doing nothing whenever the old
  // state was "on" would make turning it off a silent no-op.)
  if (new_value == old_value) return 0;
  if (new_value != k_start_on && new_value != k_start_off) return 0;
  const std::string path = prefs_autostart_entry_path();
  if (path.empty()) return k_start_failed;
  if (new_value == k_start_on)
    return dump_data_to_file(path, prefs_autostart_entry_text()) ? 0 : k_start_failed;
  if (std::remove(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return 0;
  return k_start_failed;
}

}  // namespace quillo
