#pragma once
// Key macros: the key names a replacement may press ("%(Key Ctrl+Shift+End 2)") and their
// translation into key groups. Plain functions: the keyboard layout comes in as a lookup, so
// nothing here needs a display.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/keys.h"

namespace quillo {

struct key_macro_name {
  std::string_view name;
  std::uint32_t vk = 0;
  bool ext = false;  // sent as an extended key
};

// Searched in order, whole names compared without case; the first equal row wins.
extern const std::array<key_macro_name, 137> keyMacroConv;

// What a key macro does with each key.
enum macro_key_act : int {
  KEY_ACT_DOWN = 0,   // press and hold (KeyDown)
  KEY_ACT_UP = 1,     // release (KeyUp)
  KEY_ACT_PRESS = 2,  // down then up (Key)
};

// One simulated key event pair. vk is 32-bit because a key found through the layout keeps
// the layout's modifier bits above its low byte; only the low byte is sent.
struct macro_key_action {
  std::uint32_t vk = 0;
  int action = KEY_ACT_PRESS;
  bool ext = false;
  bool operator==(const macro_key_action&) const = default;
};

struct key_press_group {
  std::int32_t repeat = 1;  // 0 or less sends nothing
  std::vector<macro_key_action> actions;
  bool operator==(const key_press_group&) const = default;
};

// The keyboard layout of the window receiving the output.
struct key_layout {
  // The key and modifiers typing c; nullopt when no key does.
  std::function<std::optional<key_chord>(char32_t)> chord_for;
  // Only a US English layout keeps the generic Alt code; others press left Alt, so that
  // the right one is not taken for AltGr.
  bool english_us = false;
};

struct key_lookup {
  std::uint32_t vk = 0;  // 0: no such key
  bool ext = false;
};

// One key name to its code: the table first, then a name of at most two bytes through the
// layout (its first character; the chord's modifiers land in bits 8 and up).
key_lookup key_name_to_vk_action(std::string_view name, const key_layout& layout);

// A key description ("Tab", "Ctrl+Shift+End") to the list of one key group. A chord given
// to Key is pressed left to right and released right to left.
std::vector<key_press_group> key_name_to_vks_and_actions(std::string_view spec, int action,
                                                         std::int32_t repeat,
                                                         const key_layout& layout);

// The repeat count word of a key macro: its leading decimal digits, 0 without any
// (saturates instead of overflowing).
// At most k_max_key_repeat.
inline constexpr std::int32_t k_max_key_repeat = 1000;
std::int32_t key_macro_repeat_count(std::string_view word);

}  // namespace quillo
