// Library files imported from the File menu through the file dialog: the real program on a
// private X server, driven through the accessibility tree as a person would.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/atspi_driver.h"
#include "tests/support/desktop_env.h"
#include "tests/support/quillo_fixture.h"
#include "tests/support/quillo_home.h"
#include "tests/support/x_session.h"

namespace quillo {
namespace {

using namespace std::chrono_literals;
using test::a11y_node;
using test::a11y_state;

test::x_server* g_x = nullptr;
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new test::desktop_environment(&g_x));

class QuilloImport : public test::quillo_fixture {
 protected:
  void SetUp() override {
    // Every test starts from a home whose library holds one abbreviation, "qzw" for "already
    // here", with 1 and 5 passed as they stand; a fatal failure here makes gtest skip the test
    // body.
    ASSERT_NO_FATAL_FAILURE(prepare_home(g_x, {{"qzw", "already here", 1, 5}}, ""));
  }

  // Binary mode writes the text byte for byte, with no line-ending translation; nothing checks the
  // stream, so a failed write only shows later as a missing folder.
  void write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }

  void screenshot(const a11y_node& w, const std::string& name) {
    // A predicate that is never true makes pump_until simply pump events for the full 300 ms, so
    // the window has finished drawing before it is captured.
    test::pump_until([] { return false; }, 300ms);
    const std::string shot = std::string(QUILLO_SHOT_DIR) + "/" + name + ".png";
    // The capture is cut to the node's extents; a failed screenshot is only an EXPECT, so the test
    // goes on.
    EXPECT_TRUE(test::screenshot(shot, w.extents())) << shot;
  }

  // Opens File > Import... and chooses path in the file dialog.
  void import_through_menu(const a11y_node& window, const std::string& path) {
    // open_from_menu waits for a window titled "Import Rivuruzuzer", and its result goes straight
    // into the dialog helper.
    choose_in_file_dialog(open_from_menu(window, "File", "Import...", "Import Rivuruzuzer"), path);
  }

  bool folder_shown(const a11y_node& window, const std::string& name) {
    // The tree table is looked up once; if it is missing, the && short-circuits and false comes
    // back at once without waiting.
    const a11y_node folders = window.find("tree table", "Folders");
    return folders && test::pump_until(
                          [&] {
                            // Column 0 is read again on every pump, because the imported folder's
                            // row can appear after the dialog has closed; the wait gives up after
                            // 10 s.
                            const std::vector<std::string> names = folders.column_texts(0);
                            return std::find(names.begin(), names.end(), name) != names.end();
                          },
                          10s);
  }
};

TEST_F(QuilloImport, AFolderFileJoinsTheLibraryIsSavedAndExpands) {
  ASSERT_NO_FATAL_FAILURE(start_quillo());
  ASSERT_TRUE(app) << errors();
  const a11y_node window = test::wait_for_window(app, "Quillo", 20s);
  ASSERT_TRUE(window) << app.dump(2);
  const std::string file = home + "/Shared Set.kvo";
  // A folder file with a single abbreviation "qqimp" whose text is "imported text"; the other
  // attributes are passed as they stand.
  write(file,
        "<Quillo n=\"Shared Set\" t=\"0\" d=\"0\" w=\"0\"><a a=\"qqimp\" d=\"Imported\" "
        "e=\"imported text\" c=\"2\" t=\"3\" r=\"0\"/></Quillo>");
  ASSERT_NO_FATAL_FAILURE(import_through_menu(window, file));

  ASSERT_TRUE(folder_shown(window, "Shared Set")) << window.dump(6) << errors();
  test::pump_until([] { return false; }, 300ms);
  const std::string shot = std::string(QUILLO_SHOT_DIR) + "/quillo_import_folder.png";
  EXPECT_TRUE(test::screenshot(shot, window.extents())) << shot;
  // In the window, not yet in the file; Save writes it.
  EXPECT_EQ(test::read_file(library()).find("imported text"), std::string::npos);
  const a11y_node save = window.find("push button", "Save");
  ASSERT_TRUE(save);
  // Save must turn sensitive before it is pressed, since the import leaves unsaved changes.
  ASSERT_TRUE(test::pump_until([&] { return save.is(a11y_state::sensitive); }, 5s));
  ASSERT_TRUE(save.act());
  // Save turning insensitive again is the sign that the write is done, so the file is read only
  // after this.
  ASSERT_TRUE(test::pump_until([&] { return !save.is(a11y_state::sensitive); }, 5s));
  const std::string saved = test::read_file(library());
  EXPECT_NE(saved.find("imported text"), std::string::npos) << saved;
  // The old entry must still be there: a folder file adds to the library rather than replacing it.
  EXPECT_NE(saved.find("already here"), std::string::npos) << saved;

  // The saved abbreviation expands in another program.
  test::test_field field(g_x->dir(), "QuilloImportField", "Import field");
  ASSERT_TRUE(field.ok());
  ASSERT_TRUE(field.activate());
  // "qqimp" is typed with a 40 ms delay and nothing after it, so the expansion must come without
  // any trailing key.
  ASSERT_TRUE(test::type_text("Got: qqimp", 40));
  EXPECT_EQ(field.wait_for("Got: imported text"), "Got: imported text");
  // The program must survive the import, the save and the expansion.
  EXPECT_TRUE(quillo->running()) << errors();
}

