// The context menus and drag and drop in real GTK views on a private X server, driven with
// XTEST pointer and key events as a person would.
#include <gtest/gtest.h>
// clang-format off
#include "tests/ui/xtest_input.h"
// clang-format on

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include "tests/support/x_session.h"
#include "tests/ui/fake_window.h"
#include "ui/context_menus.h"
#include "ui/move_rules.h"
#include "ui/window_p.h"

namespace quillo::test {
namespace {

using namespace std::chrono_literals;

// Turns a tree path string such as "0:1" into the point that row_center gives for that row of the
// fake window's folder tree, the point the pointer helpers aim at.
point tree_row(const std::string& path) { return row_center(fake_window().tree, path); }

// The list row of a record; null when the list does not show it.
GtkTreePath* list_path_of(const abbrev* a) {
  // Walks every row of the list store and compares column 2, which holds the record pointer, with
  // a. The first match is returned as a new path that the caller must free with
  // gtk_tree_path_free.
  GtkTreeModel* m = GTK_TREE_MODEL(fake_window().list_store);
  GtkTreeIter it;
  for (bool ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it)) {
    gpointer p = nullptr;
    gtk_tree_model_get(m, &it, 2, &p, -1);
    if (p == a) return gtk_tree_model_get_path(m, &it);
  }
  return nullptr;
}

bool listed(const abbrev* a) {
  // The path is freed at once, because only whether the row exists matters here.
  GtkTreePath* p = list_path_of(a);
  if (p) gtk_tree_path_free(p);
  return p != nullptr;
}

point list_row(const abbrev* a) {
  GtkTreePath* p = list_path_of(a);
  // A missing row fails the test but still returns a default point, so the caller runs on and
  // reports its own checks.
  EXPECT_NE(p, nullptr);
  if (!p) return {};
  const point c = row_center(fake_window().list, p);
  gtk_tree_path_free(p);
  return c;
}

void screenshot(const std::string& name) {
  // Shots go under QUILLO_SHOT_DIR. A failed capture fails the test and names the path, but it
  // does not stop the test.
  const std::string path = std::string(QUILLO_SHOT_DIR) + "/" + name;
  EXPECT_TRUE(test::screenshot(path)) << path;
}

// Answers the next message box with its first button and keeps its text.
struct message_catcher {
  std::string text;
  guint source = 0;
  message_catcher() {
    // Polls every 50 ms on the GLib main loop, so it acts only while the test pumps events. Each
    // tick scans all toplevels, keeps the text of each mapped message dialog and answers it with
    // GTK_RESPONSE_OK. With several boxes, text holds the last one answered. The source runs until
    // the destructor removes it, and it gets this as its data, so the catcher must outlive its
    // use.
    source = g_timeout_add(
        50,
        [](gpointer self) -> gboolean {
          GList* tops = gtk_window_list_toplevels();
          for (GList* l = tops; l; l = l->next) {
            if (!GTK_IS_MESSAGE_DIALOG(l->data) || !gtk_widget_get_mapped(GTK_WIDGET(l->data)))
              continue;
            gchar* t = nullptr;
            g_object_get(l->data, "text", &t, nullptr);
            static_cast<message_catcher*>(self)->text = t ? t : "";
            g_free(t);
            gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_OK);
          }
          g_list_free(tops);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  ~message_catcher() { g_source_remove(source); }
};

// Everything
//   A         a1 a2 a3
//     A1
//       A1x
//   B
//   Remote    r1 (read-only)
//     R1
class ContextAndDrag : public ::testing::Test {
 protected:
  // One private X server and one GTK initialisation serve every test of the suite. An ASSERT
  // failure here returns only from this function.
  static void SetUpTestSuite() {
    session =
        new x_server({.width = 1024, .height = 768, .private_home = true, .session_bus = true});
    ASSERT_TRUE(session->ok()) << session->error();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  static void TearDownTestSuite() {
    delete session;
    session = nullptr;
  }

  // Rebuilds the sandbox tree from nothing for each test. Parents must be added before their
  // children, because add looks the parent up with f.at, which throws for an unknown name. Remote
  // is marked FOLDER_REMOTE_FILE, and the tests expect it and its child R1 to refuse changes. The
  // window is built after the data, then the fixture waits until it is mapped, pumps 200 ms so it
  // can settle, and selects A.
  void SetUp() override {
    abbr_free_all_folder_lists();
    abbr_insert_folder_in_list(ABBR_SANDBOX, abbr_create_absolute_parent_folder(), -1);
    f["Everything"] = abbr_get_absolute_parent_folder(ABBR_SANDBOX);
    add("A", "Everything");
    add("A1", "A");
    add("A1x", "A1");
    add("B", "Everything");
    add("Remote", "Everything")->kind = FOLDER_REMOTE_FILE;
    add("R1", "Remote");
    for (const char* name : {"a1", "a2", "a3"}) r[name] = record(name, f["A"]);
    r["r1"] = record("r1", f["Remote"]);
    fake_window_build();
    ASSERT_TRUE(pump_until([] { return gtk_widget_get_mapped(fake_window().window); }));
    pump(200ms);
    show("A");
  }
  void TearDown() override {
    // Open menus are cancelled before the window is destroyed so that no popup outlives it. The
    // maps are cleared after the lists are freed because their pointers no longer point at
    // anything.
    for (GtkMenu* m : open_menus()) gtk_menu_shell_cancel(GTK_MENU_SHELL(m));
    fake_window_destroy();
    abbr_free_all_folder_lists();
    f.clear();
    r.clear();
  }

  folder* add(const std::string& name, const std::string& parent) {
    // Stores the folder that was added under name. A duplicate name overwrites the map entry, and
    // an unknown parent throws std::out_of_range.
    folder* p = f.at(parent);
    return f[name] = abbr_add_subfolder_to_folder(p, abbr_new_subfolder_of(p, name));
  }
  static abbrev* record(const std::string& text, folder* parent) {
    // Creates a text abbreviation whose only string is text and adds it to parent with position
    // -1.
    abbrev_ptr a = abbr_create_new_abbrev(ABBR_TEXT, parent);
    a->abbrev_strings = {text};
    return abbr_add_abbrev_to_folder(parent, std::move(a), -1);
  }
  // Selects a folder in the tree with a click, as the user does.
  void show(const std::string& name) {
    // A press and release of button 1 on the row. The ASSERT below gives up after 3 s and returns
    // only from show, not from the calling test.
    move_to(tree_row(folder_view_path(ABBR_SANDBOX, f.at(name))));
    button(1, true);
    button(1, false);
    ASSERT_TRUE(pump_until([&] { return fake_window().listed == f.at(name); }, 3s)) << name;
  }
  static int count_with(const folder* in, const std::string& text) {
    // Counts records whose string list is exactly {text}. For example, copying a1 to B raises
    // count_with(B, "a1") from 0 to 1 and leaves A's count at 1.
    return static_cast<int>(std::count_if(
        in->abbrevs.begin(), in->abbrevs.end(),
        [&](const abbrev_ptr& a) { return a->abbrev_strings == std::vector<std::string>{text}; }));
  }

  static x_server* session;
  std::map<std::string, folder*> f;
  std::map<std::string, abbrev*> r;
};

x_server* ContextAndDrag::session = nullptr;

// Each row of the table starts from a fresh fixture: TearDown and SetUp run again for every row
// but the first, which uses the fixture gtest built. SCOPED_TRACE labels any failure with the
// row's what.
TEST_F(ContextAndDrag, DraggingAnAbbreviationOntoAFolder) {
  enum class outcome { moved, copied, refused };
  struct row {
    const char* what;
    const char* listed;
    const char* record;
    const char* target;  // null: empty space below the tree's rows
    bool alt;
    outcome expected;
  };
  const row rows[] = {
      {"moves to another folder", "A", "a1", "B", false, outcome::moved},
      {"moves into a subfolder", "A", "a2", "A1x", false, outcome::moved},
      {"copies with Alt held", "A", "a1", "B", true, outcome::copied},
      {"copies out of a read-only folder", "Remote", "r1", "B", false, outcome::copied},
      {"is refused by a read-only folder", "A", "a3", "R1", false, outcome::refused},
      {"is refused by its own folder", "A", "a3", "A", false, outcome::refused},
      {"is refused over empty space", "A", "a3", nullptr, false, outcome::refused},
  };
  bool first = true;
  for (const row& each : rows) {
    SCOPED_TRACE(each.what);
    if (!first) {
      TearDown();
      SetUp();
    }
    first = false;
    show(each.listed);
    abbrev* a = r.at(each.record);
    folder* source = a->parent;
    folder* target = each.target ? f.at(each.target) : nullptr;
    // Taken before the drag so that a copy can be checked as exactly one more match. It is 0 when
    // there is no target.
    const int in_target_before = target ? count_with(target, each.record) : 0;
    // unsaved_marks counts how often the window was marked changed. A move or copy must raise it,
    // and a refusal must leave it as it was.
    const int marks = fake_window().unsaved_marks;
    point to;
    if (target) {
      to = tree_row(folder_view_path(ABBR_SANDBOX, target));
    } else {
      // With no target, the drop point is 40 px in and 20 px above the bottom of the tree's bin
      // window, below its rows.
      GdkWindow* bin = gtk_tree_view_get_bin_window(fake_window().tree);
      to = on_screen(bin, 40, gdk_window_get_height(bin) - 20);
    }
    // Drags from the record's list row, holding Alt when the row asks for it.
    drag(list_row(a), to, each.alt);
    switch (each.expected) {
      case outcome::moved:
        EXPECT_EQ(a->parent, target);
        EXPECT_EQ(count_with(source, each.record), 0);
        EXPECT_FALSE(listed(a)) << "a moved row leaves the folder's list";
        EXPECT_GT(fake_window().unsaved_marks, marks);
        break;
      case outcome::copied:
        EXPECT_EQ(a->parent, source);
        EXPECT_EQ(count_with(source, each.record), 1);
        EXPECT_EQ(count_with(target, each.record), in_target_before + 1);
        EXPECT_TRUE(listed(a));
        EXPECT_GT(fake_window().unsaved_marks, marks);
        break;
      case outcome::refused:
        EXPECT_EQ(a->parent, source);
        EXPECT_EQ(count_with(source, each.record), 1);
        // The target count is skipped when there is no target, and also when the target is the
        // source, where the record itself counts 1.
        if (target && target != source) {
          EXPECT_EQ(count_with(target, each.record), 0);
        }
        EXPECT_TRUE(listed(a));
        EXPECT_EQ(fake_window().unsaved_marks, marks);
        break;
    }
  }
}

// Paths follow the tree drawn above the fixture: "0:0" is A, "0:0:0:0" is A1x, "0:1" is B and
// "0:2:0" is R1. unsaved_marks starts at 0 because SetUp built a fresh window.
TEST_F(ContextAndDrag, DraggingAFolderOntoAFolder) {
  // Into its own subfolder: refused, the tree unchanged.
  drag(tree_row("0:0"), tree_row("0:0:0:0"), false);
  EXPECT_EQ(f["A"]->parent, f["Everything"]);
  EXPECT_EQ(f["A1x"]->parent, f["A1"]);
  EXPECT_EQ(fake_window().unsaved_marks, 0);
  // Into a read-only folder: refused.
  drag(tree_row("0:1"), tree_row("0:2:0"), false);
  EXPECT_EQ(f["B"]->parent, f["Everything"]);
  EXPECT_EQ(fake_window().unsaved_marks, 0);

  // Onto another folder: moved with its subtree, and shown there.
  drag(tree_row("0:0"), tree_row("0:1"), false);
  // Once A has left, Everything's children are B and Remote. B becomes "0:0", A becomes "0:0:0"
  // and A1 becomes "0:0:0:0", which the loop below checks.
  EXPECT_EQ(f["A"]->parent, f["B"]);
  EXPECT_EQ(f["A1x"]->parent, f["A1"]);
  EXPECT_EQ(r["a1"]->parent, f["A"]);
  EXPECT_GT(fake_window().unsaved_marks, 0);
  const std::string moved = folder_view_path(ABBR_SANDBOX, f["A"]);
  EXPECT_EQ(moved, "0:0:0");
  // The new parent opens; the rows that were open stay open where they are now.
  for (const char* path : {"0:0", "0:0:0", "0:0:0:0"}) {
    GtkTreePath* p = gtk_tree_path_new_from_string(path);
    EXPECT_TRUE(gtk_tree_view_row_expanded(fake_window().tree, p)) << path;
    gtk_tree_path_free(p);
  }
}

TEST_F(ContextAndDrag, RightClickMoveToMovesTheRecord) {
  abbrev* a2 = r["a2"];
  GtkMenu* menu = right_click_menu(list_row(a2));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(ui::selected_abbrevs(), std::vector<abbrev*>{a2}) << "the right-click selects";
  GtkMenu* sub = open_submenu(menu_item(menu, "_Move to"));
  ASSERT_NE(sub, nullptr);
  screenshot("context_menu_move_to.png");
  // Every folder is offered, in the tree's order; read-only ones cannot be chosen.
  EXPECT_EQ(menu_labels(sub),
            (std::vector<std::string>{"Everything", "A", "A \\ A1", "A \\ A1 \\ A1x", "B", "Remote",
                                      "Remote \\ R1"}));
  for (const char* name : {"Everything", "A", "B", "A \\ A1 \\ A1x"})
    EXPECT_TRUE(gtk_widget_get_sensitive(menu_item(sub, name))) << name;
  for (const char* name : {"Remote", "Remote \\ R1"})
    EXPECT_FALSE(gtk_widget_get_sensitive(menu_item(sub, name))) << name;
  click(item_center(menu_item(sub, "B")));
  // The click is handled through the event loop, so the test pumps until the parent pointer
  // changes, for up to 3 s.
  ASSERT_TRUE(pump_until([&] { return a2->parent == f["B"]; }, 3s));
  EXPECT_EQ(count_with(f["A"], "a2"), 0);
  EXPECT_FALSE(listed(a2));
  EXPECT_GT(fake_window().unsaved_marks, 0);
  // Choosing an item closes the menu and its submenu.
  EXPECT_TRUE(open_menus().empty());
}

TEST_F(ContextAndDrag, RightClickCopyToKeepsTheSelectionAndCopiesEach) {
  // Two rows selected; a right-click on one of them keeps both.
  ui::select_abbrev(r["a1"]);
  GtkTreePath* a3 = list_path_of(r["a3"]);
  gtk_tree_selection_select_path(gtk_tree_view_get_selection(fake_window().list), a3);
  gtk_tree_path_free(a3);
  GtkMenu* menu = right_click_menu(list_row(r["a3"]));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(ui::selected_abbrevs(), (std::vector<abbrev*>{r["a1"], r["a3"]}));
  GtkMenu* sub = open_submenu(menu_item(menu, "C_opy to"));
  ASSERT_NE(sub, nullptr);
  click(item_center(menu_item(sub, "A \\ A1")));
  // A1 started with no records, so a size of 2 means both copies landed.
  ASSERT_TRUE(pump_until([&] { return f["A1"]->abbrevs.size() == 2; }, 3s));
  EXPECT_EQ(count_with(f["A1"], "a1"), 1);
  EXPECT_EQ(count_with(f["A1"], "a3"), 1);
  EXPECT_EQ(f["A"]->abbrevs.size(), 3u) << "copies leave the sources";
  EXPECT_TRUE(listed(r["a1"]));
  EXPECT_TRUE(listed(r["a3"]));
}

TEST_F(ContextAndDrag, FolderMenuOffersItsActions) {
  // "0:1" is B. Labels keep their mnemonic underscores, so they are compared as written.
  GtkMenu* menu = right_click_menu(tree_row("0:1"));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(fake_window().listed, f["B"]) << "the right-click selects the folder";
  screenshot("context_menu_folder.png");
  EXPECT_EQ(menu_labels(menu),
            (std::vector<std::string>{"_New Folder", "New _Subfolder", "Disa_ble", "_Export",
                                      "_1-Click Export", "Export to HTML (for printing)", "_Edit",
                                      "_Delete", "_Properties"}));
  click(item_center(menu_item(menu, "Disa_ble")));
  // The fixture's folders start with disabled at 0, so 1 shows that the toggle took effect.
  ASSERT_TRUE(pump_until([&] { return f["B"]->disabled == 1; }, 3s));
  EXPECT_GT(fake_window().unsaved_marks, 0);
  // Now it offers the opposite.
  menu = right_click_menu(tree_row("0:1"));
  ASSERT_NE(menu, nullptr);
  EXPECT_NE(menu_item(menu, "En_able"), nullptr);
  EXPECT_EQ(menu_item(menu, "Disa_ble"), nullptr);
  // This second menu is left open by the test, so it is cancelled here.
  gtk_menu_shell_cancel(GTK_MENU_SHELL(menu));
}

TEST_F(ContextAndDrag, ReadOnlyFolderRefusesChangesButOpensAndDeletes) {
  struct row {
    const char* action;
    bool refused;
  };
  // Delete is kept last: every row reuses r["r1"], and the final check reads the call that Delete
  // records.
  const row rows[] = {
      {"Clone", true},           {"CaseSensitive", true},
      {"TriggerKey", true},      {"AnywhereModeEnabled", true},
      {"NewAbbreviation", true}, {"OpenContFol", false},
      {"Delete", false},
  };
  for (const row& each : rows) {
    SCOPED_TRACE(each.action);
    show("Remote");
    ui::select_abbrev(r["r1"]);
    // A copy of the record, so the modes can be compared after each refused action.
    abbrev before = *r["r1"];
    const std::size_t calls = fake_window().calls.size();
    const int marks = fake_window().unsaved_marks;
    message_catcher box;
    // Calls the menu handler directly with the action name. A refused action must raise the
    // read-only box and leave the records, the call log and the unsaved marks as they were.
    ui::cb_abbrev_context_activated(each.action);
    pump(100ms);
    if (each.refused) {
      EXPECT_NE(box.text.find("This folder is read-only"), std::string::npos) << box.text;
      EXPECT_EQ(f["Remote"]->abbrevs.size(), 1u);
      EXPECT_EQ(r["r1"]->case_mode, before.case_mode);
      EXPECT_EQ(r["r1"]->trigger_mode, before.trigger_mode);
      EXPECT_EQ(r["r1"]->anywhere, before.anywhere);
      EXPECT_EQ(fake_window().calls.size(), calls);
      EXPECT_EQ(fake_window().unsaved_marks, marks);
    } else {
      // Allowed actions must not raise any message box.
      EXPECT_EQ(box.text, "");
    }
  }
  EXPECT_EQ(fake_window().calls.back(), "delete abbrevs");
}

void walk(GtkWidget* w, const std::function<void(GtkWidget*)>& f) {
  // Depth-first, parent before children. Only the child list is freed, not the widgets in it.
  f(w);
  if (!GTK_IS_CONTAINER(w)) return;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
  for (GList* l = kids; l; l = l->next) walk(GTK_WIDGET(l->data), f);
  g_list_free(kids);
}

// Answers an HTML export's two questions as a person would: the display mode, then the
// file's place and name (the offered name is kept).
struct export_answerer {
  bool compact = false;
  std::string folder;
  std::string offered_name;
  bool asked_mode = false;
  guint source = 0;
  export_answerer(bool compact_mode, std::string in)
      : compact(compact_mode), folder(std::move(in)) {
    // Each tick skips windows that are not dialogs, message dialogs (which message_catcher
    // answers) and unmapped windows. A file chooser has its offered name kept, its folder set and
    // is accepted. Any other dialog is taken as the mode question: the radio button whose label
    // starts with the wanted prefix is turned on, asked_mode is set and the dialog gets OK.
    source = g_timeout_add(
        50,
        [](gpointer self) -> gboolean {
          auto* a = static_cast<export_answerer*>(self);
          GList* tops = gtk_window_list_toplevels();
          for (GList* l = tops; l; l = l->next) {
            GtkWidget* w = GTK_WIDGET(l->data);
            if (!GTK_IS_DIALOG(w) || GTK_IS_MESSAGE_DIALOG(w) || !gtk_widget_get_mapped(w))
              continue;
            if (GTK_IS_FILE_CHOOSER(w)) {
              gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(w));
              a->offered_name = name ? name : "";
              g_free(name);
              gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(w), a->folder.c_str());
              gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
              continue;
            }
            walk(w, [a](GtkWidget* c) {
              if (!GTK_IS_RADIO_BUTTON(c)) return;
              const std::string label = gtk_button_get_label(GTK_BUTTON(c));
              if (label.starts_with(a->compact ? "_Compact:" : "_Full:"))
                gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c), TRUE);
            });
            a->asked_mode = true;
            gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_OK);
          }
          g_list_free(tops);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  // Removing the source stops the poll from reaching a destroyed answerer.
  ~export_answerer() { g_source_remove(source); }
};

TEST_F(ContextAndDrag, ExportToHtmlAsksTheDisplayModeThenWhere) {
  // A 200-character replacement on a1 tells the two modes apart. Compact output must hold 125 'x'
  // followed by "..." and never the whole text, while full output must hold all 200.
  const std::string long_text(200, 'x');
  r["a1"]->replacement = long_text;
  for (const bool compact : {false, true}) {
    SCOPED_TRACE(compact ? "compact" : "full");
    // Each mode exports into its own directory under the session's directory, so the second run
    // cannot find the first run's file.
    const std::string dir = session->dir() + (compact ? "/compact" : "/full");
    ASSERT_EQ(g_mkdir_with_parents(dir.c_str(), 0700), 0);
    export_answerer answers(compact, dir);
    message_catcher box;
    ui::cb_folder_context_activated("ExportToHTML");
    pump(200ms);
    EXPECT_TRUE(answers.asked_mode);
    // SetUp lists A, so the chooser offers the folder's name plus ".html".
    EXPECT_EQ(answers.offered_name, "A.html");
    EXPECT_NE(box.text.find("Successfully exported"), std::string::npos) << box.text;
    gchar* html = nullptr;
    ASSERT_TRUE(g_file_get_contents((dir + "/A.html").c_str(), &html, nullptr, nullptr));
    const std::string text = html;
    g_free(html);
    for (const char* each : {"a1", "a2", "a3"}) EXPECT_NE(text.find(each), std::string::npos);
    if (compact) {
      EXPECT_EQ(text.find(long_text), std::string::npos);
      EXPECT_NE(text.find(std::string(125, 'x') + "..."), std::string::npos);
    } else {
      EXPECT_NE(text.find(long_text), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace quillo::test
