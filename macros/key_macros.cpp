/*
 * Turns the key names of key macros into key codes and ordered down/up actions.
 * key_name_to_vk_action searches keyMacroConv first and only then asks the layout about a
 * one-character name. key_name_to_vks_and_actions splits a '+' chord into such names, swaps
 * generic Alt for left Alt off US English layouts, and puts the actions into one key_press_group.
 * key_macro_repeat_count reads the count word that goes with a key spec.
 */
#include "macros/key_macros.h"

#include <glib.h>

#include <limits>

#include "util/strings.h"

namespace quillo {

// clang-format off
const std::array<key_macro_name, 137> keyMacroConv = {{
    {"Shift", 16}, {"LShift", 160}, {"RShift", 161, true}, {"Control", 17, true},
    {"Ctrl", 17, true}, {"LControl", 162}, {"LCtrl", 162}, {"RControl", 163, true},
    {"RCtrl", 163, true}, {"Alt", 18, true}, {"LAlt", 164}, {"RAlt", 165, true}, {"Win", 91, true},
    {"LWin", 91, true}, {"RWin", 92, true}, {"Menu", 93, true}, {"App", 93, true},
    {"Application", 93, true}, {"Backspace", 8}, {"BkSp", 8}, {"Tab", 9}, {"Clear", 12},
    {"Return", 13}, {"Enter", 13}, {"Pause", 19}, {"CapsLock", 20}, {"NumLock", 144},
    {"ScrollLock", 145}, {"Escape", 27}, {"Esc", 27}, {"PageUp", 33, true}, {"PgUp", 33, true},
    {"PageDown", 34, true}, {"PgDown", 34, true}, {"PgDn", 34, true}, {"End", 35, true},
    {"Home", 36, true}, {"Left", 37, true}, {"Right", 39, true}, {"Up", 38, true},
    {"Down", 40, true}, {"PrtScr", 44}, {"PrintScreen", 44}, {"Insert", 45, true},
    {"Ins", 45, true}, {"Delete", 46, true}, {"Del", 46, true}, {"Space", 32}, {"F1", 112},
    {"F2", 113}, {"F3", 114}, {"F4", 115}, {"F5", 116}, {"F6", 117}, {"F7", 118}, {"F8", 119},
    {"F9", 120}, {"F10", 121}, {"F11", 122}, {"F12", 123}, {"F13", 124}, {"F14", 125}, {"F15", 126},
    {"F16", 127}, {"F17", 128}, {"F18", 129}, {"F19", 130}, {"F20", 131}, {"F21", 132},
    {"F22", 133}, {"F23", 134}, {"F24", 135}, {"a", 65}, {"b", 66}, {"c", 67}, {"d", 68}, {"e", 69},
    {"f", 70}, {"g", 71}, {"h", 72}, {"i", 73}, {"j", 74}, {"k", 75}, {"l", 76}, {"m", 77},
    {"n", 78}, {"o", 79}, {"p", 80}, {"q", 81}, {"r", 82}, {"s", 83}, {"t", 84}, {"u", 85},
    {"v", 86}, {"w", 87}, {"x", 88}, {"y", 89}, {"z", 90}, {"0", 48}, {"1", 49}, {"2", 50},
    {"3", 51}, {"4", 52}, {"5", 53}, {"6", 54}, {"7", 55}, {"8", 56}, {"9", 57}, {"Numpad0", 96},
    {"Numpad1", 97}, {"Numpad2", 98}, {"Numpad3", 99}, {"Numpad4", 100}, {"Numpad5", 101},
    {"Numpad6", 102}, {"Numpad7", 103}, {"Numpad8", 104}, {"Numpad9", 105},
    {"NumpadDivide", 111, true}, {"Numpad/", 111, true}, {"NumpadMultiply", 106}, {"Numpad*", 106},
    {"NumpadSubtract", 109}, {"Numpad-", 109}, {"NumpadDecimal", 110}, {"NumpadPeriod", 110},
    {"Numpad.", 110}, {"NumpadAdd", 107}, {"NumpadPlus", 107}, {"Plus", 187}, {"Add", 187},
    {",", 188}, {"Comma", 188}, {"-", 189}, {"Minus", 189}, {".", 190}, {"Period", 190},
}};
// clang-format on

namespace {

constexpr std::uint32_t k_vk_alt = 18;
constexpr std::uint32_t k_vk_left_alt = 164;

// Strips the same six ASCII blanks from both ends; it is applied only to the parts of a '+' chord,
// so "Ctrl + End" finds "Ctrl" and "End", while a spec without '+' is looked up untrimmed.
std::string_view trim(std::string_view s) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

key_lookup key_name_to_vk_action(std::string_view name, const key_layout& layout) {
  // Table rows win over the layout, so "a" and "1" get their row's code whatever key the layout
  // uses to type them.
  for (const key_macro_name& row : keyMacroConv)
    if (str_iequal(row.name, name)) return {row.vk, row.ext};
  // Only names of one or two bytes reach the layout, which covers ASCII and two-byte UTF-8
  // characters such as "é"; an empty name, a longer one or a missing chord_for gives code 0.
  if (name.empty() || name.size() > 2 || !layout.chord_for) return {};
  const gunichar c = g_utf8_get_char_validated(name.data(), static_cast<gssize>(name.size()));
  // The two largest gunichar values are glib's results for invalid and for incomplete UTF-8.
  if (c >= static_cast<gunichar>(-2)) return {};
  const std::optional<key_chord> k = layout.chord_for(static_cast<char32_t>(c));
  if (!k) return {};
  // Example: a chord with vk 0x41 and mods 1 gives 0x141, of which only the low byte is sent.
  return {static_cast<std::uint32_t>(k->vk) | (static_cast<std::uint32_t>(k->mods) << 8), false};
}

std::vector<key_press_group> key_name_to_vks_and_actions(std::string_view spec, int action,
                                                         std::int32_t repeat,
                                                         const key_layout& layout) {
  auto code = [&](std::string_view name) {
    key_lookup k = key_name_to_vk_action(name, layout);
    // Applies to any result of 18, the table's "Alt" or a layout chord without modifiers; "LAlt"
    // and "RAlt" keep their own codes.
    if (k.vk == k_vk_alt && !layout.english_us) k.vk = k_vk_left_alt;
    return k;
  };
  key_press_group group;
  group.repeat = repeat;
  // A spec without '+' is one action of the given kind, so "Tab" with Key stays a single
  // down-then-up action.
  if (spec.find('+') == std::string_view::npos) {
    const key_lookup k = code(spec);
    group.actions.push_back({k.vk, action, k.ext});
    return {std::move(group)};
  }
  std::vector<key_lookup> keys;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = spec.find('+', start);
    // An empty part, as in "Ctrl++", is looked up as "" and yields code 0, which is never sent.
    keys.push_back(code(trim(spec.substr(start, plus - start))));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Example: "Ctrl+Shift+End" with Key gives downs 17, 16, 35 then ups 35, 16, 17; with KeyDown or
  // KeyUp only the three actions of that kind are listed.
  const int first = action == KEY_ACT_PRESS ? KEY_ACT_DOWN : action;
  for (const key_lookup& k : keys) group.actions.push_back({k.vk, first, k.ext});
  if (action == KEY_ACT_PRESS)
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
      group.actions.push_back({it->vk, KEY_ACT_UP, it->ext});
  return {std::move(group)};
}

std::int32_t key_macro_repeat_count(std::string_view word) {
  std::int64_t n = 0;
  for (const char c : word) {
    // Reading stops at the first non-digit, so "3x" gives 3 and "x" or "" gives 0, a group that
    // sends nothing; "5000" passes the cap at its fourth digit and returns 1000.
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    // A slip of the finger ("Tab 66666666") must not keep the keyboard busy for hours.
    if (n > k_max_key_repeat) return k_max_key_repeat;
  }
  return static_cast<std::int32_t>(n);
}

}  // namespace quillo
