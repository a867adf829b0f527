/*
 * Checks how abbr_sort_abbrev_lst and abbr_sort_folder_lst order lists and how
 * abbr_find_abbrevs_containing_string filters them. Sorting takes a column number and a direction
 * (0 ascending, 1 descending). It compares folded text, keeps equal keys in input order and puts
 * empty keys last in both directions. It works on borrowed pointer vectors and on owning lists
 * alike. Search walks a folder with bit flags that choose fields, recursion, whole-field matching
 * and case rules, plus optional and/not term lists and one record to exclude. SearchTest builds a
 * root/Sub/Deeper tree that each search test fills.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "abbr/abbr.h"
#include "tests/abbr/abbr_fixture.h"

namespace quillo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using SortTest = AbbrTest;

TEST_F(SortTest, EmptyDescriptionsSortLastInBothOrdersAndEqualKeysKeepTheirOrder) {
  folder* root = make_root(ABBR_SANDBOX);
  // Tagged by the strings so that records with equal descriptions can be told apart.
  make_text(root, {"1"}, "");
  make_text(root, {"2"}, "b");
  make_text(root, {"3"}, "A");
  make_text(root, {"4"}, "");
  make_text(root, {"5"}, "B");
  make_text(root, {"6"}, "a");
  make_text(root, {"7"}, "c");
  std::vector<abbrev*> list;
  for (auto& a : root->abbrevs) list.push_back(a.get());
  const auto tags = [&] {
    std::string out;
    for (const abbrev* a : list) out += a->abbrev_strings[0];
    return out;
  };

  abbr_sort_abbrev_lst(list, 1, 0);
  // Traced: "A"(3) and "a"(6) fold equal and keep input order, then "b"(2) and "B"(5), then
  // "c"(7), then the empties 1 and 4.
  EXPECT_EQ(tags(), "3625714") << "A a | b B | c | two empty ones, each group in input order";
  abbr_sort_abbrev_lst(list, 1, 1);
  // Only the non-empty groups reverse: c, then b-group, then a-group. Within each group 2 still
  // precedes 5 and 3 precedes 6.
  EXPECT_EQ(tags(), "7253614") << "descending keeps the empty ones last and equal keys stable";

  // The owning list sorts the same way.
  abbr_sort_abbrev_lst(root->abbrevs, 1, 0);
  std::string owned;
  for (const auto& a : root->abbrevs) owned += a->abbrev_strings[0];
  EXPECT_EQ(owned, "3625714");
  // Reordering the owning list must not change which folder each record belongs to.
  for (const auto& a : root->abbrevs) EXPECT_EQ(a->parent, root);
}

TEST_F(SortTest, EachColumnSortsByItsKey) {
  folder* root = make_root(ABBR_SANDBOX);
  folder* zeta = make_folder(root, "zeta");
  folder* alpha = make_folder(root, "Alpha");
  folder* alpha_mid = make_folder(alpha, "mid");
  // Each description ends in the record's tag.
  abbrev* p = make_text(zeta, {"b"}, "b-P", "Yak");
  // Date fields run month, day, year, hour, minute, second, as Q's value 12, 31, 2023 shows.
  p->created = {1, 1, 2024, 0, 0, 0};
  p->modified = {1, 1, 2020, 0, 0, 0};
  abbrev* q = make_text(alpha_mid, {"a|z"}, "c-Q", "");
  q->created = {12, 31, 2023, 23, 59, 59};
  q->modified = {6, 1, 2022, 0, 0, 0};
  abbrev* r = make_text(alpha, {"A"}, "a-R", "xylophone");
  r->created = {1, 1, 2024, 0, 0, 1};
  r->modified = {1, 1, 2021, 0, 0, 0};

  const struct {
    int column;
    const char* ascending;
  } cases[] = {
      {1, "RPQ"},  // a-R, b-P, c-Q
      {2, "RQP"},  // "A" is a prefix of "a||z" once folded; then "b"
      {3, "RPQ"},  // xylophone, Yak, then the empty replacement
      {4, "RQP"},  // Alpha, Alpha\mid, zeta
      {5, "QPR"},  // created: 2023, then two in 2024 a second apart
      {6, "PRQ"},  // modified: 2020, 2021, 2022
      {0, "RPQ"},  // any other column is the replacement text
  };
  for (const auto& c : cases) {
    // A fresh p, q, r order for each row makes the result depend only on the column, not on the
    // previous sort.
    std::vector<abbrev*> list{p, q, r};
    abbr_sort_abbrev_lst(list, c.column, 0);
    std::string got;
    // The description's last letter is the record's tag, so got spells out the order.
    for (const abbrev* a : list) got += a->description.back();
    EXPECT_EQ(got, c.ascending) << "column " << c.column;
  }
}

TEST_F(SortTest, FoldersSortByNameWithNamelessOnesLast) {
  folder_list list;
  for (const char* name : {"beta", "", "Alpha", "alpha", "Gamma"}) {
    list.push_back(std::make_unique<folder>());
    list.back()->name = name;
  }
  abbr_sort_folder_lst(list, 1, 0);
  // Folded, "Alpha" equals "alpha" and keeps its input position ahead of it; the nameless folder
  // goes last.
  EXPECT_THAT(names(list), ElementsAre("Alpha", "alpha", "beta", "Gamma", ""));
  abbr_sort_folder_lst(list, 1, 1);
  // Descending still keeps Alpha before alpha and the nameless folder last.
  EXPECT_THAT(names(list), ElementsAre("Gamma", "beta", "Alpha", "alpha", ""));

  std::vector<folder*> borrowed;
  for (auto& f : list) borrowed.push_back(f.get());
  // The input is in descending order here, and column 3 restores ascending name order, so this
  // column also compares names.
  abbr_sort_folder_lst(borrowed, 3, 0);
  EXPECT_THAT(names(borrowed), ElementsAre("Alpha", "alpha", "beta", "Gamma", ""));
}

// Search.

class SearchTest : public AbbrTest {
 protected:
  void SetUp() override {
    AbbrTest::SetUp();
    // Each test gets an empty root → Sub → Deeper tree, with pointers kept for placing records.
    root = make_root(ABBR_SANDBOX);
    sub = make_folder(root, "Sub");
    deeper = make_folder(sub, "Deeper");
  }
  folder* root = nullptr;
  folder* sub = nullptr;
  folder* deeper = nullptr;
};

TEST_F(SearchTest, AndTermsMayBeInDifferentFieldsAndANotTermDropsTheRecord) {
  abbrev* hit = make_text(root, {"sig"}, "Office address", "Main Street 5");
  make_text(root, {"other"}, "Office hours", "9 to 5");
  const unsigned fields = ABBR_SEARCH_DESCRIPTION | ABBR_SEARCH_ABBREVS | ABBR_SEARCH_REPLACEMENT;
  const std::vector<std::string> both{"address", "street"};
  // With and_terms set, "ignored" is never searched. "address" is in the description and "street",
  // matched regardless of case, is in the replacement, so terms may match in different fields.
  EXPECT_THAT(abbr_find_abbrevs_containing_string(root, "ignored", nullptr, fields, &both),
              ElementsAre(hit));

  // Each not-term hits a different field of the hit: the replacement, the string in another case,
  // and the description. One match drops the record.
  for (const char* excluded : {"main", "SIG", "office"}) {
    const std::vector<std::string> nots{"unrelated", excluded};
    EXPECT_THAT(abbr_find_abbrevs_containing_string(root, "", nullptr, fields, &both, &nots),
                IsEmpty())
        << excluded;
  }
  const std::vector<std::string> not_here{"hours"};
  // "hours" occurs only in the other record, so the hit stays.
  EXPECT_THAT(abbr_find_abbrevs_containing_string(root, "", nullptr, fields, &both, &not_here),
              ElementsAre(hit));

  // A not-term only counts in the fields the flags select.
  const std::vector<std::string> in_replacement{"main"};
  const std::vector<std::string> address{"address"};
  // Only descriptions are searched, so "main", which appears only in the replacement, excludes
  // nothing.
  EXPECT_THAT(abbr_find_abbrevs_containing_string(root, "", nullptr, ABBR_SEARCH_DESCRIPTION,
                                                  &address, &in_replacement),
              ElementsAre(hit));
  // Without and_terms the text is used, and a not_term still drops.
  EXPECT_THAT(
      abbr_find_abbrevs_containing_string(root, "office", nullptr, fields, nullptr, &not_here),
      ElementsAre(hit));
  const std::vector<std::string> none;
  // Both descriptions contain "office", so falling back to the text finds two records.
  EXPECT_EQ(abbr_find_abbrevs_containing_string(root, "office", nullptr, fields, &none).size(), 2u)
      << "an empty and_terms list means the text is used";
}

TEST_F(SearchTest, EachFlagSelectsFieldsAndRules) {
  // Tags in the descriptions' first letters keep the expectations short.
  make_text(root, {"Tea", "brb"}, "a: morning drink", "Earl Grey");
  abbrev* b = make_text(root, {"tea"}, "b: tea", "Green tea");
  b->case_mode = CASE_SENSITIVE;
  abbrev* c = make_text(sub, {"web"}, "c: launcher", "");
  c->type = ABBR_PROGRAM;
  c->prog.path = "/usr/bin/tea";
  abbrev* d = make_text(deeper, {"TEA"}, "d: Tea", "");
  d->case_mode = CASE_SENSITIVE;

  // Short flag aliases keep each row on one line.
  const unsigned D = ABBR_SEARCH_DESCRIPTION, A = ABBR_SEARCH_ABBREVS, R = ABBR_SEARCH_REPLACEMENT,
                 REC = ABBR_SEARCH_RECURSE, W = ABBR_SEARCH_WHOLE_FIELD,
                 CS = ABBR_SEARCH_CASE_SENSITIVE, BY_MODE = ABBR_SEARCH_ABBREV_CASE_BY_MODE,
                 FIRST = ABBR_SEARCH_FIRST_ONLY;
  const struct {
    const char* why;
    folder* where;
    const char* text;
    unsigned flags;
    // In "whole field", "b: tea" contains the text but is not all of it. In the last case-by-mode
    // row, a matches by folding, d's "TEA" matches exactly, and b's "tea" fails its exact mode.
    const char* found;  // first letters of the descriptions
  } cases[] = {
      {"no field selected finds nothing", root, "tea", REC, ""},
      {"description", root, "drink", D, "a"},
      {"strings: any string counts", root, "BRB", A, "a"},
      {"replacement text", root, "grey", R, "a"},
      {"replacement means text only, not a launcher's path", root, "usr", R | REC, ""},
      {"own abbreviations only without recursion", root, "tea", A, "ab"},
      {"recursion walks pre-order", root, "tea", A | REC, "abd"},
      {"recursion from a subfolder", sub, "tea", A | D | REC, "d"},
      {"whole field", root, "tea", D | W | REC, ""},
      {"whole field, one string of several", root, "tea", A | W | REC, "abd"},
      {"whole field against a substring", root, "te", A | W | REC, ""},
      {"case-sensitive", root, "Tea", A | CS | REC, "a"},
      {"case-sensitive in descriptions", root, "Tea", D | CS | REC, "d"},
      {"case by mode: only case-sensitive records are exact", root, "Tea", A | BY_MODE | REC, "a"},
      {"case by mode overrides 32 for strings", root, "tEA", A | BY_MODE | CS | REC, "a"},
      {"case by mode leaves other fields to 32", root, "TEA", D | A | BY_MODE | CS | REC, "ad"},
      {"first match only", root, "tea", A | REC | FIRST, "a"},
      {"an empty text is found everywhere", root, "", D | REC, "abcd"},
  };
  for (const auto& row : cases) {
    std::string found;
    // Results keep search order, so the concatenated first letters check order as well as
    // membership.
    for (const abbrev* hit :
         abbr_find_abbrevs_containing_string(row.where, row.text, nullptr, row.flags))
      found += hit->description[0];
    EXPECT_EQ(found, row.found) << row.why;
  }
}

TEST_F(SearchTest, SkipsDisabledFoldersExcludesARecordAndSearchesTheSandboxWithoutFolder) {
  abbrev* a = make_text(root, {"x"}, "a-x");
  make_text(sub, {"x"}, "b-x");
  make_text(deeper, {"x"}, "c-x");
  // Only Sub is disabled; Deeper, its child, stays enabled.
  sub->disabled = 1;
  const unsigned flags = ABBR_SEARCH_ABBREVS | ABBR_SEARCH_RECURSE;
  EXPECT_EQ(descriptions(abbr_find_abbrevs_containing_string(root, "x", nullptr, flags)),
            (std::vector<std::string>{"a-x", "b-x", "c-x"}));
  // c-x survives because skipping looks only at each record's own folder, not its ancestors.
  EXPECT_EQ(descriptions(abbr_find_abbrevs_containing_string(root, "x", nullptr,
                                                             flags | ABBR_SEARCH_SKIP_DISABLED)),
            (std::vector<std::string>{"a-x", "c-x"}))
      << "only the abbreviations whose own folder is disabled are skipped";
  // Passing a drops that record wherever it would have matched.
  EXPECT_EQ(descriptions(abbr_find_abbrevs_containing_string(root, "x", a, flags)),
            (std::vector<std::string>{"b-x", "c-x"}));
  EXPECT_EQ(descriptions(
                abbr_find_abbrevs_containing_string(root, "x", a, flags | ABBR_SEARCH_FIRST_ONLY)),
            (std::vector<std::string>{"b-x"}))
      << "the excluded record is not the first match";

  // No folder: the whole sandbox, recursively even without flag 8; the main list is not looked at.
  make_text(make_root(ABBR_MAIN_LIST), {"x"}, "main-x");
  // A null folder searches the sandbox from its root in pre-order. main-x, in the main list, is
  // never found.
  EXPECT_EQ(
      descriptions(abbr_find_abbrevs_containing_string(nullptr, "x", nullptr, ABBR_SEARCH_ABBREVS)),
      (std::vector<std::string>{"a-x", "b-x", "c-x"}));
}

}  // namespace
}  // namespace quillo::test
