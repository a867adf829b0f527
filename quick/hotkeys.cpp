/*
 * Converts stored hotkey strings of space-separated decimal key codes into modifier flags, a key,
 * readable text and platform chords, and registers them with the platform service. hotkey_registry
 * takes the fixed rows of k_fixed from the preferences, and the folders' pop-up hotkeys from the
 * library numbered upward from k_acm_first_hotkey_id, and passes each to add. add records each
 * registration and its chord by id. Presses come back to pressed through the callback set in the
 * constructor, which sends folder ids to the folder action and fixed ids to the fixed action.
 */
#include "quick/hotkeys.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "util/strings.h"

namespace quillo {
namespace {

// k_prefs_rows picks rows from here by index, so reordering these rows changes which ones the
// conflict search reads.
constexpr std::array<fixed_hotkey, 7> k_fixed{{
    {HOTKEY_LAUNCHPAD, "launchpad_enable", "launchpad_hotkey", "LaunchPad hotkey"},
    {HOTKEY_EDIT_LAST_TYPED, "edit_last_typed_enable", "edit_last_typed_hotkey",
     "Edit last typed abbreviation hotkey"},
    {HOTKEY_TOGGLE_STATUS, "ed_enable", "ed_hotkey", "Toggle status (enabled / disabled) hotkey"},
    {HOTKEY_SHOW_MAIN_WINDOW, "dmw_enable", "dmw_hotkey", "Show main windows hotkey"},
    {HOTKEY_ACM, "acm_enable", "acm_hotkey",
     "Pop up menu with list of folders and abbreviations hotkey"},
    {HOTKEY_QUICKADD_SEL, "quickadd_sel_enable", "quickadd_sel_hotkey",
     "New abbreviation from selected text hotkey"},
    {HOTKEY_QUICKADD_CLIP, "quickadd_clip_enable", "quickadd_clip_hotkey",
     "New abbreviation from clipboard hotkey"},
}};

// Rows 0, 4, 2 and 3 are the LaunchPad, pop-up menu, toggle status and show main window hotkeys.
constexpr std::array<fixed_hotkey, 4> k_prefs_rows{
    {k_fixed[0], k_fixed[4], k_fixed[2], k_fixed[3]}};

// These codes are read as modifiers rather than as the key, and are written back in the same form.
constexpr int k_vk_shift = 16, k_vk_ctrl = 17, k_vk_alt = 18, k_vk_win = 91;

// Letters and digits name themselves because their key codes equal their ASCII codes. Codes 112 to
// 135 become F1 to F24, since 112 - 111 = 1. Any code that is not listed becomes "key N".
std::string key_name(int vk) {
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))
    return std::string(1, static_cast<char>(vk));
  if (vk >= 112 && vk <= 135) return "F" + std::to_string(vk - 111);
  switch (vk) {
    case 32:
      return "Space";
    case 9:
      return "Tab";
    case 13:
      return "Enter";
    case 8:
      return "Backspace";
    case 46:
      return "Delete";
    case 37:
      return "Left";
    case 39:
      return "Right";
    case 38:
      return "Up";
    case 40:
      return "Down";
    case 33:
      return "Page Up";
    case 34:
      return "Page Down";
    case 187:
      return "+";
    case 188:
      return ",";
    case 189:
      return "-";
    case 190:
      return ".";
    case 106:
      return "Num *";
    case 107:
      return "Num +";
    case 109:
      return "Num -";
    case 110:
      return "Num .";
    case 111:
      return "Num /";
    default:
      return "key " + std::to_string(vk);
  }
}

bool enabled(const setting_list& prefs, const char* key) {
  return setting_get_int(prefs, key) != 0;
}

// Visits each folder before its subfolders, which fixes the order in which handle_acm_hotkeys
// numbers folder ids. rec captures itself by reference, so it lives only for this call.
void walk(const folder_list& list, const std::function<void(folder&)>& fn) {
  std::function<void(folder&)> rec = [&](folder& f) {
    fn(f);
    for (auto& sub : f.subfolders) rec(*sub);
  };
  for (const auto& f : list) rec(*f);
}

}  // namespace

std::span<const fixed_hotkey> hotkey_fixed_table() { return k_fixed; }
std::span<const fixed_hotkey> prefs_hotkeys() { return k_prefs_rows; }

