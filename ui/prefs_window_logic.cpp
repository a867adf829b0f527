// The preferences window's values and their application, without GTK.
#include "ui/prefs_window_logic.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "abbr/abbr.h"
#include "engine/engine.h"
#include "prefs/prefs.h"
#include "quick/hotkeys.h"
#include "sync/backup.h"
#include "sync/cloud_sync.h"
#include "te/te_mode_switch.h"
#include "util/files.h"
#include "util/message.h"

namespace quillo {

namespace {

// One entry per global hotkey: the preference key of its on/off flag, the preference key of its
// combination, and its label. The hotkeys arrays in prefs_win_values and the rows of the Hotkeys
// page use this same order and index.
constexpr std::array<prefs_win_hotkey_row, k_prefs_win_hotkey_rows> k_rows{{
    {"launchpad_enable", "launchpad_hotkey", "LaunchPad"},
    {"quickadd_sel_enable", "quickadd_sel_hotkey", "Quick-add from selected text"},
    {"quickadd_clip_enable", "quickadd_clip_hotkey", "Quick-add from clipboard"},
    {"edit_last_typed_enable", "edit_last_typed_hotkey", "Edit last typed Vizevedede"},
    {"ed_enable", "ed_hotkey", "Enable/disable Quillo"},
    {"dmw_enable", "dmw_hotkey", "Show main window"},
    {"acm_enable", "acm_hotkey", "Pop-up menu at the cursor"},
}};

constexpr char k_esc = '\x1b';

// Any nonzero stored integer counts as on; put writes back only 1 or 0.
bool flag(const setting_list& prefs, std::string_view key) {
  return setting_get_int(prefs, key) != 0;
}
void put(setting_list& prefs, std::string_view key, bool on) {
  setting_set_int(prefs, key, on ? 1 : 0);
}

// The sync steps run with the periodic check held off; released on every way out.
struct sync_hold {
  sync_hold() { sync_set_temp_disabled(true); }
  ~sync_hold() { sync_set_temp_disabled(false); }
  // Copying is deleted so that exactly one destructor releases the hold taken by the constructor.
  sync_hold(const sync_hold&) = delete;
  sync_hold& operator=(const sync_hold&) = delete;
};

// Clears the two remembered sync states; the apply step calls it whenever Cloud Sync is set up,
// kept on the same folder, or successfully turned off.
void forget_te_sync_state() {
  setting_delete(prefs_lst, "tesyncalready");
  setting_delete(prefs_lst, "rdfail");
}

// Accepts exactly '#' followed by six hex digits of either case: "#1a2B3c" passes, while "#abc"
// and "#1a2b3g" fail.
bool is_hex_colour(const std::string& s) {
  if (s.size() != 7 || s[0] != '#') return false;
  return std::all_of(s.begin() + 1, s.end(), [](char c) { return g_ascii_isxdigit(c); });
}

// Tried rather than read from the permissions: a read-only mount or a full disk says no
// where the mode bits say yes.
bool writable_folder(const std::string& dir) {
  if (!directory_exists(dir)) return false;
  std::string probe = path_join(dir, ".quillo-write-test-XXXXXX");
  // g_mkstemp replaces the X's inside probe's own buffer, so afterwards probe names the file it
  // created, and that name is what gets unlinked.
  const int fd = g_mkstemp(probe.data());
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

// The scrambling key: fixed, so the value reads back on any computer.
constexpr std::string_view k_scramble_key = "Quillo proxy";

}  // namespace

const std::array<prefs_win_hotkey_row, k_prefs_win_hotkey_rows>& prefs_win_hotkey_table() {
  return k_rows;
}

// Built once on the first call: fifteen listed keys, then F1 to F12 with codes 112 to 123, 27
// choices in all.
const std::vector<trigger_key_choice>& prefs_win_trigger_keys() {
  static const std::vector<trigger_key_choice> keys = [] {
    std::vector<trigger_key_choice> k = {
        {17, "Ctrl"},        {162, "Left Ctrl"},   {163, "Right Ctrl"}, {16, "Shift"},
        {160, "Left Shift"}, {161, "Right Shift"}, {18, "Alt"},         {165, "Right Alt"},
        {32, "Space"},       {9, "Tab"},           {13, "Enter"},       {45, "Insert"},
        {19, "Pause"},       {145, "Scroll Lock"}, {93, "Menu"},
    };
    static const char* const f_names[] = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                          "F7", "F8", "F9", "F10", "F11", "F12"};
    for (int i = 0; i < 12; ++i) k.push_back({112 + i, f_names[i]});
    return k;
  }();
  return keys;
}

// Reads stored preferences into the window's values, replacing out-of-range numbers with defaults
// so the controls always get a valid choice.
prefs_win_values prefs_win_values_from(const setting_list& prefs, bool start_at_login) {
  prefs_win_values v;
  // Values outside 0 to 2 become 2; for example a stored 7 reads as 2. The existence check also
  // turns a missing key into 2 instead of whatever setting_get_int returns for it.
  const int case_mode = setting_get_int(prefs, "default_case_mode");
  v.default_case_mode =
      (case_mode >= 0 && case_mode <= 2 && setting_does_exist(prefs, "default_case_mode"))
          ? case_mode
          : 2;
  const int trig = setting_get_int(prefs, "default_trigger_mode");
  // Only 3, 4 or 5 are kept; anything else reads as 3.
  v.default_trigger_mode = (trig >= 3 && trig <= 5) ? trig : 3;
  const std::string trigger = setting_get(prefs, "trigger_hotkey");
  // An empty, non-numeric or out-of-range entry such as "0" or "300" falls back to 17, the Ctrl
  // entry of the trigger list.
  v.trigger_key = trigger.empty() ? 17 : std::atoi(trigger.c_str());
  if (v.trigger_key <= 0 || v.trigger_key > 255) v.trigger_key = 17;

  // Splits the stored string into check boxes and the rest: " \t,." turns Space and Tab on and
  // leaves ",." as the others. Either "\n" or "\r" turns Enter on.
  const std::string delims = setting_get(prefs, "delim_chars");
  v.delim_space = delims.find(' ') != std::string::npos;
  v.delim_tab = delims.find('\t') != std::string::npos;
  v.delim_enter = delims.find('\n') != std::string::npos || delims.find('\r') != std::string::npos;
  v.delim_escape = delims.find(k_esc) != std::string::npos;
  v.delim_others.clear();
  for (char c : delims)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != k_esc) v.delim_others += c;

