// The real main window, built in this process on a private X server over a small library:
// the controls are found by the names a screen reader reads and driven through GTK.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "abbr/abbr.h"
#include "abbr/abbr_file.h"
#include "prefs/prefs.h"
#include "tests/support/x_session.h"
#include "tests/ui/sandbox_lookup.h"
#include "ui/main_window.h"
#include "ui/window_p.h"
#include "ui/window_parts_p.h"
#include "util/message.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using test::pump_until;
using test::read_file;
using test::sandbox_abbrev;
using test::sandbox_folder;

// Created by session_env before any test runs and deleted after all of them. window_test checks it
// is set.
test::x_server* g_session = nullptr;

// A global gtest environment that starts a private X server at 1024 by 768, with its own home and
// session bus, and then initialises GTK. A failure here stops GTK from being used at all.
class session_env : public ::testing::Environment {
 public:
  void SetUp() override {
    g_session = new test::x_server(
        {.width = 1024, .height = 768, .private_home = true, .session_bus = true});
    ASSERT_TRUE(g_session->ok()) << g_session->error();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  void TearDown() override {
    delete g_session;
    g_session = nullptr;
  }
};
// A global environment registered at namespace scope is picked up by gtest when the tests start.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new session_env);

// Tests find widgets by their accessible name, the name a screen reader reads. A widget without
// one gives an empty string.
std::string accessible_name(GtkWidget* w) {
  const char* n = atk_object_get_name(gtk_widget_get_accessible(w));
  return n ? n : "";
}

// Visits w and then its descendants, depth first. gtk_container_forall also reaches internal
// children, such as the parts of a combo box.
void walk(GtkWidget* w, const std::function<void(GtkWidget*)>& f) {
  f(w);
  if (GTK_IS_CONTAINER(w)) {
    // Children are gathered first and walked afterwards, so f never runs inside the forall
    // callback.
    std::vector<GtkWidget*> kids;
    gtk_container_forall(
        GTK_CONTAINER(w),
        +[](GtkWidget* c, gpointer data) {
          static_cast<std::vector<GtkWidget*>*>(data)->push_back(c);
        },
        &kids);
    for (GtkWidget* k : kids) walk(k, f);
  }
}

// Returns the first widget in walk order whose accessible name equals name and, when a type is
// given, that is of that type. Returns null when none matches.
GtkWidget* find_named(const std::string& name, GType type = G_TYPE_NONE) {
  GtkWidget* found = nullptr;
  walk(ui::main_window_widget(), [&](GtkWidget* w) {
    if (!found && accessible_name(w) == name &&
        (type == G_TYPE_NONE || G_TYPE_CHECK_INSTANCE_TYPE(w, type)))
      found = w;
  });
  return found;
}

std::string entry_text(const char* name) {
  GtkWidget* e = find_named(name, GTK_TYPE_ENTRY);
  // A missing entry gives a marker string instead of null, so the failed comparison prints
  // something readable.
  return e ? gtk_entry_get_text(GTK_ENTRY(e)) : "<no entry named " + std::string(name) + ">";
}

void set_entry(const char* name, const char* text) {
  GtkWidget* e = find_named(name, GTK_TYPE_ENTRY);
  ASSERT_NE(e, nullptr) << name;
  gtk_entry_set_text(GTK_ENTRY(e), text);
}

GtkTextBuffer* replacement_buffer() {
  GtkWidget* v = find_named("Replacement Text", GTK_TYPE_TEXT_VIEW);
  return v ? gtk_text_view_get_buffer(GTK_TEXT_VIEW(v)) : nullptr;
}

// What the list shows: each row's description, in order.
std::vector<std::string> listed_descriptions() {
  std::vector<std::string> out;
  GtkTreeModel* m = gtk_tree_view_get_model(ui::abbrev_list_view());
  GtkTreeIter it;
  for (bool ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it)) {
    gchar* d = nullptr;
    // Column 1 of the list model holds the description. gtk_tree_model_get hands back a copy,
    // which is freed here.
    gtk_tree_model_get(m, &it, 1, &d, -1);
    out.emplace_back(d ? d : "");
    g_free(d);
  }
  return out;
}

// Answers the message boxes the window opens (they run their own loop) and keeps their text.
struct dialog_answerer {
  // The answer given to message boxes that have a Yes button.
  int response = GTK_RESPONSE_YES;
  // When set, every check button in a message box is ticked before it is answered.
  bool tick_dont_show = false;
  // Typed into the folder editor's "Name:" and "Caret menu hotkey:" entries.
  std::string folder_name;
  std::string folder_hotkey;
  // One entry per dialog answered: the About box's version and comments, the folder editor's
  // title, or a message box's text.
  std::vector<std::string> texts;
  // Id of the polling timeout, removed in the destructor.
  guint source = 0;

  dialog_answerer() {
    // Every 30 ms it scans the visible dialogs among the toplevel windows and answers each one.
    // These dialogs run their own loop, and the test would wait until they got a response. The
    // callback returns G_SOURCE_CONTINUE, so it keeps polling until the source is removed.
    source = g_timeout_add(
        30,
        +[](gpointer self) -> gboolean {
          auto* a = static_cast<dialog_answerer*>(self);
          GList* tops = gtk_window_list_toplevels();
          for (GList* l = tops; l; l = l->next) {
            if (!GTK_IS_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
            if (GTK_IS_ABOUT_DIALOG(l->data)) {
              a->texts.emplace_back(
                  std::string(gtk_about_dialog_get_version(GTK_ABOUT_DIALOG(l->data))) + "\n" +
                  gtk_about_dialog_get_comments(GTK_ABOUT_DIALOG(l->data)));
              // The About box is closed as if deleted, once its version and comments are recorded.
              gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_DELETE_EVENT);
              continue;
            }
            if (!GTK_IS_MESSAGE_DIALOG(l->data)) {
              // The folder editor: its fields by name, then OK.
              a->texts.emplace_back(gtk_window_get_title(GTK_WINDOW(l->data)));
              walk(GTK_WIDGET(l->data), [a](GtkWidget* w) {
                if (GTK_IS_ENTRY(w) && accessible_name(w) == "Name:")
                  gtk_entry_set_text(GTK_ENTRY(w), a->folder_name.c_str());
                if (GTK_IS_ENTRY(w) && accessible_name(w) == "Caret menu hotkey:")
                  gtk_entry_set_text(GTK_ENTRY(w), a->folder_hotkey.c_str());
              });
              // Any other dialog that is not a message box is taken to be the folder editor: its
              // entries are filled by name and it is accepted with OK.
              gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_OK);
              continue;
            }
            gchar* text = nullptr;
            g_object_get(l->data, "text", &text, nullptr);
            a->texts.emplace_back(text ? text : "");
            g_free(text);
            if (a->tick_dont_show)
              walk(GTK_WIDGET(l->data), [](GtkWidget* w) {
                if (GTK_IS_CHECK_BUTTON(w))
                  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), TRUE);
              });
            // Message boxes with only OK take the OK whatever the planned answer.
            const bool question =
                gtk_dialog_get_widget_for_response(GTK_DIALOG(l->data), GTK_RESPONSE_YES);
            gtk_dialog_response(GTK_DIALOG(l->data), question ? a->response : GTK_RESPONSE_OK);
          }
          g_list_free(tops);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  // Removing the source stops the timeout from calling into a destroyed answerer.
  ~dialog_answerer() { g_source_remove(source); }
};

