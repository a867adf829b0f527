/*
 * Turns a key script into key_step values and replays them on sim_input. parser walks the script
 * once: plain bytes collect into text steps, and each brace group becomes a tap, down or up step.
 * Its key comes from k_named_keys, from the F, KP and Numpad number forms, from a single letter or
 * digit, or from a dead keysym located on kb's active layout. The first error stops parsing with a
 * message that gives the column, and sim_parse_keys then returns no steps, so a bad script never
 * runs. sim_run_keys types text one character at a time and stops at the first character the
 * layout cannot type.
 */
#include "platform/sim/sim_keyspec.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <utility>

#include "util/utf.h"
#include "platform/keymap/keymap.h"
#include "platform/sim/sim_input.h"
#include "platform/sim/sim_keyboard.h"

namespace quillo {

namespace {

// A repeat beyond this is a typo, not a test.
constexpr int k_max_repeat = 1000;

// One spelling of a key. Several entries share a vk, and vk_for_name takes the first entry whose
// name matches.
struct named_key {
  std::string_view name;  // lower case
  vk_code vk;
};

// Modifier keys are their left-hand ones, as a user's plain Shift is.
constexpr named_key k_named_keys[] = {
    {"space", VK_SPACE},       {"enter", VK_RETURN},
    {"return", VK_RETURN},     {"tab", VK_TAB},
    {"escape", VK_ESCAPE},     {"esc", VK_ESCAPE},
    {"backspace", VK_BACK},    {"delete", VK_DELETE},
    {"del", VK_DELETE},        {"insert", VK_INSERT},
    {"ins", VK_INSERT},        {"home", VK_HOME},
    {"end", VK_END},           {"pageup", VK_PRIOR},
    {"prior", VK_PRIOR},       {"pagedown", VK_NEXT},
    {"next", VK_NEXT},         {"left", VK_LEFT},
    {"right", VK_RIGHT},       {"up", VK_UP},
    {"down", VK_DOWN},         {"shift", VK_LSHIFT},
    {"lshift", VK_LSHIFT},     {"rshift", VK_RSHIFT},
    {"ctrl", VK_LCONTROL},     {"control", VK_LCONTROL},
    {"lctrl", VK_LCONTROL},    {"rctrl", VK_RCONTROL},
    {"alt", VK_LMENU},         {"lalt", VK_LMENU},
    {"ralt", VK_RMENU},        {"altgr", VK_RMENU},
    {"win", VK_LWIN},          {"super", VK_LWIN},
    {"lwin", VK_LWIN},         {"rwin", VK_RWIN},
    {"menu", VK_APPS},         {"apps", VK_APPS},
    {"capslock", VK_CAPITAL},  {"numlock", VK_NUMLOCK},
    {"scrolllock", VK_SCROLL}, {"pause", VK_PAUSE},
    {"print", VK_SNAPSHOT},    {"printscreen", VK_SNAPSHOT},
};

// A modifier spelling usable before '+' in a braced key; bit is OR'd into the chord's mods.
struct named_mod {
  std::string_view name;  // lower case
  std::uint8_t bit;
};

constexpr named_mod k_named_mods[] = {
    {"shift", MOD_SHIFT}, {"ctrl", MOD_CTRL}, {"control", MOD_CTRL}, {"alt", MOD_ALT},
    {"win", MOD_WIN},     {"super", MOD_WIN}, {"altgr", MOD_ALTGR},
};

// An X dead keysym name with its keysym, which chord_for_keysym searches the layout for.
struct dead_keysym {
  std::string_view name;  // lower case
  std::uint32_t keysym;
};

// The dead keysyms of X layouts, by their X names.
constexpr dead_keysym k_dead_keysyms[] = {
    {"dead_grave", 0xfe50},
    {"dead_acute", 0xfe51},
    {"dead_circumflex", 0xfe52},
    {"dead_tilde", 0xfe53},
    {"dead_perispomeni", 0xfe53},
    {"dead_macron", 0xfe54},
    {"dead_breve", 0xfe55},
    {"dead_abovedot", 0xfe56},
    {"dead_diaeresis", 0xfe57},
    {"dead_abovering", 0xfe58},
    {"dead_doubleacute", 0xfe59},
    {"dead_caron", 0xfe5a},
    {"dead_cedilla", 0xfe5b},
    {"dead_ogonek", 0xfe5c},
    {"dead_iota", 0xfe5d},
    {"dead_voiced_sound", 0xfe5e},
    {"dead_semivoiced_sound", 0xfe5f},
    {"dead_belowdot", 0xfe60},
    {"dead_hook", 0xfe61},
    {"dead_horn", 0xfe62},
    {"dead_stroke", 0xfe63},
    {"dead_abovecomma", 0xfe64},
    {"dead_psili", 0xfe64},
    {"dead_abovereversedcomma", 0xfe65},
    {"dead_dasia", 0xfe65},
    {"dead_doublegrave", 0xfe66},
    {"dead_belowring", 0xfe67},
    {"dead_belowmacron", 0xfe68},
    {"dead_belowcircumflex", 0xfe69},
    {"dead_belowtilde", 0xfe6a},
    {"dead_belowbreve", 0xfe6b},
    {"dead_belowdiaeresis", 0xfe6c},
    {"dead_invertedbreve", 0xfe6d},
    {"dead_belowcomma", 0xfe6e},
    {"dead_currency", 0xfe6f},
    {"dead_greek", 0xfe8c},
    {"dead_lowline", 0xfe90},
};

// Folds case byte by byte through std::tolower, so names compare in any case.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Only space and tab separate the words inside braces.
bool is_space(char c) { return c == ' ' || c == '\t'; }

// The order decides: table names first, then a single letter or digit, then the F forms, then the
// keypad forms. For example, "Shift" resolves through the table to VK_LSHIFT.
std::optional<vk_code> vk_for_name(std::string_view name) {
  const std::string n = lower(name);
  for (const named_key& k : k_named_keys)
    if (k.name == n) return k.vk;
  // A single letter or digit maps to the code of its upper-case character, so "a" and "A" both
  // give 'A', and "f" alone is the F key, not a function key.
  if (n.size() == 1 && ((n[0] >= 'a' && n[0] <= 'z') || (n[0] >= '0' && n[0] <= '9')))
    return static_cast<vk_code>(std::toupper(static_cast<unsigned char>(n[0])));
  // Accepts the prefix followed by one or two digits in lo..hi, with no leading zero. Example:
  // "f12" gives 12, while "f0" is below lo, "f05" has a leading zero and "f100" has three digits,
  // so all three are refused.
  auto number_after = [&](std::string_view prefix, int lo, int hi) -> std::optional<int> {
    if (!n.starts_with(prefix) || n.size() == prefix.size() || n.size() > prefix.size() + 2)
      return std::nullopt;
    int v = 0;
    for (const char c : std::string_view(n).substr(prefix.size())) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi || (n[prefix.size()] == '0' && n.size() > prefix.size() + 1))
      return std::nullopt;
    return v;
  };
  // Function keys are treated as consecutive codes from VK_F1, so "f12" is VK_F1 + 11.
  if (const auto f = number_after("f", 1, 24)) return static_cast<vk_code>(VK_F1 + *f - 1);
  // "kp7" and "numpad7" both give VK_NUMPAD0 + 7; "kp10" is above 9 and is refused.
  for (const std::string_view kp : {"kp", "numpad"})
    if (const auto d = number_after(kp, 0, 9)) return static_cast<vk_code>(VK_NUMPAD0 + *d);
  return std::nullopt;
}

// The key and the Shift/AltGr that make keysym on the active layout; plain keys first.
std::optional<key_chord> chord_for_keysym(std::uint32_t keysym, const sim_keyboard& kb) {
  static constexpr std::uint8_t k_mod_sets[] = {0, MOD_SHIFT, MOD_ALTGR, MOD_SHIFT | MOD_ALTGR};
  // The layout active at parse time decides; a later layout switch does not resolve the chord
  // again.
  const xkb_layouts& l = kb.layouts(kb.active_layout());
  // The mod sets form the outer loop, so any unmodified key for the keysym beats every Shift
  // chord, and Shift beats AltGr. Caps Lock and Num Lock are taken as off, and the numpad block is
  // skipped.
  for (const std::uint8_t mods : k_mod_sets) {
    for (int vk = 1; vk < 255; ++vk) {
      if (vk >= VK_NUMPAD0 && vk <= VK_DIVIDE) continue;
      const auto keycode = l.keycode_for_vk(static_cast<vk_code>(vk), 0);
      if (keycode && l.keysym_for(*keycode, xstate_from_mods(mods, false, false), 0) == keysym)
        return key_chord{static_cast<vk_code>(vk), mods};
    }
  }
  return std::nullopt;
}

// Columns count characters from 1, as an editor shows them.
std::size_t column_of(std::string_view keys, std::size_t offset) {
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. Example: in "é{x"
  // the '{' is at byte offset 2, and é's two bytes count once, so the '{' is column 2.
  std::size_t col = 1;
  for (std::size_t i = 0; i < offset && i < keys.size(); ++i)
    if ((static_cast<unsigned char>(keys[i]) & 0xC0) != 0x80) ++col;
  return col;
}

class parser {
 public:
  parser(std::string_view keys, const sim_keyboard& kb) : keys_(keys), kb_(kb) {}

