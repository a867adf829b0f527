/*
 * Exercises the byte-string helpers from util/strings.h with table-driven GoogleTest cases. Each
 * test fills a vector of input/expected structs, loops over it, and streams the input into the
 * failure message so a bad row can be told apart. The cases cover case folding, searching,
 * counting, splitting, substitution, escaping, line reading, conversions, random generation and
 * the out-of-memory exit path. Each one pins down the edges: empty input, empty needle,
 * overlapping matches and positions past the end. The death tests run their bodies in a child
 * process, so installing the die handler there leaves the other tests untouched.
 */
#include "util/strings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "util/die.h"
#include "util/random.h"

namespace quillo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using strings = std::vector<std::string>;

// Only bytes A through Z are folded. '@' and '[' sit right beside 'A' and 'Z' in ASCII, so they
// catch an off-by-one range check, and multi-byte UTF-8 sequences pass through unchanged.
TEST(StringsCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("AbC-Z\xC3\x89"), "abc-z\xC3\x89");  // É stays as it is
  EXPECT_EQ(ascii_tolower('@'), '@');
  EXPECT_EQ(ascii_tolower('['), '[');
  EXPECT_TRUE(str_iequal("TRUE", "true"));
  EXPECT_FALSE(str_iequal("\xC3\x89", "\xC3\xA9"));  // É and é differ outside ASCII
  EXPECT_FALSE(str_iequal("abc", "abcd"));
}

// Only the sign of str_icompare is checked, so any magnitude passes. When one string is a prefix
// of the other, the shorter sorts first in either order of arguments.
TEST(StringsCase, ComparesLikeStrcasecmp) {
  struct Case {
    std::string_view a, b;
    int sign;
  };
  const std::vector<Case> cases = {
      {"apple", "APPLE", 0},  {"apple", "Banana", -1}, {"b", "A", 1},
      {"ab", "abc", -1},      {"abc", "AB", 1},        {"", "", 0},
      {"z", "\xC3\xA9", -1},  // bytes from 0x80 up sort after ASCII
      {"_", "A", -1},         // 'A' (0x41) is compared as 'a' (0x61), after '_' (0x5F)
  };
  for (const auto& c : cases) {
    const int r = str_icompare(c.a, c.b);
    // (r > 0) - (r < 0) maps any result onto -1, 0 or 1; for example r = -32 gives 0 - 1 = -1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << '"' << c.a << "\" vs \"" << c.b << '"';
  }
}

// Results are byte offsets, with -1 meaning absent. An empty needle is never found, and "aaa"/"aa"
// shows that the last match may overlap the first (0 and 1).
TEST(StringsSearch, FirstAndLastOccurrence) {
  struct Case {
    std::string_view s, find;
    bool case_sensitive;
    int first, last;
  };
  const std::vector<Case> cases = {
      {"abcabc", "bc", true, 1, 4},
      {"abcabc", "BC", true, -1, -1},
      {"abcABC", "BC", false, 1, 4},
      {"abc", "abcd", true, -1, -1},
      {"", "a", true, -1, -1},
      {"abc", "", true, -1, -1},
      {"aaa", "aa", true, 0, 1},
      {"x\xC3\xA9y", "\xC3\xA9", false, 1, 1},
  };
  for (const auto& c : cases) {
    // Each row makes several expectations, so the trace labels every failure in this iteration
    // with the row's input.
    SCOPED_TRACE(std::string(c.s) + " / " + std::string(c.find));
    EXPECT_EQ(bytes_to_string(c.s, c.find, c.case_sensitive), c.first);
    EXPECT_EQ(last_index_of_string(c.s, c.find, c.case_sensitive), c.last);
    // The strrstr family reports through std::size_t with npos for absent, so the int expectations
    // are converted before comparing.
    const auto as_pos = [](int i) { return i < 0 ? npos : static_cast<std::size_t>(i); };
    if (c.case_sensitive) {
      EXPECT_EQ(strrstr(c.s, c.find), as_pos(c.last));
    } else {
      EXPECT_EQ(strcasestr(c.s, c.find), as_pos(c.first));
      EXPECT_EQ(strrcasestr(c.s, c.find), as_pos(c.last));
    }
  }
}

