#include "prefs/prefs.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "util/files.h"
#include "util/message.h"
#include "util/strings.h"
#include "util/utf.h"
#include "platform/platform.h"

namespace quillo {

setting_list prefs_lst;
setting_list gvar_lst;

namespace {

// "" when there is no portable root to measure against.
std::string portable_root_if_portable() {
  if (setting_get_int(gvar_lst, "portable_mode") != 1) return {};
  return setting_get(gvar_lst, "portable_root");
}

prefs_engine_hooks g_engine_hooks;

// A preferences file that was there but could not be read, and of which no copy was kept:
// the defaults the program runs on must not replace it. Empty when saving is safe.
std::string g_unreadable_prefs_file;

bool is_launcher_type(int type) { return type == 1 || type == 2; }

void set_if_missing(std::string_view name, std::string_view value) {
  if (!setting_does_exist(prefs_lst, name)) setting_set(prefs_lst, name, value);
}

void set_int_if_missing(std::string_view name, int value) {
  if (!setting_does_exist(prefs_lst, name)) setting_set_int(prefs_lst, name, value);
}

constexpr std::string_view k_escape = "\x1b";

// Every typed key is compared with each word-ending character.
void bound_delim_chars() {
  const std::string stored = setting_get(prefs_lst, "delim_chars");
  bool cut = false;
  std::string bounded = prefs_bound_delim_chars(stored, &cut);
  if (!cut) return;
  setting_set(prefs_lst, "delim_chars", bounded);
  show_message(message_kind::warning,
               "The word-ending characters (delim_chars) were " + std::to_string(stored.size()) +
                   " bytes long; every key typed would be compared with each of them. Quillo "
                   "keeps the first " +
                   std::to_string(k_max_delim_chars) + " different characters.");
}
constexpr std::string_view k_default_ui_font = "Segoe UI 9";
constexpr std::string_view k_default_repleditor_font = "Segoe UI 10";

struct colour_default {
  std::string_view key;
  std::string_view light;
  std::string_view dark;
};
constexpr colour_default k_colour_defaults[] = {
    {"a_color", "#323232", "#3ad2fc"},
    {"r_color", "#323232", "#b09cf3"},
    {"o_color", "#002c8c", "#27d6b3"},
};

constexpr std::string_view k_hooks_timeout_key = "Control Panel\\Desktop";
constexpr std::string_view k_hooks_timeout = "LowLevelHooksTimeout";
constexpr std::string_view k_hooks_timeout_backup = "LowLevelHooksTimeoutBackup";

// A keyboard hook that takes longer than LowLevelHooksTimeout is skipped by the system,
// and the expansion engine's hook can be slow while it matches; so raise a short limit.
// Failures are ignored: the engine works, only less reliably.
void adjust_low_level_hooks_timeout() {
  platform& p = platform_get();
  registry* reg = p.system_registry();
  if (!reg) return;
  const registry_root root = registry_root::current_user;
  if (!reg->key_exists(root, k_hooks_timeout_key)) return;

  // The rule draws its line at Windows 8; an unknown version gets the newer target.
  const std::optional<os_version> version = p.windows_version();
  const std::uint32_t target = !version || os_version_above(*version, 6, 1) ? 1000 : 5000;

  const std::optional<std::uint32_t> before =
      reg->get_dword(root, k_hooks_timeout_key, k_hooks_timeout);
  if (before.value_or(0) >= target) return;
  // The user's own value is kept once; a second adjustment must not overwrite it with ours.
  const bool had_backup = reg->value_exists(root, k_hooks_timeout_key, k_hooks_timeout_backup);
  reg->set_dword(root, k_hooks_timeout_key, k_hooks_timeout, target);
  setting_set_int(prefs_lst, "lt", 2);
  if (!had_backup && before)
    reg->set_dword(root, k_hooks_timeout_key, k_hooks_timeout_backup, *before);
}

// Alt Compatible Mode (stored inverted as "ffocusri") starts on for English keyboards, and
// when the language is unknown; decided once, later the user's choice stands.
void upgrade_step_afte() {
  if (setting_does_exist(prefs_lst, "afte")) return;
  const std::optional<std::string> language = platform_get().keyboard_layout_language();
  if (!language || language->empty() || ascii_lower(*language).starts_with("en"))
    setting_set_int(prefs_lst, "ffocusri", 1);
  setting_set_int(prefs_lst, "afte", 1);
}

void upgrade_step_sync() {
  const bool te_missing = !setting_does_exist(prefs_lst, "sync_te");
  if (te_missing && !setting_does_exist(prefs_lst, "sync_norm") &&
      setting_does_exist(prefs_lst, "use_diff_abbrev_dir")) {
    // Before sync had two kinds, a library folder meant normal sync.
    setting_set_int(prefs_lst, "sync_norm", 1);
    setting_set_int(prefs_lst, "sync_te", 0);
    if (setting_get_int(prefs_lst, "use_diff_abbrev_dir") == 1)
      setting_set_int(prefs_lst, "aldir", 1);
  }
  if (setting_get_int(prefs_lst, "use_diff_abbrev_dir") == 1 &&
      setting_get_int(prefs_lst, "sync_te") == 1) {
    if (setting_get_int(prefs_lst, "textexpander_mode") == 0)
      setting_set_int(prefs_lst, "textexpander_mode", 1);
    if (!setting_does_exist(prefs_lst, "3")) {
      // Users upgrading with TextExpander sync on read the shared file once more.
      setting_set_int(prefs_lst, "tesyncalready", 1);
      setting_set_int(gvar_lst, "te_resync", 1);
    }
  }
  setting_set_int(prefs_lst, "3", 1);
}

}  // namespace

prefs_engine_hooks prefs_set_engine_hooks(prefs_engine_hooks hooks) {
  return std::exchange(g_engine_hooks, std::move(hooks));
}

std::string prefs_load(std::string* kept_aside) {
  std::string err;
  std::string aside;
  const std::string file = setting_get(gvar_lst, "prefs_file");
  std::optional<setting_list> loaded = settings_load_from_file(file, &err, nullptr, &aside);
  if (loaded)
    prefs_lst = std::move(*loaded);
  else
    setting_list_clear(prefs_lst);
  // Something is there that was not read and not copied aside: saving the defaults over it
  // would lose the user's preferences.
  g_unreadable_prefs_file =
      !loaded && setting_get_file_existed_from_err_msg(err) && aside.empty() ? file : "";
  if (kept_aside) *kept_aside = std::move(aside);
  prefs_set_defaults();
  prefs_do_backwards_compat();
  if (g_engine_hooks.mon_prefs_reloaded) g_engine_hooks.mon_prefs_reloaded();
  return loaded ? std::string() : err;
}

bool prefs_save() {
  if (prefs_save_is_refused()) return false;
  return settings_dump_to_file(prefs_lst, setting_get(gvar_lst, "prefs_file"));
}

bool prefs_save_is_refused() {
  return !g_unreadable_prefs_file.empty() &&
         setting_get(gvar_lst, "prefs_file") == g_unreadable_prefs_file;
}

std::string prefs_bound_delim_chars(std::string_view value, bool* cut) {
  if (cut) *cut = false;
  // Fewer bytes than the bound means fewer characters too.
  if (value.size() <= k_max_delim_chars) return std::string(value);
  std::size_t count = 0;
  for (const char c : value) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (count <= k_max_delim_chars) return std::string(value);

  // Repeats add nothing to a set of characters, so they go first; a trailing ESC (the
  // Escape key ends words too) keeps its place at the end.
  const bool escape_at_end = value.ends_with(k_escape);
  const std::size_t room = k_max_delim_chars - (escape_at_end ? 1 : 0);
  std::string out;
  std::unordered_set<char32_t> seen;
  for (std::size_t i = 0; i < value.size() && seen.size() < room;) {
    const std::optional<char32_t> c = utf8_char_at(value, i);
    if (!c) {
      ++i;  // the engine skips what is not a character
      continue;
    }
    const std::size_t next = i + (*c < 0x80 ? 1 : *c < 0x800 ? 2 : *c < 0x10000 ? 3 : 4);
    if (*c != U'\x1b' && seen.insert(*c).second) out.append(value.substr(i, next - i));
    i = next;
  }
  if (escape_at_end) out += k_escape;
  if (cut) *cut = true;
  return out;
}

std::string prefs_default_colour(std::string_view key, bool light) {
  for (const colour_default& c : k_colour_defaults)
    if (c.key == key) return std::string(light ? c.light : c.dark);
  return {};
}

std::string prefs_get_diff_abbrev_dir() {
  const std::string dir = absolutify_path_if_necessary(setting_get(prefs_lst, "diff_abbrev_dir"));
  return !dir.empty() && dir.front() == path_separator ? dir : std::string();
}

void prefs_free() {
  setting_list_clear(prefs_lst);
  if (g_engine_hooks.mon_prefs_freed) g_engine_hooks.mon_prefs_freed();
}

void prefs_set_defaults() {
  const bool was_empty = setting_get_count(prefs_lst) == 0;

  if (setting_get(prefs_lst, "trigger_hotkey").empty())
    setting_set_int(prefs_lst, "trigger_hotkey", 17);

  set_if_missing("delim_chars", k_default_delim_chars);
  bound_delim_chars();
  set_int_if_missing("uc_check", 1);
  set_int_if_missing("uc_check_days", 1);
  set_if_missing("launchpad_hotkey", "17 32");
  set_int_if_missing("launchpad_enable", 1);
  set_if_missing("quickadd_sel_hotkey", "18 16 83");
  set_if_missing("quickadd_clip_hotkey", "18 16 67");
  set_if_missing("edit_last_typed_hotkey", "18 16 76");

  if (setting_get_int(prefs_lst, "norm_view") == 0 && setting_get_int(prefs_lst, "adv_view") == 0)
    setting_set_int(prefs_lst, "adv_view", 1);

  // The font names are those of the Windows program; files are shared with it, and the
  // interface maps them to fonts present here.
  if (setting_get(prefs_lst, "repleditor_font").empty())
    setting_set(prefs_lst, "repleditor_font", k_default_repleditor_font);
  if (setting_get(prefs_lst, "ui_font").empty())
    setting_set(prefs_lst, "ui_font", k_default_ui_font);

  if (!setting_does_exist(prefs_lst, "ui_font_up")) {
    setting_set_int(prefs_lst, "ui_font_up", 1);
    if (str_iequal(setting_get(prefs_lst, "ui_font"), "Segoe UI 8"))
      setting_set(prefs_lst, "ui_font", k_default_ui_font);
  }

  // The pane divider of the old default position no longer fits the larger font.
  if (str_iequal(setting_get(prefs_lst, "ui_font"), k_default_ui_font) &&
      setting_get_int(prefs_lst, "a_pos") == 166 && !setting_does_exist(prefs_lst, "a_poss")) {
    setting_set_int(prefs_lst, "a_pos", 178);
    setting_set_int(prefs_lst, "a_poss", 1);
  }

  set_int_if_missing("dmode", 1);
  set_int_if_missing("lmode", 0);

  // Anything shorter than "#rrggbb" is not a colour the editor can show.
  const bool light = setting_get_int(prefs_lst, "lmode") == 1;
  for (const colour_default& c : k_colour_defaults) {
    if (setting_get(prefs_lst, c.key).size() < 7)
      setting_set(prefs_lst, c.key, light ? c.light : c.dark);
  }

  set_int_if_missing("contfol_col", 0);
  set_int_if_missing("remember_sel_folder", 1);
  set_int_if_missing("a_sc", 2);
  set_if_missing("a_so", "asc");

  if (!setting_does_exist(prefs_lst, "auto_backup")) {
    setting_set_int(prefs_lst, "auto_backup", 1);
    // Start-up makes the first backup right away.
    setting_set_int(gvar_lst, "backup_srsly", 1);
  }

  set_int_if_missing("limit_total_backup", 1);
  set_int_if_missing("backup_max_count", 25);
  // Without a data folder there is nowhere to put backups yet; a bare "backups" would be
  // kept and later read relative to whatever folder the program ran in.
  if (const std::string data_dir = setting_get(gvar_lst, "data_dir"); !data_dir.empty())
    set_if_missing("backup_dir", relativify_path_if_necessary(path_join(data_dir, "backups")));

  // Users who already had preferences knew the buttons; new users start without them.
  set_int_if_missing("show_bottom_buttons", was_empty ? 0 : 1);

  set_int_if_missing("t", 1);
  set_int_if_missing("output_method", 0);

  if (!setting_does_exist(prefs_lst, "use_clipboard_more_than") ||
      !setting_does_exist(prefs_lst, "ucmt")) {
    setting_set_int(prefs_lst, "use_clipboard_more_than", 1);
    setting_set_int(prefs_lst, "ucmt", 1);
  }

  upgrade_step_sync();
  upgrade_step_afte();

  set_int_if_missing("rablecols", 1);

  if (!setting_does_exist(prefs_lst, "cort")) setting_set_int(prefs_lst, "cont_window_changed", 1);
  setting_set_int(prefs_lst, "cort", 1);

  adjust_low_level_hooks_timeout();
}

void prefs_do_backwards_compat() {
  if (!setting_get(prefs_lst, "v").empty()) return;
  // The marker is set only when a size was changed, so the check repeats until one is.
  if (setting_get_int(prefs_lst, "win_height") < 617) {
    setting_set_int(prefs_lst, "win_height", 617);
    setting_set(prefs_lst, "v", "2024.04.10");
  }
  if (setting_get_int(prefs_lst, "win_width") == 753) {
    setting_set_int(prefs_lst, "win_width", 995);
    setting_set(prefs_lst, "v", "2024.04.10");
  }
}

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
  const std::string base = dir.empty() ? prefs_get_diff_abbrev_dir() : dir;
  return path_join(base, sync_te ? "TextExpander" : "Quillo");
}

std::string relativify_path_if_necessary(std::string_view path) {
  const std::string root = portable_root_if_portable();
  if (root.empty() || path.empty() || path.front() != path_separator) return std::string(path);
  // A root of "/" trims to "", and its prefix is "/" itself.
  const std::string prefix = parse_out_trailing_char(root, path_separator) + path_separator;
  const std::string whole(path);
  if (dir_paths_equal(whole, prefix)) return ".";
  if (!whole.starts_with(prefix)) return whole;
  const std::string rest = whole.substr(prefix.size());
  const std::size_t start = rest.find_first_not_of(path_separator);
  return start == npos ? "." : rest.substr(start);
}

std::string absolutify_path_if_necessary(std::string_view path) {
  const std::string root = portable_root_if_portable();
  if (root.empty() || path.empty() || path.front() == path_separator) return std::string(path);
  return path == "." ? root : path_join(root, path);
}

}  // namespace quillo
