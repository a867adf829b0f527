/*
 * Translates between xkbcommon keymaps and Windows-style key codes, scan codes and typed text.
 * xkb_layouts::from_names or from_keymap builds a shared keymap_core holding the keymap, one
 * scratch state and the locale's compose table, all used under its mutex; each query first sets
 * the scratch state from an X modifier mask and a group, then reads keysyms. The codes of a group
 * come from a table built on first use: non-character keysyms by table, Latin letters by letter,
 * other keys by their US position, after which four punctuation codes move to the keys that type
 * them. translate feeds keysyms through a compose_session from new_compose, typing dead keys' own
 * characters when a sequence breaks or there is no table. Free functions convert between X masks
 * and modifier sets and between keysyms and codes.
 */
#include "platform/keymap/keymap.h"

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace quillo {

namespace {

// One row of the table below; vk_for_keysym reads it by keysym and keysym_for_vk by code.
struct keysym_vk {
  std::uint32_t keysym;
  vk_code vk;
};

// Keys that type no character, by keysym. Where several keysyms share a code, the first
// one is what keysym_for_vk answers.
constexpr keysym_vk k_keysym_vks[] = {
    {XKB_KEY_BackSpace, 0x08},
    {XKB_KEY_Tab, 0x09},
    {XKB_KEY_ISO_Left_Tab, 0x09},
    {XKB_KEY_KP_Tab, 0x09},
    {XKB_KEY_Clear, 0x0C},
    {XKB_KEY_Begin, 0x0C},
    {XKB_KEY_KP_Begin, 0x0C},
    {XKB_KEY_Return, 0x0D},
    {XKB_KEY_KP_Enter, 0x0D},
    {XKB_KEY_Pause, 0x13},
    {XKB_KEY_Break, 0x03},
    {XKB_KEY_Caps_Lock, 0x14},
    {XKB_KEY_Shift_Lock, 0x14},
    {XKB_KEY_Escape, 0x1B},
    {XKB_KEY_space, 0x20},
    {XKB_KEY_KP_Space, 0x20},
    {XKB_KEY_Prior, 0x21},
    {XKB_KEY_KP_Prior, 0x21},
    {XKB_KEY_Next, 0x22},
    {XKB_KEY_KP_Next, 0x22},
    {XKB_KEY_End, 0x23},
    {XKB_KEY_KP_End, 0x23},
    {XKB_KEY_Home, 0x24},
    {XKB_KEY_KP_Home, 0x24},
    {XKB_KEY_Left, 0x25},
    {XKB_KEY_KP_Left, 0x25},
    {XKB_KEY_Up, 0x26},
    {XKB_KEY_KP_Up, 0x26},
    {XKB_KEY_Right, 0x27},
    {XKB_KEY_KP_Right, 0x27},
    {XKB_KEY_Down, 0x28},
    {XKB_KEY_KP_Down, 0x28},
    {XKB_KEY_Select, 0x29},
    {XKB_KEY_Execute, 0x2B},
    {XKB_KEY_Print, 0x2C},
    {XKB_KEY_Sys_Req, 0x2C},
    {XKB_KEY_Insert, 0x2D},
    {XKB_KEY_KP_Insert, 0x2D},
    {XKB_KEY_Delete, 0x2E},
    {XKB_KEY_KP_Delete, 0x2E},
    {XKB_KEY_Help, 0x2F},
    {XKB_KEY_Super_L, 0x5B},
    {XKB_KEY_Super_R, 0x5C},
    {XKB_KEY_Menu, 0x5D},
    {XKB_KEY_XF86Sleep, 0x5F},
    {XKB_KEY_KP_0, 0x60},
    {XKB_KEY_KP_1, 0x61},
    {XKB_KEY_KP_2, 0x62},
    {XKB_KEY_KP_3, 0x63},
    {XKB_KEY_KP_4, 0x64},
    {XKB_KEY_KP_5, 0x65},
    {XKB_KEY_KP_6, 0x66},
    {XKB_KEY_KP_7, 0x67},
    {XKB_KEY_KP_8, 0x68},
    {XKB_KEY_KP_9, 0x69},
    {XKB_KEY_KP_Multiply, 0x6A},
    {XKB_KEY_KP_Add, 0x6B},
    {XKB_KEY_KP_Separator, 0x6C},
    {XKB_KEY_KP_Subtract, 0x6D},
    {XKB_KEY_KP_Decimal, 0x6E},
    {XKB_KEY_KP_Divide, 0x6F},
    {XKB_KEY_F1, 0x70},
    {XKB_KEY_F2, 0x71},
    {XKB_KEY_F3, 0x72},
    {XKB_KEY_F4, 0x73},
    {XKB_KEY_F5, 0x74},
    {XKB_KEY_F6, 0x75},
    {XKB_KEY_F7, 0x76},
    {XKB_KEY_F8, 0x77},
    {XKB_KEY_F9, 0x78},
    {XKB_KEY_F10, 0x79},
    {XKB_KEY_F11, 0x7A},
    {XKB_KEY_F12, 0x7B},
    {XKB_KEY_F13, 0x7C},
    {XKB_KEY_F14, 0x7D},
    {XKB_KEY_F15, 0x7E},
    {XKB_KEY_F16, 0x7F},
    {XKB_KEY_F17, 0x80},
    {XKB_KEY_F18, 0x81},
    {XKB_KEY_F19, 0x82},
    {XKB_KEY_F20, 0x83},
    {XKB_KEY_F21, 0x84},
    {XKB_KEY_F22, 0x85},
    {XKB_KEY_F23, 0x86},
    {XKB_KEY_F24, 0x87},
    {XKB_KEY_Num_Lock, 0x90},
    {XKB_KEY_Scroll_Lock, 0x91},
    {XKB_KEY_Shift_L, 0xA0},
    {XKB_KEY_Shift_R, 0xA1},
    {XKB_KEY_Control_L, 0xA2},
    {XKB_KEY_Control_R, 0xA3},
    {XKB_KEY_Alt_L, 0xA4},
    {XKB_KEY_Meta_L, 0xA4},
    {XKB_KEY_Alt_R, 0xA5},
    {XKB_KEY_ISO_Level3_Shift, 0xA5},
    {XKB_KEY_Meta_R, 0xA5},
    {XKB_KEY_XF86Back, 0xA6},
    {XKB_KEY_XF86Forward, 0xA7},
    {XKB_KEY_XF86Reload, 0xA8},
    {XKB_KEY_XF86Stop, 0xA9},
    {XKB_KEY_XF86Search, 0xAA},
    {XKB_KEY_XF86Favorites, 0xAB},
    {XKB_KEY_XF86HomePage, 0xAC},
    {XKB_KEY_XF86AudioMute, 0xAD},
    {XKB_KEY_XF86AudioLowerVolume, 0xAE},
    {XKB_KEY_XF86AudioRaiseVolume, 0xAF},
    {XKB_KEY_XF86AudioNext, 0xB0},
    {XKB_KEY_XF86AudioPrev, 0xB1},
    {XKB_KEY_XF86AudioStop, 0xB2},
    {XKB_KEY_XF86AudioPlay, 0xB3},
    {XKB_KEY_XF86Mail, 0xB4},
    {XKB_KEY_XF86AudioMedia, 0xB5},
    {XKB_KEY_XF86MyComputer, 0xB6},
    {XKB_KEY_XF86Calculator, 0xB7},
};

// The US-keyboard code of each key by evdev code (keycode - 8): the code of keys whose
// character does not decide it (digits, punctuation, keys of non-Latin layouts).
constexpr std::array<vk_code, 128> k_position_vks = [] {
  // Indexed by evdev code, with unset entries left 0, which every reader takes as no code: keycode
  // 38 is evdev 30 and reads 'A'.
  std::array<vk_code, 128> t{};
  t[1] = 0x1B;
  // evdev 2 to 10 hold the digit row's 1 to 9, and evdev 11 its 0.
  for (int i = 0; i < 9; ++i) t[2 + i] = static_cast<vk_code>('1' + i);
  t[11] = '0';
  t[12] = VK_OEM_MINUS;
  t[13] = VK_OEM_PLUS;
  t[14] = VK_BACK;
  t[15] = VK_TAB;
  // Letter rows start at evdev 16, 30 and 44, so evdev 16 is Q, 30 is A, 44 is Z and 50 is M.
  const char* rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  const int starts[] = {16, 30, 44};
  for (int r = 0; r < 3; ++r)
    for (int i = 0; rows[r][i]; ++i) t[starts[r] + i] = static_cast<vk_code>(rows[r][i]);
  t[26] = VK_OEM_4;
  t[27] = VK_OEM_6;
  t[28] = VK_RETURN;
  t[29] = VK_LCONTROL;
  t[39] = VK_OEM_1;
  t[40] = VK_OEM_7;
  t[41] = VK_OEM_3;
  t[42] = VK_LSHIFT;
  t[43] = VK_OEM_5;
  t[51] = VK_OEM_COMMA;
  t[52] = VK_OEM_PERIOD;
  t[53] = VK_OEM_2;
  t[54] = VK_RSHIFT;
  t[55] = VK_MULTIPLY;
  t[56] = VK_LMENU;
  t[57] = VK_SPACE;
  t[58] = VK_CAPITAL;
  // evdev 59 to 68 take F1 to F10; F11 and F12 sit apart at 87 and 88.
  for (int i = 0; i < 10; ++i) t[59 + i] = static_cast<vk_code>(VK_F1 + i);
  t[69] = VK_NUMLOCK;
  t[70] = VK_SCROLL;
  // The keypad block evdev 71 to 82 read row by row: -1 stands for keypad minus, -2 for keypad
  // plus and every other entry for a keypad digit, so 71 is keypad 7, 74 keypad minus and 82
  // keypad 0.
  const int pad[] = {7, 8, 9, -1, 4, 5, 6, -2, 1, 2, 3, 0};
  for (int i = 0; i < 12; ++i)
    t[71 + i] = pad[i] == -1   ? vk_code{VK_SUBTRACT}
                : pad[i] == -2 ? vk_code{VK_ADD}
                               : static_cast<vk_code>(VK_NUMPAD0 + pad[i]);
  t[83] = VK_DECIMAL;
  t[86] = VK_OEM_102;
  t[87] = static_cast<vk_code>(VK_F1 + 10);
  t[88] = static_cast<vk_code>(VK_F1 + 11);
  t[96] = VK_RETURN;
  t[97] = VK_RCONTROL;
  t[98] = VK_DIVIDE;
  t[99] = VK_SNAPSHOT;
  t[100] = VK_RMENU;
  // Filled into evdev 102 to 111 in this order, so 102 is Home and 111 is Delete.
  const vk_code nav[] = {VK_HOME, VK_UP,   VK_PRIOR, VK_LEFT,   VK_RIGHT,
                         VK_END,  VK_DOWN, VK_NEXT,  VK_INSERT, VK_DELETE};
  for (int i = 0; i < 10; ++i) t[102 + i] = nav[i];
  t[119] = VK_PAUSE;
  t[125] = VK_LWIN;
  t[126] = VK_RWIN;
  t[127] = VK_APPS;
  return t;
}();

// Set-1 scan codes of the E0-prefixed keys, by evdev code.
struct extended_scan {
  std::uint32_t evdev;
  std::uint16_t scan;
};
// scan_for_keycode looks here only for evdev codes outside 1 to 88 or equal to 84; only these
// report extended.
constexpr extended_scan k_extended_scans[] = {
    {96, 0x1C},  {97, 0x1D},  {98, 0x35},  {99, 0x37},  {100, 0x38}, {102, 0x47},
    {103, 0x48}, {104, 0x49}, {105, 0x4B}, {106, 0x4D}, {107, 0x4F}, {108, 0x50},
    {109, 0x51}, {110, 0x52}, {111, 0x53}, {125, 0x5B}, {126, 0x5C}, {127, 0x5D},
};

// The character a dead key types on its own, as Windows layouts type it.
struct dead_spacing {
  std::uint32_t keysym;
  char32_t ch;
};
// A dead keysym missing here types nothing on its own: dead_spacing_char gives nullopt and
// translate keeps no pending character for it.
constexpr dead_spacing k_dead_spacings[] = {
    {XKB_KEY_dead_grave, U'`'},
    {XKB_KEY_dead_acute, U'\u00B4'},
    {XKB_KEY_dead_circumflex, U'^'},
    {XKB_KEY_dead_tilde, U'~'},
    {XKB_KEY_dead_macron, U'\u00AF'},
    {XKB_KEY_dead_breve, U'\u02D8'},
    {XKB_KEY_dead_abovedot, U'\u02D9'},
    {XKB_KEY_dead_diaeresis, U'\u00A8'},
    {XKB_KEY_dead_abovering, U'\u02DA'},
    {XKB_KEY_dead_doubleacute, U'\u02DD'},
    {XKB_KEY_dead_caron, U'\u02C7'},
    {XKB_KEY_dead_cedilla, U'\u00B8'},
    {XKB_KEY_dead_ogonek, U'\u02DB'},
    {XKB_KEY_dead_iota, U'\u037A'},
    {XKB_KEY_dead_voiced_sound, U'\u309B'},
    {XKB_KEY_dead_semivoiced_sound, U'\u309C'},
    {XKB_KEY_dead_belowdot, U'.'},
    {XKB_KEY_dead_stroke, U'/'},
    {XKB_KEY_dead_belowcomma, U','},
    {XKB_KEY_dead_currency, U'\u00A4'},
};

// Linear search; nullopt for any keysym not listed, dead or not.
std::optional<char32_t> dead_spacing_char(xkb_keysym_t sym) {
  for (const dead_spacing& d : k_dead_spacings)
    if (d.keysym == sym) return d.ch;
  return std::nullopt;
}

// The keysym range treated as dead keys; only the path without a compose table uses it, to decide
// that the key types its spacing character or nothing.
bool is_dead_keysym(xkb_keysym_t sym) { return sym >= 0xfe50 && sym <= 0xfe93; }

// Where a key sits on a US keyboard does not name its code when a letter position holds
// punctuation (AZERTY's comma sits where US has M): the punctuation decides then.
vk_code vk_for_us_punctuation(xkb_keysym_t sym) {
  // Anything else gives 0, which leaves vk_by_place with the letter of the place.
  switch (sym) {
    case XKB_KEY_semicolon:
      return VK_OEM_1;
    case XKB_KEY_equal:
    case XKB_KEY_plus:
      return VK_OEM_PLUS;
    case XKB_KEY_comma:
      return VK_OEM_COMMA;
    case XKB_KEY_minus:
      return VK_OEM_MINUS;
    case XKB_KEY_period:
      return VK_OEM_PERIOD;
    case XKB_KEY_slash:
      return VK_OEM_2;
    case XKB_KEY_grave:
      return VK_OEM_3;
    case XKB_KEY_bracketleft:
      return VK_OEM_4;
    case XKB_KEY_backslash:
      return VK_OEM_5;
    case XKB_KEY_bracketright:
      return VK_OEM_6;
    case XKB_KEY_apostrophe:
      return VK_OEM_7;
    default:
      return 0;
  }
}

// Letters are held as uppercase ASCII in every code table here.
bool is_letter_vk(vk_code vk) { return vk >= 'A' && vk <= 'Z'; }

// The locale whose compose table applies; "" when none is set or it is "C" or "POSIX",
// whose table is Latin-1 only: the program works in UTF-8 throughout.
std::string compose_locale() {
  // A value counts only when it is set, non-empty and neither "C" nor "POSIX".
  const auto chosen = [](const char* v) {
    return v && *v && std::string_view(v) != "C" && std::string_view(v) != "POSIX";
  };
  // A locale the program set for LC_CTYPE wins; a program that never called setlocale reads "C"
  // here and falls through to the environment.
  if (const char* current = std::setlocale(LC_CTYPE, nullptr); chosen(current)) return current;
  // The first of these that is set decides alone: LC_ALL=C gives "" even when LANG names a UTF-8
  // locale.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) return chosen(v) ? v : "";
  }
  return "";
}

// Everything the layouts and their compose sessions share. xkbcommon's reference counts
// are not atomic, so every use of the keymap, the scratch state and the compose table
// happens under lock.
struct keymap_core {
  // Guards every xkbcommon object below and the layouts' code tables; it is not recursive, so no
  // method that locks calls another that locks.
  std::mutex lock;
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  // One state for all queries: each call sets it from the mask it was given, so nothing carries
  // over between calls.
  xkb_state* scratch = nullptr;
  // Null when no locale's table compiled; sessions then carry no compose state and translate types
  // dead keys at once.
  xkb_compose_table* compose = nullptr;

  ~keymap_core() {
    xkb_compose_table_unref(compose);
    xkb_state_unref(scratch);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
  }

  // Keeps the first table that compiles, trying the user's locale, then en_US.UTF-8, then C; an
  // empty user locale is skipped.
  void load_compose() {
    // The user's locale first; a locale without a table still deserves dead keys.
    for (const std::string& locale :
         {compose_locale(), std::string("en_US.UTF-8"), std::string("C")}) {
      if (locale.empty()) continue;
      compose =
          xkb_compose_table_new_from_locale(context, locale.c_str(), XKB_COMPOSE_COMPILE_NO_FLAGS);
      if (compose) return;
    }
  }
};

// The state of one compose sequence for one stream of keys; it holds the core, so its state and
// the table outlive the layouts that made it.
class xkb_compose_session final : public compose_session {
 public:
  explicit xkb_compose_session(std::shared_ptr<keymap_core> core) : core_(std::move(core)) {
    // Runs under the lock new_compose holds; with no table state_ stays null and translate treats
    // the session as having no compose table.
    if (core_->compose) state_ = xkb_compose_state_new(core_->compose, XKB_COMPOSE_STATE_NO_FLAGS);
  }
  ~xkb_compose_session() override {
    // Unreffing touches the table's reference count, so it takes the lock like every other use.
    std::lock_guard guard(core_->lock);
    xkb_compose_state_unref(state_);
  }
  void reset() override {
    std::lock_guard guard(core_->lock);
    if (state_) xkb_compose_state_reset(state_);
    // The spacing characters go too, so a reset sequence never types them later.
    pending_.clear();
  }

  xkb_compose_state* state() const { return state_; }
  std::u32string& pending() { return pending_; }

 private:
  std::shared_ptr<keymap_core> core_;
  xkb_compose_state* state_ = nullptr;
  std::u32string pending_;  // spacing characters of the dead keys fed so far
};

// Decodes UTF-8 by lead byte: for "é" (C3 A9) the lead gives one extra byte and bits 0x03, and the
// continuation makes (0x03 << 6) | 0x29 = 0xE9.
std::u32string utf32_of_utf8(const char* s) {
  std::u32string out;
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    char32_t c = *p;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    c &= extra == 3 ? 0x07 : extra == 2 ? 0x0F : extra == 1 ? 0x1F : 0x7F;
    ++p;
    // Stops at the first byte that is not a continuation; that byte then starts the next
    // character.
    for (; extra > 0 && (*p & 0xC0) == 0x80; --extra, ++p) c = (c << 6) | (*p & 0x3F);
    out += c;
  }
  return out;
}

