/*
 * Checks the key-spec language of the simulated platform. sim_parse_keys turns plain text and
 * brace-wrapped key names, chords, down/up directions and repeat counts into a list of key_step.
 * sim_run_keys then plays that list on the simulated keyboard into the focused window. Parse
 * results are compared through describe(), so a mismatch prints readable steps. Error rows only
 * require the expected message to appear inside the error. The active layout is set before each
 * parse because dead keys and letter keys are looked up on it, and the last test parses every key
 * name that sim_keys_help() lists.
 */
#include "platform/sim/sim_keyspec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/sim/sim_platform.h"

namespace quillo {
namespace {

// Indexes into the simulated keyboard's layout list; LayoutsAndSwitching shows index 0 is named
// "English (US)" and index 1 "German".
constexpr std::uint32_t k_us = 0;
constexpr std::uint32_t k_de = 1;

// Builders for expected steps in key_step's field order (kind, text, vk, mods): text steps carry
// no key, and key steps carry no text.
key_step text(std::string s) { return {key_step::kind::text, std::move(s), 0, 0}; }
key_step tap(vk_code vk, std::uint8_t mods = 0) { return {key_step::kind::tap, {}, vk, mods}; }
key_step down(vk_code vk) { return {key_step::kind::down, {}, vk, 0}; }
key_step up(vk_code vk) { return {key_step::kind::up, {}, vk, 0}; }

// Flattens steps into "kind(args) " pieces so EXPECT_EQ prints a readable diff; text steps show
// their quoted text, and key steps show vk and mods as decimal numbers.
std::string describe(const std::vector<key_step>& steps) {
  std::string out;
  for (const key_step& s : steps) {
    // Indexed by the enum's underlying value, so this table must follow the declaration order of
    // key_step::kind.
    static constexpr const char* k_kinds[] = {"text", "tap", "down", "up"};
    out += std::string(k_kinds[static_cast<int>(s.what)]) + "(";
    out += s.what == key_step::kind::text ? "\"" + s.text + "\""
                                          : std::to_string(s.vk) + "," + std::to_string(s.mods);
    out += ") ";
  }
  return out;
}

// kb refers into sim, so a layout set through kb is the one the next sim_parse_keys call reads.
class SimKeyspecTest : public ::testing::Test {
 protected:
  sim_platform sim;
  sim_keyboard& kb = sim.sim_keys();
};

TEST_F(SimKeyspecTest, ParsesTextKeysChordsAndCounts) {
  struct row {
    std::uint32_t layout;
    std::string keys;
    std::vector<key_step> want;
  };
  // A brace wrapped in braces is a literal brace that merges with the text around it, so
  // "{{}x{}}{}}" gives the single step text("{x}}"). "{ Down  up }" shows that spaces around and
  // between words are ignored. "{f12}" maps to VK_F1 + 11 because function keys are numbered from
  // VK_F1.
  const std::vector<row> rows = {
      {k_us, "", {}},
      {k_us, "héllo wörld\n", {text("héllo wörld\n")}},
      {k_us, "btw{Space}", {text("btw"), tap(VK_SPACE)}},
      {k_us, "{Shift down}ab{Shift up}", {down(VK_LSHIFT), text("ab"), up(VK_LSHIFT)}},
      // Names ignore case; aliases reach the same key.
      {k_us,
       "{ENTER}{return}{Esc}{escape}{del}{Prior}{pagedown}",
       {tap(VK_RETURN), tap(VK_RETURN), tap(VK_ESCAPE), tap(VK_ESCAPE), tap(VK_DELETE),
        tap(VK_PRIOR), tap(VK_NEXT)}},
      {k_us,
       "{Ctrl}{RCtrl}{Alt}{AltGr}{Win}{Super}{Menu}{CapsLock}{NumLock}",
       {tap(VK_LCONTROL), tap(VK_RCONTROL), tap(VK_LMENU), tap(VK_RMENU), tap(VK_LWIN),
        tap(VK_LWIN), tap(VK_APPS), tap(VK_CAPITAL), tap(VK_NUMLOCK)}},
      {k_us,
       "{F1}{f12}{F24}{KP0}{Numpad9}{a}{Z}{7}",
       {tap(VK_F1), tap(VK_F1 + 11), tap(VK_F24), tap(VK_NUMPAD0), tap(VK_NUMPAD0 + 9), tap('A'),
        tap('Z'), tap('7')}},
      {k_us,
       "{Ctrl+A}{ctrl+shift+Left}{AltGr+e}{Win+Control+Alt+t}",
       {tap('A', MOD_CTRL), tap(VK_LEFT, MOD_CTRL | MOD_SHIFT), tap('E', MOD_ALTGR),
        tap('T', MOD_WIN | MOD_CTRL | MOD_ALT)}},
      {k_us, "{BackSpace 3}", {tap(VK_BACK), tap(VK_BACK), tap(VK_BACK)}},
      {k_us, "{Ctrl+Z 2}", {tap('Z', MOD_CTRL), tap('Z', MOD_CTRL)}},
      // "Down" is both a key and a direction.
      {k_us, "{Down down}{ Down  up }{down 1}", {down(VK_DOWN), up(VK_DOWN), tap(VK_DOWN)}},
      {k_us, "{{}x{}}{}}", {text("{x}}")}},
      // Dead keys are found on the layout, with the modifiers that make them.
      {k_de, "{dead_acute}e", {tap(VK_OEM_6), text("e")}},
      {k_de, "{DEAD_GRAVE}", {tap(VK_OEM_6, MOD_SHIFT)}},
      {k_de, "{dead_circumflex}", {tap(VK_OEM_3)}},
      {k_de, "{Ctrl+dead_acute}", {tap(VK_OEM_6, MOD_CTRL)}},
  };
  // Rows mix layouts and kb persists across rows, so each row sets its own layout before parsing.
  for (const row& r : rows) {
    SCOPED_TRACE(r.keys);
    kb.set_active_layout(r.layout);
    std::string err;
    const auto steps = sim_parse_keys(r.keys, kb, &err);
    EXPECT_EQ(err, "");
    EXPECT_EQ(describe(steps), describe(r.want));
  }
}

TEST_F(SimKeyspecTest, RefusesBadKeysWithAMessageThatSaysWhere) {
  struct row {
    std::uint32_t layout;
    std::string keys;
    std::string want;
  };
  // Columns are 1-based, count characters rather than bytes, and point at the offending brace. For
  // "é{Nope}" the brace is character 2 even though é takes two UTF-8 bytes. For "{a{Space}" the
  // unclosed brace reported is the first one, at column 1.
  const std::vector<row> rows = {
      {k_us, "ab{Foo}", "at column 3: unknown key name \"Foo\" in {Foo}"},
      {k_us, "é{Nope}", "at column 2: unknown key name \"Nope\""},
      {k_us, "ab{Space", "at column 3: '{' without '}'"},
      {k_us, "{a{Space}", "at column 1: '{' without '}'"},
      {k_us, "a}b", "at column 2: '}' without '{'"},
      {k_us, "{}", "empty key name in {}"},
      {k_us, "{  }", "empty key name"},
      {k_us, "{F0}", "unknown key name \"F0\""},
      {k_us, "{F25}", "unknown key name \"F25\""},
      {k_us, "{F01}", "unknown key name \"F01\""},
      {k_us, "{KP10}", "unknown key name \"KP10\""},
      {k_us, "{Hyper+A}", "unknown modifier \"Hyper\" in {Hyper+A}"},
      {k_us, "{Ctrl+}", "no key after the modifiers in {Ctrl+}"},
      {k_us, "{Ctrl+A down}", "one key at a time"},
      {k_us, "{BackSpace 0}", "repeat count from 1 to 1000 in {BackSpace 0}"},
      {k_us, "{BackSpace 1001}", "repeat count"},
      {k_us, "{BackSpace 99999999999}", "repeat count"},
      {k_us, "{BackSpace -1}", "repeat count"},
      {k_us, "{BackSpace x}", "repeat count"},
      {k_us, "{Space down up}", "expected a key name and then down, up or a repeat count"},
      {k_us, "{dead_acute}", "no key types dead_acute on the English (US) layout"},
      {k_de, "{dead_bogus}", "unknown dead key \"dead_bogus\""},
      {k_de, "{dead_grave down}", "one key at a time"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.keys);
    kb.set_active_layout(r.layout);
    std::string err;
    const auto steps = sim_parse_keys(r.keys, kb, &err);
    // A failed parse yields no steps at all, even when text before the bad spot, such as "ab" in
    // "ab{Foo}", was valid.
    EXPECT_TRUE(steps.empty());
    EXPECT_NE(err.find(r.want), std::string::npos) << err;
  }
}

// A null error pointer is accepted; the empty result alone reports the failure.
TEST_F(SimKeyspecTest, ParseWithoutAnErrorStringStillFails) {
  EXPECT_TRUE(sim_parse_keys("ok{Nope}", kb, nullptr).empty());
}

TEST_F(SimKeyspecTest, TypesIntoTheFocusedWindow) {
  struct row {
    std::uint32_t layout;
    std::string keys;
    std::string want;
  };
  const std::vector<row> rows = {
      {k_us, "ab{Left}c", "acb"},
      {k_us, "{Shift down}ab{Shift up}c", "ABc"},
      // Text comes out as written whatever Caps Lock is; a tapped letter key follows it.
      {k_us, "{CapsLock}ab{a}{CapsLock}{a}", "abAa"},
      {k_us, "x{BackSpace}y", "y"},
      {k_us, "abcd{BackSpace 3}", "a"},
      {k_us, "old text{Ctrl+A}z", "z"},
      {k_us, "abc{Home}{Shift+Right 2}x", "xc"},
      {k_us, "{{}x{}}", "{x}"},
      {k_us, "abc{Left 2}{Delete}", "ac"},
      {k_us, "one{Enter}two{Tab}3\n", "one\ntwo\t3\n"},
      {k_us, "{Shift+a}{b}", "Ab"},
      {k_de, "{dead_acute}e", "\u00E9"},
      {k_de, "{dead_grave}a{dead_circumflex}o", "\u00E0\u00F4"},
      // Letters follow the layout: de's Z key is where us has Y.
      {k_de, "{Z}yz", "zyz"},
      {k_de, "\u20AC", "\u20AC"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.keys);
    // A fresh platform per row keeps window text, Caps Lock and held keys from one row out of the
    // next.
    sim_platform fresh;
    fresh.sim_keys().set_active_layout(r.layout);
    fresh.sim_screen().add_window("Gedit", "notes");
    std::string err;
    const auto steps = sim_parse_keys(r.keys, fresh.sim_keys(), &err);
    ASSERT_EQ(err, "");
    // After each row no key may still be held, so every "{X down}" in a spec is expected to meet
    // its "{X up}".
    EXPECT_TRUE(sim_run_keys(steps, fresh.sim_keyboard_input(), &err)) << err;
    EXPECT_EQ(fresh.sim_screen().text(), r.want);
    EXPECT_FALSE(fresh.sim_keys().any_key_down());
  }
}

// Parsing accepts any text; only running checks whether the layout can type it. Running stops at
// the first character it cannot type, so "1" reaches the window while Space and "2" are never
// sent.
TEST_F(SimKeyspecTest, StopsAtACharacterTheLayoutCannotType) {
  sim.sim_screen().add_window("Gedit", "notes");
  std::string err;
  const auto steps = sim_parse_keys("1\u20AC{Space}2", kb, &err);
  ASSERT_EQ(err, "");
  EXPECT_FALSE(sim_run_keys(steps, sim.sim_keyboard_input(), &err));
  EXPECT_EQ(err, "no key types \"\u20AC\" (U+20AC) on the active layout");
  EXPECT_EQ(sim.sim_screen().text(), "1");
}

// The help is what users copy from: every key name it lists must parse.
TEST_F(SimKeyspecTest, EveryKeyNameInTheHelpParses) {
  // The German layout is active so the dead_ names in the help resolve; on the US layout
  // "{dead_acute}" fails to parse.
  kb.set_active_layout(k_de);
  const std::string help = sim_keys_help();
  const std::size_t from = help.find("Key names");
  ASSERT_NE(from, std::string::npos);
  // Takes the lines after the "Key names" heading up to the first blank line; the length ends on
  // the newline of the list's last line.
  const std::string list =
      help.substr(help.find('\n', from) + 1, help.find("\n\n", from) - help.find('\n', from));
  std::vector<std::string> names;
  std::string word;
  // The appended space flushes the last word. Words split on spaces, newlines and slashes, so two
  // names joined by a slash are checked separately.
  for (const char c : list + " ") {
    if (c != ' ' && c != '\n' && c != '/') {
      word += c;
      continue;
    }
    // "F1..F24": both ends; "..." alone says the list goes on.
    const std::size_t dots = word.find("..");
    if (word == "...") {
      // Not a name.
    } else if (dots != std::string::npos) {
      // For "F1..F24" this pushes "F1" and then "F24", checking both ends of the range.
      names.push_back(word.substr(0, dots));
      names.push_back(word.substr(dots + 2));
    } else if (!word.empty()) {
      names.push_back(word);
    }
    word.clear();
  }
  for (const std::string& name : names) {
    std::string err;
    // An empty step list means the name failed; the message names it and shows the parser's error.
    EXPECT_FALSE(sim_parse_keys("{" + name + "}", kb, &err).empty()) << name << ": " << err;
  }
  // The list was found and read.
  EXPECT_NE(std::find(names.begin(), names.end(), "PageUp"), names.end());
  // Finding one plain key and one dead key proves the list was really extracted; an empty list
  // would otherwise pass the loop above without checking anything.
  EXPECT_NE(std::find(names.begin(), names.end(), "dead_acute"), names.end());
}

}  // namespace
}  // namespace quillo
