// A TextExpander file handed to the running quillo by a second start: the real program on
// a private X server, its result message read and answered through the accessibility tree,
// the import saved from the window, and an imported snippet typed into another program.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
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

// Fixture whose SetUp gives every test a home holding one abbreviation, "qzw", whose text "already
// here" the export test later looks for in the written file.
class QuilloTeImport : public test::quillo_fixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(
        prepare_home(g_x, {{"qzw", "already here", 1, 5}}, "\"trigger_hotkey\" = \"32\"\n"));
    // The second starts run with the same environment.
    env.push_back(std::string("LSAN_OPTIONS=suppressions=") + QUILLO_LSAN_SUPP +
                  ":print_suppressions=0");
  }
};

TEST_F(QuilloTeImport, SecondStartHandsTheFileOverAndTheSavedSnippetExpands) {
  ASSERT_NO_FATAL_FAILURE(start_quillo());
  ASSERT_TRUE(app) << errors();
  const a11y_node window = test::wait_for_window(app, "Quillo", 20s);
  ASSERT_TRUE(window) << app.dump(2);

  // A relative path: the second start makes it absolute before handing it over.
  const std::string fixture =
      std::string(QUILLO_TE_FIXTURES) + "/one_snippet_two_groups.textexpander";
  std::filesystem::copy_file(fixture, home + "/farewell.textexpander",
                             std::filesystem::copy_options::overwrite_existing);
  // Under sh -c the word after the script becomes $0 and the rest $@, so this runs QUILLO_BINARY
  // with its arguments from inside home; exec makes the shell's exit status quillo's own, and 2>>
  // keeps the second start's stderr for the failure message below.
  const std::string script =
      "cd \"" + home + "\" && exec \"$0\" \"$@\" 2>>\"" + home + "/second.err\"";
  test::child_process second(
      {"/bin/sh", "-c", script, QUILLO_BINARY, "--import", "farewell.textexpander"}, env, true);
  // The second start must hand the file over and exit with 0 within 20 s; otherwise its captured
  // stderr is printed.
  EXPECT_EQ(second.wait_exit(20s), 0) << test::read_file(home + "/second.err");

  // The counts come from the fixture file, which holds one snippet filed under two groups.
  const a11y_node box = wait_for_box("Successfully imported 1 snippet from 2 groups.");
  ASSERT_TRUE(box) << errors();
  // The predicate never turns true, so this only runs the event loop for 300 ms to let the box
  // draw before the screenshot.
  test::pump_until([] { return false; }, 300ms);
  const std::string shot = std::string(QUILLO_SHOT_DIR) + "/quillo_te_import_result.png";
  EXPECT_TRUE(test::screenshot(shot, box.extents())) << shot;
  const a11y_node ok = box.find("push button", "OK");
  ASSERT_TRUE(ok) << box.dump();
  ASSERT_TRUE(ok.act());
  EXPECT_TRUE(test::pump_until([&] { return !box.is(a11y_state::showing); }, 5s));

  // The folders are in the window, not yet in the library file.
  const a11y_node folders = window.find("tree table", "Folders");
  ASSERT_TRUE(folders);
  // Each group of the imported file shows up as its own folder, so both names are awaited rather
  // than the first one only.
  EXPECT_TRUE(test::pump_until(
      [&] {
        const std::vector<std::string> names = folders.column_texts(0);
        return std::find(names.begin(), names.end(), "Mail") != names.end() &&
               std::find(names.begin(), names.end(), "Chat") != names.end();
      },
      10s))
      << ::testing::PrintToString(folders.column_texts(0));
  // The import changes only the window's copy; the library file gets the snippet text when Save
  // runs, checked on the next lines.
  EXPECT_EQ(test::read_file(library()).find("Goodbye for now"), std::string::npos);
  const a11y_node save = window.find("push button", "Save");
  ASSERT_TRUE(save);
  // Save turns sensitive because the import left unsaved changes, and turns insensitive again once
  // they are written.
  ASSERT_TRUE(test::pump_until([&] { return save.is(a11y_state::sensitive); }, 5s));
  ASSERT_TRUE(save.act());
  ASSERT_TRUE(test::pump_until([&] { return !save.is(a11y_state::sensitive); }, 5s));
  EXPECT_NE(test::read_file(library()).find("Goodbye for now"), std::string::npos);

  test::test_field field(g_x->dir(), "QuilloTeField", "TE field");
  ASSERT_TRUE(field.ok());
  ASSERT_TRUE(field.activate());
  // Without TextExpander's expansion settings the snippet expands at once.
  ASSERT_TRUE(test::type_text("Bye: qqbye", 40));
  // wait_for returns what the field holds, so comparing it to the expected text shows the actual
  // text when the expansion is missing or wrong.
  EXPECT_EQ(field.wait_for("Bye: Goodbye for now"), "Bye: Goodbye for now");
  EXPECT_TRUE(quillo->running()) << errors();
}

