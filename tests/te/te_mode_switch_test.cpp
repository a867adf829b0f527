// TextExpander mode's shape: nested folders flattened and root abbreviations moved into
// "(Uncategorized)", on the main list (the engine told) and on the editing copy (the
// window told), and nothing at all while the mode is off.
#include "te/te_mode_switch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "abbr/abbr.h"
#include "prefs/prefs.h"
#include "prefs/settings.h"
#include "util/hook_msg.h"

namespace quillo {
namespace {

// Collects the names of root's direct subfolders in stored order, so a comparison checks both
// which top-level folders exist and where each one sits; deeper folders are not visited.
std::vector<std::string> names(const folder& root) {
  std::vector<std::string> out;
  for (const auto& f : root.subfolders) out.push_back(f->name);
  return out;
}

// Takes the first abbreviation string of each entry directly in f and sorts them, so checks
// compare membership whatever order the entries end up in after a move.
std::vector<std::string> strings_of(const folder& f) {
  std::vector<std::string> out;
  for (const auto& a : f.abbrevs) out.push_back(a->abbrev_strings.at(0));
  std::sort(out.begin(), out.end());
  return out;
}

// Each list holds:
//   Everything   (root abbreviations "r1", "r2")
//     A          ("a")
//       A1       ("a1")
//         A11    ("a11")
//     B
class TeModeSwitch : public ::testing::Test {
 protected:
  // Builds the same tree in both lists before every test; the row loop below also calls TearDown
  // then SetUp by hand, so each row starts from this tree with cleared counters. Hooks are saved
  // before being replaced so TearDown can put them back.
  void SetUp() override {
    // A fresh setting list drops any textexpander_mode value a previous row set, so every test
    // sets the mode itself.
    prefs_lst = setting_list{};
    abbr_free_all_folder_lists();
    told_engine_.clear();
    told_window_ = 0;
    saved_abbr_ = abbr_get_hooks();
    saved_mode_ = te_mode_get_hooks();
    // Giving both lists an identical tree lets every row check that the list it did not pass to
    // the step still matches the original shape.
    for (int list : {ABBR_MAIN_LIST, ABBR_SANDBOX}) {
      // The created root is handed over with position -1, then fetched back from the list by
      // number, because the folder_ptr returned by the create call is moved into the list.
      abbr_insert_folder_in_list(list, abbr_create_absolute_parent_folder(), -1);
      folder* root = abbr_get_absolute_parent_folder(list);
      record(root, "r1");
      record(root, "r2");
      folder* a = sub(root, "A");
      record(a, "a");
      folder* a1 = sub(a, "A1");
      record(a1, "a1");
      record(sub(a1, "A11"), "a11");
      sub(root, "B");
    }
    // The engine hook only records each message and reports 1, so tests can assert exactly which
    // messages a step sent.
    abbr_get_hooks().tell_hook_thread = [this](unsigned msg) -> std::optional<int> {
      told_engine_.push_back(msg);
      return 1;
    };
    // Counting sandbox_reshaped calls lets rows assert the window is told once, and only for the
    // editing copy.
    te_mode_get_hooks().sandbox_reshaped = [this] { ++told_window_; };
  }
  // Restores the hooks before freeing the lists so later tests see the originals; it also runs at
  // the start of every row.
  void TearDown() override {
    abbr_get_hooks() = saved_abbr_;
    te_mode_get_hooks() = saved_mode_;
    abbr_free_all_folder_lists();
    prefs_lst = setting_list{};
  }

  // Creates a named subfolder of parent and returns the pointer the add call gives back, which is
  // what lets the fixture nest A11 under A1 under A.
  static folder* sub(folder* parent, const std::string& name) {
    return abbr_add_subfolder_to_folder(parent, abbr_new_subfolder_of(parent, name));
  }
  // Adds one text abbreviation with the single string s at the end of f (position -1).
  static void record(folder* f, const std::string& s) {
    abbrev_ptr a = abbr_create_new_abbrev(ABBR_TEXT, f);
    a->abbrev_strings = {s};
    abbr_add_abbrev_to_folder(f, std::move(a), -1);
  }
  static folder& root(int list) { return *abbr_get_absolute_parent_folder(list); }
  // Searches only the direct subfolders of root; returns null when none has the name, which the
  // callers check before dereferencing.
  static const folder* named(const folder& root, const std::string& name) {
    for (const auto& f : root.subfolders)
      if (f->name == name) return f.get();
    return nullptr;
  }

