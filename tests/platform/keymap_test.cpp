/*
 * Exercises the xkb-backed keymap by compiling layouts by name and checking how X keycodes,
 * virtual-key codes, scan codes, keysyms and typed text map to one another, in both directions.
 * Most tests are tables of rows, and each row runs under SCOPED_TRACE so a failure names its
 * layout and key. Text comes from translate, which takes a compose state from new_compose. That
 * state carries a pending dead key from one call to the next, so a typed sequence must share one
 * compose object. Answers from chord_for and keycode_for_vk are fed back into translate or
 * vk_for_keycode to prove they round-trip.
 */
#include "platform/keymap/keymap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillo {
namespace {

// X keycodes (evdev code + 8) of the keys the tests press.
enum kc : std::uint32_t {
  KC_ESC = 9,
  KC_1 = 10,
  KC_7 = 16,
  KC_8 = 17,
  KC_AE11 = 20,
  KC_AE12 = 21,
  KC_BACK = 22,
  KC_TAB = 23,
  KC_Q = 24,
  KC_E = 26,
  KC_Y = 29,
  KC_RETURN = 36,
  KC_LCTRL = 37,
  KC_A = 38,
  KC_AC10 = 47,
  KC_TLDE = 49,
  KC_LSHIFT = 50,
  KC_Z = 52,
  KC_X = 53,
  KC_M = 58,
  KC_SPACE = 65,
  KC_CAPS = 66,
  KC_F1 = 67,
  KC_NUMLOCK = 77,
  KC_KP7 = 79,
  KC_KP_SUB = 82,
  KC_KP_ADD = 86,
  KC_KP_DEL = 91,
  KC_LSGT = 94,
  KC_F12 = 96,
  KC_KP_ENTER = 104,
  KC_RCTRL = 105,
  KC_KP_DIV = 106,
  KC_RALT = 108,
  KC_HOME = 110,
  KC_UP = 111,
  KC_PRIOR = 112,
  KC_LEFT = 113,
  KC_RIGHT = 114,
  KC_END = 115,
  KC_DOWN = 116,
  KC_NEXT = 117,
  KC_INSERT = 118,
  KC_DELETE = 119,
  KC_LWIN = 133,
  KC_MENU = 135,
  KC_KP_MUL = 63,
};

// Compiles each comma-separated layout list once and keeps it for the whole test binary, so every
// test shares one xkb_layouts per name and the returned reference stays valid. A failed compile
// leaves a null slot, which is retried on the next call and then throws rather than dereferencing
// null.
const xkb_layouts& layout(const std::string& names) {
  static std::map<std::string, std::unique_ptr<xkb_layouts>> cache;
  auto& slot = cache[names];
  if (!slot) slot = xkb_layouts::from_names(names);
  if (!slot) throw std::runtime_error("cannot compile layout " + names);
  return *slot;
}

// Presses keys in order through one compose state, so a dead key from one press combines with the
// next. Each pair is a keycode and an X modifier state, always in group 0. When pending is given,
// it gets one flag per key telling whether a dead key was still waiting after that press.
std::u32string type_keys(const xkb_layouts& l,
                         const std::vector<std::pair<std::uint32_t, std::uint32_t>>& keys,
                         std::vector<bool>* pending = nullptr) {
  auto compose = l.new_compose();
  std::u32string out;
  for (const auto& [keycode, xstate] : keys) {
    // Text is appended even for a dead key's press, which is how a dead key with no composed
    // result shows up as two characters.
    const translation t = l.translate(keycode, xstate, 0, *compose);
    out += t.text;
    if (pending) pending->push_back(t.dead_pending);
  }
  return out;
}

// A two-layout name yields one group per layout in the given order, and an unknown name gives null
// instead of throwing.
TEST(KeymapTest, LayoutsCompileByNameWithTheirGroups) {
  const xkb_layouts& two = layout("us,de");
  EXPECT_EQ(two.group_count(), 2u);
  EXPECT_EQ(two.group_name(0), "English (US)");
  EXPECT_EQ(two.group_name(1), "German");
  EXPECT_EQ(xkb_layouts::from_names("no-such-layout-xx"), nullptr);
}

TEST(KeymapTest, VirtualKeyOfEachKey) {
  struct row {
    const char* layout;
    std::uint32_t group;
    std::uint32_t keycode;
    vk_code vk;
  };
  // Letters move with the layout: fr swaps Q and A, and de swaps Y and Z, also as group 1 of
  // us,de. Digits and other keys keep the code of their US place, unless the key carries
  // punctuation that has its own code, as fr's M place does with VK_OEM_COMMA.
  const row rows[] = {
      // Letters follow the layout.
      {"us", 0, KC_A, 'A'},
      {"us", 0, KC_Q, 'Q'},
      {"fr", 0, KC_Q, 'A'},
      {"fr", 0, KC_A, 'Q'},
      {"fr", 0, KC_AC10, 'M'},
      {"de", 0, KC_Z, 'Y'},
      {"de", 0, KC_Y, 'Z'},
      {"us,de", 1, KC_Z, 'Y'},
      {"us,de", 0, KC_Z, 'Z'},
      // Punctuation where US has a letter takes the punctuation's code.
      {"fr", 0, KC_M, VK_OEM_COMMA},
      // Digits and other keys follow the US position.
      {"us", 0, KC_1, '1'},
      {"fr", 0, KC_1, '1'},
      {"de", 0, KC_AC10, VK_OEM_1},
      {"de", 0, KC_TLDE, VK_OEM_3},
      {"de", 0, KC_LSGT, VK_OEM_102},
      // Non-character keys by keysym.
      {"us", 0, KC_ESC, VK_ESCAPE},
      {"us", 0, KC_BACK, VK_BACK},
      {"us", 0, KC_TAB, VK_TAB},
      {"us", 0, KC_RETURN, VK_RETURN},
      {"us", 0, KC_KP_ENTER, VK_RETURN},
      {"us", 0, KC_SPACE, VK_SPACE},
      {"us", 0, KC_LEFT, VK_LEFT},
      {"us", 0, KC_UP, VK_UP},
      {"us", 0, KC_RIGHT, VK_RIGHT},
      {"us", 0, KC_DOWN, VK_DOWN},
      {"us", 0, KC_HOME, VK_HOME},
      {"us", 0, KC_END, VK_END},
      {"us", 0, KC_PRIOR, VK_PRIOR},
      {"us", 0, KC_NEXT, VK_NEXT},
      {"us", 0, KC_INSERT, VK_INSERT},
      {"us", 0, KC_DELETE, VK_DELETE},
      {"us", 0, KC_F1, VK_F1},
      {"us", 0, KC_F12, VK_F1 + 11},
      {"us", 0, KC_LSHIFT, VK_LSHIFT},
      {"us", 0, 62, VK_RSHIFT},
      {"us", 0, KC_LCTRL, VK_LCONTROL},
      {"us", 0, KC_RCTRL, VK_RCONTROL},
      {"us", 0, 64, VK_LMENU},
      {"us", 0, KC_RALT, VK_RMENU},
      {"de", 0, KC_RALT, VK_RMENU},  // ISO_Level3_Shift
      {"us", 0, KC_LWIN, VK_LWIN},
      {"us", 0, KC_MENU, VK_APPS},
      {"us", 0, KC_CAPS, VK_CAPITAL},
      {"us", 0, KC_NUMLOCK, VK_NUMLOCK},
      {"us", 0, KC_KP7, VK_HOME},  // keypad without Num Lock
      {"us", 0, KC_KP_MUL, VK_MULTIPLY},
      {"us", 0, KC_KP_DIV, VK_DIVIDE},
      {"us", 0, KC_KP_SUB, VK_SUBTRACT},
      {"us", 0, KC_KP_ADD, VK_ADD},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.layout) + " keycode " + std::to_string(r.keycode));
    // vk_for_keycode takes no modifier state, so keypad keys read as their non-Num-Lock keys here,
    // e.g. KC_KP7 as VK_HOME.
    EXPECT_EQ(layout(r.layout).vk_for_keycode(r.keycode, r.group), r.vk);
  }
}

