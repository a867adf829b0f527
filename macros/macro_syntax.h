#pragma once
// The macro grammar of replacement texts ("%(Name argument)") and the typed macros that the
// output thread acts out while it types: key presses, delays, fill-in fields and launches.
// Everything runs on the output thread; the engine reaches the desktop through a
// macro_runner.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "macros/insertion.h"
#include "macros/key_macros.h"
#include "platform/keys.h"

namespace quillo {

// Text an insertion macro put into a Launch macro's argument stands between these two
// noncharacters (U+FDD0, U+FDD1), which no text of the user's keeps: in there blanks,
// quotes and parentheses are plain characters, so copied text can neither end the macro
// nor add an option or an argument.
inline constexpr std::string_view k_inserted_open = "\xEF\xB7\x90";
inline constexpr std::string_view k_inserted_close = "\xEF\xB7\x91";
// s without those marks.
std::string strip_inserted_marks(std::string_view s);
// s as launcher pieces: what stands between the marks is inserted, the rest the user's.
launcher_text launcher_text_of_marked(std::string_view s);

// A "%" at p is escaped when an odd run of "%" stands directly before it.
bool macro_is_escaped(std::string_view text, std::size_t p);

struct parsed_macro {
  std::string name;
  std::string argument;
  std::size_t byte_length = 0;  // from "%" through ")"
  std::size_t char_length = 0;  // the same stretch in UTF-8 characters
};

// The macro at the start of text (which begins with its "%"); nullopt when none of the
// accepted names starts there or it is malformed. The embed names are accepted only with
// allow_embed.
std::optional<parsed_macro> keysim_parse_valid_macro(std::string_view text, bool allow_embed);

// Words of text separated by runs of separator outside double quotes; each word loses one
// surrounding double quote at either end and doubled double quotes become single ones.
// Inserted text between the marks is part of its word as it is, marks included.
std::vector<std::string> strsplit_not_inside_quotes(std::string_view text,
                                                    std::string_view separator,
                                                    bool case_sensitive);

// A Delay argument ("1s100ms", "250", "2s") in milliseconds.
std::int64_t delay_macro_get_ms(std::string_view argument);

// A program to start: never a shell command line, each argument stays one argument.
struct launch_request {
  std::string path;
  // The parameters as written (doubled quotes of the macro undone): what a temporary
  // launcher abbreviation holds when the launch goes through the launcher.
  std::string params;
  // The same with what insertion macros put in kept apart: the launcher splits these.
  launcher_text param_pieces;
  std::vector<std::string> args;  // params split by launch_params_to_argv
  std::string run_in;             // empty: the directory of the path
  std::uint8_t show_mode = 0;     // 0 normal, 1 minimized, 2 maximized
  bool run_as_admin = false;
};

// A Launch argument: a path alone (quoted or not) or a path followed by options. nullopt
// when there is nothing to launch.
std::optional<launch_request> launch_macro_parse(std::string_view argument);

// Launcher parameters to an argument vector: blanks separate arguments outside double
// quotes, quotes are removed (a doubled one inside quotes is a literal quote), and an
// insertion macro "%(...)" stays whole, so what it expands to remains one argument.
std::vector<std::string> launch_params_to_argv(std::string_view params);

// The key modifiers a macro holds down during one output; the engine resets them when an
// output starts and leaves a modifier out where a character needs one a macro holds.
struct held_modifiers {
  int shift_down = 0;
  int ctrl_down = 0;
  int alt_down = 0;
  int altgr_down = 0;
  bool operator==(const held_modifiers&) const = default;
};

// What a typed macro needs of the output engine.
class macro_runner {
 public:
  virtual ~macro_runner() = default;
  virtual void send_keys(std::span<const key_action> actions) = 0;
  virtual void sleep(std::chrono::milliseconds ms) = 0;
  // The key and modifiers typing c on the target's layout; nullopt when no key does.
  virtual std::optional<key_chord> chord_for(char32_t c) = 0;
  virtual bool layout_is_english_us() = 0;
  virtual held_modifiers& held() = 0;
  // A browser address bar needs time between the events of a key.
  virtual bool pause_for_extended_keys() { return false; }
  // Clipboard output pastes what it collected so far, so that it lands before the macro.
  virtual void flush_collected() = 0;
  // A fill-in field: the characters it left in the target, -1 when the user abandoned it.
  virtual int input_field(const std::string& name) = 0;
  virtual void launch(const launch_request& request) = 0;
};

// Sends key groups, updating the held modifiers.
void keysim_handle_key_presses(std::span<const key_press_group> groups, macro_runner& run);

// Called at a "%" of text (at p) that is followed by "(". Returns the bytes the macro
// occupies when it ran (> 0), 0 when no typed macro starts there, -1 when the "%" is
// escaped. produced: characters the macro left in the target, -1 when a fill-in field was
// abandoned (the output stops). char_length (optional): the macro's UTF-8 characters.
int keysim_handle_this_macro(const std::string& text, std::size_t p, macro_runner& run,
                             int* produced, int* char_length = nullptr);

}  // namespace quillo