  v.start_at_login = start_at_login;
  v.uc_check = flag(prefs, "uc_check");
  // Never below 1, even when the key is missing or zero.
  v.uc_check_days = std::max(1, setting_get_int(prefs, "uc_check_days"));

  // output_method 1 wins over pause_for, so a stored pair with both set reads as turbo.
  if (setting_get_int(prefs, "output_method") == 1)
    v.output = output_choice::turbo;
  else if (flag(prefs, "pause_for"))
    v.output = output_choice::slower;
  else
    v.output = output_choice::normal;
  v.auto_turbo = flag(prefs, "use_clipboard_more_than");
  v.play_sound = flag(prefs, "play_sound");
  v.cont_window_changed = flag(prefs, "cont_window_changed");
  v.no_apostrophe_delim = flag(prefs, "no_apostrophe_delim");
  v.show_tooltips = flag(prefs, "show_tooltips");
  v.show_tooltips_trigger = flag(prefs, "show_tooltips_trigger");
  v.show_tooltips_wec = flag(prefs, "show_tooltips_wec");
  v.dont_tooltip_invalid_cursor = flag(prefs, "dont_tooltip_invalid_cursor");

  v.cloud_sync = setting_get_int(prefs, "use_diff_abbrev_dir") == 1;
  v.cloud_folder = absolutify_path_if_necessary(setting_get(prefs, "diff_abbrev_dir"));
  v.textexpander_mode = setting_get_int(prefs, "textexpander_mode") == 1;

  v.ui_font = setting_get(prefs, "ui_font");
  v.repleditor_font = setting_get(prefs, "repleditor_font");
  v.light = setting_get_int(prefs, "lmode") == 1;
  v.a_color = setting_get(prefs, "a_color");
  v.r_color = setting_get(prefs, "r_color");
  v.o_color = setting_get(prefs, "o_color");
  // Advanced view when adv_view is set or norm_view is not, so both flags at zero read as
  // advanced.
  v.adv_view = flag(prefs, "adv_view") || !flag(prefs, "norm_view");
  v.created_col = flag(prefs, "created_col");
  v.modified_col = flag(prefs, "modified_col");
  v.contfol_col = flag(prefs, "contfol_col");

