/*
 * Tests how folder trees are flattened and how remote folders are collapsed, using the fixture's
 * builders (make_root, make_folder, make_text) and the hook table from abbr_get_hooks.
 * Denestifying moves every deeper folder up under the root and joins its ancestors' names into its
 * own. Consolidating pulls the abbreviations of all descendants into one folder and then deletes
 * those descendants. Hook calls are recorded in local vectors to check which notifications fire
 * and in what order. They also check that the folder-view hooks stay silent outside the sandbox
 * and for detached trees.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "abbr/abbr.h"
#include "tests/abbr/abbr_fixture.h"

namespace quillo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

using NestTest = AbbrTest;

TEST_F(NestTest, DenestifyingAChainGivesSpacedPathNames) {
  for (int list : {ABBR_MAIN_LIST, ABBR_SANDBOX}) {
    // The trace tags any failure with the list number, since both lists must flatten the same way.
    SCOPED_TRACE(list);
    reset_globals();
    folder* root = make_root(list);
    folder* a = make_folder(root, "A");
    folder* b = make_folder(a, "B");
    folder* c = make_folder(b, "C");
    make_text(c, {"c1"}, "c1");
    // The uid is captured before flattening so the lookup below shows the record was moved, not
    // replaced by a renamed copy.
    const std::uint32_t c_uid = c->uid;

    abbr_denestify_folders_in_list(list);
    EXPECT_THAT(names(root->subfolders), ElementsAre("A", "A \\ B", "A \\ B \\ C"));
    for (const auto& child : root->subfolders) {
      EXPECT_EQ(child->parent, root);
      EXPECT_THAT(child->subfolders, IsEmpty());
    }
    EXPECT_EQ(abbr_folder_from_uid(list, c_uid), c) << "the same record, moved";
    ASSERT_EQ(c->abbrevs.size(), 1u);
    // Abbreviations travel with their folder and keep it as parent.
    EXPECT_EQ(c->abbrevs.front()->parent, c);
    EXPECT_FALSE(abbr_nested_folders_exist_in_list(list));
  }
}

TEST_F(NestTest, DenestifyingADetachedTreeLeavesItsRootNameOut) {
  // This folder belongs to no list, so its own name never enters the derived names and no
  // folder-view hook may fire.
  folder_ptr root = abbr_create_absolute_parent_folder();
  folder* a = make_folder(root.get(), "A");
  folder* a1 = make_folder(a, "A1");
  make_folder(a1, "A11");
  make_folder(a, "A2");
  make_folder(root.get(), "B");
  std::vector<std::string> told;
  abbr_get_hooks().te_folder_modified = [&](folder& f) { told.push_back(f.name); };
  abbr_get_hooks().ui_reparent_folder = [&](folder&, folder&) {
    ADD_FAILURE() << "no user interface here";
  };

  EXPECT_EQ(abbr_get_new_name_for_denestified_folder(a1, root.get()), "A \\ A1");
  abbr_denestify_folders_in_abs_parent(root.get());
  // Moved folders are appended after A and B. A's direct children come before A1's child, so A11
  // lands last.
  EXPECT_THAT(names(root->subfolders),
              ElementsAre("A", "B", "A \\ A1", "A \\ A2", "A \\ A1 \\ A11"));
  // Only renamed folders are reported, in the order they were appended; A and B stay put.
  EXPECT_THAT(told, ElementsAre("A \\ A1", "A \\ A2", "A \\ A1 \\ A11"));
}

TEST_F(NestTest, DenestifyingTheSandboxUpdatesTheFolderViewAndKeepsTheSelection) {
  folder* root = make_root(ABBR_SANDBOX);
  folder* a = make_folder(root, "A");
  folder* b = make_folder(a, "B");
  std::vector<std::string> events;
  abbr_hooks& hooks = abbr_get_hooks();
  // Selection is read before anything moves and restored by uid afterwards; the event order below
  // checks this.
  hooks.ui_selected_folder_uid = [&]() -> std::optional<std::uint32_t> {
    events.push_back("asked selection");
    return b->uid;
  };
  hooks.ui_reparent_folder = [&](folder& f, folder& to) {
    events.push_back("view moves " + f.name + " to " + to.name);
  };
  hooks.ui_select_folder = [&](std::uint32_t uid) {
    events.push_back(uid == b->uid ? "selected B again" : "selected another");
  };

  abbr_denestify_folders_in_list(ABBR_SANDBOX);
  EXPECT_THAT(events, ElementsAre("asked selection", "view moves A \\ B to Everything",
                                  "selected B again"));

  events.clear();
  // A nested pair M/N in the main list is flattened with all hooks still set, and none may be
  // called.
  make_folder(make_folder(make_root(ABBR_MAIN_LIST), "M"), "N");
  abbr_denestify_folders_in_list(ABBR_MAIN_LIST);
  EXPECT_THAT(events, IsEmpty()) << "the main list has no folder view";
}

TEST_F(NestTest, ConsolidatingMovesEveryDescendantsAbbrevsUpAndDeletesTheFolders) {
  folder* root = make_root(ABBR_SANDBOX);
  folder* remote = make_folder(root, "Remote");
  folder* r1 = make_folder(remote, "R1");
  folder* r11 = make_folder(r1, "R11");
  folder* r2 = make_folder(remote, "R2");
  make_text(remote, {"own"}, "own");
  make_text(r1, {"x"}, "x");
  make_text(r1, {"y"}, "y");
  make_text(r11, {"z"}, "z");
  make_text(r2, {"w"}, "w");
  // Deepest first: the reverse of the pre-order R1, R11, R2.
  const std::vector<std::uint32_t> removal_order{r2->uid, r11->uid, r1->uid};
  std::vector<std::string> te_moves;
  std::vector<std::uint32_t> ui_removed;
  // Only moved abbreviations are reported, so Remote's own "own" never appears.
  abbr_get_hooks().te_abbrev_reparenting = [&](abbrev& a, folder& to) {
    te_moves.push_back(a.description + ">" + to.name);
  };
  // Checking the tree inside the hook shows the view is told before the folder leaves the tree.
  abbr_get_hooks().ui_remove_folder = [&](std::uint32_t uid) {
    EXPECT_NE(abbr_folder_from_uid(ABBR_SANDBOX, uid), nullptr)
        << "still in the tree when removed from the view";
    ui_removed.push_back(uid);
  };

  abbr_consolidate_subfolders(ABBR_SANDBOX, remote);
  EXPECT_THAT(remote->subfolders, IsEmpty());
  EXPECT_THAT(descriptions(remote->abbrevs), UnorderedElementsAre("own", "x", "y", "z", "w"));
  for (const auto& a : remote->abbrevs) EXPECT_EQ(a->parent, remote);
  EXPECT_THAT(te_moves, UnorderedElementsAre("x>Remote", "y>Remote", "z>Remote", "w>Remote"));
  // Removal runs deepest first (R2, R11, R1), so each folder leaves the view before its parent.
  EXPECT_EQ(ui_removed, removal_order);

  // Outside the sandbox the folder view is not touched.
  ui_removed.clear();
  // Here the sub-folder's abbreviation still moves up, but ui_remove_folder is never called.
  folder* main_remote = make_folder(make_root(ABBR_MAIN_LIST), "Remote");
  make_text(make_folder(main_remote, "Sub"), {"q"}, "q");
  abbr_consolidate_subfolders(ABBR_MAIN_LIST, main_remote);
  EXPECT_THAT(ui_removed, IsEmpty());
  EXPECT_THAT(descriptions(main_remote->abbrevs), ElementsAre("q"));
}

TEST_F(NestTest, RemoteChildrenAreConsolidatedOrdinaryOnesDenestified) {
  folder* root = make_root(ABBR_SANDBOX);
  folder* plain = make_folder(root, "Plain");
  make_folder(plain, "Inner");
  folder* by_file = make_folder(root, "File");
  // Both remote kinds, FILE and URL, are collapsed rather than flattened.
  by_file->kind = FOLDER_REMOTE_FILE;
  make_text(make_folder(by_file, "FileSub"), {"f"}, "f");
  folder* by_url = make_folder(root, "Url");
  by_url->kind = FOLDER_REMOTE_URL;
  make_text(make_folder(by_url, "UrlSub"), {"u"}, "u");

  abbr_denestify_folders_in_list(ABBR_SANDBOX);
  // Only Plain's child becomes a new top-level folder; FileSub and UrlSub are deleted after their
  // abbreviations move up.
  EXPECT_THAT(names(root->subfolders), ElementsAre("Plain", "File", "Url", "Plain \\ Inner"));
  EXPECT_THAT(descriptions(by_file->abbrevs), ElementsAre("f"));
  EXPECT_THAT(descriptions(by_url->abbrevs), ElementsAre("u"));
}

TEST_F(NestTest, ConsolidatingInAnAbsoluteParentTouchesOnlyRemoteChildren) {
  folder_ptr root = abbr_create_absolute_parent_folder();
  folder* plain = make_folder(root.get(), "Plain");
  make_folder(plain, "Inner");
  folder* remote = make_folder(root.get(), "Remote");
  remote->kind = FOLDER_REMOTE_URL;
  // Two levels below the remote folder, so consolidation must recurse for "deep" to reach Remote.
  make_text(make_folder(make_folder(remote, "R1"), "R11"), {"deep"}, "deep");
  folder* empty_remote = make_folder(root.get(), "EmptyRemote");
  empty_remote->kind = FOLDER_REMOTE_FILE;
  abbr_get_hooks().ui_remove_folder = [](std::uint32_t) {
    ADD_FAILURE() << "no user interface here";
  };

  abbr_consolidate_subfolders_in_abs_parent(root.get());
  EXPECT_THAT(names(root->subfolders), ElementsAre("Plain", "Remote", "EmptyRemote"));
  // Plain is not remote, so Inner stays nested; this call flattens nothing, and the childless
  // EmptyRemote is left as it is.
  EXPECT_EQ(plain->subfolders.size(), 1u);
  EXPECT_THAT(remote->subfolders, IsEmpty());
  EXPECT_THAT(descriptions(remote->abbrevs), ElementsAre("deep"));
}

}  // namespace
}  // namespace quillo::test