// vk_for_key also takes the X state. With XSTATE_MOD2 (Num Lock), keypad keys turn into numpad
// digits and VK_DECIMAL, on de as on us. Num Lock together with Shift leaves letter keys as their
// letter.
TEST(KeymapTest, KeypadKeysFollowNumLock) {
  const xkb_layouts& us = layout("us");
  EXPECT_EQ(us.vk_for_key(KC_KP7, 0, 0), VK_HOME);
  EXPECT_EQ(us.vk_for_key(KC_KP7, XSTATE_MOD2, 0), VK_NUMPAD0 + 7);
  EXPECT_EQ(us.vk_for_key(KC_KP_DEL, 0, 0), VK_DELETE);
  EXPECT_EQ(us.vk_for_key(KC_KP_DEL, XSTATE_MOD2, 0), VK_DECIMAL);
  EXPECT_EQ(layout("de").vk_for_key(KC_KP_DEL, XSTATE_MOD2, 0), VK_DECIMAL);
  EXPECT_EQ(us.vk_for_key(KC_A, XSTATE_MOD2 | XSTATE_SHIFT, 0), 'A');
}

TEST(KeymapTest, KeycodeOfAVirtualKeyPrefersTheUsPlace) {
  struct row {
    const char* layout;
    vk_code vk;
    std::optional<std::uint32_t> keycode;
  };
  // A code held by several keys resolves to the one at the US place, e.g. VK_HOME to KC_HOME
  // though KC_KP7 also reads as VK_HOME. A code that no key has, such as 0 or VK_PACKET, gives
  // nullopt.
  const row rows[] = {
      {"us", VK_HOME, KC_HOME},
      {"us", VK_RETURN, KC_RETURN},
      {"us", VK_RMENU, KC_RALT},
      {"de", VK_RMENU, KC_RALT},
      {"us", VK_NUMPAD0 + 7, KC_KP7},
      {"fr", 'A', KC_Q},
      {"de", 'Z', KC_Y},
      {"us", VK_OEM_2, 61},
      {"us", 0, std::nullopt},
      {"us", VK_PACKET, std::nullopt},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.layout) + " vk " + std::to_string(r.vk));
    EXPECT_EQ(layout(r.layout).keycode_for_vk(r.vk, 0), r.keycode);
  }
  // For every letter, the keycode found must map back to the same letter, so no letter is lost or
  // doubled where a layout moves it.
  for (const char* name : {"us", "de", "fr"}) {
    for (vk_code vk = 'A'; vk <= 'Z'; ++vk) {
      SCOPED_TRACE(std::string(name) + " " + static_cast<char>(vk));
      const auto keycode = layout(name).keycode_for_vk(vk, 0);
      ASSERT_TRUE(keycode.has_value());
      EXPECT_EQ(layout(name).vk_for_keycode(*keycode, 0), vk);
    }
  }
}

