// Drag and drop and the right-click menus in the real main window, built in this process on
// a private X server and driven with XTEST pointer events.
#include <gtest/gtest.h>
// clang-format off
#include "tests/ui/xtest_input.h"
// clang-format on

#include <filesystem>
#include <string>
#include <vector>

#include "abbr/abbr.h"
#include "abbr/abbr_file.h"
#include "prefs/prefs.h"
#include "tests/support/x_session.h"
#include "tests/ui/sandbox_lookup.h"
#include "ui/main_window.h"
#include "ui/move_rules.h"
#include "ui/window_p.h"
#include "util/message.h"

namespace quillo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

x_server* g_session = nullptr;

class session_env : public ::testing::Environment {
 public:
  void SetUp() override {
    g_session =
        new x_server({.width = 1024, .height = 768, .private_home = true, .session_bus = true});
    ASSERT_TRUE(g_session->ok()) << g_session->error();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  void TearDown() override {
    delete g_session;
    g_session = nullptr;
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new session_env);

// The list row showing a record, on the screen; nullopt when the list does not show it.
std::optional<point> list_row(const abbrev* a) {
  GtkTreeView* v = ui::abbrev_list_view();
  GtkTreeModel* m = gtk_tree_view_get_model(v);
  GtkTreeIter it;
  for (bool ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it)) {
    gpointer p = nullptr;
    gtk_tree_model_get(m, &it, 9, &p, -1);
    if (p != a) continue;
    GtkTreePath* path = gtk_tree_model_get_path(m, &it);
    // The pane may be short: bring the row into sight first, as a person would scroll.
    gtk_tree_view_scroll_to_cell(v, path, nullptr, FALSE, 0, 0);
    pump(100ms);
    const point c = row_center(v, path);
    gtk_tree_path_free(path);
    return c;
  }
  return std::nullopt;
}

point tree_row(folder* f) {
  return row_center(ui::folder_tree_view(), folder_view_path(ABBR_SANDBOX, f));
}

class WindowContextAndDrag : public ::testing::Test {
 protected:
  std::string dir;
  int state = 0;

  void SetUp() override {
    ASSERT_NE(g_session, nullptr);
    dir = g_session->dir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
    setting_list_clear(prefs_lst);
    setting_list_clear(gvar_lst);
    setting_set(gvar_lst, "data_dir", dir);
    setting_set(gvar_lst, "installation_dir", dir);
    const std::string library = dir + "/abbreviations.kvo";
    setting_set(gvar_lst, "abbreviations_file", library);
    prefs_set_defaults();
    set_message_sink([](message_kind, const std::string&) { return message_answer::no; });
    fs::copy_file(QUILLO_TEST_DIR "/fixtures/small.kvo", library,
                  fs::copy_options::overwrite_existing);
    abbr_load_main_list_from_file(library);
    main_window_hooks hooks;
    hooks.quit = [](int) {};
    hooks.set_state = [this](int s) {
      state = s;
      return true;
    };
    hooks.get_state = [this] { return state; };
    main_window(hooks, false);
    ASSERT_TRUE(pump_until([] { return gtk_widget_get_mapped(ui::main_window_widget()); }));
    gtk_tree_view_expand_all(ui::folder_tree_view());
    pump(300ms);
  }

  void TearDown() override {
    for (GtkMenu* m : open_menus()) gtk_menu_shell_cancel(GTK_MENU_SHELL(m));
    main_window_destroy();
    abbr_free_all_folder_lists();
    set_message_sink({});
    while (gtk_events_pending()) gtk_main_iteration();
  }

  void show(folder* f) {
    click(tree_row(f));
    ASSERT_TRUE(pump_until([&] { return ui::listed_folder() == f; }, 3s)) << f->name;
    pump(100ms);
  }
};

TEST_F(WindowContextAndDrag, DraggingAnAbbreviationOntoAnotherFolderMovesIt) {
  folder* email = sandbox_folder("Email");
  folder* code = sandbox_folder("Code");
  abbrev* brb = sandbox_abbrev("Be right back");
  ASSERT_TRUE(email && code && brb);
  show(email);
  ASSERT_FALSE(main_window_has_unsaved_changes());
  const std::optional<point> from = list_row(brb);
  ASSERT_TRUE(from);
  // The list selects rows by rubber band from an unselected row: click, then drag (after
  // a pause, so that the press is not a double click).
  click(*from);
  pump(600ms);
  drag(*from, tree_row(code), false);
  ASSERT_TRUE(pump_until([&] { return brb->parent == code; }, 3s));
  EXPECT_EQ(email->abbrevs.size(), 2u);
  EXPECT_EQ(code->abbrevs.size(), 3u);
  EXPECT_FALSE(list_row(brb)) << "the moved row leaves Email's list";
  EXPECT_TRUE(main_window_has_unsaved_changes());

  // With Alt held the next one is copied.
  abbrev* omw = sandbox_abbrev("On my way");
  click(*list_row(omw));
  pump(600ms);
  drag(*list_row(omw), tree_row(code), true);
  ASSERT_TRUE(pump_until([&] { return code->abbrevs.size() == 4; }, 3s));
  EXPECT_EQ(omw->parent, email);
  EXPECT_TRUE(list_row(omw));
}

TEST_F(WindowContextAndDrag, RightClickMoveTo) {
  folder* email = sandbox_folder("Email");
  folder* code = sandbox_folder("Code");
  abbrev* sig = sandbox_abbrev("Signature");
  ASSERT_TRUE(email && code && sig);
  show(email);
  GtkMenu* menu = right_click_menu(*list_row(sig));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(ui::selected_abbrevs(), std::vector<abbrev*>{sig});
  GtkMenu* sub = open_submenu(menu_item(menu, "_Move to"));
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(screenshot(std::string(QUILLO_SHOT_DIR) + "/window_context_menu.png"));
  click(item_center(menu_item(sub, "Code")));
  ASSERT_TRUE(pump_until([&] { return sig->parent == code; }, 3s));
  EXPECT_FALSE(list_row(sig));
  EXPECT_TRUE(main_window_has_unsaved_changes());
}

TEST_F(WindowContextAndDrag, DraggingAFolderIntoAnother) {
  folder* email = sandbox_folder("Email");
  folder* code = sandbox_folder("Code");
  ASSERT_TRUE(email && code);
  drag(tree_row(email), tree_row(code), false);
  ASSERT_TRUE(pump_until([&] { return email->parent == code; }, 3s));
  EXPECT_TRUE(main_window_has_unsaved_changes());
  // The moved folder is in sight under its new parent.
  GtkTreePath* p = gtk_tree_path_new_from_string(folder_view_path(ABBR_SANDBOX, code).c_str());
  EXPECT_TRUE(gtk_tree_view_row_expanded(ui::folder_tree_view(), p));
  gtk_tree_path_free(p);
  // And back is refused: Code cannot go into its own subfolder.
  drag(tree_row(code), tree_row(email), false);
  pump(300ms);
  EXPECT_EQ(email->parent, code);
  EXPECT_EQ(code->parent, abbr_get_absolute_parent_folder(ABBR_SANDBOX));
}

}  // namespace
}  // namespace quillo::test