class xkb_layouts_impl final : public xkb_layouts {
 public:
  // Runs before the core is shared, so no lock is taken; a failed xkb_state_new leaves scratch
  // null and valid() false.
  explicit xkb_layouts_impl(std::shared_ptr<keymap_core> core) : core_(std::move(core)) {
    core_->scratch = xkb_state_new(core_->keymap);
    core_->load_compose();
  }
  bool valid() const { return core_->scratch != nullptr; }

  std::uint32_t group_count() const override {
    std::lock_guard guard(core_->lock);
    return xkb_keymap_num_layouts(core_->keymap);
  }

  std::string group_name(std::uint32_t group) const override {
    std::lock_guard guard(core_->lock);
    // An index past the last layout gives null from xkbcommon, answered as "".
    const char* name = xkb_keymap_layout_get_name(core_->keymap, group);
    return name ? name : "";
  }

  // The code from the group's table alone, whatever the modifiers; vk_for_key is the variant that
  // looks at the keypad's current keysym.
  vk_code vk_for_keycode(std::uint32_t keycode, std::uint32_t group) const override {
    std::lock_guard guard(core_->lock);
    return vk_of(keycode, group);
  }

  vk_code vk_for_key(std::uint32_t keycode, std::uint32_t xstate,
                     std::uint32_t group) const override {
    std::lock_guard guard(core_->lock);
    // The table reads level 0, where a keypad key whose keysym is KP_Home has code 0x24; when the
    // given state makes it type a keypad digit instead, the digit's code is answered (KP_7 gives
    // 0x67).
    const vk_code base = vk_of(keycode, group);
    set_state(xstate, group);
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(core_->scratch, keycode);
    if ((sym >= XKB_KEY_KP_0 && sym <= XKB_KEY_KP_9) || sym == XKB_KEY_KP_Decimal ||
        sym == XKB_KEY_KP_Separator)
      return vk_for_keysym(sym == XKB_KEY_KP_Separator ? XKB_KEY_KP_Decimal : sym);
    return base;
  }