// A doubled or trailing space gives an empty token, which is skipped. "17 18 83" gives Ctrl|Alt
// and key 83. "17 x" fails at its second token, and both outputs become 0 even though Ctrl was
// already read.
bool hotkey_string_to_ints(std::string_view s, int* modifiers, int* key) {
  int mods = 0, k = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t end = std::min(s.find(' ', pos), s.size());
    const std::string_view tok = s.substr(pos, end - pos);
    pos = end + 1;
    if (tok.empty()) continue;  // tolerate doubled spaces
    int code = -1;
    const auto [p, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), code);
    // The whole token must be consumed: "83a" fails the p check, and "-1" parses but fails the
    // range check.
    if (ec != std::errc{} || p != tok.data() + tok.size() || code < 0 || code > 255) {
      *modifiers = 0;
      *key = 0;
      return false;
    }
    switch (code) {
      case k_vk_alt:
        mods |= HOTKEY_MOD_ALT;
        break;
      case k_vk_ctrl:
        mods |= HOTKEY_MOD_CTRL;
        break;
      case k_vk_shift:
        mods |= HOTKEY_MOD_SHIFT;
        break;
      case k_vk_win:
        mods |= HOTKEY_MOD_WIN;
        break;
      default:
        k = code;
    }
  }
  *modifiers = mods;
  *key = k;
  return true;
}

// Ctrl is always written before Alt, so "18 17 83" comes back as "17 18 83". No modifiers and key
// 0 give "".
std::string hotkey_ints_to_string(int modifiers, int key) {
  std::string out;
  auto put = [&](int code) {
    if (!out.empty()) out += ' ';
    out += std::to_string(code);
  };
  if (modifiers & HOTKEY_MOD_CTRL) put(k_vk_ctrl);
  if (modifiers & HOTKEY_MOD_ALT) put(k_vk_alt);
  if (modifiers & HOTKEY_MOD_SHIFT) put(k_vk_shift);
  if (modifiers & HOTKEY_MOD_WIN) put(k_vk_win);
  if (key != 0) put(key);
  return out;
}

// A string that does not parse is returned unchanged, so messages still show something.
std::string hotkey_string_describe(std::string_view s) {
  int mods = 0, key = 0;
  if (!hotkey_string_to_ints(s, &mods, &key)) return std::string(s);
  std::string out;
  auto put = [&](const std::string& part) {
    if (!out.empty()) out += '+';
    out += part;
  };
  if (mods & HOTKEY_MOD_CTRL) put("Ctrl");
  if (mods & HOTKEY_MOD_ALT) put("Alt");
  if (mods & HOTKEY_MOD_SHIFT) put("Shift");
  if (mods & HOTKEY_MOD_WIN) put("Super");
  if (key != 0) put(key_name(key));
  return out;
}

key_chord hotkey_chord(int modifiers, int key) {
  key_chord c;
  c.vk = static_cast<vk_code>(key);
  if (modifiers & HOTKEY_MOD_ALT) c.mods |= MOD_ALT;
  if (modifiers & HOTKEY_MOD_CTRL) c.mods |= MOD_CTRL;
  if (modifiers & HOTKEY_MOD_SHIFT) c.mods |= MOD_SHIFT;
  if (modifiers & HOTKEY_MOD_WIN) c.mods |= MOD_WIN;
  return c;
}

std::vector<std::string> hotkeys_get_names_of_others_with_same_combo(
    std::string_view hotkey, const setting_list& prefs, std::string_view leave_out_enable_key,
    const folder_list& library, const folder* leave_out) {
  std::vector<std::string> out;
  if (hotkey.empty()) return out;
  for (const auto& row : k_prefs_rows) {
    // leave_out_enable_key lets the row being edited skip itself, and disabled rows never count as
    // clashes.
    if (row.enable_key == leave_out_enable_key || !enabled(prefs, row.enable_key)) continue;
    if (str_iequal(setting_get(prefs, row.hotkey_key), hotkey))
      out.push_back(std::string(row.label) + " in Preferences -> Hotkeys");
  }
  walk(library, [&](folder& f) {
    // The folder being edited is skipped by address, as are folders whose hotkey is off or empty.
    if (&f == leave_out || !f.acm_hotkey_enabled || f.acm_hotkey.empty()) return;
    if (str_iequal(f.acm_hotkey, hotkey))
      out.push_back("Pop up menu hotkey in folder " +
                    abbr_get_full_folder_path_string(&f, nullptr, true));
  });
  return out;
}