// 187, 188, 189 and 190 are the layout's own "+", ",", "-" and "." keys, wherever they sit;
// the key at the US place takes the code the moved key had, so no two keys share one.
TEST(KeymapTest, PlusCommaMinusPeriodAreTheLayoutsOwnKeys) {
  constexpr std::uint32_t kc_ad12 = 35, kc_ab08 = 59, kc_ab09 = 60, kc_ab10 = 61;
  struct row {
    const char* layout;
    std::uint32_t group;
    std::uint32_t keycode;
    vk_code vk;
  };
  // Each row is checked both ways. On de the plus key sits at kc_ad12 and minus at kc_ab10, so
  // those places take VK_OEM_PLUS and VK_OEM_MINUS. The US places of those codes, KC_AE12 and
  // KC_AE11, then take the codes the moved keys had on us, VK_OEM_6 and VK_OEM_2, so the swap is
  // exact.
  const row rows[] = {
      {"us", 0, KC_AE11, VK_OEM_MINUS},
      {"us", 0, KC_AE12, VK_OEM_PLUS},  // "=", with "+" shifted
      {"us", 0, kc_ad12, VK_OEM_6},
      {"us", 0, kc_ab08, VK_OEM_COMMA},
      {"us", 0, kc_ab09, VK_OEM_PERIOD},
      {"us", 0, kc_ab10, VK_OEM_2},
      {"de", 0, kc_ad12, VK_OEM_PLUS},
      {"de", 0, kc_ab10, VK_OEM_MINUS},
      {"de", 0, KC_AE11, VK_OEM_2},  // ß
      {"de", 0, KC_AE12, VK_OEM_6},  // dead acute
      {"de", 0, kc_ab08, VK_OEM_COMMA},
      {"de", 0, kc_ab09, VK_OEM_PERIOD},
      {"us,de", 1, kc_ad12, VK_OEM_PLUS},
      {"us,de", 0, kc_ad12, VK_OEM_6},
      {"fr", 0, KC_M, VK_OEM_COMMA},
      {"fr", 0, kc_ab08, VK_OEM_PERIOD},  // ";", with "." shifted
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.layout) + " keycode " + std::to_string(r.keycode));
    EXPECT_EQ(layout(r.layout).vk_for_keycode(r.keycode, r.group), r.vk);
    // The inverse must land on the same keycode, which holds only if no other key in that group
    // also has r.vk.
    EXPECT_EQ(layout(r.layout).keycode_for_vk(r.vk, r.group), r.keycode);
  }

  // Layouts that fail to compile on this machine are skipped. For the rest, each of the four codes
  // must lead to some key.
  const std::pair<vk_code, char32_t> by_character[] = {
      {VK_OEM_PLUS, U'+'}, {VK_OEM_COMMA, U','}, {VK_OEM_MINUS, U'-'}, {VK_OEM_PERIOD, U'.'}};
  for (const char* name : {"us", "de", "fr", "ch", "gb", "es", "it", "se", "br", "pl"}) {
    const std::unique_ptr<xkb_layouts> l = xkb_layouts::from_names(name);
    if (!l) continue;
    for (const auto& [vk, c] : by_character) {
      SCOPED_TRACE(std::string(name) + " vk " + std::to_string(vk));
      const auto keycode = l->keycode_for_vk(vk, 0);
      ASSERT_TRUE(keycode.has_value());
      auto compose = l->new_compose();
      // Both presses use one compose state, so a dead key on the plain press could alter the
      // shifted one.
      const std::u32string plain = l->translate(*keycode, 0, 0, *compose).text;
      const std::u32string shifted = l->translate(*keycode, XSTATE_SHIFT, 0, *compose).text;
      // Where no key types the character unshifted or shifted, the US place keeps the code.
      const std::optional<key_chord> chord = l->chord_for(c, 0, false);
      // A chord needing more than Shift, such as AltGr, means no plain or shifted key types the
      // character, so the code may stay at the US place without that key typing it.
      if (chord && (chord->mods & ~MOD_SHIFT) == 0) {
        EXPECT_TRUE(plain == std::u32string(1, c) || shifted == std::u32string(1, c));
      }
    }
    // Every punctuation code leads back to the one key that has it.
    for (std::uint32_t kc = 8; kc < 256; ++kc) {
      const vk_code vk = l->vk_for_keycode(kc, 0);
      if (vk < VK_OEM_1 || vk > VK_OEM_102) continue;
      SCOPED_TRACE(std::string(name) + " keycode " + std::to_string(kc));
      EXPECT_EQ(l->keycode_for_vk(vk, 0), kc);
    }
  }
}