  std::optional<std::uint32_t> keycode_for_vk(vk_code vk, std::uint32_t group) const override {
    std::lock_guard guard(core_->lock);
    return keycode_of(vk, group);
  }

  // Takes no lock: it reads only constant tables. evdev 1 to 88 other than 84 use the evdev code
  // as the scan code; keycode 111 (evdev 103) gives 0x48 with *extended set; any other keycode
  // gives 0.
  std::uint16_t scan_for_keycode(std::uint32_t keycode, bool* extended) const override {
    if (extended) *extended = false;
    if (keycode < 8) return 0;
    const std::uint32_t evdev = keycode - 8;
    if (evdev >= 1 && evdev <= 88 && evdev != 84) return static_cast<std::uint16_t>(evdev);
    for (const extended_scan& e : k_extended_scans) {
      if (e.evdev == evdev) {
        if (extended) *extended = true;
        return e.scan;
      }
    }
    return 0;
  }

  // The keysym alone, with no compose step; translate is the path that follows dead keys.
  std::uint32_t keysym_for(std::uint32_t keycode, std::uint32_t xstate,
                           std::uint32_t group) const override {
    std::lock_guard guard(core_->lock);
    set_state(xstate, group);
    return xkb_state_key_get_one_sym(core_->scratch, keycode);
  }