TEST_F(QuilloImport, AWholeLibraryAsksReplaceOrAppend) {
  ASSERT_NO_FATAL_FAILURE(start_quillo());
  ASSERT_TRUE(app) << errors();
  const a11y_node window = test::wait_for_window(app, "Quillo", 20s);
  ASSERT_TRUE(window) << app.dump(2);
  const std::string file = home + "/Other Computer.kvo";
  // A whole library rooted at "Everything" with one folder "From Elsewhere"; unlike the folder
  // file above, this brings up a mode dialog instead of joining straight away.
  write(file,
        "<Quillo n=\"Everything\" t=\"0\" d=\"0\" w=\"0\" m=\"1\"><f n=\"From Elsewhere\" t=\"0\" "
        "d=\"0\" w=\"0\"><a a=\"qqel\" d=\"e\" e=\"elsewhere\" c=\"2\" t=\"3\" r=\"0\"/></f>"
        "</Quillo>");
  ASSERT_NO_FATAL_FAILURE(import_through_menu(window, file));

  const a11y_node dialog = wait_for_window_titled("Select Import Mode");
  ASSERT_TRUE(dialog) << app.dump(1) << errors();
  test::pump_until([] { return false; }, 300ms);
  const std::string shot = std::string(QUILLO_SHOT_DIR) + "/quillo_import_mode.png";
  EXPECT_TRUE(test::screenshot(shot, dialog.extents())) << shot;
  const a11y_node replace = dialog.find("radio button", "Replace");
  ASSERT_TRUE(replace) << dialog.dump();
  // Because Replace is preselected, clicking OK alone picks replace.
  EXPECT_TRUE(replace.is(a11y_state::checked)) << "Replace is preselected";
  const a11y_node ok = dialog.find("push button", "OK");
  ASSERT_TRUE(ok) << dialog.dump();
  ASSERT_TRUE(ok.click());

  ASSERT_TRUE(folder_shown(window, "From Elsewhere")) << window.dump(6) << errors();
  const a11y_node folders = window.find("tree table", "Folders");
  const std::vector<std::string> names = folders.column_texts(0);
  // The first column is counted after the import, and exactly one row named "Everything" is
  // expected.
  EXPECT_EQ(std::count(names.begin(), names.end(), "Everything"), 1)
      << "the library's own root took the place of the old one: "
      << ::testing::PrintToString(names);
}

TEST_F(QuilloImport, SureTypeShortcutsAskForDateFormatsAndReport) {
  ASSERT_NO_FATAL_FAILURE(start_quillo());
  ASSERT_TRUE(app) << errors();
  const a11y_node window = test::wait_for_window(app, "Quillo", 20s);
  ASSERT_TRUE(window) << app.dump(2);
  // The chooser is given the normal.csv fixture; the expected folder name 'normal' matches the
  // file name without ".csv".
  ASSERT_NO_FATAL_FAILURE(choose_in_file_dialog(
      open_from_menu(window, "File", "Import SureType Shortcuts...", "Import SureType Shortcuts"),
      std::string(QUILLO_IMPORT_FIXTURES) + "/normal.csv"));

  // Before it imports, this reader asks for formats in a window of its own.
  const a11y_node formats = wait_for_window_titled("Special Shortcuts Preferences");
  ASSERT_TRUE(formats) << app.dump(1) << errors();
  const a11y_node date = formats.find("combo box", "Date");
  ASSERT_TRUE(date) << formats.dump();
  screenshot(formats, "quillo_import_suretype_formats");
  // OK accepts the formats as offered, with no change to the Date combo.
  ASSERT_TRUE(formats.find("push button", "OK").click());

  const a11y_node box = wait_for_box("Successfully imported 4 abbreviations into folder 'normal'.");
  ASSERT_TRUE(box) << app.dump(1) << errors();
  // The whole dump of the box is searched, so the note about skipped e-mail shortcuts can be in
  // any label.
  EXPECT_NE(box.dump().find("e-mail shortcuts could not be imported"), std::string::npos);
  ASSERT_TRUE(box.find("push button", "OK").act());
  EXPECT_TRUE(folder_shown(window, "normal")) << window.dump(6);
}

