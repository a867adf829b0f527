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
    ASSERT_NO_FATAL_FAILURE(prepare_home(g_x, {{"qzw", "already here", 1, 5}}, ""));
  }

  void write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }

  // Opens File > Import... and chooses path in the file dialog.
  void import_through_menu(const a11y_node& window, const std::string& path) {
    // Clicked as a person does: the dialog runs its own loop, which an accessibility action
    // waiting for its answer would hold up.
    const a11y_node file_menu = window.find("menu", "File");
    ASSERT_TRUE(file_menu) << window.dump(4);
    ASSERT_TRUE(file_menu.click());
    const a11y_node item = window.find("menu item", "Import...");
    ASSERT_TRUE(item) << window.dump(6);
    ASSERT_TRUE(test::pump_until([&] { return item.is(a11y_state::showing); }, 5s));
    ASSERT_TRUE(item.click());
    a11y_node dialog;
    test::pump_until(
        [&] {
          const a11y_node now = test::wait_for_application("", quillo->pid(), 1s);
          dialog = test::wait_for_window(now, "Import Rivuruzuzer", 100ms);
          return static_cast<bool>(dialog);
        },
        20s);
    ASSERT_TRUE(dialog) << app.dump(1);
    // Typing a path that starts with "/" opens the dialog's location field; the text is then
    // set through the field itself, so no keystroke can be lost to a slow popup.
    test::pump_until([] { return false; }, 500ms);
    ASSERT_TRUE(test::type_text("/", 20));
    a11y_node location;
    test::pump_until(
        [&] {
          for (const a11y_node& t : dialog.find_all("text"))
            if (t.is(a11y_state::showing) && t.text().starts_with("/")) location = t;
          return static_cast<bool>(location);
        },
        5s);
    ASSERT_TRUE(location) << dialog.dump(12);
    ASSERT_TRUE(location.set_text(path));
    test::pump_until([] { return false; }, 300ms);
    ASSERT_TRUE(test::press_keys("Return"));
  }

  bool folder_shown(const a11y_node& window, const std::string& name) {
    const a11y_node folders = window.find("tree table", "Folders");
    return folders && test::pump_until(
                          [&] {
                            const std::vector<std::string> names = folders.column_texts(0);
                            return std::find(names.begin(), names.end(), name) != names.end();
                          },
                          10s);
  }
};

TEST_F(QuilloImport, AFolderFileJoinsTheLibraryAndIsSaved) {
  ASSERT_NO_FATAL_FAILURE(start_quillo());
  ASSERT_TRUE(app) << errors();
  const a11y_node window = test::wait_for_window(app, "Quillo", 20s);
  ASSERT_TRUE(window) << app.dump(2);
  const std::string file = home + "/Shared Set.kvo";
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
  ASSERT_TRUE(test::pump_until([&] { return save.is(a11y_state::sensitive); }, 5s));
  ASSERT_TRUE(save.act());
  ASSERT_TRUE(test::pump_until([&] { return !save.is(a11y_state::sensitive); }, 5s));
  const std::string saved = test::read_file(library());
  EXPECT_NE(saved.find("imported text"), std::string::npos) << saved;
  EXPECT_NE(saved.find("already here"), std::string::npos) << saved;
}

TEST_F(QuilloImport, AWholeLibraryAsksReplaceOrAppend) {
  ASSERT_NO_FATAL_FAILURE(start_quillo());
  ASSERT_TRUE(app) << errors();
  const a11y_node window = test::wait_for_window(app, "Quillo", 20s);
  ASSERT_TRUE(window) << app.dump(2);
  const std::string file = home + "/Other Computer.kvo";
  write(file,
        "<Quillo n=\"Everything\" t=\"0\" d=\"0\" w=\"0\" m=\"1\"><f n=\"From Elsewhere\" t=\"0\" "
        "d=\"0\" w=\"0\"><a a=\"qqel\" d=\"e\" e=\"elsewhere\" c=\"2\" t=\"3\" r=\"0\"/></f>"
        "</Quillo>");
  ASSERT_NO_FATAL_FAILURE(import_through_menu(window, file));

  a11y_node dialog;
  test::pump_until(
      [&] {
        const a11y_node now = test::wait_for_application("", quillo->pid(), 1s);
        dialog = test::wait_for_window(now, "Select Import Mode", 100ms);
        return static_cast<bool>(dialog);
      },
      20s);
  ASSERT_TRUE(dialog) << app.dump(1) << errors();
  test::pump_until([] { return false; }, 300ms);
  const std::string shot = std::string(QUILLO_SHOT_DIR) + "/quillo_import_mode.png";
  EXPECT_TRUE(test::screenshot(shot, dialog.extents())) << shot;
  const a11y_node replace = dialog.find("radio button", "Replace");
  ASSERT_TRUE(replace) << dialog.dump();
  EXPECT_TRUE(replace.is(a11y_state::checked)) << "Replace is preselected";
  const a11y_node ok = dialog.find("push button", "OK");
  ASSERT_TRUE(ok) << dialog.dump();
  ASSERT_TRUE(ok.click());

  ASSERT_TRUE(folder_shown(window, "From Elsewhere")) << window.dump(6) << errors();
  const a11y_node folders = window.find("tree table", "Folders");
  const std::vector<std::string> names = folders.column_texts(0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Everything"), 1)
      << "the library's own root took the place of the old one: "
      << ::testing::PrintToString(names);
}

}  // namespace
}  // namespace quillo
