// The quillo program's main window as a person uses it: the real program on a private X
// server, found and driven through the accessibility tree by the names a screen reader
// reads, typed at through XTEST, and looked at in a screenshot kept in the build folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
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

const std::string k_space_trigger = "\"trigger_hotkey\" = \"32\"\n";

// One server for the whole program: the accessibility driver stays bound to the first
// session bus it used. Each test starts its own quillo in its own home.
test::x_server* g_x = nullptr;
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new test::desktop_environment(&g_x));

// A row of the abbreviation list as the user reads it: abbreviation and description.
using row = std::pair<std::string, std::string>;

class QuilloWindow : public test::quillo_fixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare_home(g_x, {}, k_space_trigger));
    // No library yet: the first run takes the included examples.
    std::filesystem::remove(library());
  }

  // Starts quillo and waits for its main window in the accessibility tree.
  void start() {
    ASSERT_NO_FATAL_FAILURE(start_quillo());
    ASSERT_NO_FATAL_FAILURE(find_window());
  }

  // quillo and its window again, after it restarted in its own process.
  void attach() {
    ASSERT_NO_FATAL_FAILURE(find_application());
    ASSERT_NO_FATAL_FAILURE(find_window());
  }

  void find_window() {
    window = test::wait_for_window(app, "Quillo", 20s);
    ASSERT_TRUE(window) << app.dump(2);
    ASSERT_TRUE(test::pump_until([&] { return window.is(a11y_state::showing); }, 10s));
    folders = window.find("tree table", "Folders");
    list = window.find("table", "Vizevedede list");
    ASSERT_TRUE(folders && list) << window.dump(14);
  }

  a11y_node named(const std::string& role, const std::string& name) const {
    a11y_node n = window.find(role, name);
    EXPECT_TRUE(n) << "no " << role << " \"" << name << "\" in\n" << window.dump();
    return n;
  }

  int column(const std::string& title) const {
    for (int c = 0, n = list.columns(); c < n; ++c)
      if (list.column_title(c) == title) return c;
    ADD_FAILURE() << "no column " << title;
    return 0;
  }

  std::vector<row> rows() const {
    const std::vector<std::string> a = list.column_texts(column("Vizevedede")),
                                   d = list.column_texts(column("Description"));
    std::vector<row> out;
    for (std::size_t i = 0; i < a.size() && i < d.size(); ++i) out.emplace_back(a[i], d[i]);
    return out;
  }

  // The list once it stops changing: the search filters as the user types.
  std::vector<row> settled_rows() const {
    std::vector<row> last = rows(), now;
    test::pump_until(
        [&] {
          test::pump_until([] { return false; }, 150ms);
          now = rows();
          const bool same = now == last;
          last = now;
          return same;
        },
        5s);
    return last;
  }

  std::vector<row> search(const std::string& query) {
    const a11y_node box = named("text", "Search");
    if (!box) return {};
    EXPECT_TRUE(box.focus());
    box.set_text("");
    EXPECT_TRUE(test::type_text(query, 20)) << query;
    EXPECT_TRUE(test::pump_until([&] { return box.text() == query; }, 5s)) << box.text();
    return settled_rows();
  }

  // Types into the field the editor names, as a person does: focus it, then keys.
  void type_into(const std::string& role, const std::string& name, const std::string& text) {
    const a11y_node field = named(role, name);
    ASSERT_TRUE(field);
    ASSERT_TRUE(field.focus()) << name;
    ASSERT_TRUE(test::pump_until([&] { return field.is(a11y_state::focused); }, 5s)) << name;
    ASSERT_TRUE(test::type_text(text, 20)) << name;
    ASSERT_TRUE(test::pump_until([&] { return field.text() == text; }, 5s))
        << name << " holds \"" << field.text() << "\"";
  }

  // A new abbreviation made through the window, not saved yet.
  void create_abbreviation(const std::string& abbrev, const std::string& text) {
    const a11y_node create = named("push button", "Create a new Vizevedede");
    ASSERT_TRUE(create);
    const std::size_t before = rows().size();
    ASSERT_TRUE(create.act());
    ASSERT_TRUE(test::pump_until([&] { return rows().size() == before + 1; }, 5s));
    type_into("text", "Vizevedede", abbrev);
    type_into("text", "Replacement Text", text);
  }

  void shot(const std::string& name) {
    test::pump_until([] { return false; }, 300ms);  // let the last frame be drawn
    const std::string path = std::string(QUILLO_SHOT_DIR) + "/" + name + ".png";
    EXPECT_TRUE(test::screenshot(path, window.extents())) << path;
  }

  a11y_node window, folders, list;
};

TEST_F(QuilloWindow, OpensWithTheExamplesAndEveryControlNamed) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The tree opens on "Everything"; "*" opens every folder below the cursor.
  ASSERT_TRUE(folders.focus());
  ASSERT_TRUE(test::pump_until([&] { return folders.is(a11y_state::focused); }, 5s));
  ASSERT_TRUE(test::press_keys("asterisk"));
  std::vector<std::string> shown;
  test::pump_until(
      [&] {
        shown = folders.column_texts(0);
        return std::find(shown.begin(), shown.end(), "Examples") != shown.end();
      },
      10s);
  EXPECT_NE(std::find(shown.begin(), shown.end(), "Examples"), shown.end())
      << ::testing::PrintToString(shown);
  EXPECT_GE(rows().size(), 10u);
  EXPECT_FALSE(named("push button", "Save").is(a11y_state::sensitive));

  // What a screen reader user tabs through: each has a name to read.
  std::vector<std::string> unnamed;
  for (const char* role : {"push button", "toggle button", "check box", "text", "combo box",
                           "menu item", "tree table", "radio button", "spin button"}) {
    for (const a11y_node& n : window.find_all(role))
      // A combo box's own entry is read with the combo box's name.
      if (n.name().empty() && !(n.parent().role() == "combo box" && !n.parent().name().empty()))
        unnamed.push_back(std::string(role) + " under " + n.parent().role() + " \"" +
                          n.parent().name() + "\"");
  }
  EXPECT_TRUE(unnamed.empty()) << ::testing::PrintToString(unnamed);
  shot("quillo_main_window");
}

