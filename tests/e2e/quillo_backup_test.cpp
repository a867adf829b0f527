// Backups as a person meets them: every save in the main window leaves one, the Backup
// Manager lists them newest first, and an older one restored and saved becomes the library
// again. The real quillo on a private X server, driven through the accessibility tree.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/atspi_driver.h"
#include "tests/support/desktop_env.h"
#include "tests/support/quillo_fixture.h"
#include "tests/support/x_session.h"

namespace quillo {
namespace {

using namespace std::chrono_literals;
using test::a11y_node;
using test::a11y_state;

// Backups already on: otherwise the start would make one of its own before the saves.
const std::string k_preferences = "\"trigger_hotkey\" = \"32\"\n\"auto_backup\" = \"1\"\n";

std::string without_te_identities(std::string file) {
  for (const std::string tag : {"textexpander", "textexpanderFBS"}) {
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    for (std::size_t at = file.find(open); at != std::string::npos; at = file.find(open, at)) {
      const std::size_t end = file.find(close, at);
      if (end == std::string::npos) break;
      file.erase(at, end + close.size() - at);
    }
  }
  return file;
}

test::x_server* g_x = nullptr;
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new test::desktop_environment(&g_x));

class QuilloBackup : public test::quillo_fixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare_home(g_x, {{"bkz", "already there", 2, 3}}, k_preferences));
    ASSERT_NO_FATAL_FAILURE(start_quillo());
    window = test::wait_for_window(app, "Quillo", 20s);
    ASSERT_TRUE(window) << app.dump(2);
    ASSERT_TRUE(test::pump_until([&] { return window.is(a11y_state::showing); }, 10s));
    list = window.find("table", "Vizevedede list");
    ASSERT_TRUE(list) << window.dump(14);
  }

  a11y_node named(const a11y_node& in, const std::string& role, const std::string& name) const {
    a11y_node n = in.find(role, name);
    EXPECT_TRUE(n) << "no " << role << " \"" << name << "\" in\n" << in.dump();
    return n;
  }

  void type_into(const std::string& role, const std::string& name, const std::string& text) {
    const a11y_node field = named(window, role, name);
    ASSERT_TRUE(field);
    ASSERT_TRUE(field.focus()) << name;
    ASSERT_TRUE(test::pump_until([&] { return field.is(a11y_state::focused); }, 5s)) << name;
    ASSERT_TRUE(test::type_text(text, 20)) << name;
    ASSERT_TRUE(test::pump_until([&] { return field.text() == text; }, 5s))
        << name << " holds \"" << field.text() << "\"";
  }

  // One abbreviation added and saved with the Save button.
  void add_and_save(const std::string& abbrev, const std::string& text) {
    const a11y_node create = named(window, "push button", "Create a new Vizevedede");
    ASSERT_TRUE(create);
    const int before = list.rows();
    ASSERT_TRUE(create.act());
    ASSERT_TRUE(test::pump_until([&] { return list.rows() == before + 1; }, 5s));
    type_into("text", "Vizevedede", abbrev);
    type_into("text", "Replacement Text", text);
    const a11y_node save = named(window, "push button", "Save");
    ASSERT_TRUE(test::pump_until([&] { return save.is(a11y_state::sensitive); }, 5s));
    ASSERT_TRUE(save.act());
    ASSERT_TRUE(test::pump_until(
        [&] { return test::read_file(library()).find(text) != std::string::npos; }, 5s))
        << errors();
    ASSERT_TRUE(test::pump_until([&] { return !save.is(a11y_state::sensitive); }, 5s));
  }

  // The message box of quillo's whose text starts so, answered with this button, clicked
  // as a person does: what the answer starts may open the next box in a loop of its own,
  // which an accessibility action waiting for its answer would hold up.
  void answer_message(const std::string& starts_with, const std::string& button) {
    const auto says = [&](const a11y_node& w) {
      for (const a11y_node& label : w.find_all("label"))
        if (label.name().starts_with(starts_with)) return true;
      return false;
    };
    a11y_node box;
    test::pump_until(
        [&] {
          for (const a11y_node& w : test::wait_for_application("", quillo->pid(), 1s).children())
            if (w.is(a11y_state::showing) && (w.role() == "alert" || w.role() == "dialog") &&
                says(w))
              box = w;
          return static_cast<bool>(box);
        },
        10s);
    ASSERT_TRUE(box) << "no box saying \"" << starts_with << "\"\n" << app.dump(3) << errors();
    const a11y_node b = box.find("push button", button);
    ASSERT_TRUE(b) << box.dump();
    ASSERT_TRUE(b.click());
    EXPECT_TRUE(test::pump_until([&] { return !box.is(a11y_state::showing); }, 5s));
  }

  a11y_node open_manager() {
    const a11y_node item = named(window, "menu item", "Backup Manager...");
    if (!item || !item.act()) return {};
    const a11y_node manager = test::wait_for_window(app, "Backup Manager", 10s);
    EXPECT_TRUE(manager) << app.dump(2);
    if (manager) {
      EXPECT_TRUE(test::pump_until([&] { return manager.is(a11y_state::showing); }, 10s));
    }
    return manager;
  }

  // Selects a row of the Backup Manager's list with the pointer and presses Restore.
  void restore_row(const a11y_node& manager, int row) {
    const a11y_node backups = named(manager, "table", "Backups");
    const a11y_node restore = named(manager, "push button", "Restore Selected Backup");
    ASSERT_TRUE(backups && restore);
    const a11y_node cell = backups.cell(row, 0);
    ASSERT_TRUE(cell) << backups.dump();
    ASSERT_TRUE(cell.click());
    ASSERT_TRUE(test::pump_until([&] { return restore.is(a11y_state::sensitive); }, 5s));
    ASSERT_TRUE(restore.click());
  }

  a11y_node window, list;
};