TEST(KeymapTest, ScanCodes) {
  struct row {
    std::uint32_t keycode;
    std::uint16_t scan;
    bool extended;
  };
  // Keys sharing a scan value are told apart only by the extended flag, e.g. KC_KP7 and KC_HOME
  // are both 0x47 and only HOME is extended. Keycode 250 gives 0 and not extended.
  const row rows[] = {
      {KC_ESC, 0x01, false},  {KC_A, 0x1E, false},     {KC_F12, 0x58, false},
      {KC_LSGT, 0x56, false}, {KC_KP7, 0x47, false},   {KC_KP_ENTER, 0x1C, true},
      {KC_RCTRL, 0x1D, true}, {KC_KP_DIV, 0x35, true}, {KC_RALT, 0x38, true},
      {KC_HOME, 0x47, true},  {KC_LEFT, 0x4B, true},   {KC_DELETE, 0x53, true},
      {KC_LWIN, 0x5B, true},  {KC_MENU, 0x5D, true},   {250, 0, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.keycode);
    // Starts the flag at the opposite of the expected value, so the check fails unless
    // scan_for_keycode writes the flag, including writing false.
    bool extended = !r.extended;
    EXPECT_EQ(layout("us").scan_for_keycode(r.keycode, &extended), r.scan);
    EXPECT_EQ(extended, r.extended);
  }
}