  for (std::size_t i = 0; i < k_rows.size(); ++i) {
    v.hotkeys[i].enabled = flag(prefs, k_rows[i].enable_key);
    v.hotkeys[i].keys = setting_get(prefs, k_rows[i].hotkey_key);
  }
  v.acm_at_keyboard = setting_get(prefs, "acm_placement") == "keyboard";

  v.auto_backup = flag(prefs, "auto_backup");
  v.limit_total_backup = flag(prefs, "limit_total_backup");
  v.backup_max_count = setting_get_int(prefs, "backup_max_count");
  v.backup_dir = absolutify_path_if_necessary(setting_get(prefs, "backup_dir"));

  v.ucm = flag(prefs, "ucm");
  // Stored inverted: ffocusri 0 means compatible.
  v.alt_compatible = setting_get_int(prefs, "ffocusri") == 0;

  v.proxy_use = flag(prefs, "proxy_use");
  v.proxy_host = setting_get(prefs, "proxy_host");
  v.proxy_port = setting_get_int(prefs, "proxy_port");
  v.proxy_username = setting_get(prefs, "proxy_username");
  // Stored scrambled; text that does not unscramble reads as an empty password.
  v.proxy_password = proxy_password_unscramble(setting_get(prefs, k_proxy_password_key));
  return v;
}

// Others come first, then Space, "\n", Tab and Escape. Enter is always written as "\n", so a
// stored "\r" comes back as "\n" after the next save.
std::string prefs_win_delim_string(const prefs_win_values& v) {
  std::string s = v.delim_others;
  if (v.delim_space) s += ' ';
  if (v.delim_enter) s += '\n';
  if (v.delim_tab) s += '\t';
  if (v.delim_escape) s += k_esc;
  return s;
}

// Only printable characters that are neither letters, digits nor white space may be extra word
// endings.
bool prefs_win_delim_char_allowed(char32_t c) {
  const auto u = static_cast<gunichar>(c);
  return g_unichar_isprint(u) && !g_unichar_isalnum(u) && !g_unichar_isspace(u);
}

// The reverse of prefs_win_values_from for the values it writes; cloud_sync, cloud_folder,
// textexpander_mode and start_at_login are not written here but by the apply steps. Paired flags
// such as lmode/dmode and norm_view/adv_view are written as opposites so they read back as the
// same choice.
void prefs_win_store(const prefs_win_values& v, setting_list& prefs) {
  setting_set_int(prefs, "default_case_mode", v.default_case_mode);
  setting_set_int(prefs, "default_trigger_mode", v.default_trigger_mode);
  setting_set_int(prefs, "trigger_hotkey", v.trigger_key);
  setting_set(prefs, "delim_chars", prefs_win_delim_string(v));
  put(prefs, "uc_check", v.uc_check);
  setting_set_int(prefs, "uc_check_days", v.uc_check_days);

  // Turbo writes output_method 1 with pause_for 0, slower writes 0 and 1, normal writes 0 and 0.
  put(prefs, "pause_for", v.output == output_choice::slower);
  setting_set_int(prefs, "output_method", v.output == output_choice::turbo ? 1 : 0);
  put(prefs, "use_clipboard_more_than", v.auto_turbo);
  put(prefs, "play_sound", v.play_sound);
  put(prefs, "cont_window_changed", v.cont_window_changed);
  put(prefs, "no_apostrophe_delim", v.no_apostrophe_delim);
  put(prefs, "show_tooltips", v.show_tooltips);
  put(prefs, "show_tooltips_trigger", v.show_tooltips_trigger);
  put(prefs, "show_tooltips_wec", v.show_tooltips_wec);
  put(prefs, "dont_tooltip_invalid_cursor", v.dont_tooltip_invalid_cursor);

  setting_set(prefs, "ui_font", v.ui_font);
  setting_set(prefs, "repleditor_font", v.repleditor_font);
  put(prefs, "lmode", v.light);
  put(prefs, "dmode", !v.light);
  setting_set(prefs, "a_color", v.a_color);
  setting_set(prefs, "r_color", v.r_color);
  setting_set(prefs, "o_color", v.o_color);
  put(prefs, "norm_view", !v.adv_view);
  put(prefs, "adv_view", v.adv_view);
  put(prefs, "created_col", v.created_col);
  put(prefs, "modified_col", v.modified_col);
  put(prefs, "contfol_col", v.contfol_col);
  // The count is touched only when a reset was asked for; otherwise it keeps its stored value.
  if (v.reset_presses) setting_set_int(prefs, "presses", 0);

  for (std::size_t i = 0; i < k_rows.size(); ++i) {
    put(prefs, k_rows[i].enable_key, v.hotkeys[i].enabled);
    setting_set(prefs, k_rows[i].hotkey_key, v.hotkeys[i].keys);
  }
  setting_set(prefs, "acm_placement", v.acm_at_keyboard ? "keyboard" : "mouse");

  put(prefs, "auto_backup", v.auto_backup);
  put(prefs, "limit_total_backup", v.limit_total_backup);
  setting_set_int(prefs, "backup_max_count", v.backup_max_count);
  setting_set(prefs, "backup_dir", relativify_path_if_necessary(v.backup_dir));

  put(prefs, "ucm", v.ucm);
  put(prefs, "ffocusri", !v.alt_compatible);

  put(prefs, "proxy_use", v.proxy_use);
  setting_set(prefs, "proxy_host", v.proxy_host);
  setting_set_int(prefs, "proxy_port", v.proxy_port);
  setting_set(prefs, "proxy_username", v.proxy_username);
  // An empty password removes the key rather than storing an empty scrambled value.
  if (v.proxy_password.empty())
    setting_delete(prefs, k_proxy_password_key);
  else
    setting_set(prefs, k_proxy_password_key, proxy_password_scramble(v.proxy_password));
}

