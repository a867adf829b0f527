#include "abbr/abbr_case.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "abbr/abbr.h"

namespace quillo::test {
namespace {

using namespace std::string_literals;

abbrev make_abbrev(int case_mode, std::uint8_t type = ABBR_TEXT) {
  abbrev a;
  a.abbrev_strings = {"ab"};
  a.type = type;
  a.case_mode = case_mode;
  return a;
}

// Prints bytes so that invalid UTF-8 in a failing row stays readable.
std::string escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      static const char hex[] = "0123456789ABCDEF";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xf];
    }
  }
  return out;
}

TEST(AbbrCaseTest, AdaptsReplacementToTypedCase) {
  const struct {
    int case_mode;
    std::string typed;
    std::string replacement;
    std::string expected;
    int capitalize_first;
  } cases[] = {
      // The editor's help text: ab with replacement "a boy".
      {CASE_ADAPT, "AB", "a boy", "A BOY", 0},
      {CASE_ADAPT, "Ab", "a boy", "a boy", 1},
      {CASE_ADAPT, "ab", "a boy", "a boy", 0},
      {CASE_ADAPT, "aB", "a boy", "a boy", 0},
      // One letter is never all capitals.
      {CASE_ADAPT, "A", "a boy", "a boy", 1},
      {CASE_ADAPT, "a", "a boy", "a boy", 0},
      // Digits count as capitals only after an upper-case letter.
      {CASE_ADAPT, "B2B", "business", "BUSINESS", 0},
      {CASE_ADAPT, "AB2", "a boy", "A BOY", 0},
      {CASE_ADAPT, "2DAY", "today", "today", 0},
      {CASE_ADAPT, "A2b", "a boy", "a boy", 1},
      {CASE_ADAPT, "2", "two", "two", 0},
      // Leading punctuation: the first alphanumeric character decides.
      {CASE_ADAPT, "-Ab", "-a boy", "-a boy", 1},
      {CASE_ADAPT, "-ab", "-a boy", "-a boy", 0},
      {CASE_ADAPT, "-AB", "-a boy", "-A BOY", 0},
      {CASE_ADAPT, "A-B", "a boy", "A BOY", 0},
      {CASE_ADAPT, "--", "dash", "dash", 0},
      // The whole text is converted, macros included.
      {CASE_ADAPT, "XY", "%(Key Ctrl+B)x", "%(KEY CTRL+B)X", 0},
      // Non-ASCII letters; all capitals is the full mapping (ß becomes SS).
      {CASE_ADAPT, "ÄÄ", "äpfel straße", "ÄPFEL STRASSE", 0},
      {CASE_ADAPT, "Ää", "äpfel", "äpfel", 1},
      {CASE_ADAPT, "äb", "äpfel", "äpfel", 0},
      {CASE_ADAPT, "Ä", "äpfel", "äpfel", 1},
      {CASE_ADAPT, "ΣΦ", "σφ", "ΣΦ", 0},
      // Invalid UTF-8 in the typed text: positions that start no valid character are skipped.
      {CASE_ADAPT,
       "\xFF"
       "AB",
       "a boy", "A BOY", 0},
      {CASE_ADAPT,
       "\xC3"
       "Ab",
       "a boy", "a boy", 1},
      {CASE_ADAPT,
       "\xFF"
       "ab",
       "a boy", "a boy", 0},
      {CASE_ADAPT, "A\xFF", "a boy", "a boy", 1},
      {CASE_ADAPT,
       "A\x80"
       "B",
       "a boy", "A BOY", 0},
      {CASE_ADAPT, "\x80\x80", "a boy", "a boy", 0},
      {CASE_ADAPT,
       "\xC3\x84\x84"
       "B",
       "a boy", "A BOY", 0},  // "Ä", a stray byte, "B"
      // Invalid bytes and nuls in the replacement are kept as they are.
      {CASE_ADAPT, "AB",
       "a\xFF"
       "b\xC3",
       "A\xFF"
       "B\xC3",
       0},
      {CASE_ADAPT, "AB", "a\0b"s, "A\0B"s, 0},
      // Empty typed text: unchanged, no capitalisation.
      {CASE_ADAPT, "", "a boy", "a boy", 0},
      {CASE_ADAPT, "AB", "", "", 0},
      // Case modes 0 and 1 never change the replacement.
      {CASE_SENSITIVE, "AB", "a boy", "a boy", 0},
      {CASE_SENSITIVE, "Ab", "a boy", "a boy", 0},
      {CASE_INSENSITIVE, "AB", "a boy", "a boy", 0},
      {CASE_INSENSITIVE, "Ab", "a boy", "a boy", 0},
      {CASE_INSENSITIVE, "ÄÄ", "äpfel", "äpfel", 0},
  };
  for (const auto& c : cases) {
    const abbrev a = make_abbrev(c.case_mode);
    int flag = 0;
    const auto out = abbr_convert_exp_to_correct_case(&c.replacement, &a, &c.typed, &flag);
    const std::string row = "mode " + std::to_string(c.case_mode) + ", typed \"" +
                            escaped(c.typed) + "\", replacement \"" + escaped(c.replacement) + "\"";
    ASSERT_TRUE(out.has_value()) << row;
    EXPECT_EQ(escaped(*out), escaped(c.expected)) << row;
    EXPECT_EQ(flag, c.capitalize_first) << row;

    // Without the out flag the text is the same.
    const auto out_no_flag =
        abbr_convert_exp_to_correct_case(&c.replacement, &a, &c.typed, nullptr);
    ASSERT_TRUE(out_no_flag.has_value()) << row;
    EXPECT_EQ(*out_no_flag, *out) << row;
  }
}