TEST(KeymapTest, TranslateWithModifiersAndLocks) {
  struct row {
    const char* layout;
    std::uint32_t group;
    std::uint32_t keycode;
    std::uint32_t xstate;
    std::u32string text;
  };
  // Each row uses a fresh compose state, and no row may leave a dead key pending. Caps Lock
  // upper-cases letters, including Ö, but not digits, and Shift undoes it on letters. Num Lock
  // alone changes nothing on letters. Keys without a character type empty text, and XSTATE_MOD5
  // reaches de's AltGr level.
  const row rows[] = {
      {"us", 0, KC_A, 0, U"a"},
      {"us", 0, KC_A, XSTATE_SHIFT, U"A"},
      {"us", 0, KC_A, XSTATE_LOCK, U"A"},
      {"us", 0, KC_A, XSTATE_LOCK | XSTATE_SHIFT, U"a"},
      {"us", 0, KC_A, XSTATE_MOD2, U"a"},
      {"us", 0, KC_1, XSTATE_LOCK, U"1"},
      {"us", 0, KC_1, XSTATE_SHIFT, U"!"},
      {"us", 0, KC_RETURN, 0, U"\r"},
      {"us", 0, KC_TAB, 0, U"\t"},
      {"us", 0, KC_DELETE, 0, U""},
      {"us", 0, KC_LCTRL, 0, U""},
      {"us", 0, KC_LEFT, 0, U""},
      {"de", 0, KC_Q, XSTATE_MOD5, U"@"},
      {"de", 0, KC_E, XSTATE_MOD5, U"€"},
      {"de", 0, KC_7, XSTATE_MOD5, U"{"},
      {"de", 0, KC_Z, 0, U"y"},
      {"de", 0, KC_AE11, 0, U"ß"},
      {"de", 0, KC_AE11, XSTATE_SHIFT, U"?"},
      {"de", 0, KC_AE11, XSTATE_MOD5, U"\\"},
      {"de", 0, KC_AC10, XSTATE_SHIFT, U"Ö"},
      {"de", 0, KC_AC10, XSTATE_LOCK, U"Ö"},
      {"de", 0, KC_M, XSTATE_MOD5, U"µ"},
      {"us,de", 1, KC_Q, XSTATE_MOD5, U"@"},
      {"us,de", 1, KC_Z, 0, U"y"},
      {"us,de", 0, KC_Z, 0, U"z"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.layout) + " keycode " + std::to_string(r.keycode) + " state " +
                 std::to_string(r.xstate));
    const xkb_layouts& l = layout(r.layout);
    auto compose = l.new_compose();
    const translation t = l.translate(r.keycode, r.xstate, r.group, *compose);
    EXPECT_EQ(t.text, r.text);
    EXPECT_FALSE(t.dead_pending);
  }
}

