#pragma once
// The preferences window without GTK: the values its controls show, read from the
// preferences, checked, and applied in the order the window's OK needs (cloud folder first,
// then every stored value, the engine and the hotkeys). The GTK side only fills the controls
// from prefs_win_values and reads them back.
//
// Threads: GUI thread only.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prefs/settings.h"

namespace quillo {

// One row of the Hotkeys page.
struct prefs_win_hotkey_row {
  const char* enable_key;
  const char* hotkey_key;
  const char* label;  // how the user knows the action, also in conflict messages
};
inline constexpr std::size_t k_prefs_win_hotkey_rows = 7;
const std::array<prefs_win_hotkey_row, k_prefs_win_hotkey_rows>& prefs_win_hotkey_table();

struct prefs_win_hotkey {
  bool enabled = false;
  std::string keys;  // the stored form: "17 32"
  bool operator==(const prefs_win_hotkey&) const = default;
};

// The keys the trigger-key combo offers: virtual-key code and name.
struct trigger_key_choice {
  int vk;
  const char* name;
};
const std::vector<trigger_key_choice>& prefs_win_trigger_keys();

enum class output_choice { slower, normal, turbo };

// Everything the window's controls show.
struct prefs_win_values {
  // General
  int default_case_mode = 2;
  int default_trigger_mode = 3;
  int trigger_key = 17;
  std::string delim_others;  // the word-ending characters apart from the four below
  bool delim_space = true, delim_tab = true, delim_enter = true, delim_escape = false;
  bool start_at_login = false;
  bool uc_check = true;
  int uc_check_days = 1;
  // I/O
  output_choice output = output_choice::normal;
  bool auto_turbo = true, play_sound = false, cont_window_changed = true;
  bool no_apostrophe_delim = false;
  bool show_tooltips = false, show_tooltips_trigger = false, show_tooltips_wec = false;
  bool dont_tooltip_invalid_cursor = false;
  // Cloud Sync
  bool cloud_sync = false;
  std::string cloud_folder;
  bool textexpander_mode = false;
  // Interface
  std::string ui_font, repleditor_font;
  bool light = false;
  std::string a_color, r_color, o_color;
  bool adv_view = true;
  bool created_col = false, modified_col = false, contfol_col = false;
  bool reset_presses = false;  // the statistics "Reset" was pressed
  // Hotkeys
  std::array<prefs_win_hotkey, k_prefs_win_hotkey_rows> hotkeys{};
  bool acm_at_keyboard = false;
  // Backups
  bool auto_backup = true, limit_total_backup = true;
  int backup_max_count = 25;
  std::string backup_dir;
  // Troubleshooting
  bool ucm = false, alt_compatible = false;
  // Proxy
  bool proxy_use = false;
  std::string proxy_host;
  int proxy_port = 0;
  std::string proxy_username, proxy_password;

  bool operator==(const prefs_win_values&) const = default;
};

// The controls' values from prefs (start_at_login from get_start_with_windows when the
// caller passes it).
prefs_win_values prefs_win_values_from(const setting_list& prefs, bool start_at_login);
// Stores every value under its preference (the sync folder and TextExpander mode excepted:
// applying them moves the library). presses is only touched when reset_presses is set.
void prefs_win_store(const prefs_win_values& v, setting_list& prefs);

// The word-ending characters as delim_chars stores them: the others, then space, line
// feed, tab, and ESC last (it means the Escape key).
std::string prefs_win_delim_string(const prefs_win_values& v);
// Whether the word-ending entry takes this character: printable, not a letter or digit, not
// white space (those have their own check boxes).
bool prefs_win_delim_char_allowed(char32_t c);

// A value the user cannot mean, named by the control it is in.
enum class prefs_win_field {
  delim_chars,
  uc_check_days,
  cloud_folder,
  hotkey,  // row gives which
  backup_max_count,
  backup_dir,
  proxy_port,
  colour,
};
struct prefs_win_problem {
  prefs_win_field field;
  int row = -1;  // the hotkey row
  std::string message;
};
// Empty when every value can be stored.
std::vector<prefs_win_problem> prefs_win_validate(const prefs_win_values& v);

// What else uses the keys of row, when something does: another enabled row (its label) or
// a folder's pop-up menu hotkey in the live library.
std::optional<std::string> prefs_win_hotkey_conflict(const prefs_win_values& v, std::size_t row);
// A combination from a key press: modifiers (hotkey_mod flags) and a virtual-key code; ""
// when the key is a modifier alone or has no code.
std::string prefs_win_hotkey_from_press(int modifiers, int vk);
// The combination in words ("Ctrl+Alt+Space"), "None" when empty.
std::string prefs_win_hotkey_words(const std::string& keys);

// The proxy password is kept out of plain sight in the preferences file by a reversible
// routine of our own (it is no encryption: anyone with the program can read it back).
std::string proxy_password_scramble(std::string_view plain);
std::string proxy_password_unscramble(std::string_view scrambled);
inline constexpr std::string_view k_proxy_password_key = "proxy_";

// What the change needs beyond storing: a restart (interface font, colours, light/dark,
// Ultra Compatible Mode) and, for Ultra Compatible Mode going off, a manual reload.
bool prefs_win_restart_needed(const prefs_win_values& before, const prefs_win_values& after);
bool prefs_win_manual_reload_needed(const prefs_win_values& before, const prefs_win_values& after);

// What applying asks of the window and the program above it. Unset hooks do nothing
// (save_unsaved_first: nothing to save, go on).
struct prefs_win_apply_hooks {
  // Before an existing cloud library is dealt with: saves the window's unsaved changes when
  // the user wants to; false when the user cancelled.
  std::function<bool()> save_unsaved_first;
  // The columns and editor view follow the stored preferences.
  std::function<void()> view_prefs_changed;
  // The statistics label follows presses.
  std::function<void()> presses_changed;
  // Every hotkey unregistered and registered again from the preferences.
  std::function<void()> reregister_hotkeys;
  // TextExpander mode was switched: the main window follows.
  std::function<void()> te_mode_changed;
};

enum class prefs_apply_result { applied, refused, stopped };
// Applies after the window's values changed from before: refused (problems filled, nothing
// stored) when a value cannot be stored; stopped when a cloud-folder step was cancelled or
// failed (the preferences untouched from that step on); applied otherwise. Sync stays
// temporarily disabled throughout.
prefs_apply_result apply_prefs_win_ui_prefs(const prefs_win_values& before,
                                            const prefs_win_values& after,
                                            const prefs_win_apply_hooks& hooks,
                                            std::vector<prefs_win_problem>* problems);

// What OK ends with: the window closes, or the program restarts or quits for a manual
// reload (after the user agreed and the library question was answered).
enum class prefs_ok_result { stay_open, closed, restart, manual_reload };
struct prefs_win_ok_hooks {
  prefs_win_apply_hooks apply;
  // Asked before a restart: save the unsaved library changes; false when cancelled.
  std::function<bool()> save_before_restart;
};
// The whole of OK (and Apply, which keeps the window open): apply, tell the engine, save
// the preferences, deal with the backups and ask about a restart.
prefs_ok_result cb_prefs_ok_steps(const prefs_win_values& before, const prefs_win_values& after,
                                  const prefs_win_ok_hooks& hooks,
                                  std::vector<prefs_win_problem>* problems);

// Warns once (answer kept in tasag) that the typo set is not supported in TextExpander
// mode, when that mode is on and the library holds the set.
void te_check_typo_set_if_necessary();

}  // namespace quillo