TEST_F(QuilloWindow, AnAbbreviationMadeAndSavedExpandsInAnotherProgram) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(create_abbreviation("qxz", "quick brown fox"));
  const a11y_node save = named("push button", "Save");
  ASSERT_TRUE(test::pump_until([&] { return save.is(a11y_state::sensitive); }, 5s));
  shot("quillo_new_abbreviation");
  ASSERT_TRUE(save.act());
  EXPECT_TRUE(test::pump_until([&] { return !save.is(a11y_state::sensitive); }, 5s));
  EXPECT_NE(test::read_file(library()).find("quick brown fox"), std::string::npos);

  // No restart: the running engine has it at once.
  test::test_field field(g_x->dir(), "QuilloWindowField", "Window field");
  ASSERT_TRUE(field.ok());
  ASSERT_TRUE(field.activate());
  ASSERT_TRUE(test::type_text("I saw qxz ", 40));
  EXPECT_EQ(field.wait_for("I saw quick brown fox "), "I saw quick brown fox ");
}

TEST_F(QuilloWindow, SearchWithAndOrNotNarrowsTheList) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::vector<row> all = settled_rows();
  const std::vector<row> way = search("way"), by = search("by");
  ASSERT_FALSE(way.empty());
  ASSERT_FALSE(by.empty());
  ASSERT_LT(way.size(), all.size());
  const std::set<row> w(way.begin(), way.end()), b(by.begin(), by.end());
  std::set<row> both, either(w), only_way;
  for (const row& r : w) (b.count(r) ? both : only_way).insert(r);
  either.insert(b.begin(), b.end());
  ASSERT_FALSE(both.empty()) << "the examples have a row with both words";
  ASSERT_FALSE(only_way.empty()) << "and one with only the first";

  const struct {
    const char* query;
    std::set<row> expected;
  } cases[] = {
      {"way AND by", both},
      {"way OR by", either},
      {"way NOT by", only_way},
  };
  for (const auto& c : cases) {
    const std::vector<row> got = search(c.query);
    EXPECT_EQ(std::set<row>(got.begin(), got.end()), c.expected) << c.query;
    EXPECT_EQ(got.size(), c.expected.size()) << c.query << ": a row listed twice";
  }
  EXPECT_EQ(search("").size(), all.size());
}

TEST_F(QuilloWindow, QuitWithUnsavedChangesAsksAndCancelKeepsItRunning) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(create_abbreviation("qzu", "not saved yet"));
  // Ctrl+Q, the menu's accelerator, on the window the user clicked into.
  ASSERT_TRUE(named("label", "Statistics").click());
  ASSERT_TRUE(test::pump_until([&] { return window.is(a11y_state::active); }, 5s));
  ASSERT_TRUE(test::press_keys("ctrl+q"));
  a11y_node question;
  test::pump_until(
      [&] {
        app = quillo->application(1s);
        for (const a11y_node& w : app.children())
          if (w.is(a11y_state::showing) && (w.role() == "alert" || w.role() == "dialog"))
            question = w;
        return static_cast<bool>(question);
      },
      10s);
  ASSERT_TRUE(question) << app.dump(1) << quillo->running() << errors();
  const a11y_node cancel = question.find("push button", "Cancel");
  ASSERT_TRUE(cancel) << question.dump();
  ASSERT_TRUE(cancel.act());
  EXPECT_TRUE(test::pump_until([&] { return !question.is(a11y_state::showing); }, 5s));
  test::pump_until([] { return false; }, 1s);
  EXPECT_TRUE(quillo->running());
  EXPECT_TRUE(window.is(a11y_state::showing));
  EXPECT_TRUE(named("push button", "Save").is(a11y_state::sensitive)) << "the edit was lost";
  EXPECT_EQ(test::read_file(library()).find("not saved yet"), std::string::npos);
}

TEST_F(QuilloWindow, RestartComesBackWithTheSameLibrary) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(create_abbreviation("qzr", "kept across a restart"));
  ASSERT_TRUE(named("push button", "Save").act());
  ASSERT_TRUE(test::pump_until(
      [&] { return test::read_file(library()).find("kept across a restart") != std::string::npos; },
      5s));
  const std::vector<row> before = search("restart");
  ASSERT_EQ(before.size(), 1u);
  const std::string saved = test::read_file(library());

  const a11y_node restart = named("menu item", "Restart");
  ASSERT_TRUE(restart);
  ASSERT_TRUE(restart.act());
  // The program starts itself again in the same process, so the window goes and comes back.
  ASSERT_TRUE(quillo->wait_line(test::k_quillo_expanding, 40s)) << errors();
  ASSERT_NO_FATAL_FAILURE(attach());
  EXPECT_EQ(search("restart"), before);
  EXPECT_EQ(test::read_file(library()), saved);
}

}  // namespace
}  // namespace quillo
