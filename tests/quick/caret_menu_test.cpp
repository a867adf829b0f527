// The caret menu's layout and placement, without a display: which entries, in which order,
// with which labels, and where the menu goes on the monitor.
#include "quick/caret_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillo {
namespace {

abbrev* add_abbrev(folder& f, const std::string& strings, const std::string& description,
                   std::uint8_t type = ABBR_TEXT) {
  abbrev_ptr a = abbr_create_new_abbrev(type, &f);
  a->abbrev_strings = abbr_get_lst_of_abbrevs_from_string(strings);
  a->description = description;
  a->replacement = description;
  return abbr_add_abbrev_to_folder(&f, std::move(a), -1);
}

folder* add_folder(folder& parent, const std::string& name) {
  return abbr_add_subfolder_to_folder(&parent, abbr_new_subfolder_of(&parent, name));
}

std::vector<std::string> labels(const std::vector<acm_entry>& entries) {
  std::vector<std::string> out;
  for (const acm_entry& e : entries) out.push_back(e.label);
  return out;
}

using strings = std::vector<std::string>;

// Descriptions and abbreviations in opposite orders, so every sort gives its own list.
struct sort_fixture : ::testing::Test {
  sort_fixture() {
    add_abbrev(root, "zed", "Apple");
    add_abbrev(root, "mid", "Cherry");
    add_abbrev(root, "abc", "Banana");
    add_folder(root, "Mango");
    add_folder(root, "Kiwi");
  }
  folder root;
};

TEST_F(sort_fixture, FoldersComeFirstAndTheAbbreviationsFollowTheListsSort) {
  struct row {
    const char* a_sc;
    const char* a_so;
    const char* f_so;
    strings expected;
  };
  const row rows[] = {
      {"1", "asc", "", {"Kiwi", "Mango", "Apple (zed)", "Banana (abc)", "Cherry (mid)"}},
      {"1", "desc", "", {"Kiwi", "Mango", "Cherry (mid)", "Banana (abc)", "Apple (zed)"}},
      {"2", "asc", "asc", {"Kiwi", "Mango", "Banana (abc)", "Cherry (mid)", "Apple (zed)"}},
      {"2", "desc", "desc", {"Mango", "Kiwi", "Apple (zed)", "Cherry (mid)", "Banana (abc)"}},
      // Other columns (replacement text, folder, dates) order the menu by description.
      {"3", "asc", "", {"Kiwi", "Mango", "Apple (zed)", "Banana (abc)", "Cherry (mid)"}},
      {"5", "desc", "", {"Kiwi", "Mango", "Cherry (mid)", "Banana (abc)", "Apple (zed)"}},
      {"", "", "desc", {"Mango", "Kiwi", "Apple (zed)", "Banana (abc)", "Cherry (mid)"}},
  };
  for (const row& r : rows) {
    setting_list prefs;
    if (*r.a_sc) setting_set(prefs, "a_sc", r.a_sc);
    if (*r.a_so) setting_set(prefs, "a_so", r.a_so);
    if (*r.f_so) setting_set(prefs, "f_so", r.f_so);
    const acm_sort sort = acm_sort_from_prefs(prefs);
    EXPECT_EQ(labels(acm_layout_folder(&root, sort, true)), r.expected)
        << "a_sc " << r.a_sc << " a_so " << r.a_so << " f_so " << r.f_so;
  }
}

TEST_F(sort_fixture, EntriesPointAtTheirRecordsAndTypes) {
  folder* kiwi = root.subfolders[1].get();
  abbrev* web = add_abbrev(*kiwi, "ex", "Example site", ABBR_WEBSITE);
  const std::vector<acm_entry> top = acm_layout_folder(&root, acm_sort{}, true);
  ASSERT_EQ(top.size(), 5u);
  EXPECT_EQ(top[0].what, acm_entry::kind::folder);
  EXPECT_EQ(top[0].f, kiwi);
  ASSERT_EQ(top[0].children.size(), 1u);
  EXPECT_EQ(top[0].children[0].a, web);
  EXPECT_EQ(top[0].children[0].type, ABBR_WEBSITE);
  EXPECT_EQ(top[2].what, acm_entry::kind::abbrev);
  EXPECT_EQ(top[2].a->description, "Apple");

  // Without abbreviations (a menu that picks a folder) only folders show.
  EXPECT_EQ(labels(acm_layout_folder(&root, acm_sort{}, false)), (strings{"Kiwi", "Mango"}));
  // Depth 0 leaves the submenus to be filled when they open.
  EXPECT_TRUE(acm_layout_folder(&root, acm_sort{}, true, 0)[0].children.empty());
}

TEST(CaretMenuLayout, EmptyFoldersSayThatTheyAreEmpty) {
  folder root;
  folder* outer = add_folder(root, "Outer");
  add_folder(*outer, "Inner B");
  add_folder(*outer, "Inner A");
  add_folder(root, "Nothing");

  const std::vector<acm_entry> top = acm_layout_folder(&root, acm_sort{}, true);
  ASSERT_EQ(labels(top), (strings{"Nothing", "Outer"}));
  ASSERT_EQ(top[0].children.size(), 1u);
  EXPECT_EQ(top[0].children[0].what, acm_entry::kind::empty);
  EXPECT_EQ(top[0].children[0].label, "(folder is empty)");
  // Only empty subfolders: each one shows, with the empty entry inside.
  ASSERT_EQ(labels(top[1].children), (strings{"Inner A", "Inner B"}));
  for (const acm_entry& inner : top[1].children)
    EXPECT_EQ(labels(inner.children), (strings{"(folder is empty)"})) << inner.label;

  // A folder's own menu when the folder is empty.
  folder lonely;
  EXPECT_EQ(labels(acm_layout_folder(&lonely, acm_sort{}, true)), (strings{"(folder is empty)"}));
  EXPECT_TRUE(acm_layout_folder(nullptr, acm_sort{}, true).empty());
}

TEST(CaretMenuLayout, LabelsShowDescriptionAndEveryAbbreviationAsTheyAre) {
  struct row {
    const char* strings;
    const char* description;
    const char* label;
  };
  const row rows[] = {
      {"sig", "Signature", "Signature (sig)"},
      {"sig|sg|s1", "Signature", "Signature (sig|sg|s1)"},
      // Underscores are no mnemonics, a "|" inside an abbreviation is doubled as in the list.
      {"my_sig", "Mail_signature", "Mail_signature (my_sig)"},
      {"a||b", "Pipe", "Pipe (a||b)"},
      {"x", "", " (x)"},
      {"ü€", "Ümlaut <b>&", "Ümlaut <b>& (ü€)"},
  };
  for (const row& r : rows) {
    folder f;
    const abbrev* a = add_abbrev(f, r.strings, r.description);
    EXPECT_EQ(acm_abbrev_label(*a), r.label) << r.strings;
  }
}

TEST(CaretMenuPosition, FitsTheMonitorAndOpensUpwardsNearTheBottom) {
  const rect first{0, 0, 1280, 800};
  const rect second{1280, 0, 1024, 768};
  struct row {
    const char* what;
    rect anchor;
    int w, h;
    rect monitor;
    point expected;
  };
  const row rows[] = {
      {"below the caret", {100, 100, 0, 17}, 200, 300, first, {100, 117}},
      {"below the pointer", {100, 100, 0, 0}, 200, 300, first, {100, 100}},
      {"left of the monitor", {1200, 50, 0, 0}, 100, 100, second, {1280, 50}},
      {"past the right edge", {1200, 50, 0, 0}, 200, 100, first, {1080, 50}},
      {"second monitor's right edge", {2250, 50, 0, 0}, 200, 100, second, {2104, 50}},
      {"near the bottom", {100, 700, 0, 17}, 200, 300, first, {100, 400}},
      {"exactly fits below", {100, 500, 0, 0}, 200, 300, first, {100, 500}},
      // Fits neither way: more room below keeps it down (it scrolls), else up.
      {"too tall, more room below", {100, 300, 0, 0}, 200, 700, first, {100, 300}},
      {"too tall, more room above", {100, 500, 0, 0}, 200, 700, first, {100, -200}},
  };
  for (const row& r : rows) {
    const point p = acm_menu_position(r.anchor, r.w, r.h, r.monitor);
    EXPECT_EQ(p.x, r.expected.x) << r.what;
    EXPECT_EQ(p.y, r.expected.y) << r.what;
  }
}

}  // namespace
}  // namespace quillo