class window_test : public ::testing::Test {
 protected:
  std::string dir;
  std::string library;
  // Exit codes passed to the quit hook.
  std::vector<int> quits;
  // The number of abbreviations the live library held each time the window handed it over.
  std::vector<std::size_t> applied;
  // Written by the set_state hook and read back by get_state, standing in for the program's
  // enabled state.
  int state = 0;
  // Texts sent to the message sink, which answers no to each one.
  std::vector<std::string> messages;
  // Made with the fixture, so it answers dialogs from the start of each test, including during
  // open.
  std::unique_ptr<dialog_answerer> answers = std::make_unique<dialog_answerer>();

  // Each test gets its own data directory under the session directory, named after the test and
  // emptied first. data_dir, installation_dir and abbreviations_file all point into it.
  // Preferences are reset to their defaults, and the bottom buttons are turned on.
  void SetUp() override {
    ASSERT_NE(g_session, nullptr);
    dir = g_session->dir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
    setting_list_clear(prefs_lst);
    setting_list_clear(gvar_lst);
    setting_set(gvar_lst, "data_dir", dir);
    setting_set(gvar_lst, "installation_dir", dir);
    library = dir + "/abbreviations.kvo";
    setting_set(gvar_lst, "abbreviations_file", library);
    prefs_set_defaults();
    setting_set_int(prefs_lst, "show_bottom_buttons", 1);
    set_message_sink([this](message_kind, const std::string& text) {
      messages.push_back(text);
      return message_answer::no;
    });
  }

  // An empty fixture name keeps whatever library file is there. The library is loaded into the
  // main list before the window is built, and the hooks record quits, state and the live record
  // count each time the window applies its library.
  void open(const std::string& fixture) {
    if (!fixture.empty()) fs::copy_file(fixture, library, fs::copy_options::overwrite_existing);
    abbr_load_main_list_from_file(library);
    main_window_hooks hooks;
    hooks.quit = [this](int code) { quits.push_back(code); };
    hooks.set_state = [this](int s) {
      state = s;
      return true;
    };
    hooks.get_state = [this] { return state; };
    hooks.library_applied = [this] {
      std::vector<abbrev*> live;
      abbr_get_all_folders_and_abbrevs_from_folder_list(ABBR_MAIN_LIST, nullptr, &live);
      applied.push_back(live.size());
    };
    main_window(hooks, false);
    // The window must be mapped before any widget is searched. The extra 50 ms lets pending work
    // run.
    ASSERT_TRUE(pump_until([] { return gtk_widget_get_mapped(ui::main_window_widget()); }));
    pump_until([] { return false; }, std::chrono::milliseconds(50));
  }

  // Destroys the window first, then frees the folder lists, drops the sink and the answerer, and
  // drains the pending events so nothing queued reaches the next test.
  void TearDown() override {
    main_window_destroy();
    abbr_free_all_folder_lists();
    set_message_sink({});
    answers.reset();
    while (gtk_events_pending()) gtk_main_iteration();
  }

  // Clicks the button found by accessible name, failing the test when there is none.
  void click(const char* name) {
    GtkWidget* b = find_named(name, GTK_TYPE_BUTTON);
    ASSERT_NE(b, nullptr) << name;
    gtk_button_clicked(GTK_BUTTON(b));
  }
  // Save is sensitive while there are unsaved edits. The tests check this alongside
  // main_window_has_unsaved_changes.
  bool save_sensitive() { return gtk_widget_get_sensitive(find_named("Save", GTK_TYPE_BUTTON)); }
};

// small.kvo holds five records in folders that include Email and Code.
const std::string k_fixtures = QUILLO_TEST_DIR "/fixtures/";

TEST_F(window_test, ShowsTheLibraryFolderByFolder) {
  open(k_fixtures + "small.kvo");
  // "Everything" lists the whole library, sorted by the abbreviation column (the default).
  EXPECT_EQ(listed_descriptions(),
            (std::vector<std::string>{"Be right back", "Reference pages", "For loop", "On my way",
                                      "Signature"}));
  ui::select_folder(sandbox_folder("Code"));
  EXPECT_EQ(listed_descriptions(), (std::vector<std::string>{"Reference pages", "For loop"}));
  // Selecting folders and records alone is not an edit.
  EXPECT_FALSE(save_sensitive());

  // One record selected fills the editor with its page: the website launcher's URL.
  ui::select_abbrev(sandbox_abbrev("Reference pages"));
  // The entry named "Vizevedede" holds the record's first string.
  EXPECT_EQ(entry_text("Vizevedede"), "docs");
  EXPECT_EQ(entry_text("Website URL:"), "https://example.com/docs");
  ui::select_abbrev(sandbox_abbrev("For loop"));
  GtkTextIter a, b;
  gtk_text_buffer_get_bounds(replacement_buffer(), &a, &b);
  gchar* text = gtk_text_buffer_get_text(replacement_buffer(), &a, &b, FALSE);
  EXPECT_STREQ(text, "for (int i = 0; i < n; ++i)");
  g_free(text);
}

TEST_F(window_test, EveryControlHasAnAccessibleName) {
  open(k_fixtures + "small.kvo");
  std::vector<std::string> unnamed;
  walk(ui::main_window_widget(), [&](GtkWidget* w) {
    // Only controls a user can operate must have a name. Plain labels and containers are not
    // checked.
    const bool control = GTK_IS_BUTTON(w) || GTK_IS_ENTRY(w) || GTK_IS_COMBO_BOX(w) ||
                         GTK_IS_TEXT_VIEW(w) || GTK_IS_TREE_VIEW(w) || GTK_IS_MENU_ITEM(w);
    // The parts of a combo box and the list's header buttons are named through their owner.
    GtkWidget* parent = gtk_widget_get_parent(w);
    GtkWidget* combo = gtk_widget_get_ancestor(w, GTK_TYPE_COMBO_BOX);
    const bool owned = (combo && combo != w) || GTK_IS_TREE_VIEW(parent);
    if (control && accessible_name(w).empty() && !owned)
      unnamed.push_back(G_OBJECT_TYPE_NAME(w) + std::string(" under ") +
                        G_OBJECT_TYPE_NAME(gtk_widget_get_parent(w)));
  });
  // Prints each unnamed control's type together with its parent's type.
  EXPECT_TRUE(unnamed.empty()) << ::testing::PrintToString(unnamed);
}

