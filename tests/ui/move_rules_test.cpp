/*
 * Checks the rules for moving, copying and cloning folders and abbreviations on a small sandbox
 * tree, which the fixture rebuilds for every test. Table tests call the rule functions with inputs
 * and expected answers. Other tests run a move, copy or clone on the live folder list and then
 * inspect parents, child vectors, uids and times. A remote folder stands for read-only content,
 * and helpers look folders up by name so that tables can name their targets as strings.
 */
#include "ui/move_rules.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace quillo {
namespace {

// A sandbox with nesting and a remote folder:
//   Everything
//     A            (one abbreviation "a1")
//       A1
//         A1x
//     B
//     Remote       (read-only, one abbreviation "r1")
//       R1
class MoveRulesTest : public ::testing::Test {
 protected:
  // Frees any lists left over first. That also lets a test call SetUp again to start each row from
  // the same tree.
  void SetUp() override {
    abbr_free_all_folder_lists();
    abbr_insert_folder_in_list(ABBR_SANDBOX, abbr_create_absolute_parent_folder(), -1);
    root = abbr_get_absolute_parent_folder(ABBR_SANDBOX);
    f["Everything"] = root;
    add("A", root);
    add("A1", f["A"]);
    add("A1x", f["A1"]);
    add("B", root);
    // Remote is marked after it is added, and R1 stays an ordinary folder that is read-only only
    // through its parent.
    add("Remote", root)->kind = FOLDER_REMOTE_URL;
    add("R1", f["Remote"]);
    a1 = record("a1", f["A"]);
    r1 = record("r1", f["Remote"]);
  }
  void TearDown() override { abbr_free_all_folder_lists(); }

  // The map is keyed by name, so each name must be unique within a test.
  folder* add(const std::string& name, folder* parent) {
    folder* added = abbr_add_subfolder_to_folder(parent, abbr_new_subfolder_of(parent, name));
    f[name] = added;
    return added;
  }
  // The replacement is the trigger plus " expanded", so "a1" gets "a1 expanded". The returned
  // pointer stays owned by the folder.
  static abbrev* record(const std::string& text, folder* parent) {
    abbrev_ptr a = abbr_create_new_abbrev(ABBR_TEXT, parent);
    a->abbrev_strings = {text};
    a->replacement = text + " expanded";
    return abbr_add_abbrev_to_folder(parent, std::move(a), -1);
  }
  // A null name maps to a null folder for the no-target rows. f.at throws on an unknown name
  // instead of adding one.
  folder* at(const char* name) { return name ? f.at(name) : nullptr; }

