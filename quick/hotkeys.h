#pragma once
// Global hotkeys: the stored hotkey string (decimal virtual-key codes, so preference and
// library files stay readable by older versions), the fixed actions, the per-folder pop-up
// menu hotkeys, and the search for other hotkeys with the same combination.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "abbr/abbr.h"
#include "platform/platform.h"
#include "prefs/settings.h"

namespace quillo {

// Identifiers of the fixed hotkeys.
enum hotkey_ident : int {
  HOTKEY_LAUNCHPAD = 171,
  HOTKEY_EDIT_LAST_TYPED = 173,
  HOTKEY_TOGGLE_STATUS = 174,
  HOTKEY_SHOW_MAIN_WINDOW = 175,
  HOTKEY_ACM = 186,
  HOTKEY_QUICKADD_SEL = 187,
  HOTKEY_QUICKADD_CLIP = 188,
};
// Folder hotkeys get identifiers from here upwards at each registration.
inline constexpr int k_acm_first_hotkey_id = 255;

// Modifier flags of a parsed hotkey string.
enum hotkey_mod : int {
  HOTKEY_MOD_ALT = 1,
  HOTKEY_MOD_CTRL = 2,
  HOTKEY_MOD_SHIFT = 4,
  HOTKEY_MOD_WIN = 8
};

struct fixed_hotkey {
  int id;
  const char* enable_key;
  const char* hotkey_key;
  const char* label;  // how the user knows the action
};
// The seven fixed hotkeys, in identifier order.
std::span<const fixed_hotkey> hotkey_fixed_table();
// The four rows the conflict search reads from the saved preferences.
std::span<const fixed_hotkey> prefs_hotkeys();

// Codes 17, 18, 16 and 91 add Ctrl, Alt, Shift and Windows; any other code is the key (the
// last one wins). Empty gives no modifiers and key 0. A token that is not a code from 0 to
// 255 makes the whole string invalid: false, and both outputs 0.
bool hotkey_string_to_ints(std::string_view s, int* modifiers, int* key);
// The writing order: Ctrl, Alt, Shift, Windows, then the key (none when key is 0).
std::string hotkey_ints_to_string(int modifiers, int key);
// For messages: "Ctrl+Alt+S"; "" when the string has neither modifiers nor key.
std::string hotkey_string_describe(std::string_view s);
// The platform's chord for parsed modifiers and key.
key_chord hotkey_chord(int modifiers, int key);

// Descriptions of the other enabled hotkeys with the same string (compared without case):
// the fixed rows of prefs_hotkeys() in prefs except leave_out_enable_key, then each folder
// of library except leave_out with its pop-up hotkey enabled.
std::vector<std::string> hotkeys_get_names_of_others_with_same_combo(
    std::string_view hotkey, const setting_list& prefs, std::string_view leave_out_enable_key,
    const folder_list& library, const folder* leave_out);

// Registers the hotkeys with the platform and dispatches their presses. GUI thread only.
class hotkey_registry {
 public:
  struct actions {
    std::function<void(int id)> fixed;                     // one of the fixed identifiers
    std::function<void(std::uint32_t folder_uid)> folder;  // a folder's pop-up menu
    // A combination another program holds: what it was for and the keys.
    std::function<void(const std::string& what, const std::string& keys)> refused;
    std::function<bool()> expanding;  // presses are ignored while this says true
  };
  hotkey_registry(hotkeys* service, actions acts);
  ~hotkey_registry();
  hotkey_registry(const hotkey_registry&) = delete;
  hotkey_registry& operator=(const hotkey_registry&) = delete;

  void register_all(const setting_list& prefs);
  void unregister_all(bool keep_folder_hotkeys);
  // Unregisters the folder hotkeys, then numbers and registers those of library afresh.
  void handle_acm_hotkeys(folder_list& library);
  void unregister_all_existing_acm_hotkeys();
  void pressed(int id);

  int acm_begin_id() const { return acm_begin_; }
  int acm_end_id() const { return acm_end_; }
  bool is_registered(int id) const { return regs_.contains(id); }

 private:
  void add(int id, std::string_view hotkey, const std::string& what);
  void drop(int id);

  hotkeys* service_;
  actions acts_;
  std::map<int, std::unique_ptr<registration>> regs_;
  std::map<int, key_chord> chords_;  // of the registrations held
  std::map<int, std::uint32_t> folder_of_id_;
  std::map<int, std::string> enable_of_id_;  // fixed ids registered, by enable key
  // Told once per combination and action, not at each re-registration.
  std::set<std::string> refusals_told_;
  int acm_begin_ = 0;
  int acm_end_ = 0;
};

}  // namespace quillo