// Counting resumes after each match, so "aaaa" holds two "aa" rather than three. The third
// argument is case sensitivity, and an empty needle counts as zero.
TEST(StringsCount, OccurrencesAndCharacters) {
  EXPECT_EQ(strcount("aaaa", "aa"), 2u);  // non-overlapping
  EXPECT_EQ(strcount("aaa", "aa"), 1u);
  EXPECT_EQ(strcount("AbAB", "ab", false), 2u);
  EXPECT_EQ(strcount("AbAB", "ab", true), 0u);
  EXPECT_EQ(strcount("abc", ""), 0u);
  EXPECT_EQ(charcount("a,b,,c", ','), 3u);
  EXPECT_EQ(charcount("", ','), 0u);
}

// consec_strcount_bef counts back-to-back copies of find that end exactly at pos. For example,
// "xbabab" at 6 steps back over "ab" at 4 and 2, then meets "xb" at 0 and stops with 2.
TEST(StringsCount, ConsecutiveBeforePosition) {
  struct Case {
    std::string_view s;
    std::size_t pos;
    std::string_view find;
    std::size_t expected;
  };
  const std::vector<Case> cases = {
      {R"(a\\\"b)", 4, "\\", 3},  // three backslashes before the quote
      {R"(a\"b)", 2, "\\", 1},
      {R"("b)", 0, "\\", 0},
      {"xababab", 7, "ab", 3},
      {"xbabab", 6, "ab", 2},  // the run stops at "xb"
      {"abab", 100, "ab", 2},  // a position past the end counts from the end
      {"abab", 4, "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(consec_strcount_bef(c.s, c.pos, c.find), c.expected) << c.s << " @" << c.pos;
  }
}

// Leading, trailing and repeated delimiters leave no empty pieces, so a string of only delimiters
// gives an empty vector. An empty delimiter returns the whole string as one piece.
TEST(StringsSplit, NeverProducesEmptyPieces) {
  struct Case {
    std::string_view s, delim;
    bool case_sensitive;
    strings expected;
  };
  const std::vector<Case> cases = {
      {"a,b,c", ",", true, {"a", "b", "c"}},
      {"a,,b", ",", true, {"a", "b"}},
      {",a,b,", ",", true, {"a", "b"}},
      {",,,", ",", true, {}},
      {"", ",", true, {}},
      {"abc", ",", true, {"abc"}},
      {"a::b:c", "::", true, {"a", "b:c"}},
      {"aXbxc", "x", true, {"aXb", "c"}},
      {"aXbxc", "x", false, {"a", "b", "c"}},
      {"abc", "", true, {"abc"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strsplit(c.s, c.delim, c.case_sensitive), c.expected)
        << '"' << c.s << "\" on \"" << c.delim << '"';
  }
}

// A doubled delimiter is kept in the piece instead of splitting, and it is not collapsed to one.
// Pairs are consumed left to right, so "a||||b" is two pairs and stays whole.
TEST(StringsSplit, DoubledDelimiterIsAnEscape) {
  struct Case {
    std::string_view s, delim;
    strings expected;
  };
  const std::vector<Case> cases = {
      {"a|b", "|", {"a", "b"}},
      {"a||b|c", "|", {"a||b", "c"}},
      {"a|||b", "|", {"a||", "b"}},  // the pair is taken first, the third one splits
      {"a||||b", "|", {"a||||b"}},
      {"||", "|", {"||"}},
      {"|a|", "|", {"a"}},
      {"a||", "|", {"a||"}},
      {"x::::y::z", "::", {"x::::y", "z"}},
      {"", "|", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strsplit_no_double(c.s, c.delim), c.expected) << '"' << c.s << '"';
  }
}

// After each replacement the scan resumes past the matched text in the source. For example, "aabb"
// with "ab" -> "a" matches only at 1 and builds "a" + "a" + "b" = "aab".
TEST(StringsSubstitute, ReplacesEveryOccurrenceWithoutRescanning) {
  struct Case {
    std::string_view s, find, replace;
    bool case_sensitive, skip_escaped;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {"a-b-c", "-", "+", true, false, "a+b+c"},
      {"abc", "x", "y", true, false, "abc"},
      {"", "x", "y", true, false, ""},
      {"abc", "", "y", true, false, "abc"},
      {"a-b-c", "-", "", true, false, "abc"},
      // The inserted text is never searched again.
      {"aa", "a", "aa", true, false, "aaaa"},
      {"aabb", "ab", "a", true, false, "aab"},
      {"abab", "ab", "abab", true, false, "abababab"},
      // Scanning goes on after the replacement, so overlaps do not match twice.
      {"aaa", "aa", "b", true, false, "ba"},
      {"Cat cAT", "cat", "dog", false, false, "dog dog"},
      {"Cat cAT", "cat", "dog", true, false, "Cat cAT"},
      // An occurrence after a backslash is an escape.
      {R"(\%d and %d)", "%d", "7", true, true, R"(\%d and 7)"},
      {R"(%d\%d%d)", "%d", "7", true, true, R"(7\%d7)"},
      {R"(\%d)", "%d", "7", true, false, R"(\7)"},
      {"%d", "%d", "7", true, true, "7"},
      {R"(\%D)", "%d", "7", false, true, R"(\%D)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(substitute_str(c.s, c.find, c.replace, c.case_sensitive, c.skip_escaped),
              c.expected)
        << '"' << c.s << "\" " << c.find << " -> " << c.replace;
  }
}

// Here a backslash escapes the next character as a pair, so in "\\%a" the first backslash escapes
// the second and %a is still replaced. With honour_backslash false the backslash is ordinary text.
TEST(StringsSubstitute, NoLookBackCopiesEscapedPairs) {
  struct Case {
    std::string_view s, find, replace;
    bool honour_backslash;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {"%a %a", "%a", "X", true, "X X"},
      {R"(\%a %a)", "%a", "X", true, R"(\%a X)"},
      // An escaped backslash does not escape what follows it.
      {R"(\\%a)", "%a", "X", true, R"(\\X)"},
      {R"(\%a)", "%a", "X", false, R"(\X)"},
      {"ab\\", "b", "X", true, "aX\\"},  // a final lone backslash is kept
      {"aaa", "a", "aa", true, "aaaaaa"},
      {"abc", "", "X", true, "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(substitute_str_no_look_back(c.s, c.find, c.replace, c.honour_backslash),
              c.expected)
        << '"' << c.s << '"';
  }
}

// An occurrence is refused when a before string ends right before it or an after string starts
// right after it. The offsets list holds the accepted positions, and the substitution replaces
// exactly those. "<%b" shows that a partial "<<" is not enough to refuse.
TEST(StringsSubstitute, IgnoresOccurrencesWithGivenNeighbours) {
  const std::vector<std::string_view> before = {"\\", "<<"};
  const std::vector<std::string_view> after = {"%", "!"};
  struct Case {
    std::string_view s;
    std::vector<std::size_t> offsets;
    std::string_view replaced;
  };
  const std::vector<Case> cases = {
      {"a%b", {1}, "a#b"},
      {"\\%b", {}, "\\%b"},
      {"<<%b", {}, "<<%b"},
      {"<%b", {1}, "<#b"},
      {"%!", {}, "%!"},
      {"%%x", {1}, "%#x"},  // the first is followed by '%', the second stands alone
      {"%", {0}, "#"},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.s));
    EXPECT_EQ(offsets_of_str_ignore_befaft(c.s, "%", before, after, true), c.offsets);
    EXPECT_EQ(substitute_str_ignore_befaft(c.s, "%", "#", before, after, true), c.replaced);
  }
}