  std::unique_ptr<compose_session> new_compose() const override {
    // The lock covers the session's constructor, which makes its compose state from the shared
    // table.
    std::lock_guard guard(core_->lock);
    return std::make_unique<xkb_compose_session>(core_);
  }

  translation translate(std::uint32_t keycode, std::uint32_t xstate, std::uint32_t group,
                        compose_session& compose) const override {
    std::lock_guard guard(core_->lock);
    set_state(xstate, group);
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(core_->scratch, keycode);
    // A session of another compose_session type has no xkb state and is handled as if there were
    // no compose table.
    auto* session = dynamic_cast<xkb_compose_session*>(&compose);
    xkb_compose_state* cs = session ? session->state() : nullptr;

    if (!cs) {
      // No compose table: a dead key types its own character at once.
      if (is_dead_keysym(sym)) {
        // A dead key missing from k_dead_spacings types nothing here.
        const auto ch = dead_spacing_char(sym);
        return {ch ? std::u32string(1, *ch) : std::u32string(), false};
      }
      return {own_text(keycode, sym), false};
    }

    // A key with no keysym types nothing and leaves a pending dead key waiting.
    if (sym == XKB_KEY_NoSymbol)
      return {{}, xkb_compose_state_get_status(cs) == XKB_COMPOSE_COMPOSING};
    // Feeding advances the sequence; the status read next tells whether it waits, finished, broke
    // off or never started.
    const xkb_compose_feed_result fed = xkb_compose_state_feed(cs, sym);
    if (fed == XKB_COMPOSE_FEED_IGNORED)  // a modifier: the sequence keeps waiting
      return {{}, xkb_compose_state_get_status(cs) == XKB_COMPOSE_COMPOSING};

    std::u32string& pending = session->pending();
    switch (xkb_compose_state_get_status(cs)) {
      case XKB_COMPOSE_COMPOSING:
        // Only keys with a spacing character are remembered, so that a broken sequence can type
        // them back.
        if (const auto ch = dead_spacing_char(sym)) pending += *ch;
        return {{}, true};
      case XKB_COMPOSE_COMPOSED: {
        // The composed text is read as UTF-8 into a 64-byte buffer and the state is reset at once,
        // so the next key starts a new sequence.
        char buf[64];
        xkb_compose_state_get_utf8(cs, buf, sizeof buf);
        xkb_compose_state_reset(cs);
        pending.clear();
        return {utf32_of_utf8(buf), false};
      }
      case XKB_COMPOSE_CANCELLED: {
        // As Windows does: the dead keys' own characters, then this key's.
        std::u32string text = std::exchange(pending, {});
        xkb_compose_state_reset(cs);
        // For dead acute then q with no sequence for the pair, the result is ´ then q; when the
        // breaking key is itself a dead key, its spacing character is added instead of its own
        // text.
        if (const auto ch = dead_spacing_char(sym))
          text += *ch;
        else
          text += own_text(keycode, sym);
        return {text, false};
      }
      case XKB_COMPOSE_NOTHING:
        break;
    }
    // The key is outside any sequence, so leftover spacing characters are dropped.
    pending.clear();
    // A dead key that starts no sequence in the table types its own character.
    if (const auto ch = dead_spacing_char(sym)) return {std::u32string(1, *ch), false};
    return {own_text(keycode, sym), false};
  }