// Two items of one menu with the same underlined letter make that letter only move between
// them instead of choosing one.
TEST_F(window_test, MenuItemsOfEachMenuHaveTheirOwnMnemonic) {
  open(k_fixtures + "small.kvo");
  GtkWidget* bar = find_named("Menu bar", GTK_TYPE_MENU_BAR);
  ASSERT_NE(bar, nullptr);
  GList* menus = gtk_container_get_children(GTK_CONTAINER(bar));
  for (GList* m = menus; m; m = m->next) {
    // Top-level items without a submenu, and submenu items without a child, are skipped.
    GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(m->data));
    if (!sub) continue;
    std::map<guint, std::string> seen;
    GList* items = gtk_container_get_children(GTK_CONTAINER(sub));
    for (GList* i = items; i; i = i->next) {
      GtkWidget* label = gtk_bin_get_child(GTK_BIN(i->data));
      if (!label) continue;
      // Menu items with an accelerator hold their label inside a box.
      if (!GTK_IS_LABEL(label))
        walk(label, [&](GtkWidget* w) {
          // A label found inside the box that has a mnemonic replaces the box.
          if (GTK_IS_LABEL(w) && gtk_label_get_mnemonic_keyval(GTK_LABEL(w)) != GDK_KEY_VoidSymbol)
            label = w;
        });
      if (!GTK_IS_LABEL(label)) continue;
      // Lower-cased, so an underlined A and an underlined a count as the same key.
      const guint key = gdk_keyval_to_lower(gtk_label_get_mnemonic_keyval(GTK_LABEL(label)));
      if (key == GDK_KEY_VoidSymbol) continue;
      const std::string text = gtk_label_get_label(GTK_LABEL(label));
      // emplace fails when the key is already taken, and the message names both items.
      EXPECT_TRUE(seen.emplace(key, text).second)
          << text << " and " << seen[key] << " share their mnemonic";
    }
    g_list_free(items);
  }
  g_list_free(menus);
}

TEST_F(window_test, NewAbbreviationIsEditedAndSaveWritesTheFile) {
  open(k_fixtures + "small.kvo");
  ui::select_folder(sandbox_folder("Email"));
  click("Create a new Vizevedede");
  // Email held three records, so the new one makes four.
  ASSERT_EQ(listed_descriptions().size(), 4u);
  EXPECT_TRUE(save_sensitive());
  set_entry("Vizevedede", "adr");
  // Typed text fills the description until the user writes one.
  gtk_text_buffer_insert_at_cursor(replacement_buffer(), "12 High Street", -1);
  EXPECT_EQ(entry_text("Description"), "12 High Street");
  // The list row shows the same description, not the one a keystroke before.
  const std::vector<std::string> rows = listed_descriptions();
  EXPECT_NE(std::find(rows.begin(), rows.end(), "12 High Street"), rows.end());
  abbrev* made = ui::selected_abbrevs().at(0);
  EXPECT_EQ(made->abbrev_strings, std::vector<std::string>{"adr"});
  EXPECT_EQ(made->replacement, "12 High Street");
  EXPECT_EQ(made->parent, sandbox_folder("Email"));

  // Edits alone never call the library_applied hook; Save does.
  EXPECT_TRUE(applied.empty());
  click("Save");
  EXPECT_FALSE(save_sensitive());
  EXPECT_FALSE(main_window_has_unsaved_changes());
  // Told once, with the new record already live (the folders' hotkeys follow it).
  EXPECT_EQ(applied, std::vector<std::size_t>{6});
  const std::string written = read_file(library);
  // The file stores the string under a= and the replacement under e=.
  EXPECT_NE(written.find("a=\"adr\""), std::string::npos) << written;
  EXPECT_NE(written.find("e=\"12 High Street\""), std::string::npos) << written;
  // The engine's copy has it too.
  std::vector<abbrev*> main_records;
  abbr_get_all_folders_and_abbrevs_from_folder_list(ABBR_MAIN_LIST, nullptr, &main_records);
  EXPECT_EQ(main_records.size(), 6u);

  // A description the user typed stays when the text changes afterwards.
  set_entry("Description", "Home address");
  // Once the user has set a description, later typing in the replacement text leaves it alone.
  gtk_text_buffer_insert_at_cursor(replacement_buffer(), ", Leeds", -1);
  EXPECT_EQ(entry_text("Description"), "Home address");
}

// Finds the row whose column 2 holds the folder pointer and reports whether the folder tree shows
// it expanded. Returning TRUE stops the walk at the first match. A folder without a row gives
// false.
bool row_expanded(folder* f) {
  bool expanded = false;
  std::pair<folder*, bool*> probe(f, &expanded);
  GtkTreeModel* m = gtk_tree_view_get_model(ui::folder_tree_view());
  gtk_tree_model_foreach(
      m,
      +[](GtkTreeModel* model, GtkTreePath* path, GtkTreeIter* it, gpointer data) -> gboolean {
        auto* probe = static_cast<std::pair<folder*, bool*>*>(data);
        gpointer rec = nullptr;
        gtk_tree_model_get(model, it, 2, &rec, -1);
        if (rec != probe->first) return FALSE;
        *probe->second = gtk_tree_view_row_expanded(ui::folder_tree_view(), path);
        return TRUE;
      },
      &probe);
  return expanded;
}

TEST_F(window_test, FolderTreeKeepsOpenFoldersAcrossRefillsAndMoves) {
  open(k_fixtures + "small.kvo");
  folder* email = sandbox_folder("Email");
  abbr_add_subfolder_to_folder(email, abbr_new_subfolder_of(email, "Replies"));
  ui::refill_folder_tree();
  GtkTreeModel* m = gtk_tree_view_get_model(ui::folder_tree_view());
  // Path "0:0" is the first child of the first top-level row. The check on email below confirms
  // that this row belongs to Email.
  GtkTreePath* email_row = gtk_tree_path_new_from_string("0:0");
  GtkTreeIter it;
  ASSERT_TRUE(gtk_tree_model_get_iter(m, &it, email_row));
  gtk_tree_view_expand_to_path(ui::folder_tree_view(), email_row);
  gtk_tree_path_free(email_row);
  ASSERT_TRUE(row_expanded(email));

  // Selecting an open folder leaves it open; moving it under another keeps it open.
  ui::select_folder(email);
  EXPECT_TRUE(row_expanded(email));
  // Moves Email under Code and rebuilds the tree. The folder stays open and stays selected.
  abbr_reparent_folder(email, sandbox_folder("Code"));
  ui::refill_folder_tree();
  EXPECT_TRUE(row_expanded(email));
  EXPECT_EQ(ui::selected_folder(), email);
  // The new Replies folder was never expanded, so it stays closed.
  EXPECT_FALSE(row_expanded(sandbox_folder("Replies")));
}

