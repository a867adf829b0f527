// A remote folder as a person meets it: added from a file through the Remote Folders menu,
// its abbreviations listed but not editable, and a change to the file taken into the saved
// library by the timer, and the tree's mark while a refresh runs. The real quillo on a
// private X server, through the accessibility tree.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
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

const std::string k_preferences = "\"trigger_hotkey\" = \"32\"\n";

std::string team_file(const std::string& replacement) {
  return "<Kelvo n=\"Team Set\" t=\"0\" d=\"0\" w=\"0\"><a a=\"tmsig\" d=\"Team signature\" e=\"" +
         replacement +
         "\" c=\"2\" t=\"5\" r=\"0\" x=\"0b0e07e50a1e00\" y=\"0b0e07e50a1e00\"/></Kelvo>";
}

test::x_server* g_x = nullptr;
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new test::desktop_environment(&g_x));

class QuilloRemote : public test::quillo_fixture {
 protected:
  a11y_node named(const a11y_node& in, const std::string& role, const std::string& name) const {
    a11y_node n = in.find(role, name);
    EXPECT_TRUE(n) << "no " << role << " \"" << name << "\" in\n" << in.dump(12);
    return n;
  }
  static void write(const std::string& path, const std::string& text) {
    std::ofstream(path + ".tmp", std::ios::binary) << text;
    ASSERT_EQ(std::rename((path + ".tmp").c_str(), path.c_str()), 0);
  }
};

TEST_F(QuilloRemote, FolderFromAFileIsListedReadOnlyAndFollowsTheFile) {
  ASSERT_NO_FATAL_FAILURE(prepare_home(g_x, {{"mine", "my own", 2, 3}}, k_preferences));
  const std::string source = home + "/team.kvo";
  ASSERT_NO_FATAL_FAILURE(write(source, team_file("Kind regards, the team")));
  ASSERT_NO_FATAL_FAILURE(start_quillo());
  const a11y_node window = test::wait_for_window(app, "Quillo", 20s);
  ASSERT_TRUE(window) << app.dump(2);
  ASSERT_TRUE(test::pump_until([&] { return window.is(a11y_state::showing); }, 10s));
  const a11y_node folders = named(window, "tree table", "Folders");
  const a11y_node list = named(window, "table", "Vizevedede list");
  ASSERT_TRUE(folders && list);

  const a11y_node dialog =
      open_from_menu(window, "Remote Folders", "New Remote Folder from a File...",
                     "Add Lindenpost Read-Only Sync Folder");
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(test::pump_until([&] { return dialog.is(a11y_state::showing); }, 10s));
  const a11y_node location = named(dialog, "text", "File location:");
  const a11y_node how_often = named(dialog, "combo box", "Automatically update:");
  ASSERT_TRUE(location && how_often);
  EXPECT_EQ(how_often.name(), "Automatically update:");
  ASSERT_TRUE(location.set_text(source));
  test::pump_until([] { return false; }, 300ms);
  EXPECT_TRUE(
      test::screenshot(std::string(QUILLO_SHOT_DIR) + "/quillo_remote_add.png", dialog.extents()));
  const a11y_node ok = named(dialog, "push button", "OK");
  ASSERT_TRUE(ok);
  ASSERT_TRUE(ok.click());

  // The folder joins the tree, and its abbreviation the list.
  int team_row = -1;
  ASSERT_TRUE(test::pump_until(
      [&] {
        const auto names = folders.column_texts(0);
        for (std::size_t i = 0; i < names.size(); ++i)
          if (names[i] == "Team Set") team_row = static_cast<int>(i);
        return team_row >= 0;
      },
      10s))
      << ::testing::PrintToString(folders.column_texts(0)) << errors();
  const a11y_node team = folders.cell(team_row, 0);
  ASSERT_TRUE(team && team.click());
  ASSERT_TRUE(test::pump_until([&] { return list.rows() == 1; }, 5s)) << list.rows();
  const a11y_node record = list.cell(0, 0);
  ASSERT_TRUE(record && record.click());
  // Its editor takes no edits.
  const a11y_node abbrev_field = named(window, "text", "Vizevedede");
  ASSERT_TRUE(abbrev_field);
  EXPECT_TRUE(test::pump_until([&] { return !abbrev_field.is(a11y_state::sensitive); }, 5s));
  test::pump_until([] { return false; }, 300ms);
  EXPECT_TRUE(test::screenshot(std::string(QUILLO_SHOT_DIR) + "/quillo_remote_folder.png",
                               window.extents()));

  const a11y_node save = named(window, "push button", "Save");
  ASSERT_TRUE(save);
  ASSERT_TRUE(test::pump_until([&] { return save.is(a11y_state::sensitive); }, 5s));
  ASSERT_TRUE(save.act());
  ASSERT_TRUE(test::pump_until(
      [&] { return test::read_file(library()).find("Kind regards") != std::string::npos; }, 5s))
      << errors();

  // The team leader changes the file: the next ticks take it and save it.
  ASSERT_NO_FATAL_FAILURE(write(source, team_file("Best wishes, the new team")));
  EXPECT_TRUE(test::pump_until(
      [&] { return test::read_file(library()).find("Best wishes") != std::string::npos; }, 15s))
      << errors();
  EXPECT_EQ(test::read_file(library()).find("Kind regards"), std::string::npos);

  // Its editor tells where it comes from and how the last update went.
  const a11y_node edit = named(window, "push button", "Edit folder");
  ASSERT_TRUE(edit);
  ASSERT_TRUE(edit.click());
  const a11y_node details = wait_for_window_titled("Edit LindenPost Folder Details");
  ASSERT_TRUE(details) << app.dump(2);
  ASSERT_TRUE(test::pump_until([&] { return details.is(a11y_state::showing); }, 10s));
  const a11y_node where = named(details, "label", "Location");
  const a11y_node kind = named(details, "label", "Kind");
  const a11y_node status = named(details, "label", "Status");
  const a11y_node last = named(details, "label", "Last updated");
  ASSERT_TRUE(where && kind && status && last);
  EXPECT_EQ(where.text(), source);
  EXPECT_EQ(kind.text(), "External File (Read-Only)");
  EXPECT_EQ(status.text(), "Successfully");
  EXPECT_TRUE(last.text().find("(Today) at ") != std::string::npos) << last.text();
  EXPECT_TRUE(named(details, "push button", "Update Now"));
  test::pump_until([] { return false; }, 300ms);
  EXPECT_TRUE(test::screenshot(std::string(QUILLO_SHOT_DIR) + "/quillo_remote_details.png",
                               details.extents()));
  const a11y_node cancel = named(details, "push button", "Cancel");
  ASSERT_TRUE(cancel && cancel.click());
  EXPECT_TRUE(test::pump_until([&] { return !details.is(a11y_state::showing); }, 5s));
}