TEST(StringsSubstitute, NeighbourEdgeCases) {
  const std::vector<std::string_view> before = {"x"};
  const std::vector<std::string_view> none;
  // A refused occurrence does not hide a later one that overlaps it.
  const std::vector<std::string_view> after = {"a"};
  // The match at 0 is refused because "a" follows it. The scan then retries from 1, where nothing
  // follows, so only 1 is accepted and the result is "a" + "B".
  EXPECT_THAT(offsets_of_str_ignore_befaft("aaa", "aa", none, after, true), ElementsAre(1));
  EXPECT_EQ(substitute_str_ignore_befaft("aaa", "aa", "B", none, after, true), "aB");
  // Neighbours are compared with the same case sensitivity as find.
  EXPECT_THAT(offsets_of_str_ignore_befaft("Xab xAB", "ab", before, none, false), IsEmpty());
  EXPECT_THAT(offsets_of_str_ignore_befaft("Xab xAB", "ab", before, none, true), ElementsAre(1));
  // An empty neighbour would match everywhere; it is ignored instead.
  const std::vector<std::string_view> empty = {""};
  EXPECT_THAT(offsets_of_str_ignore_befaft("ab", "ab", empty, empty, true), ElementsAre(0));
}

// Pairs are applied one after another over the whole string, so "&" must come first; otherwise the
// "&" inside the inserted "&lt;" and "&gt;" would be escaped again.
TEST(StringsSubstitute, ConversionTableAppliesPairsInOrder) {
  const std::pair<std::string_view, std::string_view> table[] = {
      {"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}};
  EXPECT_EQ(substitute_str_using_conversion_table("a<b & c>", table, true),
            "a&lt;b &amp; c&gt;");

  // Each pair sees the output of the ones before it.
  const std::pair<std::string_view, std::string_view> chained[] = {{"a", "b"}, {"B", "c"}};
  // Insensitively, "ab" becomes "bb" under the first pair, then "B" matches both b's, giving "cc".
  // Sensitively, "B" matches nothing and "bb" stays.
  EXPECT_EQ(substitute_str_using_conversion_table("ab", chained, false), "cc");
  EXPECT_EQ(substitute_str_using_conversion_table("ab", chained, true), "bb");
  // An empty table leaves the input unchanged.
  EXPECT_EQ(substitute_str_using_conversion_table("ab", {}, true), "ab");
}

// Every row is checked in both directions, so escape_string and unescape_string must agree on each
// one, including backslashes that do not precede c.
TEST(StringsEscape, EscapeAndUnescapeAreInverse) {
  struct Case {
    std::string_view plain;
    char c;
    std::string_view escaped;
  };
  const std::vector<Case> cases = {
      {"a|b", '|', R"(a\|b)"},
      {"||", '|', R"(\|\|)"},
      {R"(a\b)", '|', R"(a\b)"},  // other backslashes stay single
      {R"(a\|b)", '|', R"(a\\|b)"},
      {R"(a\b)", '\\', R"(a\\b)"},
      {"", '|', ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_string(c.plain, c.c), c.escaped) << c.plain;
    EXPECT_EQ(unescape_string(c.escaped, c.c), c.plain) << c.escaped;
  }
  // A trailing backslash with nothing after it is kept rather than dropped.
  EXPECT_EQ(unescape_string(R"(a\)", '|'), R"(a\)");
}

// Each start marker pairs with the next end marker after it, and the search resumes past that end.
// So "%a%b%c%" gives "a" and "c", because the % closing "a" is not reused to open "b". An empty
// start marker yields nothing.
TEST(StringsExtract, PiecesBetweenMarkers) {
  struct Case {
    std::string_view s, start, end;
    bool include_markers;
    strings expected;
  };
  const std::vector<Case> cases = {
      {"a[b]c[d]", "[", "]", false, {"b", "d"}},
      {"a[b]c[d]", "[", "]", true, {"[b]", "[d]"}},
      {"[]", "[", "]", false, {""}},
      {"[a][b", "[", "]", false, {"a"}},  // the unterminated one ends the scan
      {"x]y[", "[", "]", false, {}},
      {"%a%b%c%", "%", "%", false, {"a", "c"}},
      {"<<x>><<y>>", "<<", ">>", false, {"x", "y"}},
      {"[a]", "", "]", false, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(string_extract(c.s, c.start, c.end, c.include_markers), c.expected) << c.s;
  }
}

// Only an exact, case-insensitive "true" counts. Digits, synonyms, surrounding spaces and longer
// or shorter words all give false.
TEST(StringsBool, OnlyTrueInAnyCaseIsTrue) {
  for (std::string_view s : {"true", "TRUE", "tRuE"}) EXPECT_TRUE(strtobool(s)) << s;
  for (std::string_view s : {"", "1", "yes", "on", "true ", " true", "truer", "t"}) {
    EXPECT_FALSE(strtobool(s)) << '"' << s << '"';
  }
}

// length reports the bytes consumed, including the line ending, while the returned line drops "\n"
// or "\r\n" unless keep_newline is set. A "\r" not followed by "\n" stays in the line.
TEST(StringsLine, FirstLineAndLengthConsumed) {
  struct Case {
    std::string_view s;
    bool keep_newline;
    std::string_view line;
    std::size_t length;
  };
  const std::vector<Case> cases = {
      {"ab\r\ncd", false, "ab", 4},
      {"ab\r\ncd", true, "ab\r\n", 4},
      {"ab\ncd", false, "ab", 3},
      {"ab", false, "ab", 2},
      {"\n", false, "", 1},
      {"\r\n", false, "", 2},
      {"", false, "", 0},
      {"a\rb\n", false, "a\rb", 4},  // only the CR right before the LF goes
      {"ab\r", false, "ab\r", 3},
  };
  for (const auto& c : cases) {
    // Presetting 99 makes a call that never writes length visible.
    std::size_t length = 99;
    EXPECT_EQ(read_entire_line_from_string(c.s, &length, c.keep_newline), c.line);
    EXPECT_EQ(length, c.length);
  }
  // A null length pointer is accepted, and only the line is returned.
  EXPECT_EQ(read_entire_line_from_string("x\ny", nullptr, false), "x");
}

// Advancing by used walks the text line by line. The empty second line comes from the "\n" that
// directly follows "\r\n".
TEST(StringsLine, WalksEveryLineOfAText) {
  const std::string_view text = "one\r\n\ntwo\nthree";
  strings lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t used = 0;
    lines.push_back(read_entire_line_from_string(text.substr(pos), &used, false));
    // A call that consumed zero bytes would leave pos unchanged and loop forever, so this aborts
    // the test instead.
    ASSERT_GT(used, 0u);
    pos += used;
  }
  EXPECT_EQ(lines, (strings{"one", "", "two", "three"}));
}

// Every byte outside letters, digits and -_.~ becomes %XX in upper-case hex, including space as
// %20 rather than '+'.
TEST(StringsConvert, UrlEncodeKeepsOnlyUnreserved) {
  EXPECT_EQ(urlencode("AZaz09-_.~"), "AZaz09-_.~");
  EXPECT_EQ(urlencode("a b&c=d/e?f#g%h+"), "a%20b%26c%3Dd%2Fe%3Ff%23g%25h%2B");
  EXPECT_EQ(urlencode("\xC3\xA9"), "%C3%A9");  // é, byte by byte, upper-case hex
  // The explicit length keeps the embedded NUL byte in the view.
  EXPECT_EQ(urlencode(std::string_view("\0\xFF", 2)), "%00%FF");
  EXPECT_EQ(urlencode(""), "");
}

// The rejected list shows what is required: exactly one '@' and a non-empty local part with no
// leading, trailing or doubled dots. The domain needs a dot, no empty labels, no leading '-' and
// no '_', and spaces and angle brackets are refused. Non-ASCII bytes are accepted.
TEST(StringsConvert, EmailAddresses) {
  for (std::string_view s : {"a@b.co", "first.last+tag@mail.example.org", "x_y@a-b.de",
                             "\xC3\xA9@\xC3\xA9xample.fr"}) {
    EXPECT_TRUE(is_email_address(s)) << s;
  }
  for (std::string_view s : {"", "ab", "@b.co", "a@", "a@b", "a@@b.co", "a@b@c.co", "a b@c.co",
                             ".a@b.co", "a.@b.co", "a..b@c.co", "a@.b.co", "a@b..co",
                             "a@b.co.", "a@-b.co", "a@b_c.co", "<a@b.co>"}) {
    EXPECT_FALSE(is_email_address(s)) << s;
  }
}

TEST(StringsConvert, StripsCharactersXmlForbids) {
  struct Case {
    std::string_view name, s, expected;
  };
  // The explicit length 9 keeps the embedded NUL, which a plain literal would end at.
  const std::vector<Case> cases = {
      {"controls", std::string_view("a\x01\x08\x0B\x0C\x1F" "b\0c", 9), "abc"},
      {"tab and line ends stay", "a\tb\nc\rd", "a\tb\nc\rd"},
      {"DEL and C1 controls are allowed", "\x7F\xC2\x85", "\x7F\xC2\x85"},
      {"U+FFFE and U+FFFF", "a\xEF\xBF\xBE" "b\xEF\xBF\xBF" "c", "abc"},
      {"U+FFFD stays", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"U+D7FF and U+E000 stay", "\xED\x9F\xBF\xEE\x80\x80", "\xED\x9F\xBF\xEE\x80\x80"},
      {"lone high surrogate", "a\xED\xA0\x80" "b", "ab"},
      {"lone low surrogate", "a\xED\xB0\x80" "b", "ab"},
      {"reversed pair", "\xED\xB0\x80\xED\xA0\x80", ""},
      // U+1F600 written as the surrogate pair D83D DE00, three bytes each.
      {"encoded pair", "<\xED\xA0\xBD\xED\xB8\x80>", "<\xF0\x9F\x98\x80>"},
      {"non-BMP", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"truncated surrogate", "a\xED\xA0", "a\xED\xA0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_out_invalid_xml_chars(c.s), c.expected) << c.name;
  }
}

TEST(StringsConvert, FileNamesAndAscii) {
  EXPECT_EQ(replace_unacceptable_filename_chars("a/b\\c:d*e?f\"g<h>i|j"), "a_b_c_d_e_f_g_h_i_j");
  EXPECT_EQ(replace_unacceptable_filename_chars("tab\there", '-'), "tab-here");
  EXPECT_EQ(replace_unacceptable_filename_chars("My Rivuruzuzer (\xC3\xA9t\xC3\xA9).kvo"),
            "My Rivuruzuzer (\xC3\xA9t\xC3\xA9).kvo");

  // asciify drops every byte outside printable ASCII, including tab, newline, DEL and each byte of
  // a UTF-8 sequence.
  EXPECT_EQ(asciify("caf\xC3\xA9 ~!\t\n\x7F"), "caf ~!");
  EXPECT_EQ(asciify(""), "");
}

// Each of 200 draws must be 12 characters from A-Z, a-z and 0-9, and all must be distinct. Zero
// and negative lengths give an empty string.
TEST(StringsRandom, LettersAndDigitsOfTheAskedLength) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string s = generate_random_string(12);
    ASSERT_EQ(s.size(), 12u);
    for (char c : s) {
      ASSERT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
          << s;
    }
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 200u);  // 62^12 names: a repeat means a broken generator
  EXPECT_EQ(generate_random_string(0), "");
  EXPECT_EQ(generate_random_string(-3), "");
}

// Hitting both -1 and 2 within 2000 draws is what shows the upper bound is included. For bounds
// given in reverse order, the test expects the first argument back.
TEST(StringsRandom, RangeIsInclusive) {
  std::set<int> seen;
  for (int i = 0; i < 2000; ++i) {
    const int r = rand_between(-1, 2);
    ASSERT_GE(r, -1);
    ASSERT_LE(r, 2);
    seen.insert(r);
  }
  EXPECT_EQ(seen, (std::set<int>{-1, 0, 1, 2}));
  EXPECT_EQ(rand_between(5, 5), 5);
  EXPECT_EQ(rand_between(9, 3), 9);
}

TEST(StringsOutOfMemoryDeathTest, DieReportsAndExitsWithOne) {
  // The ^ and $ anchors make the expected message the whole of stderr, so any extra output fails
  // the test, as does any exit status other than 1.
  EXPECT_EXIT(die(), ::testing::ExitedWithCode(1), "^Could not allocate memory\\. Dying\\.\n$");
}

// No memory is exhausted here; the installed new-handler is fetched and called directly. If the
// handler returned instead of ending the process, _Exit(7) would yield status 7 and fail the
// expected 1.
TEST(StringsOutOfMemoryDeathTest, FailedAllocationEndsThroughDie) {
  EXPECT_EXIT(
      {
        install_die_handler();
        // operator new calls the handler when the allocator has nothing left.
        std::new_handler handler = std::get_new_handler();
        if (handler != nullptr) handler();
        std::_Exit(7);
      },
      ::testing::ExitedWithCode(1), "Could not allocate memory\\. Dying\\.");
}

}  // namespace
}  // namespace quillo