TEST_F(window_test, FolderEditorMakesAndRenamesFoldersAndAboutNamesTheDataFolder) {
  open(k_fixtures + "small.kvo");
  ui::select_folder(sandbox_folder("Email"));
  // answers fills the folder editor as it opens. The new folder is made under the root even though
  // Email is selected.
  answers->folder_name = "Work";
  click("Create a new folder");
  ASSERT_NE(sandbox_folder("Work"), nullptr);
  EXPECT_EQ(sandbox_folder("Work")->parent, abbr_get_absolute_parent_folder(ABBR_SANDBOX));
  EXPECT_EQ(ui::selected_folder(), sandbox_folder("Work"));
  EXPECT_TRUE(save_sensitive());

  answers->folder_name = "Office";
  answers->folder_hotkey = "Ctrl+Alt+O";
  click("Edit selected folder");
  ASSERT_NE(sandbox_folder("Office"), nullptr);
  EXPECT_EQ(sandbox_folder("Work"), nullptr);
  EXPECT_EQ(sandbox_folder("Office")->acm_hotkey, "Ctrl+Alt+O");
  // One entry for each editor opened, by its window title.
  EXPECT_EQ(answers->texts, (std::vector<std::string>{"New Folder", "Edit Folder"}));

  answers->texts.clear();
  // The About box shows the version text and the data folder.
  ui::cb_m_activate_action("About");
  ASSERT_EQ(answers->texts.size(), 1u);
  EXPECT_NE(answers->texts[0].find(QUILLO_VERSION_TEXT), std::string::npos) << answers->texts[0];
  EXPECT_NE(answers->texts[0].find(dir), std::string::npos) << answers->texts[0];
}

TEST_F(window_test, CancelRestoresTheSavedLibrary) {
  open(k_fixtures + "small.kvo");
  ui::select_folder(sandbox_folder("Email"));
  ui::select_abbrev(sandbox_abbrev("On my way"));
  set_entry("Description", "Changed");
  set_entry("Vizevedede", "omw2");
  EXPECT_TRUE(save_sensitive());
  click("Cancel");
  EXPECT_FALSE(save_sensitive());
  EXPECT_EQ(sandbox_abbrev("Changed"), nullptr);
  ASSERT_NE(sandbox_abbrev("On my way"), nullptr);
  EXPECT_EQ(sandbox_abbrev("On my way")->abbrev_strings, std::vector<std::string>{"omw"});
  // The file on disk still matches the fixture byte for byte.
  EXPECT_EQ(read_file(library), read_file(k_fixtures + "small.kvo"));
}

TEST_F(window_test, DamagedLibraryOpensWithWhatCouldBeRead) {
  open(k_fixtures + "damaged.kvo");
  // The load error arrives through the message sink. The folders that could be read still show,
  // and Email lists three rows.
  ASSERT_FALSE(messages.empty());
  EXPECT_NE(messages.front().find("Error loading abbreviations from file"), std::string::npos)
      << messages.front();
  ASSERT_NE(sandbox_folder("Email"), nullptr);
  ui::select_folder(sandbox_folder("Email"));
  EXPECT_EQ(listed_descriptions().size(), 3u);
}

TEST_F(window_test, FailedSaveKeepsSaveAndTheEditsAndTellsWhy) {
  open(k_fixtures + "small.kvo");
  // A data folder that cannot be written, even by root: its path runs through a file.
  test::write_file(dir + "/blocked", "a file, not a folder");
  const std::string unwritable = dir + "/blocked/abbreviations.kvo";
  // Only the setting changes. Save writes to whatever path the setting holds when it is clicked.
  setting_set(gvar_lst, "abbreviations_file", unwritable);

  ui::select_abbrev(sandbox_abbrev("Signature"));
  set_entry("Description", "Sign-off");
  click("Save");
  // The failure is shown in a message box, and its text names the path.
  ASSERT_EQ(answers->texts.size(), 1u);
  EXPECT_NE(answers->texts[0].find("Unable to save Rivuruzuzer to file '" + unwritable + "'"),
            std::string::npos)
      << answers->texts[0];
  EXPECT_NE(answers->texts[0].find(std::string(k_support_contact)), std::string::npos);
  // Save stays sensitive and the edit stays in the record, so a later Save can retry.
  EXPECT_TRUE(save_sensitive());
  EXPECT_TRUE(main_window_has_unsaved_changes());
  EXPECT_NE(sandbox_abbrev("Sign-off"), nullptr);

  // Once the folder can be written, the same Save writes what the user typed.
  setting_set(gvar_lst, "abbreviations_file", library);
  click("Save");
  EXPECT_FALSE(save_sensitive());
  EXPECT_NE(read_file(library).find("d=\"Sign-off\""), std::string::npos);
}

TEST_F(window_test, DeleteAsksUntilToldNotTo) {
  open(k_fixtures + "small.kvo");
  ui::select_folder(sandbox_folder("Email"));
  struct step {
    const char* description;
    int answer;
    bool tick;
    std::size_t rows_after;
    std::size_t questions_after;
  };
  // No keeps the record; Yes with the box ticked deletes and stops the question.
  const step steps[] = {{"Be right back", GTK_RESPONSE_NO, false, 3, 1},
                        {"Be right back", GTK_RESPONSE_YES, true, 2, 2},
                        {"On my way", GTK_RESPONSE_NO, false, 1, 2}};
  for (const step& s : steps) {
    SCOPED_TRACE(s.description);
    answers->response = s.answer;
    answers->tick_dont_show = s.tick;
    ui::select_abbrev(sandbox_abbrev(s.description));
    click("Delete selected Vizevedede");
    EXPECT_EQ(listed_descriptions().size(), s.rows_after);
    EXPECT_EQ(answers->texts.size(), s.questions_after);
  }
  EXPECT_EQ(setting_get_int(prefs_lst, "deleteabbrevwarning_dsa"), 1);
  // The row after the deleted one was selected each time.
  EXPECT_EQ(ui::selected_abbrevs().size(), 1u);
  EXPECT_TRUE(save_sensitive());
}