// A remote folder's source file whose every opening the test holds (a fanotify permission
// mark) until release(): the refresh reading it runs as long as the test likes. Needs the
// right to watch the file system (CAP_SYS_ADMIN); error() says why not.
class held_source {
 public:
  held_source(const std::string& path, const std::string& text) {
    test::write_file(path, text);
    fd_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
    if (fd_ < 0) {
      error_ = std::string("fanotify_init: ") + std::strerror(errno);
      return;
    }
    if (::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, path.c_str()) != 0) {
      error_ = std::string("fanotify_mark: ") + std::strerror(errno);
      release();
    }
  }
  ~held_source() { release(); }
  held_source(const held_source&) = delete;
  held_source& operator=(const held_source&) = delete;

  const std::string& error() const { return error_; }
  // Closing the group lets every opening it holds, and every later one, go through.
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::string error_;
};

// While a remote folder is being refreshed its row in the tree says so, and the mark goes
// when the refresh ends.
TEST_F(QuilloRemote, TreeMarksAFolderWhileItsRefreshRuns) {
  ASSERT_NO_FATAL_FAILURE(prepare_home(g_x, {{"mine", "my own", 2, 3}},
                                       k_preferences + "\"expanded_folders\" = \"0\"\n"));
  const std::string source = home + "/team.kvo";
  held_source held(source, team_file("Best wishes, the new team"));
  if (!held.error().empty()) GTEST_SKIP() << "no source can be held here: " << held.error();
  // A daily folder last checked long ago: the first tick refreshes it, once.
  std::string library_text = test::read_file(library());
  const std::size_t end = library_text.rfind("</Quillo>");
  ASSERT_NE(end, std::string::npos) << library_text;
  library_text.insert(end, "<f n=\"Team Set\" t=\"0\" d=\"0\" w=\"1\" s=\"" + source +
                               "\" l=\"0b0e07e50a1e00\" m=\"0b0e07e50a1e00\" u=\"1\" f=\"0\" "
                               "c=\"0b0e07e50a1e00\"><a a=\"tmsig\" d=\"Team signature\" e=\"Kind "
                               "regards\" c=\"2\" t=\"5\" r=\"0\"/></f>");
  test::write_file(library(), library_text);
  ASSERT_NO_FATAL_FAILURE(start_quillo());
  const a11y_node window = test::wait_for_window(app, "Quillo", 20s);
  ASSERT_TRUE(window) << app.dump(2);
  const a11y_node folders = named(window, "tree table", "Folders");
  ASSERT_TRUE(folders);
  const auto shows = [&](const std::string& name) {
    const std::vector<std::string> names = folders.column_texts(0);
    return std::find(names.begin(), names.end(), name) != names.end();
  };

  ASSERT_TRUE(test::pump_until([&] { return shows("Team Set (updating...)"); }, 15s))
      << ::testing::PrintToString(folders.column_texts(0)) << errors();
  // The window keeps answering while the source is read.
  EXPECT_TRUE(window.is(a11y_state::showing));
  test::pump_until([] { return false; }, 300ms);
  EXPECT_TRUE(test::screenshot(std::string(QUILLO_SHOT_DIR) + "/quillo_remote_updating.png",
                               window.extents()));

  held.release();
  EXPECT_TRUE(test::pump_until([&] { return shows("Team Set"); }, 15s))
      << ::testing::PrintToString(folders.column_texts(0)) << errors();
  EXPECT_FALSE(shows("Team Set (updating...)"));
  // The refresh took the new text and the timer saved it.
  EXPECT_TRUE(test::pump_until(
      [&] { return test::read_file(library()).find("Best wishes") != std::string::npos; }, 10s))
      << errors();
  test::pump_until([] { return false; }, 300ms);
  EXPECT_TRUE(test::screenshot(std::string(QUILLO_SHOT_DIR) + "/quillo_remote_updated.png",
                               window.extents()));
  // Checked once a day: no further refresh waits on the pipe.
  test::pump_until([] { return false; }, 3s);
  EXPECT_FALSE(shows("Team Set (updating...)"));
  EXPECT_TRUE(quillo->running()) << errors();
}

}  // namespace
}  // namespace quillo