// Collects one entry per problem, with its field and, for hotkeys, its row; an empty result means
// the values may be applied.
std::vector<prefs_win_problem> prefs_win_validate(const prefs_win_values& v) {
  std::vector<prefs_win_problem> out;
  const auto add = [&](prefs_win_field f, std::string msg, int row = -1) {
    out.push_back({f, row, std::move(msg)});
  };
  if (prefs_win_delim_string(v).empty())
    add(prefs_win_field::delim_chars,
        "Word-ending characters: choose at least one, or no Vizevedede set to expand at the "
        "end of a word could ever expand.");
  // Validated before the walk because g_utf8_next_char needs valid text; the walk stops at the
  // first disallowed character, so one message covers them all.
  if (!g_utf8_validate(v.delim_others.data(), static_cast<gssize>(v.delim_others.size()), nullptr))
    add(prefs_win_field::delim_chars, "Word-ending characters: the text is not valid UTF-8.");
  else
    for (const char* p = v.delim_others.c_str(); *p; p = g_utf8_next_char(p))
      if (!prefs_win_delim_char_allowed(g_utf8_get_char(p))) {
        add(prefs_win_field::delim_chars,
            "Word-ending characters: letters, digits and white space cannot end a word here "
            "(use the check boxes for Space, Tab and Enter).");
        break;
      }
  if (v.uc_check && (v.uc_check_days < 1 || v.uc_check_days > 365))
    add(prefs_win_field::uc_check_days,
        "Automatically check for updates: the number of days must be from 1 to 365.");
  if (v.cloud_sync) {
    // A folder made only of spaces and tabs counts as blank.
    if (v.cloud_folder.find_first_not_of(" \t") == std::string::npos)
      add(prefs_win_field::cloud_folder,
          "\nCloud Sync folder path cannot be blank. Please enter a valid path for your Cloud "
          "Sync folder or disable Cloud Sync.");
    else if (!g_path_is_absolute(v.cloud_folder.c_str()))
      add(prefs_win_field::cloud_folder,
          "Cloud Sync folder: '" + v.cloud_folder +
              "' is not a full path. Please choose the folder with Browse.");
    else if (!writable_folder(v.cloud_folder))
      add(prefs_win_field::cloud_folder,
          "Cloud Sync folder: '" + v.cloud_folder + "' is not a folder Quillo can write to.");
  }
  for (std::size_t i = 0; i < k_rows.size(); ++i) {
    // Disabled rows are not checked, so a row without keys can be saved while it is off.
    if (!v.hotkeys[i].enabled) continue;
    int mods = 0, key = 0;
    // Keys that do not parse, or parse to key 0, mean nothing was recorded yet; no conflict check
    // is made for such a row.
    if (!hotkey_string_to_ints(v.hotkeys[i].keys, &mods, &key) || key == 0) {
      add(prefs_win_field::hotkey,
          std::string(k_rows[i].label) + " hotkey: press a key combination for it first.",
          static_cast<int>(i));
      continue;
    }
    if (auto other = prefs_win_hotkey_conflict(v, i))
      add(prefs_win_field::hotkey,
          std::string(k_rows[i].label) + " hotkey: " + prefs_win_hotkey_words(v.hotkeys[i].keys) +
              " is already used by " + *other + ".",
          static_cast<int>(i));
  }
  if (v.limit_total_backup && (v.backup_max_count < 1 || v.backup_max_count > 100000))
    add(prefs_win_field::backup_max_count,
        "Limit total number of saved backups: the number must be at least 1.");
  if (v.auto_backup && (v.backup_dir.empty() || !g_path_is_absolute(v.backup_dir.c_str())))
    add(prefs_win_field::backup_dir, "Backup folder: please choose a full path for the backups.");
  if (v.proxy_use && (v.proxy_port < 1 || v.proxy_port > 65535))
    add(prefs_win_field::proxy_port, "Proxy port: the port must be from 1 to 65535.");
  // Only the first bad colour is reported.
  for (const std::string* c : {&v.a_color, &v.r_color, &v.o_color})
    if (!is_hex_colour(*c)) {
      add(prefs_win_field::colour, "Theme colors: '" + *c + "' is not a colour (#rrggbb).");
      break;
    }
  return out;
}