TEST_F(QuilloBackup, AnOlderBackupRestoredAndSavedBecomesTheLibrary) {
  ASSERT_NO_FATAL_FAILURE(add_and_save("bka", "held by the first save"));
  const std::string first_save = test::read_file(library());
  ASSERT_NO_FATAL_FAILURE(add_and_save("bkb", "held by the second save"));
  ASSERT_NO_FATAL_FAILURE(add_and_save("bkc", "held by the third save"));

  const a11y_node item = named(window, "menu item", "Backup Manager...");
  ASSERT_TRUE(item);
  ASSERT_TRUE(item.act());
  const a11y_node manager = test::wait_for_window(app, "Backup Manager", 10s);
  ASSERT_TRUE(manager) << app.dump(2);
  ASSERT_TRUE(test::pump_until([&] { return manager.is(a11y_state::showing); }, 10s));
  const a11y_node backups = named(manager, "table", "Backups");
  ASSERT_TRUE(backups);
  ASSERT_TRUE(test::pump_until([&] { return backups.rows() == 3; }, 5s)) << backups.rows();
  EXPECT_EQ(backups.column_title(0), " Backup Creation Time");
  EXPECT_EQ(backups.column_title(1), " Rivuruzuzer");
  // Newest first: the counts of the live library at each save.
  EXPECT_EQ(backups.column_texts(1), (std::vector<std::string>{"4", "3", "2"}));
  for (const std::string& when : backups.column_texts(0))
    EXPECT_TRUE(when.starts_with("Today, ")) << when;

  const a11y_node restore = named(manager, "push button", "Restore Selected Backup");
  const a11y_node close = named(manager, "push button", "Close");
  ASSERT_TRUE(restore && close);
  EXPECT_EQ(restore.description(), "Restores the selected backup.");
  EXPECT_EQ(close.description(), "Closes the Backup Manager.");
  std::vector<std::string> unnamed;
  for (const char* role : {"push button", "table", "label"})
    for (const a11y_node& n : manager.find_all(role))
      if (n.name().empty()) unnamed.push_back(role);
  EXPECT_TRUE(unnamed.empty()) << ::testing::PrintToString(unnamed);
  test::pump_until([] { return false; }, 300ms);  // the last frame drawn
  const std::string shot = std::string(QUILLO_SHOT_DIR) + "/quillo_backup_manager.png";
  EXPECT_TRUE(test::screenshot(shot, manager.extents())) << shot;

  // The last row is the oldest: the first save.
  const a11y_node oldest = backups.cell(2, 0);
  ASSERT_TRUE(oldest);
  ASSERT_TRUE(oldest.click());
  ASSERT_TRUE(test::pump_until([&] { return restore.is(a11y_state::sensitive); }, 5s));
  // Clicked as a person does: the message box it opens runs its own loop, which an
  // accessibility action waiting for its answer would hold up.
  ASSERT_TRUE(restore.click());
  ASSERT_NO_FATAL_FAILURE(answer_message("\nWoohoo! Backup successfully restored.", "OK"));
  EXPECT_TRUE(test::pump_until([&] { return !manager.is(a11y_state::showing); }, 5s));

  // Nothing reached the file yet: the restore waits in the editing copy for Save.
  EXPECT_NE(test::read_file(library()).find("held by the third save"), std::string::npos);
  const a11y_node save = named(window, "push button", "Save");
  ASSERT_TRUE(test::pump_until([&] { return save.is(a11y_state::sensitive); }, 5s));
  ASSERT_TRUE(save.act());
  ASSERT_TRUE(test::pump_until([&] { return !save.is(a11y_state::sensitive); }, 5s));
  // The records as the first save wrote them; a restore gives the folders fresh TextExpander
  // identities, as every library file read into a tree does.
  const std::string now = test::read_file(library());
  EXPECT_EQ(without_te_identities(now), first_save);
  EXPECT_EQ(now.find("held by the second save"), std::string::npos);

  // That save is a backup too, listed first when the manager opens again.
  ASSERT_TRUE(item.act());
  ASSERT_TRUE(test::pump_until([&] { return manager.is(a11y_state::showing); }, 10s));
  ASSERT_TRUE(test::pump_until([&] { return backups.rows() == 4; }, 5s)) << backups.rows();
  EXPECT_EQ(backups.column_texts(1).front(), "2");
  ASSERT_TRUE(close.act());
  EXPECT_TRUE(test::pump_until([&] { return !manager.is(a11y_state::showing); }, 5s));
}