  bool run() {
    std::size_t i = 0;
    while (i < keys_.size()) {
      const char c = keys_[i];
      // Any unpaired brace is reported at its own offset.
      if (c == '}') return fail(i, "'}' without '{' (type a brace as {{} or {}})");
      if (c != '{') {
        // Non-brace text is taken one byte at a time. add_text merges consecutive bytes, so a
        // multi-byte UTF-8 character is rebuilt whole in one text step.
        add_text(keys_.substr(i, 1));
        ++i;
        continue;
      }
      // The escapes are checked before a brace group, so "{{}" is a literal '{' and not a group
      // opened twice.
      if (keys_.substr(i, 3) == "{{}" || keys_.substr(i, 3) == "{}}") {
        add_text(keys_.substr(i + 1, 1));
        i += 3;
        continue;
      }
      // The group ends at the next brace of either kind. Finding '{' first means the group is
      // unclosed, so nesting is refused. "{}" reaches key with an empty inner and fails there.
      const std::size_t close = keys_.find_first_of("{}", i + 1);
      if (close == std::string_view::npos || keys_[close] == '{')
        return fail(i, "'{' without '}' (type a brace as {{} or {}})");
      if (!key(keys_.substr(i + 1, close - i - 1), i)) return false;
      i = close + 1;
    }
    return true;
  }

