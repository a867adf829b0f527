// Cloud sync between two computers, played by two real quillo processes on one private X
// server, each with a home of its own and both pointed at one shared cloud folder: a save
// on one shows up in the other's window, edits on both sides ask and keep a backup of the
// side not kept, and a broken or vanished sync file leaves the library as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/atspi_driver.h"
#include "tests/support/desktop_env.h"
#include "tests/support/quillo_fixture.h"
#include "tests/support/quillo_home.h"
#include "tests/support/quillo_run.h"
#include "tests/support/x_session.h"

namespace quillo {
namespace {

using namespace std::chrono_literals;
using test::a11y_node;
using test::a11y_state;

test::x_server* g_x = nullptr;
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new test::desktop_environment(&g_x));

// One computer: a home, a running quillo and its main window.
struct computer {
  std::string home;
  std::unique_ptr<test::quillo_process> quillo;
  a11y_node app, window, list;

  std::string errors() const { return quillo ? quillo->errors() : ""; }

  a11y_node named(const std::string& role, const std::string& name) const {
    a11y_node n = window.find(role, name);
    EXPECT_TRUE(n) << "no " << role << " \"" << name << "\" in\n" << window.dump();
    return n;
  }

  // The abbreviations the list shows.
  std::vector<std::string> abbreviations() const {
    for (int c = 0, n = list.columns(); c < n; ++c)
      if (list.column_title(c) == "Vizevedede") return list.column_texts(c);
    return {};
  }
  // The cell text is padded for the type icon beside it.
  bool lists(const std::string& abbrev) const {
    for (const std::string& cell : abbreviations())
      if (cell.find_first_not_of(' ') != std::string::npos &&
          cell.substr(cell.find_first_not_of(' ')) == abbrev)
        return true;
    return false;
  }

  // A new abbreviation in the window, not saved yet.
  void create(const std::string& abbrev, const std::string& text) {
    const a11y_node create = named("push button", "Create a new Vizevedede");
    ASSERT_TRUE(create);
    ASSERT_TRUE(create.act());
    const a11y_node a = named("text", "Vizevedede"), r = named("text", "Replacement Text");
    ASSERT_TRUE(a && r);
    ASSERT_TRUE(test::pump_until([&] { return a.is(a11y_state::sensitive); }, 5s));
    ASSERT_TRUE(a.set_text(abbrev));
    ASSERT_TRUE(r.set_text(text));
    ASSERT_TRUE(test::pump_until([&] { return lists(abbrev); }, 5s))
        << ::testing::PrintToString(abbreviations());
    ASSERT_TRUE(test::pump_until(
        [&] { return named("push button", "Save").is(a11y_state::sensitive); }, 5s));
  }

  void save() {
    const a11y_node button = named("push button", "Save");
    ASSERT_TRUE(button.act());
    ASSERT_TRUE(test::pump_until([&] { return !button.is(a11y_state::sensitive); }, 10s));
  }

  // A dialog or message box of this quillo showing text; empty when none came in time.
  a11y_node wait_for_box(const std::string& text, std::chrono::milliseconds timeout = 15s) const {
    return test::wait_for_box(quillo->pid(), text, timeout);
  }
};

class QuilloSync : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(g_x, nullptr);
    ASSERT_TRUE(g_x->ok()) << g_x->error();
    base_ = g_x->dir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    cloud_ = base_ + "/cloud";
    std::filesystem::create_directories(cloud_ + "/Quillo");
  }

  std::string sync_file() const { return cloud_ + "/Quillo/abbreviations.kvo"; }

  // A computer whose library starts as the shared one. The first one made puts its library
  // into the cloud folder, as turning sync on does.
  void start(computer& c, const std::string& name) {
    c.home = base_ + "/" + name;
    const std::string prefs = "\"use_diff_abbrev_dir\" = \"1\"\n\"diff_abbrev_dir\" = \"" + cloud_ +
                              "\"\n\"sync_te\" = \"0\"\n\"show_bottom_buttons\" = \"1\"\n"
                              // Both computers share one display: one LaunchPad hotkey.
                              "\"launchpad_enable\" = \"0\"\n";
    std::string err;
    const std::vector<std::string> env = test::prepare_quillo_home(
        c.home, {{"qqshared", "in the shared library", 1, 5}}, prefs, &err, true);
    ASSERT_FALSE(env.empty()) << err;
    if (!std::filesystem::exists(sync_file()))
      std::filesystem::copy_file(c.home + "/config/quillo/abbreviations.kvo", sync_file());
    c.quillo = std::make_unique<test::quillo_process>(
        test::quillo_options{.env = env, .stderr_path = c.home + "/quillo.err"});
    ASSERT_TRUE(c.quillo->wait_expanding()) << c.errors();
    c.app = c.quillo->application();
    ASSERT_TRUE(c.app) << c.errors();
    c.window = test::wait_for_window(c.app, "Quillo", 20s);
    ASSERT_TRUE(c.window) << c.app.dump(2);
    c.list = c.window.find("table", "Vizevedede list");
    ASSERT_TRUE(c.list) << c.window.dump(14);
    ASSERT_TRUE(test::pump_until([&] { return c.lists("qqshared"); }, 10s))
        << ::testing::PrintToString(c.abbreviations());
  }

  void shot(const a11y_node& what, const std::string& name) {
    test::pump_until([] { return false; }, 300ms);
    const std::string path = std::string(QUILLO_SHOT_DIR) + "/" + name + ".png";
    EXPECT_TRUE(test::screenshot(path, what.extents())) << path;
  }

  std::string base_, cloud_;
  computer a_, b_;
};

