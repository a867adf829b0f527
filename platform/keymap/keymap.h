#pragma once
// Keys, keysyms and virtual-key codes on real XKB layouts, with no display needed: the X11
// backend feeds it the server's keymap, the simulated desktop compiles layouts by name.
// Key numbers are X keycodes (evdev code + 8). Modifier states are X core state bits:
// Shift 0x1, Lock 0x2, Control 0x4, Mod1 (Alt) 0x8, Mod2 (Num Lock) 0x10, Mod4 (Super)
// 0x40, Mod5 (AltGr) 0x80; the group travels separately.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keys.h"
#include "platform/platform.h"

struct xkb_keymap;

namespace quillo {

enum x_state_bit : std::uint32_t {
  XSTATE_SHIFT = 0x1,
  XSTATE_LOCK = 0x2,
  XSTATE_CONTROL = 0x4,
  XSTATE_MOD1 = 0x8,
  XSTATE_MOD2 = 0x10,
  XSTATE_MOD4 = 0x40,
  XSTATE_MOD5 = 0x80,
};

class xkb_layouts {
 public:
  // Compiles layouts by name ("us", "de", "us,de" for two groups); nullptr when they
  // cannot be compiled.
  static std::unique_ptr<xkb_layouts> from_names(std::string_view layouts,
                                                 std::string_view variants = {},
                                                 std::string_view options = {});
  // Takes its own reference to a keymap the caller built (the server's).
  static std::unique_ptr<xkb_layouts> from_keymap(xkb_keymap* keymap);
  virtual ~xkb_layouts() = default;

  virtual std::uint32_t group_count() const = 0;
  virtual std::string group_name(std::uint32_t group) const = 0;

  // Letters follow the layout (AZERTY's A key is VK 'A'); other keys follow their
  // position on a US keyboard. 0 when the key has no code.
  virtual vk_code vk_for_keycode(std::uint32_t keycode, std::uint32_t group) const = 0;
  // The code of a key as pressed with a state: keypad keys give VK_NUMPAD0..9 and
  // VK_DECIMAL while Num Lock is on, VK_HOME and the like while it is off.
  virtual vk_code vk_for_key(std::uint32_t keycode, std::uint32_t xstate,
                             std::uint32_t group) const = 0;
  // The key that sends vk, preferring its place on a US keyboard (the main Home key, not
  // the keypad's).
  virtual std::optional<std::uint32_t> keycode_for_vk(vk_code vk, std::uint32_t group) const = 0;
  // The set-1 scan code and whether it is an E0 (extended) key.
  virtual std::uint16_t scan_for_keycode(std::uint32_t keycode, bool* extended) const = 0;

  virtual std::uint32_t keysym_for(std::uint32_t keycode, std::uint32_t xstate,
                                   std::uint32_t group) const = 0;
  virtual std::unique_ptr<compose_session> new_compose() const = 0;
  // What a key press types, dead keys included: a dead key followed by a key it does not
  // combine with gives the dead key's own character and then the key's.
  virtual translation translate(std::uint32_t keycode, std::uint32_t xstate, std::uint32_t group,
                                compose_session& compose) const = 0;
  // The key and modifiers (none, Shift, AltGr, Shift+AltGr) that type c in group with Caps
  // Lock as given; nullopt when no key does.
  virtual std::optional<key_chord> chord_for(char32_t c, std::uint32_t group,
                                             bool caps_locked) const = 0;
  // Keycodes with no keysym at all, free to bind characters the layout lacks.
  virtual std::vector<std::uint32_t> spare_keycodes() const = 0;
};

mod_state mods_from_xstate(std::uint32_t xstate);
std::uint32_t xstate_from_mods(std::uint8_t mods, bool caps, bool num);
// Non-character keys by keysym (BackSpace, arrows, F-keys, modifiers...); 0 when none.
vk_code vk_for_keysym(std::uint32_t keysym);
std::uint32_t keysym_for_vk(vk_code vk);

}  // namespace quillo