  // Complete only when run returned true.
  std::vector<key_step> steps;
  // Set by fail; it holds only the first failure, since parsing stops there.
  std::string error;

 private:
  // Appends to the last step when that step is text, and otherwise starts one. Example:
  // "ab{Space}c" gives text "ab", a Space tap, then text "c".
  void add_text(std::string_view s) {
    if (steps.empty() || steps.back().what != key_step::kind::text)
      steps.push_back(key_step{key_step::kind::text, {}, 0, 0});
    steps.back().text += s;
  }

  // Returns false so that callers can finish with return fail(...).
  bool fail(std::size_t at, const std::string& why) {
    error = "at column " + std::to_string(column_of(keys_, at)) + ": " + why;
    return false;
  }

  // inner: what is between the braces; at: the offset of '{'.
  bool key(std::string_view inner, std::size_t at) {
    // The words are split on runs of spaces and tabs. At most two are allowed: a key, then one
    // qualifier.
    std::vector<std::string_view> words;
    for (std::size_t i = 0; i < inner.size();) {
      if (is_space(inner[i])) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < inner.size() && !is_space(inner[j])) ++j;
      words.push_back(inner.substr(i, j - i));
      i = j;
    }
    const std::string shown = "{" + std::string(inner) + "}";
    if (words.empty()) return fail(at, "empty key name in " + shown);
    if (words.size() > 2)
      return fail(at, "expected a key name and then down, up or a repeat count in " + shown);

    // "Ctrl+Shift+Left": modifiers, then the key.
    std::uint8_t mods = 0;
    std::string_view name = words[0];
    // Each part before a '+' must be a modifier name, in any case. "Ctrl+Shift+Left" leaves mods
    // CTRL|SHIFT and name "Left". A trailing '+' leaves name empty, which is refused below.
    for (std::size_t plus; (plus = name.find('+')) != std::string_view::npos;) {
      const std::string mod = lower(name.substr(0, plus));
      const auto it = std::find_if(std::begin(k_named_mods), std::end(k_named_mods),
                                   [&](const named_mod& m) { return m.name == mod; });
      if (it == std::end(k_named_mods))
        return fail(at, "unknown modifier \"" + std::string(name.substr(0, plus)) + "\" in " +
                            shown + " (Shift, Ctrl, Alt, AltGr, Win)");
      mods |= it->bit;
      name = name.substr(plus + 1);
    }
    if (name.empty()) return fail(at, "no key after the modifiers in " + shown);

    key_chord chord{0, mods};
    if (const auto vk = vk_for_name(name)) {
      chord.vk = *vk;
    } else if (lower(name).starts_with("dead_")) {
      const std::string n = lower(name);
      const auto it = std::find_if(std::begin(k_dead_keysyms), std::end(k_dead_keysyms),
                                   [&](const dead_keysym& d) { return d.name == n; });
      if (it == std::end(k_dead_keysyms))
        return fail(at, "unknown dead key \"" + std::string(name) + "\" in " + shown);
      // The dead key's own modifiers are OR'd into the user's, so a dead key that needs Shift on
      // the layout is tapped with Shift even when written bare.
      const auto dead = chord_for_keysym(it->keysym, kb_);
      if (!dead)
        return fail(at, "no key types " + std::string(name) + " on the " +
                            kb_.layout_name(kb_.active_layout()) + " layout");
      chord.vk = dead->vk;
      chord.mods |= dead->mods;
    } else {
      return fail(at, "unknown key name \"" + std::string(name) + "\" in " + shown);
    }