TEST(KeymapTest, DeadKeysOnGerman) {
  // On de, AE12 is dead_acute (Shift: dead_grave) and TLDE is dead_circumflex.
  struct row {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> keys;
    std::u32string text;
    std::vector<bool> pending;
  };
  // A dead key reports pending on its own press and combines with the next key that has a keysym.
  // Where no composed form exists, the dead key's spacing character is typed and then the letter,
  // e.g. dead acute then x gives "´x". A Shift press in between keeps the dead key waiting, and
  // Caps Lock applies to the composed result.
  const row rows[] = {
      {"acute e", {{KC_AE12, 0}, {KC_E, 0}}, U"é", {true, false}},
      {"circumflex a", {{KC_TLDE, 0}, {KC_A, 0}}, U"â", {true, false}},
      {"grave a", {{KC_AE12, XSTATE_SHIFT}, {KC_A, 0}}, U"à", {true, false}},
      {"acute x types both", {{KC_AE12, 0}, {KC_X, 0}}, U"´x", {true, false}},
      {"circumflex x types both", {{KC_TLDE, 0}, {KC_X, 0}}, U"^x", {true, false}},
      {"circumflex 1 composes", {{KC_TLDE, 0}, {KC_1, 0}}, U"¹", {true, false}},
      {"Shift between",
       {{KC_AE12, 0}, {KC_LSHIFT, 0}, {KC_E, XSTATE_SHIFT}},
       U"É",
       {true, true, false}},
      {"then plain keys", {{KC_AE12, 0}, {KC_E, 0}, {KC_E, 0}}, U"ée", {true, false, false}},
      {"Caps Lock", {{KC_AE12, XSTATE_LOCK}, {KC_E, XSTATE_LOCK}}, U"É", {true, false}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<bool> pending;
    EXPECT_EQ(type_keys(layout("de"), r.keys, &pending), r.text);
    EXPECT_EQ(pending, r.pending);
  }
}

// reset drops the waiting dead key, so the next e types plainly instead of é.
TEST(KeymapTest, ResetForgetsAPendingDeadKey) {
  const xkb_layouts& de = layout("de");
  auto compose = de.new_compose();
  EXPECT_TRUE(de.translate(KC_AE12, 0, 0, *compose).dead_pending);
  compose->reset();
  EXPECT_EQ(de.translate(KC_E, 0, 0, *compose).text, U"e");
}

TEST(KeymapTest, AKeyWithoutKeysymLeavesADeadKeyWaiting) {
  const xkb_layouts& de = layout("de");
  // Takes the first spare keycode, which relies on SpareKeycodesHaveNoKeysym showing the list is
  // not empty.
  const std::uint32_t spare = de.spare_keycodes().front();
  std::vector<bool> pending;
  // A key with no keysym neither consumes nor cancels the waiting dead key: its press types
  // nothing and still reports pending, and the following e composes.
  EXPECT_EQ(type_keys(de, {{KC_AE12, 0}, {spare, 0}, {KC_E, 0}}, &pending), U"é");
  EXPECT_EQ(pending, (std::vector<bool>{true, true, false}));
}

TEST(KeymapTest, DeadKeysTypeTheirOwnCharacterWithoutAComposeTable) {
  // xkbcommon looks for compose tables under XLOCALEDIR: an empty folder has none.
  const std::filesystem::path empty =
      std::filesystem::temp_directory_path() / ("quillo-no-compose-" + std::to_string(getpid()));
  std::filesystem::create_directories(empty);
  const char* old = std::getenv("XLOCALEDIR");
  // The old value is copied before setenv, because setenv may invalidate the string getenv
  // returned.
  const std::string saved = old ? old : "";
  setenv("XLOCALEDIR", empty.c_str(), 1);
  // The environment is restored and the folder removed before any assertion, so a failing check
  // cannot leave XLOCALEDIR changed for later tests.
  auto de = xkb_layouts::from_names("de");
  if (old)
    setenv("XLOCALEDIR", saved.c_str(), 1);
  else
    unsetenv("XLOCALEDIR");
  std::filesystem::remove_all(empty);
  ASSERT_NE(de, nullptr);
  std::vector<bool> pending;
  // With no compose table, a dead key is never pending: its own character is typed at once, and e
  // follows unchanged.
  EXPECT_EQ(type_keys(*de, {{KC_AE12, 0}, {KC_E, 0}}, &pending), U"´e");
  EXPECT_EQ(pending, (std::vector<bool>{false, false}));
}

// Checks that chord_for finds c using no modifier beyond Shift and AltGr, that the chord's key has
// a keycode in the group, and that pressing it in the X state built from the chord and Caps Lock
// types exactly c.
void expect_round_trip(const xkb_layouts& l, std::uint32_t group, char32_t c, bool caps) {
  SCOPED_TRACE(std::string("U+") + std::to_string(static_cast<std::uint32_t>(c)) +
               (caps ? " with Caps Lock" : ""));
  const auto chord = l.chord_for(c, group, caps);
  ASSERT_TRUE(chord.has_value());
  EXPECT_EQ(chord->mods & ~(MOD_SHIFT | MOD_ALTGR), 0);
  const auto keycode = l.keycode_for_vk(chord->vk, group);
  ASSERT_TRUE(keycode.has_value());
  auto compose = l.new_compose();
  // Num Lock is passed as off, so keypad keys found by keycode_for_vk are not what produce the
  // character here.
  const std::uint32_t xstate = xstate_from_mods(chord->mods, caps, false);
  EXPECT_EQ(l.translate(*keycode, xstate, group, *compose).text, std::u32string(1, c));
}

// Covers every printable ASCII character, 0x20 through 0x7E, with Caps Lock both off and on.
TEST(KeymapTest, ChordForEveryPrintableAsciiOnUs) {
  for (const bool caps : {false, true})
    for (char32_t c = 0x20; c < 0x7F; ++c) expect_round_trip(layout("us"), 0, c, caps);
}

TEST(KeymapTest, ChordForAltGrAndLettersOnGerman) {
  // Mixes the letters de swaps with AltGr characters, umlauts and ß. Each is checked on de alone
  // and as group 1 of us,de.
  const std::u32string chars = U"zY@€äöüß{[]}µ";
  for (const bool caps : {false, true}) {
    for (const char32_t c : chars) {
      // With Caps Lock, de types ẞ on the ß key, and Caps Lock upper-cases µ: neither has
      // a chord then.
      if (caps && (c == U'ß' || c == U'µ')) continue;
      expect_round_trip(layout("de"), 0, c, caps);
      expect_round_trip(layout("us,de"), 1, c, caps);
    }
  }
  EXPECT_EQ(layout("de").chord_for(U'ß', 0, true), std::nullopt);
  EXPECT_EQ(layout("de").chord_for(U'µ', 0, true), std::nullopt);
  auto compose = layout("de").new_compose();
  // Shows where ß goes under Caps Lock: the ß key types ẞ, so no chord can produce ß then.
  EXPECT_EQ(layout("de").translate(KC_AE11, XSTATE_LOCK, 0, *compose).text, U"ẞ");
}

TEST(KeymapTest, ChordChoices) {
  struct row {
    const char* layout;
    char32_t c;
    bool caps;
    std::optional<key_chord> chord;
  };
  // Caps Lock flips whether a letter needs Shift: a with Caps Lock needs Shift, while A does not.
  // Where two keys type a character, the main key wins over the keypad. A character no key types
  // gives nullopt.
  const row rows[] = {
      {"us", U'a', false, key_chord{'A', 0}},
      {"us", U'A', false, key_chord{'A', MOD_SHIFT}},
      {"us", U'a', true, key_chord{'A', MOD_SHIFT}},
      {"us", U'A', true, key_chord{'A', 0}},
      {"us", U'*', false, key_chord{'8', MOD_SHIFT}},  // the main key, not the keypad's
      {"us", U'\r', false, key_chord{VK_RETURN, 0}},
      {"us", U' ', false, key_chord{VK_SPACE, 0}},
      {"de", U'@', false, key_chord{'Q', MOD_ALTGR}},
      {"de", U'z', false, key_chord{'Z', 0}},
      {"fr", U'a', false, key_chord{'A', 0}},
      {"us", U'é', false, std::nullopt},
      {"de", U'✓', false, std::nullopt},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.layout) + " U+" + std::to_string(static_cast<std::uint32_t>(r.c)));
    EXPECT_EQ(layout(r.layout).chord_for(r.c, 0, r.caps), r.chord);
  }
}