// Returns the label of the first other enabled row with identical modifiers and key, otherwise the
// first folder in the main library using the same combination, otherwise nothing. The row's own
// enabled flag is not checked here; both callers skip disabled rows themselves. An out-of-range
// row or unparseable keys give nothing.
std::optional<std::string> prefs_win_hotkey_conflict(const prefs_win_values& v, std::size_t row) {
  int mods = 0, key = 0;
  if (row >= v.hotkeys.size() || !hotkey_string_to_ints(v.hotkeys[row].keys, &mods, &key) ||
      key == 0)
    return std::nullopt;
  for (std::size_t i = 0; i < v.hotkeys.size(); ++i) {
    if (i == row || !v.hotkeys[i].enabled) continue;
    int m = 0, k = 0;
    if (hotkey_string_to_ints(v.hotkeys[i].keys, &m, &k) && k == key && m == mods)
      return std::string(k_rows[i].label);
  }
  // The folders' pop-up menu hotkeys of the live library.
  const std::vector<std::string> folders = hotkeys_get_names_of_others_with_same_combo(
      hotkey_ints_to_string(mods, key), setting_list{}, {}, folder_lst[ABBR_MAIN_LIST], nullptr);
  if (!folders.empty()) return folders.front();
  return std::nullopt;
}

// An empty result tells the recorder to keep waiting; codes outside 1 to 255 are refused the same
// way.
std::string prefs_win_hotkey_from_press(int modifiers, int vk) {
  // A modifier alone is still being held on the way to the real key.
  if (vk <= 0 || vk > 255 || vk == 16 || vk == 17 || vk == 18 || vk == 91 || vk == 92 ||
      (vk >= 160 && vk <= 165))
    return {};
  return hotkey_ints_to_string(modifiers, vk);
}

// Falls back to "None" when the description is empty, for example for empty keys.
std::string prefs_win_hotkey_words(const std::string& keys) {
  const std::string words = hotkey_string_describe(keys);
  return words.empty() ? "None" : words;
}

// Byte i is XORed with key byte i mod key length and with the low bits of i*7, then written as two
// lowercase hex digits, so the output is twice as long as the input. Applying the same XORs again
// undoes it, which is what unscramble does.
std::string proxy_password_scramble(std::string_view plain) {
  std::string out;
  out.reserve(plain.size() * 2);
  char hex[3];
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const auto b = static_cast<unsigned char>(plain[i] ^ k_scramble_key[i % k_scramble_key.size()] ^
                                              static_cast<char>(i * 7));
    std::snprintf(hex, sizeof hex, "%02x", b);
    out += hex;
  }
  return out;
}