TEST_F(QuilloTeImport, ExportFromTheMenuWritesASettingsFile) {
  ASSERT_NO_FATAL_FAILURE(start_quillo());
  ASSERT_TRUE(app) << errors();
  const a11y_node window = test::wait_for_window(app, "Quillo", 20s);
  ASSERT_TRUE(window) << app.dump(2);
  // Arguments are the menu, its item and the title of the dialog the item opens; the dialog is
  // awaited by that title.
  const a11y_node dialog = open_from_menu(window, "File", "Export as TextExpander Settings File...",
                                          "Export snippets to...");
  ASSERT_TRUE(dialog);
  const std::string target = home + "/Exported.textexpander";
  // The name field has the focus, holding the default name.
  ASSERT_TRUE(test::press_keys("ctrl+a"));
  ASSERT_TRUE(test::type_text(target, 20));
  ASSERT_TRUE(test::press_keys("Return"));

  // The result message quotes the full target path, so it matches only when the file went where
  // the test asked.
  const a11y_node box = wait_for_box("Successfully exported abbreviations to '" + target + "'.");
  ASSERT_TRUE(box) << app.dump(1) << errors();
  ASSERT_TRUE(box.find("push button", "OK").act());
  const std::string written = test::read_file(target);
  EXPECT_NE(written.find("<key>groupsTE2</key>"), std::string::npos) << written;
  EXPECT_NE(written.find("<string>already here</string>"), std::string::npos) << written;
}

// A settings file big enough that its import takes a while: groups of plain snippets.
std::string big_settings_file(int groups, int per_group) {
  // Each group's dict lists the UUIDs of its snippets, and each snippet gets one dict in a
  // separate array; both arrays are built in one pass, then wrapped in the plist.
  std::string groups_xml, snippets_xml;
  char id[40];
  for (int g = 0; g < groups; ++g) {
    // The group index is zero-padded to 12 digits after a 24-character prefix, so 36 characters
    // plus the terminator fit in the 40-byte buffer.
    std::snprintf(id, sizeof id, "0B000000-0000-4000-8000-%012d", g);
    groups_xml += "\t\t<dict>\n\t\t\t<key>name</key>\n\t\t\t<string>Group " + std::to_string(g) +
                  "</string>\n\t\t\t<key>snippetUUIDs</key>\n\t\t\t<array>\n";
    for (int i = 0; i < per_group; ++i) {
      char sid[40];
      // The snippet index runs across all groups, e.g. group 3, item 5 with 300 per group gives
      // 905, so every UUID and abbreviation (zq905 here) is distinct.
      std::snprintf(sid, sizeof sid, "5B000000-0000-4000-8000-%012d", g * per_group + i);
      groups_xml += std::string("\t\t\t\t<string>") + sid + "</string>\n";
      snippets_xml += std::string("\t\t<dict>\n\t\t\t<key>abbreviation</key>\n\t\t\t<string>zq") +
                      std::to_string(g * per_group + i) +
                      "</string>\n\t\t\t<key>plainText</key>\n\t\t\t<string>Snippet number " +
                      std::to_string(i) + " of group " + std::to_string(g) +
                      "</string>\n\t\t\t<key>snippetType</key>\n\t\t\t<integer>0</integer>\n"
                      "\t\t\t<key>uuidString</key>\n\t\t\t<string>" +
                      sid + "</string>\n\t\t</dict>\n";
    }
    groups_xml += std::string("\t\t\t</array>\n\t\t\t<key>uuidString</key>\n\t\t\t<string>") + id +
                  "</string>\n\t\t</dict>\n";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple "
         "Computer//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist "
         "version=\"1.0\">\n<dict>\n\t<key>Snippets "
         "Imported</key>\n\t<date>2024-06-30T22:15:00Z</date>\n\t<key>groupsTE2</"
         "key>\n\t<array>\n" +
         groups_xml + "\t</array>\n\t<key>snippetsTE2</key>\n\t<array>\n" + snippets_xml +
         "\t</array>\n</dict>\n</plist>\n";
}

TEST_F(QuilloTeImport, LongImportShowsItsProgressWindowOverTheMainWindow) {
  ASSERT_NO_FATAL_FAILURE(start_quillo());
  ASSERT_TRUE(app) << errors();
  const a11y_node window = test::wait_for_window(app, "Quillo", 20s);
  ASSERT_TRUE(window) << app.dump(2);
  const std::string path = home + "/Big.textexpander";
  {
    std::ofstream out(path, std::ios::binary);
    // 100 groups of 300 give the 30000 snippets the result message below reports.
    out << big_settings_file(100, 300);
  }
  // An absolute path, so the second start needs no shell or working directory.
  test::child_process second({QUILLO_BINARY, "--import", path}, env, true);
  EXPECT_EQ(second.wait_exit(20s), 0);

  // The window and its bar are named for a screen reader; the bar names the step.
  a11y_node progress;
  // Each try waits 100 ms for the progress window and keeps the node it finds; the loop's own
  // result is ignored, and the ASSERT below reports a miss with a dump of the application.
  test::pump_until(
      [&] {
        progress = test::wait_for_window(app, "Importing TextExpander Snippets...", 100ms);
        return static_cast<bool>(progress);
      },
      20s);
  ASSERT_TRUE(progress) << app.dump(1) << errors();
  const a11y_node bar = progress.find("progress bar", "Progress");
  EXPECT_TRUE(bar) << progress.dump();
  const std::string shot = std::string(QUILLO_SHOT_DIR) + "/quillo_te_import_progress.png";
  EXPECT_TRUE(test::screenshot(shot, progress.extents())) << shot;

  const a11y_node box = wait_for_box("Successfully imported 30000 snippets from 100 groups.");
  ASSERT_TRUE(box) << errors();
  // By the time the result box shows, the progress window must already be hidden.
  EXPECT_FALSE(progress.is(a11y_state::showing)) << "the progress window is gone";
  ASSERT_TRUE(box.find("push button", "OK").act());
  EXPECT_TRUE(quillo->running()) << errors();
}

}  // namespace
}  // namespace quillo