  std::optional<key_chord> chord_for(char32_t c, std::uint32_t group,
                                     bool caps_locked) const override {
    std::lock_guard guard(core_->lock);
    // For each key these are tried in order, none, Shift, Mod5, both; the first key in keycode
    // order that types c wins, even when a later key would need fewer modifiers.
    static constexpr std::uint32_t k_mod_sets[] = {0, XSTATE_SHIFT, XSTATE_MOD5,
                                                   XSTATE_SHIFT | XSTATE_MOD5};
    const xkb_keycode_t lo = xkb_keymap_min_keycode(core_->keymap);
    const xkb_keycode_t hi = xkb_keymap_max_keycode(core_->keymap);
    // Main keys before the keypad: '*' is Shift+8, as the user would type it.
    for (const bool keypad : {false, true}) {
      for (xkb_keycode_t kc = lo; kc <= hi; ++kc) {
        const vk_code vk = vk_of(kc, group);
        // Skips keys with no code and keys of the other pass: codes VK_NUMPAD0 to VK_DIVIDE belong
        // to the second pass only.
        if (vk == 0 || (vk >= VK_NUMPAD0 && vk <= VK_DIVIDE) != keypad) continue;
        // The chord must lead back to this key when it is sent.
        if (keycode_of(vk, group) != kc) continue;
        for (const std::uint32_t mods : k_mod_sets) {
          // Lock is applied when the target has Caps Lock on, so with caps_locked 'A' matches the
          // unshifted letter key and the chord carries no Shift.
          set_state(mods | (caps_locked ? std::uint32_t{XSTATE_LOCK} : 0u), group);
          if (xkb_state_key_get_utf32(core_->scratch, kc) != c) continue;
          // The mods never include Lock: a sender that pressed Caps Lock would garble
          // what follows.
          return key_chord{vk, mods_from_xstate(mods).held};
        }
      }
    }
    return std::nullopt;
  }

