#pragma once
// Keys for the simulated desktop as a user writes them: plain text plus key names in
// braces, "btw{Space}", "{Shift down}a{Shift up}", "{Ctrl+A}", "{BackSpace 3}",
// "{dead_acute}e". Parsing resolves every name on one layout, so a script that cannot be
// typed is refused before any key moves.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keys.h"

namespace quillo {

class sim_keyboard;
class sim_input;

struct key_step {
  enum class kind { text, tap, down, up };
  kind what = kind::text;
  std::string text;       // UTF-8, for text steps
  vk_code vk = 0;         // for tap, down and up
  std::uint8_t mods = 0;  // mod_bit set held around a tap
  bool operator==(const key_step&) const = default;
};

// Dead keys are looked up on kb's active layout. On error: *err says what and where (when
// err is given) and the result is empty.
std::vector<key_step> sim_parse_keys(std::string_view keys, const sim_keyboard& kb,
                                     std::string* err);

// Types the steps with the user's hands. Stops at a character the active layout has no
// keys for: false, and *err names it.
bool sim_run_keys(const std::vector<key_step>& steps, sim_input& input, std::string* err);

// The syntax and the key names, for the simulate command's help.
std::string sim_keys_help();

}  // namespace quillo
