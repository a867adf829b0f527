/*
 * Checks the UTF-8/UTF-16 converters against fixed tables. Valid text must round-trip both ways
 * unchanged, and malformed input in either encoding must come out as U+FFFD in a fixed pattern.
 * Each table case runs under SCOPED_TRACE or with its name streamed to the failure, and units()
 * prints UTF-16 results as hex code units so a failure shows which unit differs. utf8_make_valid
 * is checked alongside the converters: repairing text first and then converting must give the same
 * result as converting directly.
 */
#include "util/utf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace quillo {
namespace {

using namespace std::string_view_literals;

// Readable failure output for UTF-16 strings.
std::string units(std::u16string_view s) {
  std::string out;
  // Five characters plus the terminator fit, since a char16_t never needs more than four hex
  // digits.
  char buf[8];
  for (char16_t c : s) {
    std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(c));
    out += buf;
  }
  return out;
}

// The views point at string literals with static storage, so the table never dangles.
struct Pair {
  std::string_view name;
  std::string_view utf8;
  std::u16string_view utf16;
};

// Built once on first use and shared by every test that reads it.
const std::vector<Pair>& valid_pairs() {
  static const std::vector<Pair> pairs = {
      {"empty", "", u""},
      {"ascii", "Hello, world", u"Hello, world"},
      {"two-byte", "caf\xC3\xA9", u"caf\u00E9"},
      {"three-byte", "\xE2\x82\xAC" "5", u"\u20AC" "5"},
      {"last BMP", "\xEF\xBF\xBF", u"\uFFFF"},
      {"first non-BMP", "\xF0\x90\x80\x80", u"\U00010000"},
      {"emoji", "a\xF0\x9F\x98\x80" "b", u"a\U0001F600b"},
      {"last code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"embedded NUL", "a\0b"sv, u"a\0b"sv},
      {"NUL at both ends", "\0x\0"sv, u"\0x\0"sv},
  };
  return pairs;
}

// Every pair must convert both ways, count as valid, and pass through utf8_make_valid unchanged.
TEST(UtfConvert, ValidTextRoundTrips) {
  for (const auto& p : valid_pairs()) {
    SCOPED_TRACE(p.name);
    const std::u16string utf16 = char_to_wchar(p.utf8);
    EXPECT_EQ(utf16, p.utf16) << units(utf16);
    EXPECT_EQ(wchar_to_char(p.utf16), p.utf8);
    EXPECT_TRUE(utf8_is_valid(p.utf8));
    EXPECT_EQ(utf8_make_valid(p.utf8), p.utf8);
  }
}

// 0x1F600 - 0x10000 = 0xF600; its top ten bits 0x3D give 0xD800 + 0x3D = 0xD83D and its low ten
// bits 0x200 give 0xDC00 + 0x200 = 0xDE00.
TEST(UtfConvert, NonBmpCharacterBecomesSurrogatePair) {
  const std::u16string utf16 = char_to_wchar("\xF0\x9F\x98\x80");  // U+1F600
  ASSERT_EQ(utf16.size(), 2u) << units(utf16);
  EXPECT_EQ(utf16[0], 0xD83D);
  EXPECT_EQ(utf16[1], 0xDE00);
}

// The expected counts show that each byte which cannot start or continue a valid sequence gives
// its own U+FFFD, e.g. the overlong pair gives two and the over-range four-byte form gives four.
TEST(UtfConvert, InvalidUtf8BecomesReplacementCharacter) {
  struct Case {
    std::string_view name, utf8;
    std::u16string_view utf16;
  };
  const std::vector<Case> cases = {
      {"stray continuation byte", "a\x80" "b", u"a\uFFFDb"},
      {"invalid byte", "a\xFF" "b", u"a\uFFFDb"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid after NUL", "\0\xFF"sv, u"\0\uFFFD"sv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(utf8_is_valid(c.utf8));
    const std::u16string utf16 = char_to_wchar(c.utf8);
    EXPECT_EQ(utf16, c.utf16) << units(utf16);
    // Making the text valid first must come to the same thing.
    const std::string valid = utf8_make_valid(c.utf8);
    EXPECT_TRUE(utf8_is_valid(valid));
    EXPECT_EQ(char_to_wchar(valid), c.utf16);
    EXPECT_EQ(wchar_to_char(c.utf16), valid);
  }
}

// ASSERT_GE makes sure at least one replacement follows "ok" before the search from index 2 checks
// that nothing but U+FFFD is there.
TEST(UtfConvert, TruncatedSequenceAtEndIsReplaced) {
  // How many U+FFFD a cut sequence gives is the converter's choice; that the text
  // before it survives and nothing else is added is not.
  const std::u16string utf16 = char_to_wchar("ok\xE2\x82");
  ASSERT_GE(utf16.size(), 3u) << units(utf16);
  EXPECT_EQ(utf16.substr(0, 2), u"ok");
  EXPECT_EQ(utf16.find_first_not_of(u'\uFFFD', 2), std::u16string::npos) << units(utf16);
  EXPECT_EQ(wchar_to_char(utf16), utf8_make_valid("ok\xE2\x82"));
}

TEST(UtfConvert, UnpairedSurrogatesBecomeReplacementCharacter) {
  struct Case {
    std::string_view name;
    std::u16string utf16;
    std::string_view utf8;
  };
  const std::vector<Case> cases = {
      {"high at end", u"a" + std::u16string(1, 0xD83D), "a\xEF\xBF\xBD"},
      {"lone low", std::u16string{u'a', 0xDE00, u'b'}, "a\xEF\xBF\xBD" "b"},
      {"reversed pair", std::u16string{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"high before a letter", std::u16string{0xD83D, u'x'}, "\xEF\xBF\xBDx"},
      {"two highs then a low", std::u16string{0xD83D, 0xD83D, 0xDE00},
       "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wchar_to_char(c.utf16), c.utf8) << c.name;
  }
}

// Surrogate values and anything above 0x10FFFF must map to one U+FFFD; the \x escapes below spell
// the expected surrogate pairs directly.
TEST(UtfConvert, CodePointToUtf16) {
  struct Case {
    char32_t c;
    std::u16string_view utf16;
  };
  const std::vector<Case> cases = {
      {U'A', u"A"},
      {0xE9, u"\u00E9"},
      {0xFFFF, u"\uFFFF"},
      {0x10000, u"\xD800\xDC00"},
      {0x1F600, u"\xD83D\xDE00"},
      {0x10FFFF, u"\xDBFF\xDFFF"},
      {0xD800, u"\uFFFD"},
      {0xDFFF, u"\uFFFD"},
      {0x110000, u"\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf32_to_utf16(c.c), c.utf16) << std::hex << static_cast<unsigned>(c.c);
    // The same code point in UTF-8 must read back as the same UTF-16.
    std::string utf8 = "x";
    // Whatever utf8_append writes for a rejected value must read back as the same U+FFFD, so both
    // paths agree.
    utf8_append(utf8, c.c);
    EXPECT_EQ(char_to_wchar(utf8), u"x" + std::u16string(c.utf16)) << std::hex
                                                                    << static_cast<unsigned>(c.c);
  }
}

}  // namespace
}  // namespace quillo