  // Keycodes with no keysym at any level of any layout, including keycodes that have no layout at
  // all.
  std::vector<std::uint32_t> spare_keycodes() const override {
    std::lock_guard guard(core_->lock);
    std::vector<std::uint32_t> out;
    xkb_keymap* km = core_->keymap;
    for (xkb_keycode_t kc = xkb_keymap_min_keycode(km); kc <= xkb_keymap_max_keycode(km); ++kc) {
      bool any = false;
      const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(km, kc);
      for (xkb_layout_index_t l = 0; l < layouts && !any; ++l) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(km, kc, l);
        for (xkb_level_index_t v = 0; v < levels && !any; ++v) {
          const xkb_keysym_t* syms = nullptr;
          any = xkb_keymap_key_get_syms_by_level(km, kc, l, v, &syms) > 0;
        }
      }
      if (!any) out.push_back(kc);
    }
    return out;
  }

 private:
  // The low eight bits minus Lock and Mod2 become depressed modifiers and those two become locked
  // ones; the group is set as the locked layout with no latches. Shift with Caps Lock gives Shift
  // depressed and Lock locked.
  void set_state(std::uint32_t xstate, std::uint32_t group) const {
    const std::uint32_t locks = XSTATE_LOCK | XSTATE_MOD2;
    xkb_state_update_mask(core_->scratch, xstate & 0xFF & ~locks, 0, xstate & locks, 0, 0, group);
  }

  // Reads the keymap, not the scratch state: a group beyond the key's layouts wraps modulo their
  // count, and a level with zero or several keysyms counts as none.
  xkb_keysym_t level_sym(xkb_keycode_t kc, std::uint32_t group, xkb_level_index_t level) const {
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(core_->keymap, kc);
    if (layouts == 0) return XKB_KEY_NoSymbol;
    const xkb_keysym_t* syms = nullptr;
    const int n =
        xkb_keymap_key_get_syms_by_level(core_->keymap, kc, group % layouts, level, &syms);
    return n == 1 ? syms[0] : XKB_KEY_NoSymbol;
  }

  // The table is indexed from the keymap's lowest keycode; keycodes outside it give 0.
  vk_code vk_of(std::uint32_t keycode, std::uint32_t group) const {
    const std::vector<vk_code>& t = vk_table(group);
    const xkb_keycode_t lo = xkb_keymap_min_keycode(core_->keymap);
    if (keycode < lo || keycode - lo >= t.size()) return 0;
    return t[keycode - lo];
  }

  // The codes of every key of a group, made once. 187, 188, 189 and 190 name the layout's
  // own "+", ",", "-" and "." keys wherever they sit (German "+" is where US has "]", "-"
  // where US has "/"): the key that types the character unshifted (else shifted) takes the
  // code, and the key at the US place takes the code the typing key had, so each code
  // still names one key and each key keeps one code.
  const std::vector<vk_code>& vk_table(std::uint32_t group) const {
    // Built on the first request for a group and returned as stored afterwards; callers hold the
    // lock, which also guards the map.
    const auto [it, fresh] = vk_tables_.try_emplace(group);
    std::vector<vk_code>& t = it->second;
    if (!fresh) return t;
    const xkb_keycode_t lo = xkb_keymap_min_keycode(core_->keymap);
    const xkb_keycode_t hi = xkb_keymap_max_keycode(core_->keymap);
    // First every key gets its code by place; the loop below then moves the four punctuation
    // codes.
    for (xkb_keycode_t kc = lo; kc <= hi; ++kc) t.push_back(vk_by_place(kc, group));

    static constexpr std::pair<vk_code, xkb_keysym_t> k_by_character[] = {
        {VK_OEM_PLUS, XKB_KEY_plus},
        {VK_OEM_COMMA, XKB_KEY_comma},
        {VK_OEM_MINUS, XKB_KEY_minus},
        {VK_OEM_PERIOD, XKB_KEY_period},
    };
    // Codes no US key has, for a key whose code went and whose typing key had none to give.
    static constexpr vk_code k_spare_codes[] = {0xDF, 0xE1, 0xE3, 0xE4};
    const auto in_use = [&t](vk_code vk) { return std::find(t.begin(), t.end(), vk) != t.end(); };
    // A key that has taken one of the four codes is not moved again for a later one.
    std::vector<bool> chosen(t.size(), false);
    for (const auto& [code, sym] : k_by_character) {
      std::optional<std::size_t> owner;
      // Level 0 first; only when no key types the character unshifted is level 1 searched. On a US
      // layout no main key types '+' unshifted, so level 1 finds the '=' key, which already holds
      // the code, and nothing moves.
      for (const xkb_level_index_t level : {0u, 1u}) {
        for (std::size_t i = 0; i < t.size(); ++i) {
          // Keypad keys never take these codes, so keypad plus, minus and decimal keep theirs.
          if (chosen[i] || (t[i] >= VK_NUMPAD0 && t[i] <= VK_DIVIDE)) continue;
          if (level_sym(static_cast<xkb_keycode_t>(lo + i), group, level) != sym) continue;
          // The key at the US place when it types the character too.
          if (!owner || (t[i] == code && t[*owner] != code)) owner = i;
        }
        if (owner) break;
      }
      // When no key types the character, the code stays where place put it.
      if (!owner) continue;
      chosen[*owner] = true;
      // The owner's old code is what it hands to any other key holding the taken code: a '+' key
      // at the US ']' place had VK_OEM_6 and takes VK_OEM_PLUS, and the key at the US '=' place,
      // which held VK_OEM_PLUS, gets VK_OEM_6.
      const vk_code given_up = std::exchange(t[*owner], code);
      for (std::size_t i = 0; i < t.size(); ++i) {
        if (i == *owner || t[i] != code) continue;
        vk_code replacement = 0;
        // The handed-over code is reused only when it is nonzero, not a letter and held by no key
        // now; a letter would give two keys one letter code.
        if (given_up != code && given_up != 0 && !is_letter_vk(given_up) && !in_use(given_up)) {
          replacement = given_up;
        } else {
          // Otherwise the first spare no key holds; with all four held the key is left with 0. A
          // letter place typing ',' already has VK_OEM_COMMA from vk_by_place and hands over that
          // same code, so the US ',' place gets a spare.
          for (const vk_code spare : k_spare_codes)
            if (!in_use(spare)) {
              replacement = spare;
              break;
            }
        }
        t[i] = replacement;
      }
    }
    return t;
  }

  // Precedence: the non-character table by level-0 keysym, then a Latin lowercase letter's own
  // letter, then the US place, except that a letter place typing US punctuation takes that
  // punctuation's code. A Cyrillic letter at evdev 30 falls through to 'A'.
  vk_code vk_by_place(std::uint32_t keycode, std::uint32_t group) const {
    const xkb_keysym_t sym = level_sym(keycode, group, 0);
    if (const vk_code by_sym = vk_for_keysym(sym)) return by_sym;
    if (sym >= XKB_KEY_a && sym <= XKB_KEY_z) return static_cast<vk_code>('A' + (sym - XKB_KEY_a));
    // Keycodes below 8 or past evdev 127 have no place and get 0.
    if (keycode < 8 || keycode - 8 >= k_position_vks.size()) return 0;
    const vk_code by_place = k_position_vks[keycode - 8];
    if (is_letter_vk(by_place))
      if (const vk_code punct = vk_for_us_punctuation(sym)) return punct;
    return by_place;
  }

  // The code's US place is tried first, and only the first place listing it, so VK_RETURN, at
  // evdev 28 and 96, leads to evdev 28 when the table agrees.
  std::optional<std::uint32_t> keycode_of(vk_code vk, std::uint32_t group) const {
    if (vk == 0) return std::nullopt;
    for (std::uint32_t evdev = 0; evdev < k_position_vks.size(); ++evdev) {
      if (k_position_vks[evdev] != vk) continue;
      // Keypad digits keep their place whatever Num Lock makes of them.
      const bool keypad_digit = (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) || vk == VK_DECIMAL;
      // Keypad digit codes return their place unchecked, since vk_of reads level 0, where a keypad
      // key can carry a navigation keysym and code.
      if (keypad_digit || vk_of(evdev + 8, group) == vk) return evdev + 8;
      break;
    }
    // Otherwise the lowest keycode whose code in this group matches, or nullopt.
    const xkb_keycode_t lo = xkb_keymap_min_keycode(core_->keymap);
    const xkb_keycode_t hi = xkb_keymap_max_keycode(core_->keymap);
    for (xkb_keycode_t kc = lo; kc <= hi; ++kc)
      if (vk_of(kc, group) == vk) return kc;
    return std::nullopt;
  }

  // Reads the scratch state, so the caller must have set it for this key's modifiers and group; a
  // keysym with no character gives an empty string.
  std::u32string own_text(xkb_keycode_t kc, xkb_keysym_t sym) const {
    // Delete types nothing, as with ToUnicodeEx (xkbcommon would give DEL).
    if (sym == XKB_KEY_Delete || sym == XKB_KEY_KP_Delete) return {};
    const std::uint32_t cp = xkb_state_key_get_utf32(core_->scratch, kc);
    return cp ? std::u32string(1, static_cast<char32_t>(cp)) : std::u32string();
  }

  std::shared_ptr<keymap_core> core_;
  mutable std::map<std::uint32_t, std::vector<vk_code>> vk_tables_;  // by group, under the lock
};