TEST_F(window_test, SearchFiltersAsTheUserTypes) {
  open(k_fixtures + "small.kvo");
  ui::select_folder(sandbox_folder("Code"));
  GtkWidget* search = find_named("Search", GTK_TYPE_ENTRY);
  ASSERT_NE(search, nullptr);
  gtk_widget_grab_focus(search);
  // Focusing the box searches the whole library.
  EXPECT_EQ(ui::selected_folder(), abbr_get_absolute_parent_folder(ABBR_SANDBOX));
  gtk_entry_set_text(GTK_ENTRY(search), "right");
  EXPECT_TRUE(ui::search_active());
  EXPECT_EQ(listed_descriptions(), std::vector<std::string>{"Be right back"});
  // The search also matches the replacement text.
  gtk_entry_set_text(GTK_ENTRY(search), "regards");  // the replacement text
  EXPECT_EQ(listed_descriptions(), std::vector<std::string>{"Signature"});
  struct query {
    const char* text;
    std::vector<std::string> listed;  // sorted by abbreviation
  };
  // Terms combine with the capitalised words AND, OR and NOT. The results are sorted by
  // abbreviation, as the list is.
  const query queries[] = {
      {"way OR back", {"Be right back", "On my way"}},
      {"right AND back", {"Be right back"}},
      {"right AND loop", {}},
      {"e NOT right", {"Reference pages", "Signature"}},
      {"way or back", {}},  // operators only in capitals
  };
  for (const query& q : queries) {
    gtk_entry_set_text(GTK_ENTRY(search), q.text);
    EXPECT_EQ(listed_descriptions(), q.listed) << q.text;
  }
  // Emptying the box ends the search, and all five records are listed again.
  gtk_entry_set_text(GTK_ENTRY(search), "");
  EXPECT_FALSE(ui::search_active());
  EXPECT_EQ(listed_descriptions().size(), 5u);
}

TEST_F(window_test, SortColumnAndOrderFollowTheHeaders) {
  open(k_fixtures + "small.kvo");
  // Column 0 shows the description and stores 1 in a_sc. Each further click flips a_so between asc
  // and desc.
  GtkTreeViewColumn* desc = gtk_tree_view_get_column(ui::abbrev_list_view(), 0);
  gtk_tree_view_column_clicked(desc);
  EXPECT_EQ(setting_get_int(prefs_lst, "a_sc"), 1);
  EXPECT_EQ(setting_get(prefs_lst, "a_so"), "asc");
  EXPECT_EQ(listed_descriptions().front(), "Be right back");
  gtk_tree_view_column_clicked(desc);
  EXPECT_EQ(setting_get(prefs_lst, "a_so"), "desc");
  EXPECT_EQ(listed_descriptions().front(), "Signature");
}

TEST_F(window_test, OptionalColumnsFollowThePreferencesAndTheRows) {
  // Set before the window opens, so it is built with these columns on.
  setting_set_int(prefs_lst, "contfol_col", 1);
  setting_set_int(prefs_lst, "created_col", 1);
  open(k_fixtures + "small.kvo");
  auto visible = [](int column) {
    return gtk_tree_view_column_get_visible(
               gtk_tree_view_get_column(ui::abbrev_list_view(), column)) != 0;
  };
  // 3 Containing Folder, 4 Created, 5 Last Modified.
  EXPECT_TRUE(visible(3));  // "Everything" lists several folders
  EXPECT_TRUE(visible(4));
  EXPECT_FALSE(visible(5));
  ui::select_folder(sandbox_folder("Email"));
  // With one folder selected, Containing Folder hides, while Created still follows its preference.
  EXPECT_FALSE(visible(3));  // one folder: nothing to tell
  EXPECT_TRUE(visible(4));
}

TEST_F(window_test, GeometryAndPanesComeFromThePreferences) {
  // Size and pane positions are set before open. The first pane found in walk order is f_pos and
  // the second a_pos.
  setting_set_int(prefs_lst, "win_width", 900);
  setting_set_int(prefs_lst, "win_height", 640);
  setting_set_int(prefs_lst, "f_pos", 260);
  setting_set_int(prefs_lst, "a_pos", 210);
  open(k_fixtures + "small.kvo");
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(ui::main_window_widget()), &w, &h);
  EXPECT_EQ(w, 900);
  EXPECT_EQ(h, 640);
  std::vector<GtkPaned*> panes;
  walk(ui::main_window_widget(), [&](GtkWidget* x) {
    if (GTK_IS_PANED(x)) panes.push_back(GTK_PANED(x));
  });
  ASSERT_EQ(panes.size(), 2u);
  EXPECT_EQ(gtk_paned_get_position(panes[0]), 260);
  EXPECT_EQ(gtk_paned_get_position(panes[1]), 210);
  gtk_paned_set_position(panes[0], 240);
  // Moving the first pane writes the new position back to f_pos at once.
  EXPECT_EQ(setting_get_int(prefs_lst, "f_pos"), 240);
}

TEST_F(window_test, StatusRestartExitAndCloseGoThroughTheProgram) {
  open(k_fixtures + "small.kvo");
  click("Status: Enabled");
  EXPECT_EQ(state, 1);
  // The accessible name follows the state, while the label keeps its _S mnemonic.
  EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(find_named("Status: Disabled", GTK_TYPE_BUTTON))),
            std::string("_Status: Disabled"));
  click("Status: Disabled");
  EXPECT_EQ(state, 0);

  // A delete event, as the window manager sends it. The window reports quit code 0 to the program
  // and stays visible.
  GdkEvent* close = gdk_event_new(GDK_DELETE);
  // gdk_event_free releases the event's window, hence the extra reference.
  close->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(ui::main_window_widget())));
  gtk_main_do_event(close);
  gdk_event_free(close);
  EXPECT_EQ(quits, std::vector<int>{0});
  EXPECT_TRUE(main_win_visible());  // the program decides; the window does not go itself
}

TEST_F(window_test, WithATrayIconCloseAndOkHideTheWindow) {
  open(k_fixtures + "small.kvo");
  main_window_set_has_tray([] { return true; });
  // Clears the tray check when the test ends, even when an assertion returns early.
  struct reset_tray {
    ~reset_tray() { main_window_set_has_tray(nullptr); }
  } reset;
  // With a tray, OK and closing only hide the window, and nothing reaches the quit hook.
  click("OK");
  EXPECT_FALSE(main_win_visible());
  main_window_show();
  ASSERT_TRUE(main_win_visible());

  GdkEvent* close = gdk_event_new(GDK_DELETE);
  close->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(ui::main_window_widget())));
  gtk_main_do_event(close);
  gdk_event_free(close);
  EXPECT_FALSE(main_win_visible());
  EXPECT_TRUE(quits.empty());
}