// Spare keycodes must give keysym 0 in both groups and at the plain, Shift and MOD5 levels. Keys
// that do type, such as KC_A and KC_RALT, must never appear among them.
TEST(KeymapTest, SpareKeycodesHaveNoKeysym) {
  const xkb_layouts& l = layout("us,de");
  const std::vector<std::uint32_t> spare = l.spare_keycodes();
  ASSERT_FALSE(spare.empty());
  for (const std::uint32_t keycode : spare) {
    SCOPED_TRACE(keycode);
    for (const std::uint32_t group : {0u, 1u})
      for (const std::uint32_t xstate :
           {0u, std::uint32_t{XSTATE_SHIFT}, std::uint32_t{XSTATE_MOD5}})
        EXPECT_EQ(l.keysym_for(keycode, xstate, group), 0u);
  }
  EXPECT_EQ(std::count(spare.begin(), spare.end(), KC_A), 0);
  EXPECT_EQ(std::count(spare.begin(), spare.end(), KC_RALT), 0);
}

TEST(KeymapTest, ModifierStatesBothWays) {
  struct row {
    std::uint32_t xstate;
    mod_state mods;
  };
  // Rows are checked both ways. XSTATE_LOCK and XSTATE_MOD2 become the caps and num flags rather
  // than held modifiers, while MOD1 maps to Alt, MOD4 to Win and MOD5 to AltGr.
  const row rows[] = {
      {0, {0, false, false}},
      {XSTATE_SHIFT, {MOD_SHIFT, false, false}},
      {XSTATE_CONTROL | XSTATE_MOD1, {MOD_CTRL | MOD_ALT, false, false}},
      {XSTATE_MOD4, {MOD_WIN, false, false}},
      {XSTATE_MOD5 | XSTATE_SHIFT, {MOD_ALTGR | MOD_SHIFT, false, false}},
      {XSTATE_LOCK, {0, true, false}},
      {XSTATE_MOD2 | XSTATE_LOCK | XSTATE_CONTROL, {MOD_CTRL, true, true}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.xstate);
    EXPECT_EQ(mods_from_xstate(r.xstate), r.mods);
    EXPECT_EQ(xstate_from_mods(r.mods.held, r.mods.caps, r.mods.num), r.xstate);
  }
}