  folder* root = nullptr;
  std::map<std::string, folder*> f;
  abbrev* a1 = nullptr;
  abbrev* r1 = nullptr;
};

// The table reads: copy never moves, a read-only source never moves, and Alt turns only a drag
// into a copy.
TEST(CopyOrMove, MovesUnlessCopyReadOnlySourceOrAltAtDrop) {
  struct row {
    copy_move_mode mode;
    bool source_read_only;
    bool alt;
    bool moves;
  };
  const row rows[] = {
      {copy_move_mode::move, false, false, true},
      {copy_move_mode::move, false, true, true},  // Alt counts only at a drop
      {copy_move_mode::move, true, false, false},
      {copy_move_mode::copy, false, false, false},
      {copy_move_mode::copy, false, true, false},
      {copy_move_mode::drag, false, false, true},
      {copy_move_mode::drag, false, true, false},
      {copy_move_mode::drag, true, false, false},
      {copy_move_mode::drag, true, true, false},
  };
  for (const row& r : rows) {
    // The mode prints as its underlying integer.
    EXPECT_EQ(copy_or_move_is_move(r.mode, r.source_read_only, r.alt), r.moves)
        << "mode " << static_cast<int>(r.mode) << " read-only " << r.source_read_only << " alt "
        << r.alt;
  }
}

TEST_F(MoveRulesTest, ReadOnlyIsARemoteFolderAndEverythingInsideIt) {
  for (const char* name : {"Everything", "A", "A1", "A1x", "B"})
    EXPECT_FALSE(folder_is_read_only(at(name))) << name;
  for (const char* name : {"Remote", "R1"}) EXPECT_TRUE(folder_is_read_only(at(name))) << name;
  // With R1 marked ordinary and Remote made a remote file, R1 is still read-only. So the ancestor
  // decides, and a remote file counts as well as a remote URL.
  f["R1"]->kind = FOLDER_ORDINARY;
  f["Remote"]->kind = FOLDER_REMOTE_FILE;
  EXPECT_TRUE(folder_is_read_only(f["R1"]));
  EXPECT_FALSE(folder_is_read_only(nullptr));
}

// a1 sits in A, so dropping it on A gives same_folder, while the root and the deeper A1 accept it.
TEST_F(MoveRulesTest, AbbreviationDropTargets) {
  struct row {
    const char* target;
    drop_verdict verdict;
  };
  const row rows[] = {
      {"B", drop_verdict::accept},
      {"A1", drop_verdict::accept},
      {"Everything", drop_verdict::accept},
      {"A", drop_verdict::same_folder},
      {"Remote", drop_verdict::read_only_target},
      {"R1", drop_verdict::read_only_target},
      {nullptr, drop_verdict::no_target},
  };
  for (const row& r : rows)
    EXPECT_EQ(abbrev_drop_verdict(*a1, at(r.target)), r.verdict) << (r.target ? r.target : "-");
  // Out of a remote folder is fine: it becomes a copy.
  EXPECT_EQ(abbrev_drop_verdict(*r1, f["B"]), drop_verdict::accept);
}

// A folder may not go into itself, into any folder below it, or into a read-only folder. A folder
// inside a remote folder cannot leave it, though Remote itself can. Dropping on the current parent
// gives same_folder, and the root is never movable.
TEST_F(MoveRulesTest, FolderDropTargets) {
  struct row {
    const char* dragged;
    const char* target;
    drop_verdict verdict;
  };
  const row rows[] = {
      {"A", "B", drop_verdict::accept},
      {"A1x", "Everything", drop_verdict::accept},
      {"A1", "B", drop_verdict::accept},
      {"Remote", "B", drop_verdict::accept},  // a whole remote folder may move
      {"A", "A", drop_verdict::into_itself},
      {"A", "A1", drop_verdict::into_itself},
      {"A", "A1x", drop_verdict::into_itself},
      {"A1", "A1x", drop_verdict::into_itself},
      {"B", "Remote", drop_verdict::read_only_target},
      {"B", "R1", drop_verdict::read_only_target},
      {"R1", "B", drop_verdict::read_only_source},
      {"A1", "A", drop_verdict::same_folder},
      {"B", "Everything", drop_verdict::same_folder},
      {"Everything", "B", drop_verdict::not_movable},
      {"A", nullptr, drop_verdict::no_target},
  };
  for (const row& r : rows) {
    // dragged is never null in the table, so the result of at() can be dereferenced.
    EXPECT_EQ(folder_drop_verdict(*at(r.dragged), at(r.target)), r.verdict)
        << r.dragged << " onto " << (r.target ? r.target : "-");
  }
}

TEST_F(MoveRulesTest, FolderMovesOnlyWhenAccepted) {
  // The refused move leaves both A and A1 where they were.
  EXPECT_EQ(move_folder_to_folder(*f["A"], f["A1x"]), drop_verdict::into_itself);
  EXPECT_EQ(f["A"]->parent, root);
  EXPECT_EQ(f["A1"]->parent, f["A"]);

  EXPECT_EQ(move_folder_to_folder(*f["A"], f["B"]), drop_verdict::accept);
  EXPECT_EQ(f["A"]->parent, f["B"]);
  ASSERT_EQ(f["B"]->subfolders.size(), 1u);
  EXPECT_EQ(f["B"]->subfolders[0].get(), f["A"]);
  // Its subtree and records come along.
  EXPECT_EQ(f["A1x"]->parent->parent, f["A"]);
  EXPECT_EQ(a1->parent, f["A"]);
  // The root held A, B and Remote; with A now under B, it keeps 2.
  EXPECT_EQ(root->subfolders.size(), 2u);
}

TEST_F(MoveRulesTest, MoveReparentsTheRecord) {
  // A move keeps the same record, so the returned pointer is a1 itself.
  bool moved = false;
  abbrev* in_target =
      copy_or_move_abbrev_to_folder(*a1, *f["B"], copy_move_mode::move, false, &moved);
  EXPECT_TRUE(moved);
  EXPECT_EQ(in_target, a1);
  EXPECT_EQ(a1->parent, f["B"]);
  EXPECT_TRUE(f["A"]->abbrevs.empty());
  ASSERT_EQ(f["B"]->abbrevs.size(), 1u);
}

TEST_F(MoveRulesTest, CopiesLeaveTheSourceAndAppendADuplicate) {
  struct row {
    const char* what;
    bool from_remote;
    copy_move_mode mode;
    bool alt;
  };
  const row rows[] = {
      {"copy", false, copy_move_mode::copy, false},
      {"drag with Alt", false, copy_move_mode::drag, true},
      {"drag out of a remote folder", true, copy_move_mode::drag, false},
      {"move out of a remote folder", true, copy_move_mode::move, false},
  };
  for (const row& r : rows) {
    // Every row starts from a fresh tree. B first gets "b-first", so the copy must land after a
    // record that is already there.
    SetUp();
    record("b-first", f["B"]);
    abbrev* source = r.from_remote ? r1 : a1;
    folder* source_folder = source->parent;
    const std::uint32_t source_uid = source->uid;
    // Starts true, so the check shows the call clearing it.
    bool moved = true;
    abbrev* copy = copy_or_move_abbrev_to_folder(*source, *f["B"], r.mode, r.alt, &moved);
    ASSERT_NE(copy, nullptr) << r.what;
    EXPECT_FALSE(moved) << r.what;
    EXPECT_NE(copy, source) << r.what;
    EXPECT_EQ(source->parent, source_folder) << r.what;
    ASSERT_EQ(source_folder->abbrevs.size(), 1u) << r.what;
    EXPECT_EQ(source_folder->abbrevs[0].get(), source) << r.what;
    ASSERT_EQ(f["B"]->abbrevs.size(), 2u) << r.what;
    EXPECT_EQ(f["B"]->abbrevs.back().get(), copy) << r.what << ": appended at the end";
    EXPECT_EQ(copy->parent, f["B"]) << r.what;
    EXPECT_EQ(copy->abbrev_strings, source->abbrev_strings) << r.what;
    EXPECT_EQ(copy->replacement, source->replacement) << r.what;
    // The uid is compared with the value saved before the call.
    EXPECT_NE(copy->uid, source_uid) << r.what;
  }
}

TEST_F(MoveRulesTest, RefusedCopyOrMoveChangesNothing) {
  const abbrev* before = f["A"]->abbrevs[0].get();
  bool moved = true;
  // Refused twice: Remote is a read-only target, and A already holds a1. Each call returns nullptr
  // and changes neither folder.
  EXPECT_EQ(copy_or_move_abbrev_to_folder(*a1, *f["Remote"], copy_move_mode::move, false, &moved),
            nullptr);
  EXPECT_EQ(copy_or_move_abbrev_to_folder(*a1, *f["A"], copy_move_mode::copy, false, &moved),
            nullptr);
  EXPECT_FALSE(moved);
  EXPECT_EQ(f["Remote"]->abbrevs.size(), 1u);
  ASSERT_EQ(f["A"]->abbrevs.size(), 1u);
  EXPECT_EQ(f["A"]->abbrevs[0].get(), before);
}

TEST_F(MoveRulesTest, ContextCopyOrMoveSkipsRecordsInTheTargetAndRefusesReadOnly) {
  abbrev* b1 = record("b1", f["B"]);
  abbrev* a2 = record("a2", f["A"]);
  const std::vector<abbrev*> selected{a1, b1, a2, r1};
  // Records already in the target are left out and the order is kept: for B the list loses b1, and
  // for A it loses a1 and a2. r1 from the remote folder stays in.
  EXPECT_EQ(records_to_copy_or_move(selected, f["B"]), (std::vector<abbrev*>{a1, a2, r1}));
  EXPECT_EQ(records_to_copy_or_move(selected, f["A"]), (std::vector<abbrev*>{b1, r1}));
  // A read-only target, or no target at all, gives an empty list.
  EXPECT_TRUE(records_to_copy_or_move(selected, f["Remote"]).empty());
  EXPECT_TRUE(records_to_copy_or_move(selected, f["R1"]).empty());
  EXPECT_TRUE(records_to_copy_or_move(selected, nullptr).empty());
}

TEST_F(MoveRulesTest, CloneAppendsADuplicateWithNewTimes) {
  // Fixed times on the source make it visible that the clone gets new ones.
  a1->created = a1->modified = abbrtime{1, 2, 2003, 4, 5, 6};
  record("a2", f["A"]);
  abbrev* clone = clone_abbrev(*a1);
  ASSERT_NE(clone, nullptr);
  // The order is a1, a2 and then the clone, so the clone goes at the end rather than next to a1.
  ASSERT_EQ(f["A"]->abbrevs.size(), 3u);
  EXPECT_EQ(f["A"]->abbrevs.back().get(), clone);
  EXPECT_EQ(clone->abbrev_strings, a1->abbrev_strings);
  EXPECT_NE(clone->uid, a1->uid);
  EXPECT_NE(clone->created, a1->created);
  EXPECT_EQ(clone->created, clone->modified);
}

TEST_F(MoveRulesTest, ListKeepsTheRowWhenTheRootIsListedOrASubfolderSearchCoversTheTarget) {
  struct row {
    const char* listed;
    bool search;
    bool subfolders;
    const char* target;
    bool stays;
  };
  // Listing the root keeps every row. A search with subfolders from A keeps the targets A, A1 and
  // A1x. Every other combination drops the row, as does having no listed folder.
  const row rows[] = {
      {"Everything", false, false, "B", true},
      {"Everything", true, false, "B", true},
      {"A", true, true, "A1", true},
      {"A", true, true, "A1x", true},
      {"A", true, true, "A", true},
      {"A", true, true, "B", false},
      {"A", true, false, "A1", false},
      {"A", false, true, "A1", false},
      {"A", false, false, "B", false},
      {nullptr, true, true, "B", false},
  };
  for (const row& r : rows) {
    EXPECT_EQ(row_stays_listed(at(r.listed), r.search, r.subfolders, at(r.target)), r.stays)
        << (r.listed ? r.listed : "-") << " search " << r.search << " subfolders " << r.subfolders
        << " target " << r.target;
  }
}

// In a read-only folder only OpenContFol and Delete work; every refused action is allowed
// elsewhere.
TEST(AbbrevActions, ReadOnlyFolderAllowsOnlyOpeningTheFolderAndDeleting) {
  const char* refused[] = {
      "NewAbbreviation", "NewAppLauncher",    "NewWebsiteLauncher",  "Clone",
      "CaseSensitive",   "CaseInsensitive",   "CaseAdapt",           "TriggerImmediately",
      "TriggerKey",      "TriggerWordEnding", "AnywhereModeEnabled", "AnywhereModeDisabled"};
  for (const char* action : refused) {
    EXPECT_FALSE(abbrev_action_allowed(action, true)) << action;
    EXPECT_TRUE(abbrev_action_allowed(action, false)) << action;
  }
  for (const char* action : {"OpenContFol", "Delete"}) {
    EXPECT_TRUE(abbrev_action_allowed(action, true)) << action;
    EXPECT_TRUE(abbrev_action_allowed(action, false)) << action;
  }
}

TEST(AbbrevActions, ModeActionsNameTheirModes) {
  struct row {
    const char* action;
    std::optional<int> case_mode;
    std::optional<int> trigger_mode;
    std::optional<bool> anywhere;
  };
  // Names must match exactly, case included. Each action yields at most one of the three modes,
  // and other names yield none.
  const row rows[] = {
      {"CaseSensitive", CASE_SENSITIVE, {}, {}},
      {"CaseInsensitive", CASE_INSENSITIVE, {}, {}},
      {"CaseAdapt", CASE_ADAPT, {}, {}},
      {"TriggerImmediately", {}, TRIGGER_IMMEDIATE, {}},
      {"TriggerKey", {}, TRIGGER_KEY, {}},
      {"TriggerWordEnding", {}, TRIGGER_WORD_END, {}},
      {"AnywhereModeEnabled", {}, {}, true},
      {"AnywhereModeDisabled", {}, {}, false},
      {"Case", {}, {}, {}},
      {"casesensitive", {}, {}, {}},
      {"TriggerKeys", {}, {}, {}},
      {"Delete", {}, {}, {}},
  };
  for (const row& r : rows) {
    EXPECT_EQ(case_mode_from_action(r.action), r.case_mode) << r.action;
    EXPECT_EQ(trigger_mode_from_action(r.action), r.trigger_mode) << r.action;
    EXPECT_EQ(anywhere_from_action(r.action), r.anywhere) << r.action;
  }
}

// For an ABBR_PROGRAM record, asking for CASE_ADAPT stores CASE_INSENSITIVE and other modes are
// kept. A text record keeps CASE_ADAPT.
TEST_F(MoveRulesTest, LaunchersNeverAdaptCase) {
  abbrev* launcher =
      abbr_add_abbrev_to_folder(f["B"], abbr_create_new_abbrev(ABBR_PROGRAM, f["B"]), -1);
  set_abbrev_case_mode(*launcher, CASE_ADAPT);
  EXPECT_EQ(launcher->case_mode, CASE_INSENSITIVE);
  set_abbrev_case_mode(*launcher, CASE_SENSITIVE);
  EXPECT_EQ(launcher->case_mode, CASE_SENSITIVE);
  set_abbrev_case_mode(*a1, CASE_ADAPT);
  EXPECT_EQ(a1->case_mode, CASE_ADAPT);
}

// Paths are sibling indices joined by colons, starting from the root. R1 is "0:2:0" because Remote
// is child 2, after A and B, of root 0.
TEST_F(MoveRulesTest, FolderViewPathsReadBack) {
  EXPECT_EQ(folder_view_path(ABBR_SANDBOX, root), "0");
  EXPECT_EQ(folder_view_path(ABBR_SANDBOX, f["A1x"]), "0:0:0:0");
  EXPECT_EQ(folder_view_path(ABBR_SANDBOX, f["R1"]), "0:2:0");
  // Each fixture folder's path reads back to the same folder.
  for (const auto& [name, each] : f) {
    EXPECT_EQ(abbr_get_folder_in_list_from_path(ABBR_SANDBOX, folder_view_path(ABBR_SANDBOX, each)),
              each)
        << name;
  }
  // Not in that list, or in none.
  EXPECT_EQ(folder_view_path(ABBR_MAIN_LIST, f["A"]), "");
  // A folder made with no parent is in no list, so its path is empty, as is any folder's path for
  // list 7.
  folder_ptr loose = abbr_new_subfolder_of(nullptr, "loose");
  EXPECT_EQ(folder_view_path(ABBR_SANDBOX, loose.get()), "");
  EXPECT_EQ(folder_view_path(7, f["A"]), "");
}

}  // namespace
}  // namespace quillo
