/*
 * Exercises the abbreviation model: the uid counters, the folder lists kept per list number,
 * creating, copying, moving, enabling and deleting folders and abbreviations, and the queries that
 * walk a list's trees. Copy tests check that data is deep-copied, that icons are shared, and that
 * every parent link points into the copy's own tree. Duplicating a folder reverses the order of
 * its abbreviations, so a round trip from the main list to the sandbox and back restores it.
 * QueryTest builds one fixed tree in the sandbox so pre-order positions, path strings and remote
 * chains have known answers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "abbr/abbr.h"
#include "tests/abbr/abbr_fixture.h"

namespace quillo {
// The user interface defines the real icon; the model only shares it by reference.
struct program_icon {
  int id = 0;
};
}  // namespace quillo

namespace quillo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using ModelTest = AbbrTest;

// Every record below root points at the folder that holds it, and nothing in one copy points
// into another.
void expect_parent_links(const folder& root) {
  for (const auto& sub : root.subfolders) {
    EXPECT_EQ(sub->parent, &root) << sub->name;
    expect_parent_links(*sub);
  }
  for (const auto& a : root.abbrevs) EXPECT_EQ(a->parent, &root) << a->description;
}

// Uids in stored order, used to compare the order of abbreviations across copies.
std::vector<std::uint32_t> abbrev_uids(const folder& f) {
  std::vector<std::uint32_t> out;
  for (const auto& a : f.abbrevs) out.push_back(a->uid);
  return out;
}

// The abbreviation and folder counters count up separately from 0. abbr_reset_abbr_uid_counter
// leaves the folder counter at 2, and abbr_reset_uid_counter brings the folder counter back to 0.
TEST_F(ModelTest, UidCountersStartAtZeroCountUpSeparatelyAndReset) {
  EXPECT_EQ(abbr_get_uid(), 0u);
  EXPECT_EQ(abbr_get_uid(), 1u);
  EXPECT_EQ(abbr_folder_get_uid(), 0u);
  EXPECT_EQ(abbr_get_uid(), 2u);
  EXPECT_EQ(abbr_folder_get_uid(), 1u);
  abbr_reset_abbr_uid_counter();
  EXPECT_EQ(abbr_get_uid(), 0u);
  EXPECT_EQ(abbr_folder_get_uid(), 2u);
  abbr_reset_uid_counter();
  EXPECT_EQ(abbr_folder_get_uid(), 0u);
}

TEST_F(ModelTest, RootsAndTopLevelInsertion) {
  EXPECT_EQ(abbr_get_absolute_parent_folder(ABBR_MAIN_LIST), nullptr);
  // The new root is not inserted, so the main list stays empty until the insert below; it has uid
  // 0.
  folder_ptr root = abbr_create_absolute_parent_folder();
  EXPECT_EQ(root->name, "Everything");
  EXPECT_EQ(root->uid, 0u);
  EXPECT_EQ(root->parent, nullptr);
  EXPECT_TRUE(root->subfolders.empty());
  EXPECT_EQ(root->disabled, 0);

  // Index -1 appends, 0 puts the folder first and 99, past the end, appends; the list's absolute
  // parent is whichever folder comes first, and an unknown list number gives nullptr.
  abbr_insert_folder_in_list(ABBR_MAIN_LIST, std::move(root), -1);
  // A folder made with a null parent is placed straight into the list as another top-level folder.
  auto second = abbr_new_subfolder_of(nullptr, "second");
  abbr_insert_folder_in_list(ABBR_MAIN_LIST, std::move(second), -1);
  abbr_insert_folder_in_list(ABBR_MAIN_LIST, abbr_new_subfolder_of(nullptr, "front"), 0);
  abbr_insert_folder_in_list(ABBR_MAIN_LIST, abbr_new_subfolder_of(nullptr, "end"), 99);
  EXPECT_THAT(names(folder_lst[ABBR_MAIN_LIST]),
              ElementsAre("front", "Everything", "second", "end"));
  EXPECT_EQ(abbr_get_absolute_parent_folder(ABBR_MAIN_LIST)->name, "front");
  EXPECT_EQ(abbr_get_absolute_parent_folder(ABBR_SANDBOX), nullptr);
  EXPECT_EQ(abbr_get_absolute_parent_folder(7), nullptr);
}

struct new_abbrev_case {
  std::uint8_t type;
  const char* default_case_mode;  // nullptr: preference not set
  const char* description;
  int case_mode;
};

TEST_F(ModelTest, NewAbbrevTakesDescriptionAndModesFromTypeAndPreferences) {
  // Case mode follows default_case_mode: 2 gives CASE_ADAPT to text, but launchers cannot adapt
  // and get CASE_INSENSITIVE; 0 gives CASE_SENSITIVE; an unset or unknown value such as 9 behaves
  // like 2. The unsupported type gets an empty description, and a trigger preference of 5 yields
  // TRIGGER_WORD_END in every case.
  const new_abbrev_case cases[] = {
      {ABBR_TEXT, "2", "New Vizevedede", CASE_ADAPT},
      {ABBR_PROGRAM, "2", "New Launcher", CASE_INSENSITIVE},
      {ABBR_WEBSITE, "2", "New Website Launcher", CASE_INSENSITIVE},
      {ABBR_UNSUPPORTED, "2", "", CASE_ADAPT},
      {ABBR_TEXT, "0", "New Vizevedede", CASE_SENSITIVE},
      {ABBR_PROGRAM, "0", "New Launcher", CASE_SENSITIVE},
      {ABBR_WEBSITE, "1", "New Website Launcher", CASE_INSENSITIVE},
      {ABBR_TEXT, nullptr, "New Vizevedede", CASE_ADAPT},
      {ABBR_PROGRAM, nullptr, "New Launcher", CASE_INSENSITIVE},
      {ABBR_TEXT, "9", "New Vizevedede", CASE_ADAPT},
  };
  folder* root = make_root(ABBR_SANDBOX);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int{c.type} << " pref "
                                    << (c.default_case_mode ? c.default_case_mode : "unset"));
    // Preferences are cleared each round so one case's default_case_mode cannot carry into the
    // next.
    setting_list_clear(prefs_lst);
    if (c.default_case_mode) setting_set(prefs_lst, "default_case_mode", c.default_case_mode);
    setting_set(prefs_lst, "default_trigger_mode", "5");
    abbrev_ptr a = abbr_create_new_abbrev(c.type, root);
    EXPECT_EQ(a->type, c.type);
    EXPECT_EQ(a->description, c.description);
    EXPECT_EQ(a->case_mode, c.case_mode);
    EXPECT_EQ(a->trigger_mode, TRIGGER_WORD_END);
    EXPECT_EQ(a->parent, root);
    EXPECT_THAT(a->abbrev_strings, IsEmpty());
    EXPECT_EQ(a->replacement, "");
    EXPECT_EQ(a->prog.path, "");
    EXPECT_EQ(a->prog.show_mode, 0);
    EXPECT_EQ(a->prog.icon, nullptr);
    EXPECT_EQ(a->web.url, "");
    EXPECT_EQ(a->anywhere, 0);
    EXPECT_TRUE(a->te_snippet_kv.empty());
    EXPECT_TRUE(root->abbrevs.empty()) << "a new abbreviation is not inserted anywhere";
  }
}

TEST_F(ModelTest, NewAbbrevGetsNextUidAndCurrentTimeAndDefaultTrigger) {
  // created must fall between two clock readings taken around the calls, compared through their
  // comparison strings.
  const std::string before = abbr_time_to_compare_string(abbrtime_now());
  abbrev_ptr first = abbr_create_new_abbrev(ABBR_TEXT, nullptr);
  abbrev_ptr second = abbr_create_new_abbrev(ABBR_TEXT, nullptr);
  const std::string after = abbr_time_to_compare_string(abbrtime_now());
  EXPECT_EQ(first->uid, 0u);
  EXPECT_EQ(second->uid, 1u);
  EXPECT_EQ(first->created, first->modified);
  EXPECT_GE(abbr_time_to_compare_string(first->created), before);
  EXPECT_LE(abbr_time_to_compare_string(first->created), after);
  EXPECT_EQ(first->trigger_mode, TRIGGER_IMMEDIATE) << "an unset trigger preference gives 3";
}

TEST_F(ModelTest, LaunchersNeverAdaptCase) {
  // Only program and website count as launchers; normalising turns CASE_ADAPT into
  // CASE_INSENSITIVE for them alone and leaves CASE_SENSITIVE as it is.
  const struct {
    std::uint8_t type;
    int before;
    int after;
  } cases[] = {
      {ABBR_TEXT, CASE_ADAPT, CASE_ADAPT},          {ABBR_PROGRAM, CASE_ADAPT, CASE_INSENSITIVE},
      {ABBR_WEBSITE, CASE_ADAPT, CASE_INSENSITIVE}, {ABBR_PROGRAM, CASE_SENSITIVE, CASE_SENSITIVE},
      {ABBR_UNSUPPORTED, CASE_ADAPT, CASE_ADAPT},
  };
  for (const auto& c : cases) {
    abbrev a;
    a.type = c.type;
    a.case_mode = c.before;
    abbr_abbrev_set_case_mode_to_valid_for_type(a);
    EXPECT_EQ(a.case_mode, c.after) << "type " << int{c.type};
    EXPECT_EQ(abbr_is_launcher(a), c.type == ABBR_PROGRAM || c.type == ABBR_WEBSITE);
  }
}

TEST_F(ModelTest, NewSubfolderTakesNameOrDefaultAndParentsDisabledFlag) {
  folder* root = make_root(ABBR_SANDBOX);  // folder uid 0
  root->disabled = 1;
  // The new folder copies root's disabled flag and takes the next folder uid, 1, though it is not
  // linked into root; with a null parent it starts enabled.
  folder_ptr unnamed = abbr_new_subfolder_of(root);
  EXPECT_EQ(unnamed->name, "New Folder");
  EXPECT_EQ(unnamed->uid, 1u);
  EXPECT_EQ(unnamed->disabled, 1);
  EXPECT_EQ(unnamed->parent, nullptr) << "not inserted anywhere yet";
  EXPECT_TRUE(root->subfolders.empty());
  folder_ptr named = abbr_new_subfolder_of(nullptr, "Mail");
  EXPECT_EQ(named->name, "Mail");
  EXPECT_EQ(named->disabled, 0);

  folder* added = abbr_add_subfolder_to_folder(root, std::move(unnamed));
  folder* added2 = abbr_add_subfolder_to_folder(root, std::move(named));
  EXPECT_EQ(added->parent, root);
  EXPECT_EQ(root->subfolders.back().get(), added2);
  // Adding under a null folder is refused and returns nullptr.
  EXPECT_EQ(abbr_add_subfolder_to_folder(nullptr, abbr_new_subfolder_of(nullptr)), nullptr);
}

TEST_F(ModelTest, AddAbbrevInsertsAtIndexAndSetsParent) {
  folder* root = make_root(ABBR_SANDBOX);
  const struct {
    int index;
    const char* description;
  } steps[] = {{0, "b"}, {0, "a"}, {-1, "d"}, {2, "c"}, {40, "e"}};
  for (const auto& step : steps) {
    auto a = std::make_unique<abbrev>();
    a->description = step.description;
    abbrev* raw = abbr_add_abbrev_to_folder(root, std::move(a), step.index);
    EXPECT_EQ(raw->parent, root);
  }
  EXPECT_THAT(descriptions(root->abbrevs), ElementsAre("a", "b", "c", "d", "e"));
}

TEST_F(ModelTest, DuplicateAbbrevCopiesDeeplySharesIconAndChoosesUid) {
  folder* root = make_root(ABBR_SANDBOX);
  abbrev* a = make_text(root, {"x", "y"}, "desc", "text");
  a->type = ABBR_PROGRAM;
  a->prog.path = "/bin/true";
  a->prog.params = "-v";
  a->prog.run_in = "/tmp";
  a->prog.show_mode = 2;
  a->prog.run_as_admin = 1;
  a->prog.icon = std::make_shared<const program_icon>(program_icon{7});
  a->web.url = "u";
  a->web.browser = "b";
  a->case_mode = CASE_SENSITIVE;
  a->trigger_mode = TRIGGER_KEY;
  a->anywhere = 1;
  a->created = {1, 2, 2003, 4, 5, 6};
  a->modified = {7, 8, 2009, 10, 11, 12};
  a->te_snippet_kv = make_slot("snippet");
  a->te_specific_kv = make_slot("specific");
  folder other;

  // true keeps the source uid; the copy's parent is set to other even though other does not hold
  // it.
  abbrev_ptr kept = abbr_duplicate_abbrev(*a, &other, true);
  EXPECT_EQ(kept->uid, a->uid);
  EXPECT_EQ(kept->parent, &other);
  EXPECT_EQ(kept->abbrev_strings, a->abbrev_strings);
  EXPECT_EQ(kept->replacement, "text");
  EXPECT_EQ(kept->description, "desc");
  EXPECT_EQ(kept->prog.path, "/bin/true");
  EXPECT_EQ(kept->prog.params, "-v");
  EXPECT_EQ(kept->prog.run_in, "/tmp");
  EXPECT_EQ(kept->prog.show_mode, 2);
  EXPECT_EQ(kept->prog.run_as_admin, 1);
  EXPECT_EQ(kept->prog.icon, a->prog.icon) << "the icon is shared, not copied";
  // Two owners: the original and the copy.
  EXPECT_EQ(a->prog.icon.use_count(), 2);
  EXPECT_EQ(kept->web.url, "u");
  EXPECT_EQ(kept->web.browser, "b");
  EXPECT_EQ(kept->case_mode, CASE_SENSITIVE);
  EXPECT_EQ(kept->trigger_mode, TRIGGER_KEY);
  EXPECT_EQ(kept->anywhere, 1);
  EXPECT_EQ(kept->created, a->created);
  EXPECT_EQ(kept->modified, a->modified);
  EXPECT_EQ(slot_value(kept->te_snippet_kv), "snippet");
  EXPECT_EQ(slot_value(kept->te_specific_kv), "specific");
  EXPECT_NE(kept->te_snippet_kv.get(), a->te_snippet_kv.get()) << "TextExpander data is cloned";

  // false draws a fresh uid; a was the last abbreviation made, so the next draw is its uid plus
  // one.
  abbrev_ptr fresh = abbr_duplicate_abbrev(*a, root, false);
  EXPECT_NE(fresh->uid, a->uid);
  EXPECT_EQ(fresh->uid, a->uid + 1) << "a new uid is the counter's next value";

  kept.reset();
  fresh.reset();
  EXPECT_EQ(a->prog.icon.use_count(), 1) << "freeing a copy gives up its icon reference";
}

TEST_F(ModelTest, DuplicateFolderCopiesEveryFieldKeepsUidsAndReversesAbbrevs) {
  folder* root = make_root(ABBR_MAIN_LIST);
  folder* f = make_folder(root, "F");
  f->te_group_kv = make_slot("group");
  f->te_groupfile_kv = make_slot("groupfile");
  f->te_folder_specific_kv = make_slot("fbs");
  f->from_te_sync = 1;
  f->disabled = 1;
  f->acm_hotkey_enabled = 1;
  f->kind = FOLDER_REMOTE_URL;
  f->acm_hotkey = "ctrl+q";
  f->acm_hotkey_id = 42;
  f->source = "https://example.invalid/lib.kvo";
  f->update_freq = 3;
  f->last_update = {1, 1, 2020, 1, 1, 1};
  f->last_modified = {2, 2, 2021, 2, 2, 2};
  f->last_checked = {3, 3, 2022, 3, 3, 3};
  f->last_update_failed = 1;
  make_folder(f, "S1");
  make_folder(f, "S2");
  make_text(f, {"a"}, "first");
  make_text(f, {"b"}, "second");
  make_text(f, {"c"}, "third");
  folder holder;

  // Folder fields, subfolder order and all uids are kept, but each folder's abbreviations come out
  // reversed.
  folder_ptr copy = abbr_duplicate_folder(*f, &holder);
  EXPECT_EQ(copy->parent, &holder);
  EXPECT_EQ(copy->name, "F");
  EXPECT_EQ(copy->uid, f->uid);
  EXPECT_EQ(slot_value(copy->te_group_kv), "group");
  EXPECT_EQ(slot_value(copy->te_groupfile_kv), "groupfile");
  EXPECT_EQ(slot_value(copy->te_folder_specific_kv), "fbs");
  EXPECT_EQ(copy->from_te_sync, 1);
  EXPECT_EQ(copy->disabled, 1);
  EXPECT_EQ(copy->acm_hotkey_enabled, 1);
  EXPECT_EQ(copy->kind, FOLDER_REMOTE_URL);
  EXPECT_EQ(copy->acm_hotkey, "ctrl+q");
  EXPECT_EQ(copy->acm_hotkey_id, 42);
  EXPECT_EQ(copy->source, f->source);
  EXPECT_EQ(copy->update_freq, 3);
  EXPECT_EQ(copy->last_update, f->last_update);
  EXPECT_EQ(copy->last_modified, f->last_modified);
  EXPECT_EQ(copy->last_checked, f->last_checked);
  EXPECT_EQ(copy->last_update_failed, 1);

  ASSERT_EQ(copy->subfolders.size(), 2u);
  EXPECT_EQ(copy->subfolders[0]->name, "S1");
  EXPECT_EQ(copy->subfolders[1]->name, "S2");
  EXPECT_EQ(copy->subfolders[0]->uid, f->subfolders[0]->uid);
  // Worked order: stored first, second, third; the copy holds third, second, first, with the uids
  // reversed alike.
  EXPECT_THAT(descriptions(copy->abbrevs), ElementsAre("third", "second", "first"));
  std::vector<std::uint32_t> reversed = abbrev_uids(*f);
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(abbrev_uids(*copy), reversed);
  expect_parent_links(*copy);

  // Copying the abbreviation list alone reverses it too: its front is the copy of the last
  // abbreviation.
  abbrev_list list_copy = abbr_duplicate_abbrev_lst(f->abbrevs, &holder);
  EXPECT_THAT(descriptions(list_copy), ElementsAre("third", "second", "first"));
  EXPECT_EQ(list_copy.front()->parent, &holder);
  EXPECT_EQ(list_copy.front()->uid, f->abbrevs.back()->uid);
}

TEST_F(ModelTest, MainToSandboxAndBackKeepsUidsAndRestoresOrder) {
  folder* root = make_root(ABBR_MAIN_LIST);
  folder* work = make_folder(root, "Work");
  folder* deep = make_folder(work, "Deep");
  make_text(root, {"r1"}, "r1");
  make_text(root, {"r2"}, "r2");
  make_text(work, {"w1"}, "w1");
  make_text(work, {"w2"}, "w2");
  make_text(work, {"w3"}, "w3");
  make_text(deep, {"d1"}, "d1");
  const std::vector<std::uint32_t> work_uids = abbrev_uids(*work);
  const std::uint32_t deep_uid = deep->uid;

  // Copies the whole main list into the sandbox, reversing each folder's abbreviations once.
  abbr_create_sandbox();
  folder* sandbox_root = abbr_get_absolute_parent_folder(ABBR_SANDBOX);
  ASSERT_NE(sandbox_root, nullptr);
  ASSERT_NE(sandbox_root, root);
  expect_parent_links(*sandbox_root);
  folder* sandbox_work = abbr_folder_from_uid(ABBR_SANDBOX, work->uid);
  ASSERT_NE(sandbox_work, nullptr);
  EXPECT_NE(sandbox_work, work);
  EXPECT_THAT(descriptions(sandbox_work->abbrevs), ElementsAre("w3", "w2", "w1"))
      << "a single copy reverses each folder's abbreviations";

  // The flush copies back and reverses again, so the main list regains its original order and
  // uids; it returns false as no hook answers.
  EXPECT_FALSE(abbr_flush_sandbox_to_main()) << "no hook thread took the message";
  folder* main_root = abbr_get_absolute_parent_folder(ABBR_MAIN_LIST);
  expect_parent_links(*main_root);
  folder* main_work = abbr_folder_from_uid(ABBR_MAIN_LIST, sandbox_work->uid);
  ASSERT_NE(main_work, nullptr);
  EXPECT_THAT(descriptions(main_work->abbrevs), ElementsAre("w1", "w2", "w3"));
  EXPECT_EQ(abbrev_uids(*main_work), work_uids);
  EXPECT_THAT(descriptions(main_root->abbrevs), ElementsAre("r1", "r2"));
  ASSERT_NE(abbr_folder_from_uid(ABBR_MAIN_LIST, deep_uid), nullptr);
  EXPECT_EQ(abbr_folder_from_uid(ABBR_MAIN_LIST, deep_uid)->parent, main_work);

  // Each of the six main abbreviations has a sandbox twin with the same uid that is a different
  // object, so the flush copies the sandbox rather than moving it.
  std::vector<abbrev*> main_abbrevs, sandbox_abbrevs;
  abbr_get_all_folders_and_abbrevs_from_folder_list(ABBR_MAIN_LIST, nullptr, &main_abbrevs);
  abbr_get_all_folders_and_abbrevs_from_folder_list(ABBR_SANDBOX, nullptr, &sandbox_abbrevs);
  ASSERT_EQ(main_abbrevs.size(), 6u);
  for (const abbrev* a : main_abbrevs) {
    const abbrev* twin = abbr_abbrev_from_uid(ABBR_SANDBOX, a->uid);
    ASSERT_NE(twin, nullptr) << a->description;
    EXPECT_NE(twin, a);
    EXPECT_EQ(twin->description, a->description);
  }
}

// The popup menu hook runs only when the main list is freed, and before that list is emptied.
TEST_F(ModelTest, FreeingTheMainListDestroysThePopupMenuFirst) {
  std::vector<std::string> events;
  abbr_get_hooks().destroy_popup_menu = [&] {
    events.push_back(folder_lst[ABBR_MAIN_LIST].empty() ? "menu after free" : "menu before free");
  };
  make_root(ABBR_MAIN_LIST);
  make_root(ABBR_SANDBOX);
  abbr_free_folder_list(ABBR_SANDBOX);
  EXPECT_THAT(events, IsEmpty()) << "the sandbox is not behind the menu";
  EXPECT_TRUE(folder_lst[ABBR_SANDBOX].empty());
  EXPECT_FALSE(folder_lst[ABBR_MAIN_LIST].empty());

  make_root(ABBR_SANDBOX);
  abbr_free_all_folder_lists();
  EXPECT_THAT(events, ElementsAre("menu before free"));
  EXPECT_TRUE(folder_lst[ABBR_MAIN_LIST].empty());
  EXPECT_TRUE(folder_lst[ABBR_SANDBOX].empty());
}

TEST_F(ModelTest, DeleteSubfolderUnlinksFromParentOrFromTheNamedList) {
  folder* root = make_root(ABBR_SANDBOX);
  folder* a = make_folder(root, "A");
  make_folder(root, "B");
  make_folder(a, "A1");
  // A folder with a parent is removed from the parent's subfolders together with its own subtree.
  abbr_delete_subfolder_from_parent(ABBR_SANDBOX, a);
  ASSERT_EQ(root->subfolders.size(), 1u);
  EXPECT_EQ(root->subfolders[0]->name, "B");

  // A folder without parent is removed only from the list named, and only if it is there.
  abbr_delete_subfolder_from_parent(-1, root);
  EXPECT_EQ(folder_lst[ABBR_SANDBOX].size(), 1u) << "-1 names no list";
  abbr_delete_subfolder_from_parent(ABBR_MAIN_LIST, root);
  EXPECT_EQ(folder_lst[ABBR_SANDBOX].size(), 1u) << "the root is not in the main list";
  abbr_delete_subfolder_from_parent(ABBR_SANDBOX, root);
  EXPECT_TRUE(folder_lst[ABBR_SANDBOX].empty());
}

TEST_F(ModelTest, ReparentFolderAppendsAndRefusesImpossibleMoves) {
  folder* root = make_root(ABBR_SANDBOX);
  folder* a = make_folder(root, "A");
  folder* b = make_folder(root, "B");
  folder* b1 = make_folder(b, "B1");
  folder* a1 = make_folder(a, "A1");

  // Moving b under a takes it out of root's subfolders.
  abbr_reparent_folder(b, a);
  ASSERT_EQ(root->subfolders.size(), 1u);
  ASSERT_EQ(a->subfolders.size(), 2u);
  EXPECT_EQ(a->subfolders[0].get(), a1);
  EXPECT_EQ(a->subfolders[1].get(), b) << "appended";
  EXPECT_EQ(b->parent, a);
  EXPECT_EQ(b1->parent, b) << "the subtree moves along";

  // Each refused move must leave every link as it was: no target, the folder itself, one of its
  // own descendants, or a folder with no parent.
  const struct {
    folder* f;
    folder* to;
    const char* why;
  } refused[] = {
      {b, nullptr, "no new parent"},
      {b, b, "onto itself"},
      {a, b1, "below its own descendant"},
      {root, a, "a folder without parent"},
  };
  for (const auto& r : refused) {
    abbr_reparent_folder(r.f, r.to);
    EXPECT_EQ(root->subfolders.size(), 1u) << r.why;
    EXPECT_EQ(a->parent, root) << r.why;
    EXPECT_EQ(b->parent, a) << r.why;
    EXPECT_EQ(root->parent, nullptr) << r.why;
  }
  expect_parent_links(*root);
}

TEST_F(ModelTest, ReparentAbbrevMovesToFrontAndTellsTextExpanderMode) {
  folder* root = make_root(ABBR_SANDBOX);
  folder* a = make_folder(root, "A");
  folder* b = make_folder(root, "B");
  abbrev* x = make_text(a, {"x"}, "x");
  make_text(a, {"y"}, "y");
  make_text(b, {"z"}, "z");
  std::vector<std::string> told;
  // The hook is called before the parent link changes, which the still in A marker records.
  abbr_get_hooks().te_abbrev_reparenting = [&](abbrev& moved, folder& to) {
    told.push_back(moved.description + " -> " + to.name +
                   (moved.parent == a ? " (still in A)" : ""));
  };

  // The moved abbreviation goes to the front of the target list.
  abbr_reparent_abbrev(x, b);
  EXPECT_THAT(descriptions(a->abbrevs), ElementsAre("y"));
  EXPECT_THAT(descriptions(b->abbrevs), ElementsAre("x", "z"));
  EXPECT_EQ(x->parent, b);
  EXPECT_THAT(told, ElementsAre("x -> B (still in A)"));

  abbr_reparent_abbrev(x, b);
  EXPECT_EQ(told.size(), 1u) << "already there: nothing happens";
  EXPECT_THAT(descriptions(b->abbrevs), ElementsAre("x", "z"));
}

TEST_F(ModelTest, SetFolderEnabledWithAndWithoutRecursion) {
  folder* root = make_root(ABBR_SANDBOX);
  folder* a = make_folder(root, "A");
  folder* a1 = make_folder(a, "A1");
  folder* a11 = make_folder(a1, "A11");
  // Without recursion only a changes; with it every descendant follows, while ancestors such as
  // root stay as they are.
  abbr_set_folder_enabled(a, false, false);
  EXPECT_EQ(a->disabled, 1);
  EXPECT_EQ(a1->disabled, 0);
  abbr_set_folder_enabled(a, false, true);
  EXPECT_EQ(a11->disabled, 1);
  EXPECT_EQ(root->disabled, 0);
  abbr_set_folder_enabled(a, true, true);
  EXPECT_EQ(a->disabled + a1->disabled + a11->disabled, 0);
}

// Queries.

class QueryTest : public AbbrTest {
 protected:
  // Everything
  //   A          (abbrevs a1, a2)
  //     A1       (abbrev a11)
  //     A2
  //   B          (abbrev b1)
  //     B1
  //       B11    (abbrev b111)
  // plus the root's own abbrev r1
  void SetUp() override {
    AbbrTest::SetUp();
    root = make_root(ABBR_SANDBOX);
    a = make_folder(root, "A");
    a1 = make_folder(a, "A1");
    a2 = make_folder(a, "A2");
    b = make_folder(root, "B");
    b1 = make_folder(b, "B1");
    b11 = make_folder(b1, "B11");
    make_text(root, {"r1"}, "r1");
    make_text(a, {"a1"}, "a1");
    make_text(a, {"a2"}, "a2");
    make_text(a1, {"a11"}, "a11");
    make_text(b, {"b1"}, "b1");
    make_text(b11, {"b111"}, "b111");
  }
  // Raw pointers into the sandbox tree, valid while that list is not freed.
  folder *root = nullptr, *a = nullptr, *a1 = nullptr, *a2 = nullptr, *b = nullptr, *b1 = nullptr,
         *b11 = nullptr;
};

TEST_F(QueryTest, FolderFromUidGivesPreOrderIndex) {
  // Pre-order visits a folder before its subfolders: root 0, A 1, A1 2, A2 3, B 4, B1 5, B11 6.
  const std::vector<folder*> pre_order{root, a, a1, a2, b, b1, b11};
  for (std::size_t n = 0; n < pre_order.size(); ++n) {
    int index = -7;
    EXPECT_EQ(abbr_folder_from_uid(ABBR_SANDBOX, pre_order[n]->uid, &index), pre_order[n]);
    EXPECT_EQ(index, static_cast<int>(n)) << pre_order[n]->name;
  }
  int index = 5;
  // A miss returns nullptr and overwrites the index with -1, whatever it held; a uid from another
  // list is a miss.
  EXPECT_EQ(abbr_folder_from_uid(ABBR_SANDBOX, 999, &index), nullptr);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(abbr_folder_from_uid(ABBR_MAIN_LIST, a->uid, &index), nullptr);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(abbr_folder_from_uid(ABBR_SANDBOX, b->uid), b) << "the index slot may be omitted";

  const abbrev* found = abbr_abbrev_from_uid(ABBR_SANDBOX, b11->abbrevs.front()->uid);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->description, "b111");
  EXPECT_EQ(abbr_abbrev_from_uid(ABBR_SANDBOX, 999), nullptr);
}

TEST_F(QueryTest, HotkeyIdLookupFindsTheFirstInPreOrder) {
  // a2 and b1 share id 5; a2 sits at pre-order position 3 and b1 at 5, so a2 is returned.
  b1->acm_hotkey_id = 5;
  a2->acm_hotkey_id = 5;
  b->acm_hotkey_id = 6;
  EXPECT_EQ(abbr_get_folder_with_acm_hotkey_id(ABBR_SANDBOX, 5), a2);
  EXPECT_EQ(abbr_get_folder_with_acm_hotkey_id(ABBR_SANDBOX, 6), b);
  EXPECT_EQ(abbr_get_folder_with_acm_hotkey_id(ABBR_SANDBOX, 8), nullptr);
  EXPECT_EQ(abbr_get_folder_with_acm_hotkey_id(ABBR_MAIN_LIST, 5), nullptr);
}

TEST_F(QueryTest, CollectionsGiveFoldersInPreOrderAndAbbrevsFrontInserted) {
  // Folders are appended in pre-order while each abbreviation is put at the front, so abbrevs come
  // out reversed: for a the walk meets a1, a2, then a11, giving a11, a2, a1. The children variant
  // leaves out a and its own abbreviations.
  const struct {
    const char* name;
    std::function<void(std::vector<folder*>*, std::vector<abbrev*>*)> collect;
    std::vector<std::string> folders;
    std::vector<std::string> abbrevs;
  } cases[] = {
      {"folder",
       [&](auto* fo, auto* ab) { abbr_get_all_folders_and_abbrevs_from_folder(a, fo, ab); },
       {"A", "A1", "A2"},
       {"a11", "a2", "a1"}},
      {"children",
       [&](auto* fo, auto* ab) {
         abbr_get_all_folders_and_abbrevs_from_folder_children(a, fo, ab);
       },
       {"A1", "A2"},
       {"a11"}},
      {"list",
       [&](auto* fo, auto* ab) {
         abbr_get_all_folders_and_abbrevs_from_folder_list(ABBR_SANDBOX, fo, ab);
       },
       {"Everything", "A", "A1", "A2", "B", "B1", "B11"},
       {"b111", "b1", "a11", "a2", "a1", "r1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<folder*> folders;
    std::vector<abbrev*> abbrevs;
    c.collect(&folders, &abbrevs);
    EXPECT_EQ(names(folders), c.folders);
    EXPECT_EQ(descriptions(abbrevs), c.abbrevs);

    // Results join what the caller already holds: folders after it, abbrevs before it.
    folder sentinel_folder;
    sentinel_folder.name = "held";
    abbrev sentinel_abbrev;
    sentinel_abbrev.description = "held";
    std::vector<folder*> more_folders{&sentinel_folder};
    std::vector<abbrev*> more_abbrevs{&sentinel_abbrev};
    c.collect(&more_folders, &more_abbrevs);
    EXPECT_EQ(more_folders.front(), &sentinel_folder);
    EXPECT_EQ(more_abbrevs.back(), &sentinel_abbrev);
    EXPECT_EQ(more_folders.size(), c.folders.size() + 1);

    // Either output may be left out.
    std::vector<abbrev*> only_abbrevs;
    c.collect(nullptr, &only_abbrevs);
    EXPECT_EQ(descriptions(only_abbrevs), c.abbrevs);
    std::vector<folder*> only_folders;
    c.collect(&only_folders, nullptr);
    EXPECT_EQ(names(only_folders), c.folders);
  }
}

TEST_F(QueryTest, CountsAndDescendancy) {
  // Counts cover all descendants: root has 6, b has b1 and b111; a null folder counts 0.
  EXPECT_EQ(abbr_get_n_abbrevs_in_folder(root), 6);
  EXPECT_EQ(abbr_get_n_abbrevs_in_folder(b), 2);
  EXPECT_EQ(abbr_get_n_abbrevs_in_folder(a2), 0);
  EXPECT_EQ(abbr_get_n_abbrevs_in_folder(nullptr), 0);

  // Descendancy holds at any depth but is strict, and a null folder is never a descendant.
  EXPECT_TRUE(abbr_folder_is_child_of(b11, b));
  EXPECT_TRUE(abbr_folder_is_child_of(b11, root));
  EXPECT_TRUE(abbr_folder_is_child_of(a1, a));
  EXPECT_FALSE(abbr_folder_is_child_of(a, a)) << "a folder is not its own descendant";
  EXPECT_FALSE(abbr_folder_is_child_of(a1, b));
  EXPECT_FALSE(abbr_folder_is_child_of(a, a1));
  EXPECT_FALSE(abbr_folder_is_child_of(nullptr, a));
}

TEST_F(QueryTest, TreePathsSelectByIndexAtEachLevel) {
  // Paths are colon-separated indices: the first picks a top-level folder of the list, each next
  // one a subfolder, so 0:1:0:0 goes root, B, B1, B11. An empty part, a non-digit, a sign,
  // trailing characters or an index out of range all give nullptr.
  const struct {
    const char* path;
    folder* expected;
  } cases[] = {
      {"0", root},       {"0:0", a},        {"0:0:1", a2},        {"0:1:0:0", b11},
      {"0:1", b},        {"", nullptr},     {"1", nullptr},       {"0:2", nullptr},
      {"0:", nullptr},   {":0", nullptr},   {"0::1", nullptr},    {"0:x", nullptr},
      {"0:-1", nullptr}, {"0:1a", nullptr}, {"0:0:0:0", nullptr},
  };
  for (const auto& c : cases)
    EXPECT_EQ(abbr_get_folder_in_list_from_path(ABBR_SANDBOX, c.path), c.expected)
        << '"' << c.path << '"';
  EXPECT_EQ(abbr_get_folder_in_list_from_path(ABBR_MAIN_LIST, "0"), nullptr);
}

TEST_F(QueryTest, RemoteChainStopsAtTheFirstOrdinaryFolder) {
  // b is remote with a remote child; b11 under it is remote again, a2 is remote on its own.
  b->kind = FOLDER_REMOTE_FILE;
  b1->kind = FOLDER_REMOTE_URL;
  b11->kind = FOLDER_REMOTE_FILE;
  a2->kind = FOLDER_REMOTE_URL;
  // The climb goes up while the parent is remote and returns the topmost folder of that unbroken
  // chain; b's parent is ordinary, so b11, b1 and b all end at b.
  EXPECT_EQ(ro_folder_get_abs_ro_parent(b11), b);
  EXPECT_EQ(ro_folder_get_abs_ro_parent(b1), b);
  EXPECT_EQ(ro_folder_get_abs_ro_parent(b), b);
  EXPECT_EQ(ro_folder_get_abs_ro_parent(a2), a2);
  EXPECT_EQ(ro_folder_get_abs_ro_parent(a1), a1) << "an ordinary folder is its own answer";
  EXPECT_EQ(ro_folder_get_abs_ro_parent(nullptr), nullptr);

  EXPECT_FALSE(ro_folder_or_parent_last_update_failed(b11));
  // The failure flag is read from the top of the chain, so setting it on b is seen from b11.
  b->last_update_failed = 1;
  EXPECT_TRUE(ro_folder_or_parent_last_update_failed(b11));
  EXPECT_TRUE(ro_folder_or_parent_last_update_failed(b));

  b1->kind = FOLDER_ORDINARY;  // breaks the chain between b11 and b
  // With b1 ordinary, b11's chain ends at b11, so b's flag no longer reaches it.
  EXPECT_FALSE(ro_folder_or_parent_last_update_failed(b11));
  EXPECT_EQ(ro_folder_get_abs_ro_parent(b11), b11);
  a->last_update_failed = 1;
  EXPECT_FALSE(ro_folder_or_parent_last_update_failed(a1)) << "only remote folders count";
}

TEST_F(QueryTest, NestedFoldersExistWhenAChildOfTheRootHasSubfolders) {
  // Nesting means a child of the given folder has subfolders of its own: A has A1 and A2. For b1
  // the only child, B11, has none.
  EXPECT_TRUE(abbr_nested_folders_exist_in_list(ABBR_SANDBOX));
  EXPECT_TRUE(abbr_nested_folders_exist_in_abs_folder(root));
  EXPECT_FALSE(abbr_nested_folders_exist_in_abs_folder(b1)) << "B11 has no subfolders";
  EXPECT_FALSE(abbr_nested_folders_exist_in_list(ABBR_MAIN_LIST));
  a->subfolders.clear();
  b->subfolders.clear();
  // With all of root's children emptied of subfolders the answer is false, although the root still
  // has children.
  EXPECT_FALSE(abbr_nested_folders_exist_in_list(ABBR_SANDBOX));
}

}  // namespace
}  // namespace quillo::test