TEST(KeymapTest, KeysymTableBothWays) {
  std::vector<vk_code> vks = {
      VK_BACK,   VK_TAB,      VK_RETURN,   VK_ESCAPE,   VK_SPACE,    VK_PRIOR,   VK_NEXT,
      VK_END,    VK_HOME,     VK_LEFT,     VK_UP,       VK_RIGHT,    VK_DOWN,    VK_INSERT,
      VK_DELETE, VK_LWIN,     VK_RWIN,     VK_APPS,     VK_CAPITAL,  VK_NUMLOCK, VK_SCROLL,
      VK_LSHIFT, VK_RSHIFT,   VK_LCONTROL, VK_RCONTROL, VK_LMENU,    VK_RMENU,   VK_MULTIPLY,
      VK_ADD,    VK_SUBTRACT, VK_DECIMAL,  VK_DIVIDE,   VK_SNAPSHOT, VK_PAUSE};
  // Adds all ten numpad digits and F1 through F24 by offset from their first code.
  for (int i = 0; i < 10; ++i) vks.push_back(static_cast<vk_code>(VK_NUMPAD0 + i));
  for (int i = 0; i < 24; ++i) vks.push_back(static_cast<vk_code>(VK_F1 + i));
  for (const vk_code vk : vks) {
    SCOPED_TRACE(static_cast<int>(vk));
    const std::uint32_t keysym = keysym_for_vk(vk);
    ASSERT_NE(keysym, 0u);
    // Every listed key's keysym must be nonzero and map back to the same code.
    EXPECT_EQ(vk_for_keysym(keysym), vk);
  }
  // Letters go one way only: VK 'A' gives the lowercase keysym, but that keysym gives no VK.
  EXPECT_EQ(vk_for_keysym(0x61 /* a */), 0);
  EXPECT_EQ(keysym_for_vk('A'), 0x61u);
  EXPECT_EQ(keysym_for_vk(VK_OEM_1), 0x3Bu);
}

}  // namespace
}  // namespace quillo
