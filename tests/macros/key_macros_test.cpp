/*
 * Tests how key names and key specifications turn into key codes. key_name_to_vk_action first
 * looks a name up in keyMacroConv without regard to case. A name that is not there but is a single
 * character of at most two UTF-8 bytes goes through the key_layout's chord function.
 * key_name_to_vks_and_actions turns a plus-joined specification into one key_press_group of down
 * and up actions, and key_macro_repeat_count reads a repeat word. Both test layouts share one
 * small chord map and differ only in the flag that decides which code "Alt" becomes.
 */
#include "macros/key_macros.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>

#include "util/strings.h"

namespace quillo {
namespace {

// A few characters of a German-like layout; others have no key.
std::optional<key_chord> test_chords(char32_t c) {
  // Built once on first call. A character missing from the map returns nullopt, which the lookup
  // reports as code 0.
  static const std::map<char32_t, key_chord> chords = {
      {U'\u00E9', {0xDE, 0}},         // é
      {U'@', {'Q', MOD_ALTGR}},       // AltGr+Q
      {U'\u20AC', {'E', MOD_ALTGR}},  // € (three bytes: never looked up)
      {U'!', {'1', MOD_SHIFT}},
  };
  const auto it = chords.find(c);
  if (it == chords.end()) return std::nullopt;
  return it->second;
}

// The second member is false here and true in k_us_layout; the ToKeyGroups cases show it turns
// "Alt" into 164 here and 18 there.
const key_layout k_layout{test_chords, false};
const key_layout k_us_layout{test_chords, true};

// Each name, code and extended flag is written out by hand rather than read from keyMacroConv, so
// a wrong table row fails here instead of agreeing with itself.
TEST(KeyMacroNames, TableRowsResolveToTheirCodes) {
  struct row {
    const char* name;
    std::uint32_t vk;
    bool ext;
  };
  // Written from the key list, not from the table.
  const row expected[] = {
      {"Shift", 16, false},
      {"lshift", 160, false},
      {"RSHIFT", 161, true},
      {"control", 17, true},
      {"Ctrl", 17, true},
      {"LCtrl", 162, false},
      {"rcontrol", 163, true},
      {"Alt", 18, true},
      {"LAlt", 164, false},
      {"RAlt", 165, true},
      {"win", 91, true},
      {"LWin", 91, true},
      {"RWin", 92, true},
      {"Application", 93, true},
      {"menu", 93, true},
      {"BkSp", 8, false},
      {"Tab", 9, false},
      {"Clear", 12, false},
      {"return", 13, false},
      {"ENTER", 13, false},
      {"Pause", 19, false},
      {"CapsLock", 20, false},
      {"NumLock", 144, false},
      {"ScrollLock", 145, false},
      {"Esc", 27, false},
      {"PgUp", 33, true},
      {"PgDn", 34, true},
      {"PgDown", 34, true},
      {"End", 35, true},
      {"home", 36, true},
      {"Left", 37, true},
      {"Up", 38, true},
      {"Right", 39, true},
      {"Down", 40, true},
      {"PrtScr", 44, false},
      {"Ins", 45, true},
      {"Del", 46, true},
      {"space", 32, false},
      {"F1", 112, false},
      {"f12", 123, false},
      {"F24", 135, false},
      {"a", 65, false},
      {"Z", 90, false},
      {"0", 48, false},
      {"9", 57, false},
      {"numpad0", 96, false},
      {"Numpad9", 105, false},
      {"Numpad/", 111, true},
      {"NumpadDivide", 111, true},
      {"Numpad*", 106, false},
      {"numpadsubtract", 109, false},
      {"Numpad.", 110, false},
      {"NumpadPeriod", 110, false},
      {"NumpadPlus", 107, false},
      {"Plus", 187, false},
      {"Add", 187, false},
      {",", 188, false},
      {"Comma", 188, false},
      {"-", 189, false},
      {".", 190, false},
      {"period", 190, false},
  };
  // Streaming the name into each expectation identifies the failing row.
  for (const row& r : expected) {
    const key_lookup k = key_name_to_vk_action(r.name, k_layout);
    EXPECT_EQ(k.vk, r.vk) << r.name;
    EXPECT_EQ(k.ext, r.ext) << r.name;
  }
}

// Where several rows share a name ignoring case, a lookup must return the earliest such row, in
// all-lower and in all-upper spelling alike. The size check pins the table at 137 rows, so adding
// or removing rows means updating it.
TEST(KeyMacroNames, EveryRowIsFoundInAnyCaseAsTheFirstEqualRow) {
  ASSERT_EQ(keyMacroConv.size(), 137u);
  for (std::size_t i = 0; i < keyMacroConv.size(); ++i) {
    const key_macro_name& row = keyMacroConv[i];
    const key_macro_name* first = &row;
    for (std::size_t j = 0; j < i; ++j)
      if (str_iequal(keyMacroConv[j].name, row.name)) {
        first = &keyMacroConv[j];
        break;
      }
    std::string upper(row.name);
    // The cast to unsigned char keeps toupper defined for bytes above 127.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& name : {ascii_lower(row.name), upper}) {
      const key_lookup k = key_name_to_vk_action(name, k_layout);
      EXPECT_EQ(k.vk, first->vk) << name;
      EXPECT_EQ(k.ext, first->ext) << name;
    }
  }
}

// F1 to F24 give 112 to 135 (111 plus the number), letters give their upper-case ASCII code,
// digits 48 to 57 and Numpad digits 96 to 105.
TEST(KeyMacroNames, RangesFollowTheirFirstCode) {
  for (int i = 1; i <= 24; ++i)
    EXPECT_EQ(key_name_to_vk_action("F" + std::to_string(i), k_layout).vk, 111u + i);
  for (char c = 'a'; c <= 'z'; ++c)
    EXPECT_EQ(key_name_to_vk_action(std::string(1, c), k_layout).vk,
              static_cast<std::uint32_t>(c - 'a' + 'A'));
  for (int i = 0; i <= 9; ++i) {
    EXPECT_EQ(key_name_to_vk_action(std::to_string(i), k_layout).vk, 48u + i);
    EXPECT_EQ(key_name_to_vk_action("Numpad" + std::to_string(i), k_layout).vk, 96u + i);
  }
}

// Names missing from the table: a one-character name of up to two UTF-8 bytes is looked up on the
// layout. The chord's modifier bits are placed above the low byte, so "@" gives 'Q' | (MOD_ALTGR
// << 8). Only the first character of "!x" counts. Three-byte characters, longer words, an unknown
// character, an empty name and a truncated UTF-8 byte all give 0 and no extended flag.
TEST(KeyMacroNames, NamesOutsideTheTable) {
  struct row {
    const char* name;
    std::uint32_t vk;
  };
  const row cases[] = {
      {"\xC3\xA9", 0xDE},              // é: two bytes, through the layout
      {"@", 'Q' | (MOD_ALTGR << 8)},   // the layout's modifiers above the low byte
      {"!x", '1' | (MOD_SHIFT << 8)},  // two bytes: the first character counts
      {"\xE2\x82\xAC", 0},             // €: three bytes, not looked up
      {"Tabs", 0},                     // whole names only
      {"F25", 0},
      {"#", 0},  // no key on the layout
      {"", 0},
      {"\xC3", 0},  // a broken character
  };
  for (const row& c : cases) {
    const key_lookup k = key_name_to_vk_action(c.name, k_layout);
    EXPECT_EQ(k.vk, c.vk) << c.name;
    EXPECT_FALSE(k.ext) << c.name;
  }
  // A default-constructed key_layout has no chord function, so even "@" gives 0.
  EXPECT_EQ(key_name_to_vk_action("@", key_layout{}).vk, 0u);  // no layout lookup at all
}

// A single key keeps the requested action. With several keys, each key gets action 0 in the order
// written and then 1 in reverse order, e.g. ctrl, shift, end down and then end, shift, ctrl up.
// DOWN keeps only the first half and UP only the second. Blanks around names are ignored. An
// unknown name such as "Nope" still takes its place with code 0.
TEST(KeySpecifications, ToKeyGroups) {
  using a = macro_key_action;
  struct row {
    const char* spec;
    int action;
    std::int32_t repeat;
    const key_layout* layout;
    std::vector<macro_key_action> expected;
  };
  const row cases[] = {
      {"Tab", KEY_ACT_PRESS, 3, &k_layout, {a{9, KEY_ACT_PRESS, false}}},
      {"Shift", KEY_ACT_DOWN, 1, &k_layout, {a{16, KEY_ACT_DOWN, false}}},
      {"ctrl+shift+end",
       KEY_ACT_PRESS,
       1,
       &k_layout,
       {a{17, 0, true}, a{16, 0, false}, a{35, 0, true}, a{35, 1, true}, a{16, 1, false},
        a{17, 1, true}}},
      {" Ctrl + Home ",
       KEY_ACT_PRESS,
       1,
       &k_layout,
       {a{17, 0, true}, a{36, 0, true}, a{36, 1, true}, a{17, 1, true}}},
      {"Ctrl+Shift", KEY_ACT_DOWN, 1, &k_layout, {a{17, 0, true}, a{16, 0, false}}},
      {"Ctrl+Shift", KEY_ACT_UP, 2, &k_layout, {a{17, 1, true}, a{16, 1, false}}},
      // Alt is the left Alt except on a US English layout.
      {"Alt+F",
       KEY_ACT_PRESS,
       1,
       &k_layout,
       {a{164, 0, true}, a{70, 0, false}, a{70, 1, false}, a{164, 1, true}}},
      {"Alt+F",
       KEY_ACT_PRESS,
       1,
       &k_us_layout,
       {a{18, 0, true}, a{70, 0, false}, a{70, 1, false}, a{18, 1, true}}},
      {"Alt", KEY_ACT_DOWN, 1, &k_layout, {a{164, 0, true}}},
      {"RAlt", KEY_ACT_DOWN, 1, &k_layout, {a{165, 0, true}}},
      {"Ctrl+Nope",
       KEY_ACT_PRESS,
       1,
       &k_layout,
       {a{17, 0, true}, a{0, 0, false}, a{0, 1, false}, a{17, 1, true}}},
  };
  // Every case must produce exactly one group carrying the requested repeat count unchanged.
  for (const row& c : cases) {
    const std::vector<key_press_group> groups =
        key_name_to_vks_and_actions(c.spec, c.action, c.repeat, *c.layout);
    ASSERT_EQ(groups.size(), 1u) << c.spec;
    EXPECT_EQ(groups[0].repeat, c.repeat) << c.spec;
    EXPECT_EQ(groups[0].actions, c.expected) << c.spec;
  }
}

// Leading decimal digits are read and anything after them is ignored, so "12abc" gives 12 and
// "007" gives 7. No leading digit, a sign or an empty word gives 0. Anything past 1000, such as
// "1001" or an eleven-digit word, gives k_max_key_repeat.
TEST(KeySpecifications, RepeatCountWords) {
  const std::pair<const char*, std::int32_t> cases[] = {
      {"3", 3},   {"12abc", 12},
      {"abc", 0}, {"+", 0},
      {"-3", 0},  {"", 0},
      {"007", 7}, {"99999999999", k_max_key_repeat}, {"1000", 1000}, {"1001", k_max_key_repeat},
  };
  for (const auto& [word, n] : cases) EXPECT_EQ(key_macro_repeat_count(word), n) << word;
}

}  // namespace
}  // namespace quillo