TEST_F(QuilloSync, SaveOnOneComputerShowsUpOnTheOther) {
  ASSERT_NO_FATAL_FAILURE(start(a_, "A"));
  ASSERT_NO_FATAL_FAILURE(start(b_, "B"));
  ASSERT_NO_FATAL_FAILURE(a_.create("qqfromA", "written on A"));
  const auto saved_at = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(a_.save());
  EXPECT_NE(test::read_file(sync_file()).find("written on A"), std::string::npos);

  // B shows that it syncs (indicator and title), and its list gets A's abbreviation.
  const a11y_node indicator = b_.named("label", "Syncing");
  ASSERT_TRUE(indicator);
  EXPECT_FALSE(indicator.is(a11y_state::showing));
  bool syncing_seen = false;
  std::string title_seen;
  ASSERT_TRUE(test::pump_until(
      [&] {
        if (!syncing_seen && indicator.is(a11y_state::showing)) {
          syncing_seen = true;
          title_seen = b_.window.name();
          test::pump_until([] { return false; }, 100ms);
          EXPECT_TRUE(test::screenshot(std::string(QUILLO_SHOT_DIR) + "/quillo_sync_syncing.png"));
        }
        return syncing_seen && b_.lists("qqfromA");
      },
      10s))
      << ::testing::PrintToString(b_.abbreviations()) << b_.errors();
  const auto shown_after = std::chrono::steady_clock::now() - saved_at;
  std::printf("A's save listed on B after %lld ms\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(shown_after).count()));
  EXPECT_EQ(title_seen, "Quillo (syncing)");
  EXPECT_TRUE(test::pump_until([&] { return !indicator.is(a11y_state::showing); }, 5s));
  EXPECT_EQ(b_.window.name(), "Quillo");
  // A's own save did not make A reload or ask.
  EXPECT_FALSE(a_.named("push button", "Save").is(a11y_state::sensitive));
  EXPECT_TRUE(a_.quillo->running() && b_.quillo->running());
}

TEST_F(QuilloSync, EditsOnBothSidesAskAndBackUpTheSideNotKept) {
  ASSERT_NO_FATAL_FAILURE(start(a_, "A"));
  ASSERT_NO_FATAL_FAILURE(start(b_, "B"));
  ASSERT_NO_FATAL_FAILURE(b_.create("qqfromB", "unsaved on B"));
  ASSERT_NO_FATAL_FAILURE(a_.create("qqfromA", "saved on A"));
  ASSERT_NO_FATAL_FAILURE(a_.save());

  const a11y_node question = b_.wait_for_box("Your sync file has changed on disk");
  ASSERT_TRUE(question) << b_.errors();
  EXPECT_EQ(question.name(), "Discard unsaved changes and sync?");
  const a11y_node sync = question.find("radio button", "Sync");
  const a11y_node dont = question.find("radio button", "Don't sync");
  ASSERT_TRUE(sync && dont) << question.dump();
  EXPECT_TRUE(sync.is(a11y_state::checked));
  shot(question, "quillo_sync_question");
  ASSERT_TRUE(dont.click());
  ASSERT_TRUE(test::pump_until([&] { return dont.is(a11y_state::checked); }, 5s));
  ASSERT_TRUE(question.find("push button", "OK").act());

  // The other computer's version is kept in a backup that the message names.
  const a11y_node told = b_.wait_for_box("A backup copy was saved as '");
  ASSERT_TRUE(told) << b_.errors();
  const std::string text = told.dump();
  const std::size_t from = text.find("saved as '") + 10;
  const std::string backup = text.substr(from, text.find('\'', from) - from);
  EXPECT_NE(test::read_file(backup).find("saved on A"), std::string::npos) << backup;
  ASSERT_TRUE(told.find("push button", "OK").act());

  // B keeps its edit, and its save writes it over the shared file.
  EXPECT_TRUE(b_.lists("qqfromB"));
  EXPECT_FALSE(b_.lists("qqfromA"));
  ASSERT_NO_FATAL_FAILURE(b_.save());
  EXPECT_NE(test::read_file(sync_file()).find("unsaved on B"), std::string::npos);
  // And A, without edits of its own, follows.
  EXPECT_TRUE(test::pump_until([&] { return a_.lists("qqfromB"); }, 10s));
}

TEST_F(QuilloSync, BrokenOrVanishedSyncFileLeavesTheLibraryAndSaysSo) {
  ASSERT_NO_FATAL_FAILURE(start(b_, "B"));
  {
    const std::string part = cloud_ + "/Quillo/incoming";
    test::write_file(part, "<?xml version=\"1.0\"?><Quillo><f n=\"cut");
    std::filesystem::rename(part, sync_file());
  }
  const a11y_node broken = b_.wait_for_box("but Quillo cannot read it");
  ASSERT_TRUE(broken) << b_.errors();
  shot(broken, "quillo_sync_unreadable");
  ASSERT_TRUE(broken.find("push button", "OK").act());
  EXPECT_TRUE(b_.lists("qqshared"));
  // Not said again at the next ticks.
  EXPECT_FALSE(b_.wait_for_box("but Quillo cannot read it", 4500ms));

  std::filesystem::remove(sync_file());
  const a11y_node gone = b_.wait_for_box("is no longer there");
  ASSERT_TRUE(gone) << b_.errors();
  ASSERT_TRUE(gone.find("push button", "OK").act());
  EXPECT_TRUE(b_.lists("qqshared"));
}

}  // namespace
}  // namespace quillo
