#pragma once
// The program's key vocabulary: Windows virtual-key codes. Preferences, hotkey strings and
// key macros store them, so files stay interchangeable; backends map their own key names
// to and from these codes.

#include <cstdint>
#include <string>

namespace quillo {

using vk_code = std::uint8_t;

// The codes the program names; letters are 'A'..'Z' (0x41..0x5A), digits '0'..'9'.
enum vk : vk_code {
  VK_LBUTTON = 0x01,
  VK_RBUTTON = 0x02,
  VK_MBUTTON = 0x04,
  VK_BACK = 0x08,
  VK_TAB = 0x09,
  VK_CLEAR = 0x0C,
  VK_RETURN = 0x0D,
  VK_SHIFT = 0x10,
  VK_CONTROL = 0x11,
  VK_MENU = 0x12,  // Alt
  VK_PAUSE = 0x13,
  VK_CAPITAL = 0x14,
  VK_ESCAPE = 0x1B,
  VK_SPACE = 0x20,
  VK_PRIOR = 0x21,
  VK_NEXT = 0x22,
  VK_END = 0x23,
  VK_HOME = 0x24,
  VK_LEFT = 0x25,
  VK_UP = 0x26,
  VK_RIGHT = 0x27,
  VK_DOWN = 0x28,
  VK_SNAPSHOT = 0x2C,
  VK_INSERT = 0x2D,
  VK_DELETE = 0x2E,
  VK_LWIN = 0x5B,
  VK_RWIN = 0x5C,
  VK_APPS = 0x5D,
  VK_NUMPAD0 = 0x60,
  VK_MULTIPLY = 0x6A,
  VK_ADD = 0x6B,
  VK_SEPARATOR = 0x6C,
  VK_SUBTRACT = 0x6D,
  VK_DECIMAL = 0x6E,
  VK_DIVIDE = 0x6F,
  VK_F1 = 0x70,
  VK_F24 = 0x87,
  VK_NUMLOCK = 0x90,
  VK_SCROLL = 0x91,
  VK_LSHIFT = 0xA0,
  VK_RSHIFT = 0xA1,
  VK_LCONTROL = 0xA2,
  VK_RCONTROL = 0xA3,
  VK_LMENU = 0xA4,
  VK_RMENU = 0xA5,  // AltGr arrives as right Alt with Ctrl held, as on Windows
  VK_OEM_1 = 0xBA,  // ;: on a US layout
  VK_OEM_PLUS = 0xBB,
  VK_OEM_COMMA = 0xBC,
  VK_OEM_MINUS = 0xBD,
  VK_OEM_PERIOD = 0xBE,
  VK_OEM_2 = 0xBF,  // /?
  VK_OEM_3 = 0xC0,  // `~
  VK_OEM_4 = 0xDB,  // [{
  VK_OEM_5 = 0xDC,  // \|
  VK_OEM_6 = 0xDD,  // ]}
  VK_OEM_7 = 0xDE,  // '"
  VK_OEM_102 = 0xE2,  // the extra key left of Z on ISO keyboards
  VK_PACKET = 0xE7,   // a character injected without a key
};

// Shift, Ctrl, Alt and the Windows keys (either side, or either), and Caps Lock: keys that
// type nothing themselves.
constexpr bool is_modifier_vk(vk_code vk) {
  switch (vk) {
    case VK_SHIFT:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_CONTROL:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_MENU:
    case VK_LMENU:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
      return true;
    default:
      return false;
  }
}

// Modifiers as the program combines them (hotkeys, key macros, strokes).
enum mod_bit : std::uint8_t {
  MOD_SHIFT = 1,
  MOD_CTRL = 2,
  MOD_ALT = 4,
  MOD_WIN = 8,
  MOD_ALTGR = 16,
};

struct mod_state {
  std::uint8_t held = 0;  // mod_bit set
  bool caps = false;      // Caps Lock on
  bool num = false;       // Num Lock on
  bool operator==(const mod_state&) const = default;
};

// A key with the modifiers held with it: a hotkey, or what types a character.
struct key_chord {
  vk_code vk = 0;
  std::uint8_t mods = 0;
  bool operator==(const key_chord&) const = default;
};

// A key pressed or released by the program.
struct key_action {
  vk_code vk = 0;
  bool down = true;
  bool operator==(const key_action&) const = default;
};

}  // namespace quillo