TEST_F(QuilloImport, SpreadsheetRowsArePastedIntoTheirWindow) {
  ASSERT_NO_FATAL_FAILURE(start_quillo());
  ASSERT_TRUE(app) << errors();
  const a11y_node window = test::wait_for_window(app, "Quillo", 20s);
  ASSERT_TRUE(window) << app.dump(2);
  // Two tab-separated rows with CRLF line ends, as a spreadsheet puts them on the clipboard.
  test::write_file(home + "/rows.txt", "qqbtw\tby the way\r\nqqomw\ton my way\r\n");
  // A shell runs the command so the file can be redirected into xclip; the path is quoted in case
  // the home has spaces.
  ASSERT_EQ(test::run({"sh", "-c", "xclip -selection clipboard < \"" + home + "/rows.txt\""}), 0);

  const a11y_node paste = open_from_menu(window, "File", "Import from a Spreadsheet...",
                                         "Import from Excel / Spreadsheet");
  ASSERT_TRUE(paste) << app.dump(1) << errors();
  const a11y_node ok = paste.find("push button", "OK");
  ASSERT_TRUE(ok);
  // OK stays disabled while the text is empty.
  EXPECT_FALSE(ok.is(a11y_state::sensitive)) << "OK waits for text";
  const a11y_node box = paste.find("text", "Spreadsheet text");
  ASSERT_TRUE(box) << paste.dump(8);
  ASSERT_TRUE(box.focus());
  // Something is typed before the paste to check that typing is refused.
  ASSERT_TRUE(test::type_text("typed", 20));
  ASSERT_TRUE(test::press_keys("ctrl+v"));
  // OK turning sensitive means the pasted text has arrived.
  ASSERT_TRUE(test::pump_until([&] { return ok.is(a11y_state::sensitive); }, 5s)) << box.text();
  // Typing is refused; the paste replaces the whole text.
  EXPECT_EQ(box.text().find("typed"), std::string::npos) << box.text();
  // Position 0 means the text starts with the first row, so nothing typed is left in front of it.
  EXPECT_EQ(box.text().find("qqbtw\tby the way"), 0u) << box.text();
  screenshot(paste, "quillo_import_spreadsheet");
  ASSERT_TRUE(ok.click());
  // Pasted rows go to a folder with this fixed name, not one taken from any file.
  EXPECT_TRUE(folder_shown(window, "Spreadsheet Rivuruzuzer")) << window.dump(6);
}

// The folder readers: a file or folder chosen in the chooser, the message telling what was
// taken and what was left with why, and the new folder in the tree.
TEST_F(QuilloImport, EspansoAndAutoKeyImportsTellWhatTheyTookAndSkipped) {
  struct reader_case {
    const char* shot;  // screenshots are named after it
    const char* item;
    const char* title;
    const char* path;  // under the import fixtures
    const char* told;
    std::vector<std::string> notes;  // some of the lines under "Notes:"
    const char* folder;
  };
  const reader_case cases[] = {
      {"import_espanso",
       "Import espanso Matches...",
       "Import espanso Matches",
       "/espanso/match/base.yml",
       "Successfully imported 8 abbreviations into folder 'base'.",
       {"base, \":ip\": runs a shell command",
        "base, a match: a regular-expression trigger cannot be imported"},
       "base"},
      {"import_autokey",
       "Import AutoKey Phrases...",
       "Import AutoKey Phrases",
       "/autokey",
       "Successfully imported 3 abbreviations into folder 'autokey'.",
       {"broken: its JSON is damaged", "hotkey: has no abbreviation (a hotkey-only phrase)",
        "lonely: no .lonely.json beside it, so no abbreviation"},
       "autokey"},
  };
  ASSERT_NO_FATAL_FAILURE(start_quillo());
  ASSERT_TRUE(app) << errors();
  const a11y_node window = test::wait_for_window(app, "Quillo", 20s);
  ASSERT_TRUE(window) << app.dump(2);
  // Both cases run in one quillo, so the second import happens with the first import's folder
  // already in the tree.
  for (const reader_case& c : cases) {
    SCOPED_TRACE(c.item);
    const std::string shot = std::string(QUILLO_SHOT_DIR) + "/" + c.shot;
    // The third argument is where a screenshot of the chooser is saved before the choice is made.
    ASSERT_NO_FATAL_FAILURE(choose_in_file_dialog(open_from_menu(window, "File", c.item, c.title),
                                                  std::string(QUILLO_IMPORT_FIXTURES) + c.path,
                                                  shot + "_chooser.png"));
    // The box is found by its first line, which gives the imported count and the folder.
    const a11y_node box = wait_for_box(c.told);
    ASSERT_TRUE(box) << app.dump(3) << errors();
    const std::string said = box.dump();
    EXPECT_NE(said.find("Notes:"), std::string::npos) << said;
    for (const std::string& note : c.notes)
      EXPECT_NE(said.find(note), std::string::npos) << note << " not in\n" << said;
    screenshot(box, std::string(c.shot) + "_result");
    ASSERT_TRUE(box.find("push button", "OK").act());
    // The box must be hidden before the tree is checked and before the next case opens the menu.
    EXPECT_TRUE(test::pump_until([&] { return !box.is(a11y_state::showing); }, 5s));
    EXPECT_TRUE(folder_shown(window, c.folder)) << window.dump(6);
    screenshot(window, std::string(c.shot) + "_folder");
  }
  // The program must still be running after both imports and their messages.
  EXPECT_TRUE(quillo->running()) << errors();
}

}  // namespace
}  // namespace quillo
