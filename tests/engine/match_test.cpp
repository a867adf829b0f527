/*
 * Checks the matcher's rules on small in-memory libraries: when typed text lets one abbreviation
 * match (word boundary, the anywhere flag, the apostrophe option, case modes, folds that change
 * byte length), in what order folders and strings yield matches, how a disabled folder is skipped,
 * and how repeated choices rotate. Every case goes through both, which runs the plain walk and a
 * freshly built index on the same buffer and reports any difference. Each expectation therefore
 * holds for both paths at once.
 */
#include "engine/match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/match_library.h"

namespace quillo::test {
namespace {

using namespace std::string_literals;

// Both the plain walk and the index answer every case.
std::vector<abbrev_match> both(const folder_list& top, std::string_view buf, int nad) {
  // The plain walk's result is what gets returned, so callers check their expectations against it,
  // and the index only has to agree with it.
  const std::vector<abbrev_match> plain = mon_collect_matches(top, buf, nad);
  match_index index;
  // A new index is built on every call, so changes a test makes to the library between calls are
  // always seen.
  index.rebuild(top, 1);
  EXPECT_TRUE(same_matches(plain, index.collect(buf, nad))) << "buffer " << hex(buf);
  return plain;
}

// One folder with one abbreviation holding one string, the typed buffer, the
// no-apostrophe-delimiter flag passed as nad, and whether one match is expected.
struct rule_case {
  const char* name;
  std::string string;
  int case_mode;
  bool anywhere;
  std::string buf;
  int nad;
  bool matches;
};

TEST(MatchRules, OneAbbreviationAgainstTypedText) {
  const rule_case cases[] = {
      {"after a letter", "ab", CASE_SENSITIVE, false, "cab", 0, false},
      {"after a digit", "ab", CASE_SENSITIVE, false, "1ab", 0, false},
      {"after a non-ASCII letter", "ab", CASE_SENSITIVE, false, "\u00e4ab", 0, false},
      {"after a space", "ab", CASE_SENSITIVE, false, " ab", 0, true},
      {"after a parenthesis", "ab", CASE_SENSITIVE, false, "(ab", 0, true},
      {"after nothing typed", "ab", CASE_SENSITIVE, false, "\0\0ab"s, 0, true},
      {"the whole buffer", "ab", CASE_SENSITIVE, false, "ab", 0, true},
      {"longer than the buffer", "ab", CASE_SENSITIVE, false, "b", 0, false},
      {"after an apostrophe", "ab", CASE_SENSITIVE, false, "'ab", 0, true},
      {"after an apostrophe, not a delimiter", "ab", CASE_SENSITIVE, false, "'ab", 1, false},
      {"anywhere after a letter", "ab", CASE_SENSITIVE, true, "cab", 0, true},
      {"anywhere after an apostrophe", "ab", CASE_SENSITIVE, true, "'ab", 1, true},
      {"exact case, other case", "AB", CASE_SENSITIVE, false, " ab", 0, false},
      {"exact case, same case", "AB", CASE_SENSITIVE, false, " AB", 0, true},
      {"case-insensitive", "AB", CASE_INSENSITIVE, false, " ab", 0, true},
      {"case-insensitive, mixed", "AB", CASE_INSENSITIVE, false, " aB", 0, true},
      {"adapting", "AB", CASE_ADAPT, false, " ab", 0, true},
      {"adapting, non-ASCII", "\u00c4b", CASE_ADAPT, false, " \u00e4B", 0, true},
      {"Kelvin sign against k", "\u212a", CASE_INSENSITIVE, false, " k", 0, false},
      {"k against the Kelvin sign", "k", CASE_INSENSITIVE, false, " \u212a", 0, false},
      {"capital I with dot against i", "\u0130", CASE_INSENSITIVE, false, " i", 0, false},
      {"half a character, case-insensitive", "\xa4", CASE_INSENSITIVE, true, " \u00e4", 0, true},
      {"half a character, exact", "\xa4", CASE_SENSITIVE, true, " \u00e4", 0, true},
  };
  for (const rule_case& c : cases) {
    SCOPED_TRACE(c.name);
    folder_list top;
    // A fresh library for each case, so the expected count is either 0 or 1.
    add_abbrev(add_folder(top), {c.string}, c.case_mode, c.anywhere);
    EXPECT_EQ(both(top, c.buf, c.nad).size(), c.matches ? 1u : 0u);
  }
}

TEST(MatchOrder, WalkOrderOverFoldersAndStrings) {
  folder_list top;
  folder* first = add_folder(top);
  folder* second = add_folder(top);
  abbrev* later_top = add_abbrev(second, {"ab"});
  // skipped is unsupported, so it yields no match, but it still occupies position 0 in first.
  abbrev* skipped = add_abbrev(first, {"ab"}, CASE_ADAPT, false, ABBR_UNSUPPORTED);
  abbrev* two = add_abbrev(first, {"xx", "ab", "AB"});
  folder* sub = add_subfolder(first);
  folder* subsub = add_subfolder(sub);
  abbrev* deep = add_abbrev(subsub, {"AB"}, CASE_INSENSITIVE);
  abbrev* shallow = add_abbrev(sub, {"ab"});

  // Trace for " ab": first gives two's "ab" and its adapted "AB" ("xx" fails), then shallow in
  // sub, then deep in subsub. later_top in second is never reached, because the first top-level
  // tree already matched.
  const std::vector<abbrev_match> got = both(top, " ab", 0);
  ASSERT_EQ(got.size(), 4u) << describe(got);
  EXPECT_EQ(got[0].abbrev, two);
  EXPECT_EQ(got[0].abbrev_string, &two->abbrev_strings[1]);
  EXPECT_EQ(got[0].index_in_folder, 1) << "the unsupported one keeps its place";
  EXPECT_EQ(got[1].abbrev_string, &two->abbrev_strings[2]);
  EXPECT_EQ(got[2].abbrev, shallow) << "a folder's own before its subfolders'";
  EXPECT_EQ(got[3].abbrev, deep);
  EXPECT_EQ(got[3].index_in_folder, 0);
  (void)skipped;

  // Only when the first top-level tree has nothing does the second count.
  const std::vector<abbrev_match> none_first = both(top, "cab", 0);
  // In "cab" the c is a letter, so no string without anywhere can match.
  EXPECT_TRUE(none_first.empty());
  two->anywhere = 1;
  shallow->anywhere = 1;
  // Now two's "ab" and "AB" and shallow match inside "cab", giving 3. deep and later_top still
  // need a boundary.
  EXPECT_EQ(both(top, "cab", 0).size(), 3u);
  // With the first tree emptied, it yields nothing, and the search moves on to the second
  // top-level folder.
  first->subfolders.clear();
  first->abbrevs.clear();
  const std::vector<abbrev_match> from_second = both(top, " ab", 0);
  ASSERT_EQ(from_second.size(), 1u);
  EXPECT_EQ(from_second[0].abbrev, later_top);
}

TEST(MatchOrder, DisabledFolderSkipsOnlyItsOwnAbbreviations) {
  folder_list top;
  folder* off = add_folder(top);
  off->disabled = 1;
  add_abbrev(off, {"ab"});
  folder* sub = add_subfolder(off);
  abbrev* used = add_abbrev(sub, {"ab"});
  folder* other = add_folder(top);
  add_abbrev(other, {"ab"});

  // The disabled folder's own abbreviation is skipped, but its subfolder is still searched. The
  // match found there ends the search before other is reached.
  const std::vector<abbrev_match> got = both(top, " ab", 0);
  ASSERT_EQ(got.size(), 1u) << describe(got);
  EXPECT_EQ(got[0].abbrev, used);
}

TEST(MatchChoice, SameTextTypedAgainRotatesThroughTheMatches) {
  folder_list top;
  folder* f = add_folder(top);
  abbrev* xab = add_abbrev(f, {"xab"});
  abbrev* ab = add_abbrev(f, {"ab"}, CASE_ADAPT, /*anywhere=*/true);
  match_index index;
  index.rebuild(top, 1);

  cycle_list cycle;
  // " xab" matches xab after the space and ab anywhere after the x. Reusing one cycle list makes
  // each call take the next match, wrapping after two.
  const abbrev* want[] = {xab, ab, xab, ab};
  for (const abbrev* w : want) {
    const std::optional<abbrev_match> m = mon_choose_match(index.collect(" xab", 0), cycle, 7);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->abbrev, w);
  }
}

}  // namespace
}  // namespace quillo::test
