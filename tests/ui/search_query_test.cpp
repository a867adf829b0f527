/*
 * Tests search query parsing, the search flags built from preferences, and running queries over
 * the editing copy. search_get_OR_NOTs splits text on " OR " and " NOT " into alternatives and
 * excluded terms. search_flags_from_prefs turns the dont_search_* settings, and whether text was
 * typed, into ABBR_SEARCH_* bits. search_run_query applies both. The SearchQueryRun fixture builds
 * six records tagged A to F in the root, "Pets" and a disabled "Off" folder, and run() reduces
 * results to those tags in returned order.
 */
#include "ui/search_query.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "prefs/prefs.h"
#include "tests/abbr/abbr_fixture.h"

namespace quillo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// "AND" stays inside a term, a NOT term lasts until the next operator, empty text gives one empty
// alternative, an operator with nothing typed after it adds nothing, and duplicate alternatives
// are kept.
TEST(SearchQueryParse, OperatorsOnlyInCapitalsWithSpacesAround) {
  const struct {
    const char* text;
    std::vector<std::string> ors;
    std::vector<std::string> nots;
  } cases[] = {
      {"cat OR dog", {"cat", "dog"}, {}},
      {"cat NOT dog", {"cat"}, {"dog"}},
      {"cat AND dog", {"cat AND dog"}, {}},  // AND terms are split when searched
      {"cat or dog", {"cat or dog"}, {}},
      {"cat not dog", {"cat not dog"}, {}},
      {"catOR dog", {"catOR dog"}, {}},
      {"cat NOT dog OR fish", {"cat", "fish"}, {"dog"}},
      {"cat NOT dog NOT fish", {"cat"}, {"dog", "fish"}},
      {"cat NOT dog AND fish", {"cat AND fish"}, {"dog"}},
      {"cat NOT two words OR bird", {"cat", "bird"}, {"two words"}},
      {"", {""}, {}},
      {" NOT dog", {""}, {"dog"}},
      {"cat NOT ", {"cat"}, {}},  // the user has not typed the term yet
      {"cat OR ", {"cat"}, {}},
      {"cat NOT  NOT dog", {"cat"}, {"dog"}},
      {"a OR b OR a", {"a", "b", "a"}, {}},
  };
  for (const auto& c : cases) {
    // Both outputs start non-empty, so each case also shows that the function replaces their
    // contents.
    std::vector<std::string> ors{"stale"}, nots{"stale"};
    search_get_OR_NOTs(c.text, &ors, &nots);
    EXPECT_EQ(ors, c.ors) << '"' << c.text << '"';
    EXPECT_EQ(nots, c.nots) << '"' << c.text << '"';
  }
  // Either output may be left out.
  std::vector<std::string> nots;
  // A null alternatives output is accepted while the excluded terms are still filled.
  search_get_OR_NOTs("a NOT b", nullptr, &nots);
  EXPECT_THAT(nots, ElementsAre("b"));
}

// Each dont_search_* setting removes its field bit, but all three off gives all three back;
// recursion and skipping disabled folders apply only when text was typed.
TEST(SearchQueryFlags, FieldsFromPreferencesAndAllOffSearchesAll) {
  constexpr unsigned D = ABBR_SEARCH_DESCRIPTION, A = ABBR_SEARCH_ABBREVS,
                     R = ABBR_SEARCH_REPLACEMENT, SUB = ABBR_SEARCH_RECURSE,
                     SKIP = ABBR_SEARCH_SKIP_DISABLED;
  const struct {
    int no_desc, no_abbr, no_repl, no_disabled;
    bool text;
    unsigned want;
  } cases[] = {
      {0, 0, 0, 0, false, D | A | R},
      {0, 0, 0, 0, true, D | A | R | SUB},
      {1, 0, 0, 0, true, A | R | SUB},
      {0, 1, 1, 0, true, D | SUB},
      {1, 1, 1, 0, true, D | A | R | SUB},
      {1, 1, 1, 0, false, D | A | R},
      {0, 0, 0, 1, true, D | A | R | SUB | SKIP},
      {0, 0, 0, 1, false, D | A | R},  // no text: the folder's own list, disabled or not
  };
  for (const auto& c : cases) {
    // Settings are cleared per case so one case's values cannot leak into the next.
    setting_list_clear(prefs_lst);
    setting_set_int(prefs_lst, "dont_search_description", c.no_desc);
    setting_set_int(prefs_lst, "dont_search_abbreviation", c.no_abbr);
    setting_set_int(prefs_lst, "dont_search_replacement", c.no_repl);
    setting_set_int(prefs_lst, "dont_search_disabled_folders", c.no_disabled);
    EXPECT_EQ(search_flags_from_prefs(c.text), c.want)
        << c.no_desc << c.no_abbr << c.no_repl << c.no_disabled << " text " << c.text;
  }
  // Cleared again so later tests start without these settings.
  setting_list_clear(prefs_lst);
}

