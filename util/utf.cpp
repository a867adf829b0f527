/*
 * Converts text between UTF-8, UTF-16 and single code points, and repairs, checks, cuts and steps
 * through UTF-8. Bulk conversions go through convert_between_nuls, which splits the input at NULs,
 * passes each piece to a GLib routine and frees what GLib returns. Before GLib sees any input, it
 * is first made acceptable: UTF-8 is made valid and unpaired surrogates are replaced. Single code
 * points are encoded by hand in utf32_to_utf16 and utf8_append, which both map surrogates and
 * values above U+10FFFF to U+FFFD.
 */
#include "util/utf.h"

#include <glib.h>

namespace quillo {

namespace {

constexpr char16_t replacement_char16 = u'\uFFFD';
constexpr std::string_view replacement_utf8 = "\xEF\xBF\xBD";

// GLib's UTF routines stop at (or reject) a NUL even when given a length, but these
// strings may hold NULs: each piece between them is handed to GLib on its own and the
// NULs are copied between the results.
template <typename Char, typename Out, typename Convert>
void convert_between_nuls(std::basic_string_view<Char> s, Out& out, Convert convert) {
  std::size_t start = 0;
  for (;;) {
    // Example: "a\0\0b" gives the pieces "a", "" and "b". The empty piece is skipped but both NULs
    // are pushed, so the output keeps two NULs. A trailing NUL ends the loop on the next pass,
    // when find returns npos.
    std::size_t nul = s.find(Char{0}, start);
    auto piece = s.substr(start, nul == s.npos ? s.npos : nul - start);
    if (!piece.empty()) convert(piece, out);
    if (nul == s.npos) return;
    out.push_back(0);
    start = nul + 1;
  }
}

bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// g_utf16_to_utf8 refuses the whole text for one unpaired surrogate; replacing them
// first keeps the rest.
std::u16string replace_unpaired_surrogates(std::u16string_view s) {
  std::u16string out(s);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // A high surrogate directly followed by a low one is a valid pair, so both are kept and
    // skipped. In D800 D800 DC00, only the first D800 is replaced.
    if (is_high_surrogate(out[i]) && i + 1 < out.size() && is_low_surrogate(out[i + 1])) {
      ++i;
    } else if (is_high_surrogate(out[i]) || is_low_surrogate(out[i])) {
      out[i] = replacement_char16;
    }
  }
  return out;
}

}  // namespace

std::string utf8_make_valid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  convert_between_nuls(s, out, [](std::string_view piece, std::string& o) {
    gchar* valid = g_utf8_make_valid(piece.data(), static_cast<gssize>(piece.size()));
    // The piece holds no NUL, so the NUL-terminated result ends exactly where the repaired text
    // ends.
    o += valid;
    g_free(valid);
  });
  return out;
}

bool utf8_is_valid(std::string_view s) {
  bool valid = true;
  std::string ignored;
  convert_between_nuls(s, ignored, [&valid](std::string_view piece, std::string&) {
    // Once one piece fails, the && stops further validation. NULs themselves never reach GLib, so
    // they count as valid.
    valid = valid && g_utf8_validate(piece.data(), static_cast<gssize>(piece.size()), nullptr);
  });
  return valid;
}

std::u16string char_to_wchar(std::string_view utf8) {
  const std::string valid = utf8_make_valid(utf8);
  std::u16string out;
  // A code point never takes more UTF-16 units than UTF-8 bytes, so this reserve is always enough.
  out.reserve(valid.size());
  convert_between_nuls(std::string_view(valid), out, [](std::string_view piece, std::u16string& o) {
    glong written = 0;
    gunichar2* utf16 = g_utf8_to_utf16(piece.data(), static_cast<glong>(piece.size()), nullptr,
                                       &written, nullptr);
    if (utf16 == nullptr) {
      o += replacement_char16;  // not reached: the input was made valid above
      return;
    }
    o.append(reinterpret_cast<const char16_t*>(utf16), static_cast<std::size_t>(written));
    g_free(utf16);
  });
  return out;
}

