#pragma once
// UTF-8 is the program's text; UTF-16 appears where key events and foreign files use it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillo {

// Invalid input sequences (unpaired surrogates in UTF-16) become U+FFFD; NULs are kept.
std::u16string char_to_wchar(std::string_view utf8);
std::string wchar_to_char(std::u16string_view utf16);
// A surrogate or a value above U+10FFFF gives U+FFFD.
std::u16string utf32_to_utf16(char32_t c);
// The character whose encoding starts at byte i of s and lies within s; nullopt inside a
// character, at an invalid sequence and at a NUL.
std::optional<char32_t> utf8_char_at(std::string_view s, std::size_t i);
// Where the character that ends exactly at byte end of s starts (c receives it); nullopt
// when no valid character ends there (a NUL included).
std::optional<std::size_t> utf8_char_start_before(std::string_view s, std::size_t end,
                                                  char32_t* c = nullptr);
// Appends c in UTF-8; a surrogate or a value above U+10FFFF gives U+FFFD.
void utf8_append(std::string& out, char32_t c);
// The characters of s in UTF-8, each as utf8_append gives it.
std::string utf8_of(std::u32string_view s);
// Copies s with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_make_valid(std::string_view s);
bool utf8_is_valid(std::string_view s);
// The first line of text, cut after max_chars characters (never inside one) with "..."
// appended where it was cut: what a description made from a replacement shows.
std::string utf8_first_line_cut(std::string_view text, std::size_t max_chars);

}  // namespace quillo