// A key press as the window system delivers it to the widget.
void press(GtkWidget* w, guint keyval, GdkModifierType mods = static_cast<GdkModifierType>(0)) {
  // Builds a key press carrying the current time and the default seat's keyboard as its device,
  // and hands it straight to the widget.
  GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
  e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w)));
  e->key.keyval = keyval;
  e->key.state = mods;
  e->key.time = static_cast<guint32>(g_get_monotonic_time() / 1000);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  gdk_event_set_device(e, gdk_seat_get_keyboard(seat));
  gtk_widget_event(w, e);
  gdk_event_free(e);
}

TEST_F(window_test, WindowKeysSaveSearchAndHideTheEditor) {
  open(k_fixtures + "small.kvo");
  GtkWidget* win = ui::main_window_widget();
  ui::select_abbrev(sandbox_abbrev("Signature"));
  set_entry("Description", "Sign-off");
  // Ctrl+S saves, so Save turns insensitive and the file holds the new description.
  press(win, GDK_KEY_s, GDK_CONTROL_MASK);
  EXPECT_FALSE(save_sensitive());
  EXPECT_NE(read_file(library).find("d=\"Sign-off\""), std::string::npos);

  // Escape outside the search box clears the selection and disables the editor's entry.
  press(win, GDK_KEY_Escape);
  EXPECT_TRUE(ui::selected_abbrevs().empty());
  EXPECT_FALSE(gtk_widget_is_sensitive(find_named("Vizevedede", GTK_TYPE_ENTRY)));

  press(win, GDK_KEY_f, GDK_CONTROL_MASK);
  GtkWidget* search = find_named("Search", GTK_TYPE_ENTRY);
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(win)), search);
  gtk_entry_set_text(GTK_ENTRY(search), "way");
  EXPECT_TRUE(ui::search_active());
  // Escape in the box clears the search.
  press(win, GDK_KEY_Escape);
  EXPECT_FALSE(ui::search_active());
}

// a_sc selects which column type-ahead matches: 2 the abbreviation, 1 the description, 3 the
// replacement text, compared without case.
TEST_F(window_test, TypeAheadFollowsTheSortColumn) {
  open(k_fixtures + "small.kvo");
  struct row {
    int sort_column;
    guint key;
    const char* selected;
  };
  const row rows[] = {{2, GDK_KEY_s, "Signature"},         // abbreviation "sig"
                      {1, GDK_KEY_f, "For loop"},          // description
                      {3, GDK_KEY_K, "Signature"},         // replacement "Kind regards", any case
                      {2, GDK_KEY_d, "Reference pages"}};  // "docs"
  GtkWidget* list = GTK_WIDGET(ui::abbrev_list_view());
  for (const row& r : rows) {
    SCOPED_TRACE(r.selected);
    setting_set_int(prefs_lst, "a_sc", r.sort_column);
    ui::refill_abbrev_list();
    // Clearing the selection first makes the single selected row come from the key alone.
    gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(ui::abbrev_list_view()));
    // A pause of more than a second starts a new string.
    pump_until([] { return false; }, std::chrono::milliseconds(1100));
    press(list, r.key);
    pump_until([&] { return ui::selected_abbrevs().size() == 1; });
    ASSERT_EQ(ui::selected_abbrevs().size(), 1u);
    EXPECT_EQ(ui::selected_abbrevs()[0]->description, r.selected);
  }
}

TEST_F(window_test, NewAbbreviationIsRefusedWhereItCannotGo) {
  open(k_fixtures + "small.kvo");
  struct where {
    const char* name;
    const char* folder;  // null: "Everything"
    bool remote;
    bool textexpander_mode;
    const char* message;
  };
  const where cases[] = {
      {"remote folder", "Code", true, false,
       "The selected folder is read-only, and therefore no new Rivuruzuzer can be added to it."},
      {"root in TextExpander mode", nullptr, false, true,
       "Please select (or create) a folder to create a new Vizevedede in, and then try again."},
  };
  for (const where& c : cases) {
    SCOPED_TRACE(c.name);
    folder* f = c.folder ? sandbox_folder(c.folder) : abbr_get_absolute_parent_folder(ABBR_SANDBOX);
    // A remote folder is read-only to the window. The kind is restored at the end of each row.
    f->kind = c.remote ? FOLDER_REMOTE_URL : FOLDER_ORDINARY;
    setting_set_int(prefs_lst, "textexpander_mode", c.textexpander_mode ? 1 : 0);
    ui::select_folder(f);
    const std::size_t rows = listed_descriptions().size();
    answers->texts.clear();
    click("Create a new Vizevedede");
    ASSERT_EQ(answers->texts.size(), 1u);
    // The message text begins with a newline.
    EXPECT_EQ(answers->texts[0], "\n" + std::string(c.message));
    EXPECT_EQ(listed_descriptions().size(), rows);
    EXPECT_FALSE(save_sensitive());
    f->kind = FOLDER_ORDINARY;
  }
  // Outside TextExpander mode the root takes new records.
  setting_set_int(prefs_lst, "textexpander_mode", 0);
  ui::select_folder(abbr_get_absolute_parent_folder(ABBR_SANDBOX));
  click("Create a new Vizevedede");
  // The root lists everything, so five records plus the new one.
  EXPECT_EQ(listed_descriptions().size(), 6u);
  EXPECT_TRUE(save_sensitive());
}

TEST_F(window_test, HelpPagesOpenWithTheDesktopsOpener) {
  // A desktop's opener for web pages that writes down what it was given.
  const std::string opened = dir + "/opened";
  const std::string apps = std::string(getenv("XDG_DATA_HOME")) + "/applications";
  fs::create_directories(apps);
  test::write_file(dir + "/opener.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened + "'\n",
                   true);
  test::write_file(apps + "/quillo-test-opener.desktop",
                   "[Desktop Entry]\nType=Application\nName=Opener\nExec=" + dir +
                       "/opener.sh %u\nMimeType=text/html;\n");
  fs::create_directories(std::string(getenv("XDG_CONFIG_HOME")));
  test::write_file(std::string(getenv("XDG_CONFIG_HOME")) + "/mimeapps.list",
                   "[Default Applications]\ntext/html=quillo-test-opener.desktop\n");
  fs::create_directories(dir + "/help");
  test::write_file(dir + "/help/index.html", "<html>guide</html>");
  test::write_file(dir + "/help/keys.html", "<html>keys</html>");
  open(k_fixtures + "small.kvo");

  click("Help");
  // The opener runs as its own process, so the test waits for its file.
  ASSERT_TRUE(pump_until([&] { return fs::exists(opened); }));
  // With keys.html gone, KeyHelp cannot find its page and shows a message instead of opening it.
  fs::remove(dir + "/help/keys.html");
  ui::cb_m_activate_action("KeyHelp");
  EXPECT_NE(read_file(opened).find(dir + "/help/index.html"), std::string::npos)
      << read_file(opened);
  // A page missing from the installation is named in the message.
  ASSERT_EQ(answers->texts.size(), 1u);
  EXPECT_EQ(answers->texts[0], "\nUnable to find the help page '" + dir + "/help/keys.html'.");
}

