#pragma once
// UTF-8 is the program's text; UTF-16 appears where key events and foreign files use it.

#include <string>
#include <string_view>

namespace quillo {

// Invalid input sequences (unpaired surrogates in UTF-16) become U+FFFD; NULs are kept.
std::u16string char_to_wchar(std::string_view utf8);
std::string wchar_to_char(std::u16string_view utf16);
// A surrogate or a value above U+10FFFF gives U+FFFD.
std::u16string utf32_to_utf16(char32_t c);
// Appends c in UTF-8; a surrogate or a value above U+10FFFF gives U+FFFD.
void utf8_append(std::string& out, char32_t c);
// Copies s with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_make_valid(std::string_view s);
bool utf8_is_valid(std::string_view s);

}  // namespace quillo
