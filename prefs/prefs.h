#pragma once
// The user's preferences: loading with defaults and upgrade steps, saving, and the rules
// that read them. Also the program's entry among the programs started at login.

#include <functional>
#include <string>
#include <string_view>

#include "prefs/settings.h"

namespace quillo {

// The user's preferences, saved as "preferences.lt". Written on the GUI thread.
extern setting_list prefs_lst;
// Run-time values (paths, flags), never saved; core/gvar computes the locations.
extern setting_list gvar_lst;

// A portable installation moves with its drive, whose mount point can differ from one
// computer to the next. So in portable mode a path below the portable root is stored
// relative to that root ("data/backups"; the root itself is "."); any other path, and
// every path outside portable mode, is returned unchanged.
std::string relativify_path_if_necessary(std::string_view path);
// Reads back what relativify_path_if_necessary stored: in portable mode a relative path
// is taken from the portable root; anything else is returned unchanged.
std::string absolutify_path_if_necessary(std::string_view path);

// What the engine is told when the preferences change under it (it caches a few of them
// under its own lock). Hooks left empty do nothing.
struct prefs_engine_hooks {
  std::function<void()> mon_prefs_reloaded;
  std::function<void()> mon_prefs_freed;
};
// Installs hooks and returns the previous ones.
prefs_engine_hooks prefs_set_engine_hooks(prefs_engine_hooks hooks);

// Replaces prefs_lst with the file prefs_file (run-time values), or with an empty list when
// the file is missing or invalid; then applies the defaults and the upgrade steps and tells
// the engine. Returns the load's error message, "" when the file loaded. An invalid file is
// kept aside first (see settings_load_from_file); kept_aside receives where.
std::string prefs_load(std::string* kept_aside = nullptr);
// Writes prefs_lst to prefs_file; false on failure, the file then unchanged. Refused
// (false, nothing written) while prefs_file is a file the last prefs_load found but could
// not read nor copy aside: the program runs on defaults and leaves the user's file alone.
bool prefs_save();
bool prefs_save_is_refused();
// Empties prefs_lst and tells the engine.
void prefs_free();
// Stores every missing default and runs the one-time upgrade steps, in a fixed order that
// later steps rely on. Runs at every load, so a key deleted from the file comes back.
// A delim_chars longer than k_max_delim_chars is bounded here, with a message.
void prefs_set_defaults();
// Window sizes of older versions grow to the current minimum, once (marker "v").
void prefs_do_backwards_compat();

// The word-ending characters of a fresh start (and of the preferences window's reset).
inline constexpr std::string_view k_default_delim_chars = ",.?!()<>[]{}:;\"/\\-' \n\t";
// The default of a_color, r_color or o_color for the light (lmode 1) or dark theme; "" for
// another key.
std::string prefs_default_colour(std::string_view key, bool light);

// Every key typed is compared with each word-ending character; a few dozen are normal.
inline constexpr std::size_t k_max_delim_chars = 256;
// value when it has at most k_max_delim_chars characters. Otherwise its repeated
// characters and invalid bytes are dropped and it is cut to that many characters, a
// trailing ESC (the Escape key ends words) kept at the end; cut then receives true.
std::string prefs_bound_delim_chars(std::string_view value, bool* cut);

// The chosen sync folder (diff_abbrev_dir) as an absolute path, read through
// absolutify_path_if_necessary; "" when none is chosen or the stored one is still relative
// (it would be taken from whatever folder the program was started in).
std::string prefs_get_diff_abbrev_dir();

// Case mode for a new abbreviation of the given type: default_case_mode when it is 0 to 2
// (launchers never adapt case: 2 gives 1 for them); otherwise the preference is repaired
// to 2 and 1 (launchers) or 2 is returned.
int prefs_get_default_case_mode(int type);
// default_trigger_mode when it is 3 to 5; otherwise the preference is repaired to 3.
int prefs_get_default_trigger_mode();
// The library folder inside the chosen sync folder: dir (empty: diff_abbrev_dir) followed by
// "TextExpander" when sync_te is on, else "Quillo".
std::string prefs_get_correct_diff_dir(const std::string& dir, bool sync_te);

// Start at login: on Linux the XDG autostart entry "autostart/quillo.desktop" in the user's
// configuration folder (current_appdata_dir_vanilla). The values 4 (on) and 0 (off) are
// those the preferences window stores.
int get_start_with_windows();
// new_value 4 creates the entry, 0 deletes it (a missing entry counts as deleted); when
// new_value equals old_value nothing is done. Returns 0 on success and 4 on failure.
int set_start_with_windows(int new_value, int old_value);
// The command line that starts the program at login, "--systray" appended when systray.
std::string build_reg_run_value(bool systray);
// The path of the autostart entry; "" when the configuration folder is unknown.
std::string prefs_autostart_entry_path();
// The entry's file text, with the Exec line quoted as desktop entries require.
std::string prefs_autostart_entry_text();

}  // namespace quillo