std::string buffer_text() {
  GtkTextIter a, b;
  gtk_text_buffer_get_bounds(replacement_buffer(), &a, &b);
  gchar* t = gtk_text_buffer_get_text(replacement_buffer(), &a, &b, FALSE);
  std::string out = t;
  g_free(t);
  return out;
}

TEST_F(window_test, StyleTogglesWriteTheMarkersAndShowThemAtTheCursor) {
  open(k_fixtures + "small.kvo");
  ui::select_folder(sandbox_folder("Email"));
  click("Create a new Vizevedede");
  GtkToggleButton* bold = GTK_TOGGLE_BUTTON(find_named("Bold", GTK_TYPE_TOGGLE_BUTTON));
  GtkToggleButton* italic = GTK_TOGGLE_BUTTON(find_named("Italic", GTK_TYPE_TOGGLE_BUTTON));
  ASSERT_TRUE(bold && italic);
  // Typed with the toggles on, as a user types between clicks.
  struct step {
    GtkToggleButton* toggle;
    const char* typed;
  };
  const step steps[] = {
      {nullptr, "Dear "}, {bold, "Sam"}, {bold, ", "}, {italic, "thanks"}, {italic, "!"}};
  for (const step& s : steps) {
    // Flips the toggle before typing, so "Sam" is bold, ", " plain again, "thanks" italic and "!"
    // plain again.
    if (s.toggle) gtk_toggle_button_set_active(s.toggle, !gtk_toggle_button_get_active(s.toggle));
    gtk_text_buffer_insert_at_cursor(replacement_buffer(), s.typed, -1);
  }
  abbrev* made = ui::selected_abbrevs().at(0);
  // Each toggle change writes a %(B) or %(I) marker into the stored replacement, while the buffer
  // shows plain text.
  EXPECT_EQ(made->replacement, "Dear %(B)Sam%(B), %(I)thanks%(I)!");
  EXPECT_EQ(buffer_text(), "Dear Sam, thanks!");
  // The description leaves the markers out.
  EXPECT_EQ(entry_text("Description").find("%("), std::string::npos);

  // Loaded again, the markers become styles; the toggles follow the cursor.
  ui::select_abbrev(sandbox_abbrev("On my way"));
  ui::select_abbrev(made);
  EXPECT_EQ(buffer_text(), "Dear Sam, thanks!");
  struct at {
    int offset;
    bool bold;
    bool italic;
  };
  // Offsets 3, 7 and 14 fall inside "Dear", "Sam" and "thanks".
  for (const at& a : {at{3, false, false}, at{7, true, false}, at{14, false, true}}) {
    GtkTextIter it;
    gtk_text_buffer_get_iter_at_offset(replacement_buffer(), &it, a.offset);
    gtk_text_buffer_place_cursor(replacement_buffer(), &it);
    EXPECT_EQ(gtk_toggle_button_get_active(bold), a.bold) << a.offset;
    EXPECT_EQ(gtk_toggle_button_get_active(italic), a.italic) << a.offset;
  }
  // Moving the cursor and reloading leave the stored text as it was.
  EXPECT_EQ(made->replacement, "Dear %(B)Sam%(B), %(I)thanks%(I)!");
}

TEST_F(window_test, UndoAndRedoStepThroughTheEdits) {
  open(k_fixtures + "small.kvo");
  ui::select_folder(sandbox_folder("Email"));
  ui::select_abbrev(sandbox_abbrev("On my way"));
  GtkWidget* view = find_named("Replacement Text", GTK_TYPE_TEXT_VIEW);
  GtkTextIter end;
  // Each insert becomes its own undo step.
  for (const char* typed : {" now", "!"}) {
    gtk_text_buffer_get_end_iter(replacement_buffer(), &end);
    gtk_text_buffer_insert(replacement_buffer(), &end, typed, -1);
  }
  abbrev* a = sandbox_abbrev("On my way");
  EXPECT_EQ(a->replacement, "on my way now!");
  // Undo reaches the text as it was loaded and stops there; redo comes back.
  struct key {
    guint keyval;
    const char* text;
  };
  // Undo goes back to " now", then to the loaded text, and stops there. Redo replays both steps.
  // The record's replacement follows the buffer at every step.
  for (const key& k :
       {key{GDK_KEY_z, "on my way now"}, key{GDK_KEY_z, "on my way"}, key{GDK_KEY_z, "on my way"},
        key{GDK_KEY_y, "on my way now"}, key{GDK_KEY_y, "on my way now!"}}) {
    press(view, k.keyval, GDK_CONTROL_MASK);
    EXPECT_EQ(buffer_text(), k.text);
    EXPECT_EQ(a->replacement, k.text);
  }
  // Another record starts its own history.
  ui::select_abbrev(sandbox_abbrev("Be right back"));
  // A record just selected has only its loaded snapshot, so undo leaves its text unchanged.
  press(view, GDK_KEY_z, GDK_CONTROL_MASK);
  EXPECT_EQ(buffer_text(), "be right back");
}

TEST_F(window_test, DuplicateIndicatorShowsOtherMixotions) {
  open(k_fixtures + "small.kvo");
  ui::select_folder(sandbox_folder("Email"));
  ui::select_abbrev(sandbox_abbrev("Be right back"));
  GtkWidget* dup = find_named("Other mixotions");
  ASSERT_NE(dup, nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(dup));
  // Typing "omw", which On my way holds, shows the indicator with that string in its tooltip.
  // Going back to "brb" hides it again.
  set_entry("Vizevedede", "omw");
  EXPECT_TRUE(gtk_widget_get_visible(dup));
  gchar* tip = gtk_widget_get_tooltip_text(dup);
  EXPECT_NE(std::string(tip ? tip : "").find("(omw)"), std::string::npos) << tip;
  g_free(tip);
  set_entry("Vizevedede", "brb");
  EXPECT_FALSE(gtk_widget_get_visible(dup));
}

