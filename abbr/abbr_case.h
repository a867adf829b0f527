#pragma once
// Replacement case adaptation: shaping the case of a replacement after the way
// the user typed its abbreviation, and the upper-casing of a first character that output
// applies when adaptation asked for it.

#include <optional>
#include <string>
#include <string_view>

#include "abbr/abbr.h"

namespace quillo {

// Pointers stand for arguments that may be missing: nullopt when replacement, a or typed is
// null, or when a is not ABBR_TEXT. Case modes 0 and 1 give an unchanged copy; adapt case
// gives the replacement in full capitals, or an unchanged copy with *capitalize_first set
// to 1 (never cleared; capitalize_first may be null).
std::optional<std::string> abbr_convert_exp_to_correct_case(const std::string* replacement,
                                                            const abbrev* a,
                                                            const std::string* typed,
                                                            int* capitalize_first);

// The Unicode simple upper-case mapping of one character; c itself when it has none.
char32_t abbr_unichar_toupper(char32_t c);

// text with its first character replaced by abbr_unichar_toupper of it; text unchanged when
// it is empty or does not begin with a valid UTF-8 character. Later bytes are kept as they
// are, valid or not.
std::string abbr_capitalize_first_utf8(std::string_view text);

}  // namespace quillo