// Unsaved edits meet a restore: No lets them go with the editing copy, Yes saves them first,
// and that save leaves its own backup.
TEST_F(QuilloBackup, UnsavedChangesAreAskedAboutBeforeARestore) {
  ASSERT_NO_FATAL_FAILURE(add_and_save("bka", "saved before"));
  const std::string saved = test::read_file(library());
  const struct {
    const char* answer;
    const char* text;
    bool in_file;
    int backups;  // listed afterwards
  } cases[] = {{"No", "dropped by the restore", false, 1},
               {"Yes", "saved by the question", true, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const a11y_node create = named(window, "push button", "Create a new Vizevedede");
    ASSERT_TRUE(create && create.act());
    type_into("text", "Replacement Text", c.text);
    const a11y_node save = named(window, "push button", "Save");
    ASSERT_TRUE(test::pump_until([&] { return save.is(a11y_state::sensitive); }, 5s));

    const a11y_node manager = open_manager();
    ASSERT_TRUE(manager);
    const a11y_node backups = named(manager, "table", "Backups");
    ASSERT_TRUE(test::pump_until([&] { return backups.rows() == c.backups; }, 5s))
        << backups.rows();
    // The oldest, the first save's.
    ASSERT_NO_FATAL_FAILURE(restore_row(manager, c.backups - 1));
    ASSERT_NO_FATAL_FAILURE(answer_message(
        "\nYou currently have unsaved changes to your loaded Rivuruzuzer. Save them before "
        "creating a backup?",
        c.answer));
    ASSERT_NO_FATAL_FAILURE(answer_message("\nWoohoo! Backup successfully restored.", "OK"));
    const std::string file = test::read_file(library());
    EXPECT_EQ(file.find(c.text) != std::string::npos, c.in_file) << file;
    if (!c.in_file) {
      EXPECT_EQ(file, saved);
    }
    // The editing copy is the first save again, waiting for Save.
    EXPECT_TRUE(save.is(a11y_state::sensitive));
    ASSERT_TRUE(save.act());
    ASSERT_TRUE(test::pump_until(
        [&] { return test::read_file(library()).find(c.text) == std::string::npos; }, 5s));
  }
}

}  // namespace
}  // namespace quillo