  // The fixture's top-level names, kept in a function-local static so rows can copy it into their
  // table.
  static const std::vector<std::string>& untouched() {
    static const std::vector<std::string> n{"A", "B"};
    return n;
  }

  std::vector<unsigned> told_engine_;
  int told_window_ = 0;
  abbr_hooks saved_abbr_;
  te_mode_hooks saved_mode_;
};

TEST_F(TeModeSwitch, EachStepReshapesOnlyItsListAndOnlyWhileTheModeIsOn) {
  struct row {
    const char* what;
    int list;
    bool mode_on;
    void (*step)(int);
    std::vector<std::string> top;  // folder names under the reshaped list's root
    bool root_emptied;             // root abbreviations moved out
  };
  const std::vector<std::string> flat{"A", "B", "A \\ A1", "A \\ A1 \\ A11"};
  // The move step appends "(Uncategorized)" as the last top-level folder and leaves A1 nested
  // under A, since this step alone does not flatten.
  const std::vector<std::string> binned{"A", "B", "(Uncategorized)"};
  const row rows[] = {
      {"denest main", ABBR_MAIN_LIST, true, te_denestify_if_necessary, flat, false},
      {"denest copy", ABBR_SANDBOX, true, te_denestify_if_necessary, flat, false},
      {"move main", ABBR_MAIN_LIST, true, te_move_abbrevs_from_all_if_necessary, binned, true},
      {"move copy", ABBR_SANDBOX, true, te_move_abbrevs_from_all_if_necessary, binned, true},
      {"denest main, mode off", ABBR_MAIN_LIST, false, te_denestify_if_necessary, untouched(),
       false},
      {"denest copy, mode off", ABBR_SANDBOX, false, te_denestify_if_necessary, untouched(), false},
      {"move main, mode off", ABBR_MAIN_LIST, false, te_move_abbrevs_from_all_if_necessary,
       untouched(), false},
      {"move copy, mode off", ABBR_SANDBOX, false, te_move_abbrevs_from_all_if_necessary,
       untouched(), false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // SetUp saves whatever hooks are current, so TearDown must restore the originals first or
    // SetUp would record the test's own hooks as the ones to restore.
    TearDown();
    SetUp();
    setting_set_int(prefs_lst, "textexpander_mode", r.mode_on ? 1 : 0);
    // Read before the step so the check below can tell whether the step marked the main list as
    // changed.
    const std::uint64_t generation = abbr_main_list_generation();
    r.step(r.list);

    // other is the list not passed to the step; it must keep both folders and both root
    // abbreviations.
    const int other = r.list == ABBR_MAIN_LIST ? ABBR_SANDBOX : ABBR_MAIN_LIST;
    EXPECT_EQ(names(root(r.list)), r.top);
    EXPECT_EQ(names(root(other)), untouched()) << "the other list is left alone";
    EXPECT_EQ(strings_of(root(other)), (std::vector<std::string>{"r1", "r2"}));
    if (r.root_emptied) {
      EXPECT_TRUE(root(r.list).abbrevs.empty());
      const folder* bin = named(root(r.list), "(Uncategorized)");
      ASSERT_NE(bin, nullptr);
      EXPECT_EQ(strings_of(*bin), (std::vector<std::string>{"r1", "r2"}));
      // Moved entries must name the bin as their parent, not the root they came from.
      for (const auto& a : bin->abbrevs) EXPECT_EQ(a->parent, bin);
    } else {
      EXPECT_EQ(strings_of(root(r.list)), (std::vector<std::string>{"r1", "r2"}));
    }
    // Holds after both steps: every top-level folder, including flattened ones and the new bin,
    // has the reshaped root as parent.
    for (const auto& f : root(r.list).subfolders) EXPECT_EQ(f->parent, &root(r.list));

    // The fixture tree always has both nesting and root abbreviations, so every row with the mode
    // on changes something and changed is just mode_on.
    const bool changed = r.mode_on;
    const bool main_changed = changed && r.list == ABBR_MAIN_LIST;
    // Only a change to the main list moves the generation and sends exactly one
    // HOOK_MSG_ADJUST_BUFFER_DROP_WAITING to the engine; changes to the sandbox send nothing.
    EXPECT_EQ(abbr_main_list_generation() != generation, main_changed);
    EXPECT_EQ(told_engine_, main_changed
                                ? std::vector<unsigned>{HOOK_MSG_ADJUST_BUFFER_DROP_WAITING}
                                : std::vector<unsigned>{});
    // The window is told only when the move step empties the copy's root; denesting the copy
    // leaves the count at 0 in these rows.
    EXPECT_EQ(told_window_, changed && r.list == ABBR_SANDBOX && r.root_emptied ? 1 : 0);
  }
}

TEST_F(TeModeSwitch, FlattenedFoldersKeepTheirAbbreviations) {
  setting_set_int(prefs_lst, "textexpander_mode", 1);
  te_denestify_if_necessary(ABBR_SANDBOX);
  const folder* a1 = named(root(ABBR_SANDBOX), "A \\ A1");
  const folder* a11 = named(root(ABBR_SANDBOX), "A \\ A1 \\ A11");
  ASSERT_TRUE(a1 && a11);
  EXPECT_EQ(strings_of(*a1), std::vector<std::string>{"a1"});
  EXPECT_EQ(strings_of(*a11), std::vector<std::string>{"a11"});
  EXPECT_TRUE(a1->subfolders.empty());
}

// The first pass reshapes both lists; the second pass must find nothing to do, so the generation,
// engine messages and window count stay unchanged and no second bin is made.
TEST_F(TeModeSwitch, AnAlreadyFlatLibraryIsLeftAsItIs) {
  setting_set_int(prefs_lst, "textexpander_mode", 1);
  for (int list : {ABBR_MAIN_LIST, ABBR_SANDBOX}) {
    te_denestify_if_necessary(list);
    te_move_abbrevs_from_all_if_necessary(list);
  }
  // Counters are cleared after the first pass so only the second pass is measured.
  told_engine_.clear();
  told_window_ = 0;
  const std::uint64_t generation = abbr_main_list_generation();
  for (int list : {ABBR_MAIN_LIST, ABBR_SANDBOX}) {
    te_denestify_if_necessary(list);
    te_move_abbrevs_from_all_if_necessary(list);
    EXPECT_EQ(names(root(list)),
              (std::vector<std::string>{"A", "B", "A \\ A1", "A \\ A1 \\ A11", "(Uncategorized)"}))
        << "no second \"(Uncategorized)\"";
  }
  EXPECT_EQ(abbr_main_list_generation(), generation);
  EXPECT_TRUE(told_engine_.empty());
  EXPECT_EQ(told_window_, 0);
}

// Switching writes the textexpander_mode setting both ways, but only switching on reshapes the
// lists.
TEST_F(TeModeSwitch, TurningTheModeOnReshapesBothListsAndOffChangesNothing) {
  textexpander_mode_set_enabled(false, false);
  EXPECT_EQ(setting_get_int(prefs_lst, "textexpander_mode"), 0);
  for (int list : {ABBR_MAIN_LIST, ABBR_SANDBOX}) EXPECT_EQ(names(root(list)), untouched());

  textexpander_mode_set_enabled(true, false);
  EXPECT_EQ(setting_get_int(prefs_lst, "textexpander_mode"), 1);
  for (int list : {ABBR_MAIN_LIST, ABBR_SANDBOX}) {
    SCOPED_TRACE(list);
    EXPECT_EQ(names(root(list)),
              (std::vector<std::string>{"A", "B", "A \\ A1", "A \\ A1 \\ A11", "(Uncategorized)"}));
    EXPECT_TRUE(root(list).abbrevs.empty());
  }
  // The exact number of engine messages for enabling is not pinned here, only that the engine was
  // told.
  EXPECT_FALSE(told_engine_.empty());
  EXPECT_EQ(told_window_, 1);

  // Turning it off again keeps the shape: nothing is nested back.
  textexpander_mode_set_enabled(false, false);
  EXPECT_EQ(setting_get_int(prefs_lst, "textexpander_mode"), 0);
  // Five top-level folders remain: A, B, the two flattened paths and "(Uncategorized)".
  EXPECT_EQ(names(root(ABBR_SANDBOX)).size(), 5u);
}

}  // namespace
}  // namespace quillo