    int count = 1;
    if (words.size() == 2) {
      const std::string w = lower(words[1]);
      if (w == "down" || w == "up") {
        // A held chord would leave its modifiers in an unknown state; hold them one by one.
        if (chord.mods != 0)
          return fail(at, "press or release one key at a time, not a chord, in " + shown);
        // down and up give one step each and take no count. A dead key that resolved with Shift or
        // AltGr cannot be held this way, because its modifiers are already in chord.mods.
        steps.push_back(
            key_step{w == "down" ? key_step::kind::down : key_step::kind::up, {}, chord.vk, 0});
        return true;
      }
      // Only digits are accepted, and leading zeros are allowed ("003" is 3). The check inside the
      // loop stops once count passes k_max_repeat, so a long digit run cannot overflow int.
      // Example: "1001" ends at 1001 and "99999999999" ends at -1, and both are refused below.
      count = 0;
      for (const char c : w) {
        if (c < '0' || c > '9' || count > k_max_repeat) {
          count = -1;
          break;
        }
        count = count * 10 + (c - '0');
      }
      if (count < 1 || count > k_max_repeat)
        return fail(at, "expected down, up or a repeat count from 1 to " +
                            std::to_string(k_max_repeat) + " in " + shown);
    }
    // A repeat becomes that many separate tap steps, all with the same modifiers.
    for (int k = 0; k < count; ++k)
      steps.push_back(key_step{key_step::kind::tap, {}, chord.vk, chord.mods});
    return true;
  }

  std::string_view keys_;
  const sim_keyboard& kb_;
};

}  // namespace

// On failure, err receives the message only when it is non-null, and the result is empty. On
// success err is left as it was. An empty script also returns no steps.
std::vector<key_step> sim_parse_keys(std::string_view keys, const sim_keyboard& kb,
                                     std::string* err) {
  parser p(keys, kb);
  if (!p.run()) {
    if (err) *err = std::move(p.error);
    return {};
  }
  return std::move(p.steps);
}

// Steps run in order, and nothing is undone when a step fails: everything before the failing
// character has already been typed. tap, down and up are passed on without a result to check.
bool sim_run_keys(const std::vector<key_step>& steps, sim_input& input, std::string* err) {
  for (const key_step& s : steps) {
    switch (s.what) {
      case key_step::kind::text:
        // One character at a time, to name the one the layout cannot type.
        for (const char32_t c : sim_utf32(s.text)) {
          if (input.type(utf8_of(std::u32string(1, c)))) continue;
          if (err) {
            char code[16];
            // The code point in hex with at least four digits: ö gives U+00F6, and U+1F600 keeps
            // all five digits.
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
            *err = "no key types \"" + utf8_of(std::u32string(1, c)) + "\" (" + code +
                   ") on the active layout";
          }
          return false;
        }
        break;
      case key_step::kind::tap:
        input.tap(s.vk, s.mods);
        break;
      case key_step::kind::down:
        input.key_down(s.vk);
        break;
      case key_step::kind::up:
        input.key_up(s.vk);
        break;
    }
  }
  return true;
}

// The forms and names listed here repeat k_named_keys, k_named_mods, vk_for_name and the parser's
// rules by hand; changing one side needs the same change on the other.
std::string sim_keys_help() {
  return R"(KEYS is text to type, with keys that type no character named in braces:

  btw{Space}                text, then a tap of Space
  {Ctrl+A} {Shift+Left}     a tap with modifiers held (Shift, Ctrl, Alt, AltGr, Win)
  {BackSpace 3}             a key tapped 3 times
  {Shift down}ab{Shift up}  a key held while others are typed
  {dead_acute}e             a dead key of the layout, then a letter (on de: e with acute)
  {{} {}}                   a literal { or }

Key names, in any case:
  Space Enter/Return Tab Escape/Esc BackSpace Delete/Del Insert/Ins
  Home End PageUp/Prior PageDown/Next Left Right Up Down
  Shift LShift RShift Ctrl/Control LCtrl RCtrl Alt LAlt RAlt AltGr
  Win/Super LWin RWin Menu/Apps CapsLock NumLock ScrollLock Pause Print
  F1..F24 KP0..KP9 Numpad0..Numpad9 A..Z 0..9
  dead_grave dead_acute dead_circumflex dead_cedilla ...

A dead key must be one of the layout's own. Text is typed with the keys the layout has
for it, as written whatever Caps Lock is (a held Shift still applies); a character it
has none for stops the run with an error.
)";
}

}  // namespace quillo