TEST(AbbrCaseTest, FlagIsOnlyEverSetNeverCleared) {
  const abbrev a = make_abbrev(CASE_ADAPT);
  const std::string replacement = "a boy";
  for (const std::string typed : {"ab", "AB", "", "2DAY"}) {
    int flag = 7;
    ASSERT_TRUE(abbr_convert_exp_to_correct_case(&replacement, &a, &typed, &flag).has_value());
    EXPECT_EQ(flag, 7) << typed;
  }
}

TEST(AbbrCaseTest, MissingArgumentsOrNonTextTypeGiveNothing) {
  const std::string replacement = "a boy";
  const std::string typed = "Ab";
  const abbrev text = make_abbrev(CASE_ADAPT);
  const struct {
    const std::string* replacement;
    const abbrev* a;
    const std::string* typed;
  } missing[] = {
      {nullptr, &text, &typed},
      {&replacement, nullptr, &typed},
      {&replacement, &text, nullptr},
  };
  for (const auto& m : missing) {
    int flag = 0;
    EXPECT_EQ(abbr_convert_exp_to_correct_case(m.replacement, m.a, m.typed, &flag), std::nullopt);
    EXPECT_EQ(flag, 0);
  }
  for (const std::uint8_t type : {ABBR_PROGRAM, ABBR_WEBSITE, ABBR_UNSUPPORTED}) {
    for (const int mode : {CASE_SENSITIVE, CASE_INSENSITIVE, CASE_ADAPT}) {
      const abbrev a = make_abbrev(mode, type);
      int flag = 0;
      EXPECT_EQ(abbr_convert_exp_to_correct_case(&replacement, &a, &typed, &flag), std::nullopt)
          << "type " << int{type} << " mode " << mode;
      EXPECT_EQ(flag, 0);
    }
  }
}

TEST(AbbrCaseTest, UnicharToupperIsTheSimpleMapping) {
  const struct {
    char32_t in;
    char32_t out;
  } cases[] = {
      {U'a', U'A'},
      {U'A', U'A'},
      {U'z', U'Z'},
      {U'-', U'-'},
      {U'1', U'1'},
      {U' ', U' '},
      {U'ä', U'Ä'},
      {U'ÿ', U'\u0178'},
      {U'σ', U'Σ'},
      {U'ς', U'Σ'},
      {U'\u0131', U'I'},
      {U'\u0250', U'\u2C6F'},
      {U'\u01C6', U'\u01C4'},  // dž to DŽ
      {U'\u01C5', U'\u01C4'},  // the title case Dž too
      {U'ß', U'ß'},            // no single-character upper case
      {U'\u0149', U'\u0149'},  // ŉ: only a full (two-character) mapping
      {U'中', U'中'},
      {U'\U0001F600', U'\U0001F600'},
      {0, 0},
      {char32_t{0x110000}, char32_t{0x110000}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<unsigned>(abbr_unichar_toupper(c.in)), static_cast<unsigned>(c.out))
        << "U+" << std::hex << static_cast<unsigned>(c.in);
  }
}

TEST(AbbrCaseTest, CapitalizeFirstUpperCasesOnlyTheFirstCharacter) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"a boy", "A boy"},
      {"A boy", "A boy"},
      {"a", "A"},
      {"ab cd", "Ab cd"},
      {"-ab", "-ab"},
      {"1x", "1x"},
      {"äpfel", "Äpfel"},
      {"ßa", "ßa"},
      {"ÿes", "\u0178es"},     // two bytes stay two bytes
      {"\u0250b", "\u2C6Fb"},  // two bytes become three
      {"\u0131b", "Ib"},       // two bytes become one
      {"σς", "Σς"},
      {"a\xFF", "A\xFF"},  // later invalid bytes are kept
      {"\xFF"
       "abc",
       "\xFF"
       "abc"},           // no valid first character: unchanged
      {"\xC3", "\xC3"},  // truncated sequence
      {"\x80"
       "a",
       "\x80"
       "a"},             // continuation byte first
      {"\0a"s, "\0a"s},  // a nul is not a character here
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escaped(abbr_capitalize_first_utf8(c.in)), escaped(c.out)) << escaped(c.in);
  }
}

}  // namespace
}  // namespace quillo::test