std::string wchar_to_char(std::u16string_view utf16) {
  const std::u16string valid = replace_unpaired_surrogates(utf16);
  std::string out;
  // UTF-8 can need up to three bytes per UTF-16 unit, so this reserve is only a starting size.
  out.reserve(valid.size());
  convert_between_nuls(std::u16string_view(valid), out, [](std::u16string_view piece, std::string& o) {
    glong written = 0;
    gchar* utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(piece.data()),
                                  static_cast<glong>(piece.size()), nullptr, &written, nullptr);
    if (utf8 == nullptr) {
      o += replacement_utf8;  // not reached: unpaired surrogates were replaced above
      return;
    }
    o.append(utf8, static_cast<std::size_t>(written));
    g_free(utf8);
  });
  return out;
}

std::u16string utf32_to_utf16(char32_t c) {
  if (c < 0x10000) {
    if (c >= 0xD800 && c <= 0xDFFF) return std::u16string(1, replacement_char16);
    return std::u16string(1, static_cast<char16_t>(c));
  }
  if (c > 0x10FFFF) return std::u16string(1, replacement_char16);
  // Example: U+1F600 gives v = 0xF600. Then 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
  const char32_t v = c - 0x10000;
  return {static_cast<char16_t>(0xD800 + (v >> 10)), static_cast<char16_t>(0xDC00 + (v & 0x3FF))};
}

std::optional<char32_t> utf8_char_at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return std::nullopt;
  const gunichar c = g_utf8_get_char_validated(s.data() + i, static_cast<gssize>(s.size() - i));
  // GLib returns (gunichar)-1 for an invalid sequence and -2 for one cut short by the length
  // limit, so a character running past the end of s is rejected too.
  if (c >= static_cast<gunichar>(-2) || c == 0) return std::nullopt;
  return static_cast<char32_t>(c);
}

std::optional<std::size_t> utf8_char_start_before(std::string_view s, std::size_t end,
                                                  char32_t* c) {
  // This reads s[end - back], so end must not exceed s.size(). The walk skips continuation bytes
  // to reach the lead byte. The lead byte's encoded length must equal the distance walked, so the
  // character ends exactly at end. Example: C3 A9 with end 2 finds C3 at back 2, whose length is
  // 2, and returns 0.
  for (std::size_t back = 1; back <= 4 && back <= end; ++back) {
    const auto b = static_cast<unsigned char>(s[end - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: the start lies further left
    if (static_cast<std::size_t>(g_utf8_skip[b]) != back) return std::nullopt;
    const std::optional<char32_t> v = utf8_char_at(s.substr(0, end), end - back);
    if (!v) return std::nullopt;
    if (c) *c = *v;
    return end - back;
  }
  return std::nullopt;
}

std::string utf8_of(std::u32string_view s) {
  std::string out;
  for (const char32_t c : s) utf8_append(out, c);
  return out;
}

void utf8_append(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // Example: U+1F600 becomes F0 9F 98 80.
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string utf8_first_line_cut(std::string_view text, std::size_t max_chars) {
  std::string out(text);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Count character starts, so a multi-byte character is never cut in two.
    if ((static_cast<unsigned char>(out[i]) & 0xC0) == 0x80) continue;
    // chars counts lead bytes. The cut falls before the lead of character max_chars + 1, so "abc"
    // with max_chars 2 gives "ab...", and a text of exactly max_chars characters is left whole.
    if (chars++ == max_chars) {
      out.resize(i);
      out += "...";
      break;
    }
  }
  // The line cut comes after the length cut. "ab\ncdef" with max_chars 4 first becomes "ab\nc..."
  // and then "ab", losing the "...".
  const std::size_t line_end = out.find_first_of("\r\n");
  if (line_end != std::string::npos) out.resize(line_end);
  return out;
}

}  // namespace quillo