// nullptr when the scratch state could not be made; the core then goes with the discarded object.
std::unique_ptr<xkb_layouts> make_layouts(std::shared_ptr<keymap_core> core) {
  auto layouts = std::make_unique<xkb_layouts_impl>(std::move(core));
  if (!layouts->valid()) return nullptr;
  return layouts;
}

}  // namespace

std::unique_ptr<xkb_layouts> xkb_layouts::from_names(std::string_view layouts,
                                                     std::string_view variants,
                                                     std::string_view options) {
  auto core = std::make_shared<keymap_core>();
  // Names come from the caller only, never from XKB_DEFAULT_* in the environment.
  core->context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  if (!core->context) return nullptr;
  const std::string layout_s(layouts), variant_s(variants), options_s(options);
  // Rules and model are fixed to evdev and pc105; a string_view need not end in a null, so each
  // name was copied into a std::string for its c_str.
  const xkb_rule_names names{"evdev", "pc105", layout_s.c_str(), variant_s.c_str(),
                             options_s.c_str()};
  core->keymap = xkb_keymap_new_from_names(core->context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  // On a failed compile the core's destructor frees the context.
  if (!core->keymap) return nullptr;
  return make_layouts(std::move(core));
}

std::unique_ptr<xkb_layouts> xkb_layouts::from_keymap(xkb_keymap* keymap) {
  if (!keymap) return nullptr;
  auto core = std::make_shared<keymap_core>();
  // The compose table needs a context of its own: a keymap does not give out its context.
  core->context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
  if (!core->context) return nullptr;
  // Takes a reference of its own, so the caller still owns the one it had.
  core->keymap = xkb_keymap_ref(keymap);
  return make_layouts(std::move(core));
}

// Mod1 becomes Alt, Mod4 Win and Mod5 AltGr; Lock and Mod2 become the caps and num flags, and any
// other bit is dropped.
mod_state mods_from_xstate(std::uint32_t xstate) {
  mod_state m;
  if (xstate & XSTATE_SHIFT) m.held |= MOD_SHIFT;
  if (xstate & XSTATE_CONTROL) m.held |= MOD_CTRL;
  if (xstate & XSTATE_MOD1) m.held |= MOD_ALT;
  if (xstate & XSTATE_MOD4) m.held |= MOD_WIN;
  if (xstate & XSTATE_MOD5) m.held |= MOD_ALTGR;
  m.caps = (xstate & XSTATE_LOCK) != 0;
  m.num = (xstate & XSTATE_MOD2) != 0;
  return m;
}

// The inverse of mods_from_xstate for these bits: MOD_SHIFT|MOD_ALTGR with caps gives Shift, Mod5
// and Lock, which maps back to the same held set and caps.
std::uint32_t xstate_from_mods(std::uint8_t mods, bool caps, bool num) {
  std::uint32_t s = 0;
  if (mods & MOD_SHIFT) s |= XSTATE_SHIFT;
  if (mods & MOD_CTRL) s |= XSTATE_CONTROL;
  if (mods & MOD_ALT) s |= XSTATE_MOD1;
  if (mods & MOD_WIN) s |= XSTATE_MOD4;
  if (mods & MOD_ALTGR) s |= XSTATE_MOD5;
  if (caps) s |= XSTATE_LOCK;
  if (num) s |= XSTATE_MOD2;
  return s;
}

// Non-character keys only; letters, digits and punctuation give 0 here and are placed by
// vk_by_place.
vk_code vk_for_keysym(std::uint32_t keysym) {
  for (const keysym_vk& e : k_keysym_vks)
    if (e.keysym == keysym) return e.vk;
  return 0;
}

std::uint32_t keysym_for_vk(vk_code vk) {
  // Where several keysyms share a code the first row answers, so 0x09 gives Tab rather than
  // ISO_Left_Tab and 0xA5 gives Alt_R.
  for (const keysym_vk& e : k_keysym_vks)
    if (e.vk == vk) return e.keysym;
  // Letters and digits give the lowercase Latin or digit keysym: 'Q' gives XKB_KEY_q.
  if (is_letter_vk(vk)) return XKB_KEY_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return XKB_KEY_0 + (vk - '0');
  // Besides the US punctuation, VK_OEM_102 maps to less, the code evdev 86 holds by place.
  static constexpr keysym_vk k_us_punctuation[] = {
      {XKB_KEY_semicolon, VK_OEM_1},   {XKB_KEY_equal, VK_OEM_PLUS},
      {XKB_KEY_comma, VK_OEM_COMMA},   {XKB_KEY_minus, VK_OEM_MINUS},
      {XKB_KEY_period, VK_OEM_PERIOD}, {XKB_KEY_slash, VK_OEM_2},
      {XKB_KEY_grave, VK_OEM_3},       {XKB_KEY_bracketleft, VK_OEM_4},
      {XKB_KEY_backslash, VK_OEM_5},   {XKB_KEY_bracketright, VK_OEM_6},
      {XKB_KEY_apostrophe, VK_OEM_7},  {XKB_KEY_less, VK_OEM_102},
  };
  for (const keysym_vk& e : k_us_punctuation)
    if (e.vk == vk) return e.keysym;
  // 0 for any code not matched above.
  return 0;
}

}  // namespace quillo