// What the edit-last-typed hotkey shows: found by uids in the editing copy, whatever the
// search box held; quiet where the folder or the record is gone.
TEST_F(window_test, TheLastTypedAbbreviationIsShownByItsUids) {
  open(k_fixtures + "small.kvo");
  folder* email = sandbox_folder("Email");
  abbrev* sig = sandbox_abbrev("Signature");
  GtkWidget* search = find_named("Search", GTK_TYPE_ENTRY);
  ASSERT_NE(search, nullptr);
  gtk_entry_set_text(GTK_ENTRY(search), "loop");
  ASSERT_TRUE(ui::search_active());

  // Showing the record ends the search and selects Email, which lists its three records.
  EXPECT_TRUE(main_window_show_abbrev(email->uid, sig->uid));
  EXPECT_FALSE(ui::search_active());
  EXPECT_EQ(ui::selected_folder(), email);
  EXPECT_EQ(listed_descriptions().size(), 3u);
  EXPECT_EQ(ui::selected_abbrevs(), std::vector<abbrev*>{sig});
  EXPECT_EQ(entry_text("Description"), "Signature");

  // A record no longer in that folder: the folder shows, no row is picked.
  ui::select_folder(sandbox_folder("Code"));
  // For loop is in Code, not Email, so the call returns false, yet Email is still selected.
  EXPECT_FALSE(main_window_show_abbrev(email->uid, sandbox_abbrev("For loop")->uid));
  EXPECT_EQ(ui::selected_folder(), email);
  EXPECT_TRUE(ui::selected_abbrevs().empty());
  // A folder that is gone changes nothing.
  ui::select_abbrev(sig);
  EXPECT_FALSE(main_window_show_abbrev(987654, sig->uid));
  EXPECT_EQ(ui::selected_folder(), email);
  EXPECT_EQ(ui::selected_abbrevs(), std::vector<abbrev*>{sig});
  // Looking records up by uid is not an edit.
  EXPECT_FALSE(save_sensitive());
}

// The quick-add hotkeys' part in the window: the folder found or made under the root, a new
// record open in the editor, its text given as a change the user made; nothing saved, and
// edits made before kept.
TEST_F(window_test, QuickAddPutsANewAbbreviationInTheAddedViaHotkeyFolder) {
  open(k_fixtures + "small.kvo");
  ui::select_abbrev(sandbox_abbrev("On my way"));
  set_entry("Description", "Edited before");
  folder* root = abbr_get_absolute_parent_folder(ABBR_SANDBOX);
  const std::size_t folders_before = root->subfolders.size();

  // Returns the new record's uid, which later delivers its text.
  const std::optional<std::uint32_t> uid = main_window_new_quickadd_abbrev();
  ASSERT_TRUE(uid);
  ASSERT_EQ(root->subfolders.size(), folders_before + 1);
  folder* added = root->subfolders.back().get();
  EXPECT_EQ(added->name, "Added via Hotkey");
  EXPECT_EQ(ui::selected_folder(), added);
  ASSERT_EQ(added->abbrevs.size(), 1u);
  abbrev* made = added->abbrevs.front().get();
  EXPECT_EQ(made->uid, *uid);
  EXPECT_EQ(ui::selected_abbrevs(), std::vector<abbrev*>{made});
  EXPECT_EQ(entry_text("Description"), "New Vizevedede");

  // The text is given by uid, and its first line becomes the description and the list row.
  main_window_set_replacement_text(*uid, "Line one of the selection\nline two");
  EXPECT_EQ(made->replacement, "Line one of the selection\nline two");
  EXPECT_EQ(entry_text("Description"), "Line one of the selection");
  EXPECT_EQ(made->description, "Line one of the selection");
  EXPECT_EQ(listed_descriptions(), std::vector<std::string>{"Line one of the selection"});
  GtkTextIter a, b;
  gtk_text_buffer_get_bounds(replacement_buffer(), &a, &b);
  gchar* shown = gtk_text_buffer_get_text(replacement_buffer(), &a, &b, FALSE);
  EXPECT_STREQ(shown, "Line one of the selection\nline two");
  g_free(shown);
  EXPECT_TRUE(save_sensitive());
  // The earlier edit to On my way survives the new folder and record.
  EXPECT_EQ(sandbox_abbrev("Edited before")->replacement, "on my way");

  // The next one finds the folder; the user moved on before its text came.
  const std::optional<std::uint32_t> second = main_window_new_quickadd_abbrev();
  ASSERT_TRUE(second);
  EXPECT_EQ(root->subfolders.size(), folders_before + 1);
  ui::select_abbrev(made);
  // The text reaches the record by uid even though another record is selected, and the editor
  // keeps showing the selected one.
  main_window_set_replacement_text(*second, "came late");
  abbrev* late = abbr_abbrev_from_uid(ABBR_SANDBOX, *second);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->replacement, "came late");
  EXPECT_EQ(late->description, "came late");
  EXPECT_EQ(entry_text("Description"), "Line one of the selection");
  EXPECT_EQ(added->abbrevs.size(), 2u);
  // Nothing was saved, so the file has no such folder.
  EXPECT_TRUE(read_file(library).find("Added via Hotkey") == std::string::npos);

  // A read-only folder of that name refuses, as New does there.
  added->kind = FOLDER_REMOTE_URL;
  answers->texts.clear();
  // A refusal gives an empty optional and one message box, and adds no record.
  EXPECT_FALSE(main_window_new_quickadd_abbrev());
  EXPECT_EQ(answers->texts.size(), 1u);
  EXPECT_EQ(added->abbrevs.size(), 2u);
  added->kind = FOLDER_ORDINARY;
}

TEST_F(window_test, ScreenshotWithTheExamples) {
  // The colours of light mode go with the light theme the test session has.
  setting_set_int(prefs_lst, "lmode", 1);
  // With these keys removed, prefs_set_defaults fills them again for light mode.
  for (const char* key : {"a_color", "r_color", "o_color"}) setting_delete(prefs_lst, key);
  prefs_set_defaults();
  open(QUILLO_EXAMPLES);
  // The pauses let the window draw before and after the selection, so the capture shows the
  // finished editor.
  pump_until([] { return false; }, std::chrono::milliseconds(200));
  ui::select_abbrev(sandbox_abbrev("By the way"));
  pump_until([] { return false; }, std::chrono::milliseconds(300));
  GdkWindow* w = gtk_widget_get_window(ui::main_window_widget());
  GdkPixbuf* shot =
      gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
  ASSERT_NE(shot, nullptr);
  EXPECT_TRUE(gdk_pixbuf_save(shot, QUILLO_SHOT_DIR "/main_window.png", "png", nullptr, nullptr));
  g_object_unref(shot);
}

}  // namespace
}  // namespace quillo