class SearchQueryRun : public AbbrTest {
 protected:
  void SetUp() override {
    AbbrTest::SetUp();
    root = make_root(ABBR_SANDBOX);
    pets = make_folder(root, "Pets");
    off = make_folder(root, "Off");
    // Marking this folder disabled is what lets the skip-disabled flag drop record F.
    off->disabled = 1;
    // The description's first word tags each record.
    make_text(root, {"cf"}, "A cat food", "meow");
    make_text(root, {"db"}, "B dog bowl", "woof and cat");
    make_text(root, {"fi"}, "C fish", "a dog");
    make_text(root, {"cat"}, "D bird", "tweet");
    make_text(pets, {"cd"}, "E pets", "Cat AND dog");
    make_text(off, {"zz"}, "F cat asleep", "zzz");
  }
  std::vector<std::string> run(folder* f, const std::string& text) {
    std::vector<std::string> tags;
    // Flags follow whether text was typed, as the panel does, so an empty query lists one folder
    // and a typed one recurses.
    for (abbrev* a : search_run_query(f, text, search_flags_from_prefs(!text.empty())))
      tags.push_back(a->description.substr(0, 1));
    return tags;
  }
  folder* root = nullptr;
  folder* pets = nullptr;
  folder* off = nullptr;
};

// "cat" matches A by description, B and E by replacement, D by abbreviation, and F. An OR lists
// the first alternative's results, then only new ones, and AND terms may match in different
// fields. In "cat AND dog NOT pets OR fish", B and E match the first alternative and C matches
// "fish", then NOT removes E, giving B, C.
TEST_F(SearchQueryRun, QueriesOverTheWholeLibrary) {
  const struct {
    const char* text;
    std::vector<std::string> tags;
  } cases[] = {
      {"cat", {"A", "B", "D", "E", "F"}},
      {"cat OR dog", {"A", "B", "D", "E", "F", "C"}},  // B and E match both, listed once
      {"dog OR cat", {"B", "C", "E", "A", "D", "F"}},  // first found first
      {"cat NOT dog", {"A", "D", "F"}},
      {"cat AND dog", {"B", "E"}},
      {"CAT AND DOG", {"B", "E"}},                   // terms compare without case
      {"cat or dog", {}},                            // lower-case "or" is a word
      {"cat AND dog NOT pets OR fish", {"B", "C"}},  // NOT applies to every alternative
      {"meow OR woof OR meow", {"A", "B"}},
      {"", {"A", "B", "C", "D", "E", "F"}},  // whole library: no folder given
  };
  for (const auto& c : cases)
    EXPECT_THAT(run(nullptr, c.text), ElementsAreArray(c.tags)) << '"' << c.text << '"';
}

// Without text only the folder's own records appear (the root lists A to D, not E or F), while
// typed text reaches every subfolder.
TEST_F(SearchQueryRun, FolderScopeAndDisabledFolders) {
  // No text: the folder's own records; text: the folder and everything below it.
  EXPECT_THAT(run(root, ""), ElementsAre("A", "B", "C", "D"));
  EXPECT_THAT(run(pets, ""), ElementsAre("E"));
  EXPECT_THAT(run(root, "cat"), ElementsAre("A", "B", "D", "E", "F"));
  EXPECT_THAT(run(pets, "cat OR fish"), ElementsAre("E"));
  setting_set_int(prefs_lst, "dont_search_disabled_folders", 1);
  // With the setting on, F inside the disabled folder is skipped by a typed search but still
  // listed when that folder is opened with no text.
  EXPECT_THAT(run(root, "cat"), ElementsAre("A", "B", "D", "E"));
  EXPECT_THAT(run(off, ""), ElementsAre("F")) << "an empty search still lists the folder";
}

// With replacements off "tweet" finds nothing and A survives "cat NOT meow"; with descriptions off
// "cat" keeps B and E by replacement and D by abbreviation.
TEST_F(SearchQueryRun, FieldPreferencesChooseWhereTermsAreFound) {
  const struct {
    const char* off_key;
    const char* text;
    std::vector<std::string> tags;
  } cases[] = {
      {"dont_search_replacement", "tweet", {}},
      {"dont_search_replacement", "cat NOT meow", {"A", "D", "F"}},  // A's meow is not looked at
      {"dont_search_description", "bird", {}},
      {"dont_search_description", "cat", {"B", "D", "E"}},
      {"dont_search_abbreviation", "cd OR db", {}},
  };
  for (const auto& c : cases) {
    setting_list_clear(prefs_lst);
    setting_set_int(prefs_lst, c.off_key, 1);
    EXPECT_THAT(run(nullptr, c.text), ElementsAreArray(c.tags)) << c.off_key << " " << c.text;
  }
  // With all three switched off, all three are searched.
  for (const char* key :
       {"dont_search_description", "dont_search_abbreviation", "dont_search_replacement"})
    setting_set_int(prefs_lst, key, 1);
  // All three fields off is treated as all on, so each field finds its record again.
  EXPECT_THAT(run(nullptr, "tweet"), ElementsAre("D"));
  EXPECT_THAT(run(nullptr, "bird"), ElementsAre("D"));
  EXPECT_THAT(run(nullptr, "fi"), ElementsAre("C"));
}

TEST_F(SearchQueryRun, OperatorOnlyAlternativesAskForNothing) {
  // An alternative made only of an operator asks for nothing and matches nothing, so only "meow"
  // finds A.
  EXPECT_THAT(run(nullptr, "meow OR  AND "), ElementsAre("A"));
  EXPECT_THAT(run(nullptr, "meow AND "), ElementsAre("A"));
  EXPECT_THAT(run(nullptr, "nothing like this"), IsEmpty());
}

}  // namespace
}  // namespace quillo::test