// An odd length or any non-hex character gives an empty string.
std::string proxy_password_unscramble(std::string_view scrambled) {
  std::string out;
  if (scrambled.size() % 2 != 0) return out;
  for (std::size_t i = 0; i * 2 < scrambled.size(); ++i) {
    const int hi = g_ascii_xdigit_value(scrambled[i * 2]);
    const int lo = g_ascii_xdigit_value(scrambled[i * 2 + 1]);
    if (hi < 0 || lo < 0) return {};
    const auto b = static_cast<char>(hi * 16 + lo);
    out +=
        static_cast<char>(b ^ k_scramble_key[i % k_scramble_key.size()] ^ static_cast<char>(i * 7));
  }
  return out;
}

// Changes to the interface font, the theme colours, light mode or ucm take effect only after a
// restart.
bool prefs_win_restart_needed(const prefs_win_values& before, const prefs_win_values& after) {
  return before.ui_font != after.ui_font || before.a_color != after.a_color ||
         before.r_color != after.r_color || before.o_color != after.o_color ||
         before.light != after.light || before.ucm != after.ucm;
}

// Only switching ucm from on to off; the OK steps ask this only after a restart was agreed.
bool prefs_win_manual_reload_needed(const prefs_win_values& before, const prefs_win_values& after) {
  return before.ucm && !after.ucm;
}

// Refused fills *problems when given and changes nothing. Stopped means a Cloud Sync step was not
// completed and the values were not stored. Applied means they were stored, the hooks were called
// and the hotkeys registered again.
prefs_apply_result apply_prefs_win_ui_prefs(const prefs_win_values& before,
                                            const prefs_win_values& after,
                                            const prefs_win_apply_hooks& hooks,
                                            std::vector<prefs_win_problem>* problems) {
  std::vector<prefs_win_problem> found = prefs_win_validate(after);
  if (!found.empty()) {
    if (problems) *problems = std::move(found);
    return prefs_apply_result::refused;
  }
  // Held until return, including the early stopped returns.
  const sync_hold hold;

  // The mode follows its check box; switching it on reshapes both library copies.
  if (after.textexpander_mode != (setting_get_int(prefs_lst, "textexpander_mode") == 1)) {
    textexpander_mode_set_enabled(after.textexpander_mode, false);
    if (hooks.te_mode_changed) hooks.te_mode_changed();
  }

  // Read before anything below changes the sync settings.
  const bool was_on = setting_get_int(prefs_lst, "use_diff_abbrev_dir") == 1;
  const std::string old_folder = prefs_get_diff_abbrev_dir();
  if (!after.cloud_sync && was_on) {
    // Not done (the user gave up saving the library at home): sync stays on, and the
    // other values still apply.
    if (sync_disable_normal() == sync_setup_result::done) {
      forget_te_sync_state();
      setting_set_int(prefs_lst, "sync_te", 0);
      setting_set_int(prefs_lst, "sync_norm", 1);
    }
  } else if (after.cloud_sync) {
    // Already syncing to the same folder: nothing to set up, only the remembered state is cleared.
    if (was_on && old_folder == after.cloud_folder) {
      forget_te_sync_state();
    } else {
      const std::string dir = prefs_get_correct_diff_dir(after.cloud_folder, false);
      // When the target folder already holds a library file, the hook saves unsaved work first; a
      // false answer stops here, and without a hook the steps go on.
      if (isfile(path_join(dir, "abbreviations.kvo")) && hooks.save_unsaved_first &&
          !hooks.save_unsaved_first())
        return prefs_apply_result::stopped;
      if (sync_enable_normal(after.cloud_folder) != sync_setup_result::done)
        return prefs_apply_result::stopped;
      forget_te_sync_state();
    }
    setting_set_int(prefs_lst, "sync_te", 0);
    setting_set_int(prefs_lst, "sync_norm", 1);
  }

  // Stored only after the sync steps succeeded, so a stopped apply leaves these values unsaved.
  prefs_win_store(after, prefs_lst);
  if (hooks.view_prefs_changed) hooks.view_prefs_changed();
  if (after.reset_presses && hooks.presses_changed) hooks.presses_changed();
  mon_set_no_apostrophe_delim(after.no_apostrophe_delim ? 1 : 0);
  // Touched only when the check box changed; a nonzero result is reported as a warning while the
  // other values stay applied.
  if (after.start_at_login != before.start_at_login &&
      set_start_with_windows(after.start_at_login ? 4 : 0, before.start_at_login ? 4 : 0) != 0)
    show_message(message_kind::warning, "\nUnable to change whether Quillo starts at login (" +
                                            prefs_autostart_entry_path() + ").");

  // Last, so the hotkeys are registered from the values just stored.
  if (hooks.reregister_hotkeys) hooks.reregister_hotkeys();
  return prefs_apply_result::applied;
}