hotkey_registry::hotkey_registry(hotkeys* service, actions acts)
    : service_(service), acts_(std::move(acts)) {
  // The lambda captures this, so the destructor clears the callback before the maps are destroyed.
  if (service_) service_->on_hotkey([this](int id) { pressed(id); });
}

hotkey_registry::~hotkey_registry() {
  if (service_) service_->on_hotkey({});
  unregister_all(false);
}

void hotkey_registry::drop(int id) {
  regs_.erase(id);
  chords_.erase(id);
}

void hotkey_registry::add(int id, std::string_view hotkey, const std::string& what) {
  // Dropping first means an invalid or keyless string leaves id with nothing registered rather
  // than its old combination.
  drop(id);
  if (!service_) return;
  int mods = 0, key = 0;
  // A string without a key cannot be pressed; nothing to register, nothing to tell.
  if (!hotkey_string_to_ints(hotkey, &mods, &key) || key == 0) return;
  const key_chord chord = hotkey_chord(mods, key);
  chords_.erase(id);
  auto reg = service_->add(id, chord);
  if (reg) {
    regs_[id] = std::move(reg);
    chords_[id] = chord;
    return;
  }
  // Two of our own hotkeys on one combination: the first has it, and the editors already
  // warn about the clash; no other program is to blame.
  for (const auto& [other, c] : chords_)
    if (c == chord) return;
  const std::string keys = hotkey_string_describe(hotkey);
  // The set key joins the action and the keys, so each pair is reported at most once, even across
  // repeated register_all calls.
  if (refusals_told_.insert(what + '\n' + keys).second && acts_.refused) acts_.refused(what, keys);
}

// Safe to call again after the preferences change. enable_of_id_ tracks which fixed ids pressed
// will accept.
void hotkey_registry::register_all(const setting_list& prefs) {
  for (const auto& row : k_fixed) {
    if (!enabled(prefs, row.enable_key)) {
      drop(row.id);
      enable_of_id_.erase(row.id);
      continue;
    }
    enable_of_id_[row.id] = row.enable_key;
    add(row.id, setting_get(prefs, row.hotkey_key), row.label);
  }
}

void hotkey_registry::unregister_all(bool keep_folder_hotkeys) {
  for (const auto& row : k_fixed) {
    drop(row.id);
    enable_of_id_.erase(row.id);
  }
  if (!keep_folder_hotkeys) unregister_all_existing_acm_hotkeys();
}

void hotkey_registry::unregister_all_existing_acm_hotkeys() {
  for (int id = acm_begin_; id < acm_end_; ++id) drop(id);
  folder_of_id_.clear();
  acm_begin_ = acm_end_ = 0;
}

// Folders without an enabled hotkey get id 0. For three folders with the middle one off, the ids
// are 255, 0 and 256, and the range becomes [255, 257).
void hotkey_registry::handle_acm_hotkeys(folder_list& library) {
  unregister_all_existing_acm_hotkeys();
  int next = k_acm_first_hotkey_id;
  walk(library, [&](folder& f) {
    if (!f.acm_hotkey_enabled || f.acm_hotkey.empty()) {
      f.acm_hotkey_id = 0;
      return;
    }
    const int id = next++;
    f.acm_hotkey_id = id;
    folder_of_id_[id] = f.uid;
    add(id, f.acm_hotkey,
        "Pop up menu hotkey in folder " + abbr_get_full_folder_path_string(&f, nullptr, true));
  });
  acm_begin_ = k_acm_first_hotkey_id;
  acm_end_ = next;
}

void hotkey_registry::pressed(int id) {
  // The keys of a replacement being typed must never trigger an action.
  if (acts_.expanding && acts_.expanding()) return;
  // Fixed ids run from 171 to 188, below 255, so they never fall inside the folder range.
  if (id >= acm_begin_ && id < acm_end_) {
    const auto it = folder_of_id_.find(id);
    if (it != folder_of_id_.end() && acts_.folder) acts_.folder(it->second);
    return;
  }
  // A press that raced an unregistration (preference turned off) is dropped.
  if (!enable_of_id_.contains(id)) return;
  if (acts_.fixed) acts_.fixed(id);
}

}  // namespace quillo