// Returns stay_open when applying was refused or stopped, otherwise closed, restart or
// manual_reload.
prefs_ok_result cb_prefs_ok_steps(const prefs_win_values& before, const prefs_win_values& after,
                                  const prefs_win_ok_hooks& hooks,
                                  std::vector<prefs_win_problem>* problems) {
  // Read before applying, which overwrites auto_backup and the backup folder in prefs_lst.
  const bool backups_were_on = setting_get_int(prefs_lst, "auto_backup") != 0;
  const std::string old_backup_dir = backup_get_dir();
  if (apply_prefs_win_ui_prefs(before, after, hooks.apply, problems) != prefs_apply_result::applied)
    return prefs_ok_result::stay_open;
  mon_prefs_reloaded();
  // A failed save is reported but does not keep the window open.
  if (!prefs_save())
    show_message(message_kind::error, "\nUnable to save your preferences to '" +
                                          setting_get(gvar_lst, "prefs_file") + "'.");

  backups_consolidate(false);
  if (backup_get_dir() != old_backup_dir) {
    mkdir_p(backup_get_dir());
    backups_move_from_old_to_new_dir(backup_get_dir());
  }
  // Turning backups on makes a first backup at once; turning them off offers to delete the
  // existing ones, asking only when there are any.
  if (after.auto_backup && !backups_were_on) {
    backup_create_new(backup_source::saved_file);
  } else if (!after.auto_backup && backups_were_on && !backup_get_file_list().empty() &&
             show_message(message_kind::question,
                          "\nWould you like me to delete all of your existing backups?") ==
                 message_answer::yes) {
    backup_delete_all();
  }

  // Restarts only when a change needs it, the user agrees and the save hook, when set, succeeds;
  // otherwise the window closes and those changes wait for the next start.
  if (prefs_win_restart_needed(before, after) &&
      show_message(message_kind::question,
                   "\nSome of your changes require a restart of Quillo to take effect. Restart "
                   "now?") == message_answer::yes &&
      (!hooks.save_before_restart || hooks.save_before_restart())) {
    if (prefs_win_manual_reload_needed(before, after)) {
      show_message(message_kind::info,
                   "\nThis particular change requires that you manually reload Quillo after it "
                   "closes. After clicking OK, simply run Quillo from the Start Menu or, if you "
                   "have one, the shortcut on your desktop.");
      return prefs_ok_result::manual_reload;
    }
    return prefs_ok_result::restart;
  }
  return prefs_ok_result::closed;
}

// Warns at most once: only in TextExpander mode while tasag is 0, and tasag is set after the
// warning. Only the direct subfolders of the main list's root are searched.
void te_check_typo_set_if_necessary() {
  if (setting_get_int(prefs_lst, "textexpander_mode") != 1 ||
      setting_get_int(prefs_lst, "tasag") != 0)
    return;
  const folder* root = abbr_get_absolute_parent_folder(ABBR_MAIN_LIST);
  if (!root) return;
  const bool has_typos =
      std::any_of(root->subfolders.begin(), root->subfolders.end(),
                  [](const auto& f) { return f->name == "Typo AutoCorrections"; });
  if (!has_typos) return;
  show_message(message_kind::warning,
               "\nThe \"Typo AutoCorrections\" set is not supported in TextExpander mode: "
               "TextExpander cannot hold its Vizevedede, so they will not sync.");
  setting_set_int(prefs_lst, "tasag", 1);
}

}  // namespace quillo
