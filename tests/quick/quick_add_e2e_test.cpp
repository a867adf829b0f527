// The quick-add and edit-last-typed hotkeys of the real program under Xvfb, as a person uses
// them: text selected in another program's field, the clipboard another program owns, the
// hotkeys pressed through XTEST, and the main window read through the accessibility tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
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

// The three hotkeys at their default keys; Space triggers.
const std::string k_prefs =
    "\"quickadd_sel_enable\" = \"1\"\n"
    "\"quickadd_clip_enable\" = \"1\"\n"
    "\"edit_last_typed_enable\" = \"1\"\n"
    "\"show_bottom_buttons\" = \"1\"\n"
    "\"trigger_hotkey\" = \"32\"\n";

// "brb" sits two folders down, in a folder the tree shows closed; a folder of quick-added
// abbreviations exists already, its name in other letters.
const std::string k_library =
    "<Quillo n=\"Everything\" t=\"0\" d=\"0\" w=\"0\" m=\"1\">"
    "<f n=\"Work\" t=\"0\" d=\"0\" w=\"0\"><f n=\"Mail\" t=\"0\" d=\"0\" w=\"0\">"
    "<a a=\"omw\" d=\"On my way\" e=\"on my way\" c=\"2\" t=\"5\" r=\"0\" x=\"010f07e9090000\" "
    "y=\"010f07e9090000\"/>"
    "<a a=\"brb\" d=\"Be right back\" e=\"be right back\" c=\"2\" t=\"5\" r=\"0\" "
    "x=\"010f07e9090000\" y=\"010f07e9090000\"/></f></f>"
    "<f n=\"ADDED VIA HOTKEY\" t=\"0\" d=\"0\" w=\"0\">"
    "<a a=\"old\" d=\"Added before\" e=\"added before\" c=\"2\" t=\"5\" r=\"0\" "
    "x=\"010f07e9090000\" y=\"010f07e9090000\"/></f>"
    "<a a=\"btw\" d=\"By the way\" e=\"by the way\" c=\"2\" t=\"5\" r=\"0\" x=\"010f07e9090000\" "
    "y=\"010f07e9090000\"/></Quillo>";

test::x_server* g_x = nullptr;
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new test::desktop_environment(&g_x));

class QuilloQuickAdd : public test::quillo_fixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare_home(g_x, {}, k_prefs));
    test::write_file(library(), k_library);
  }

  // Starts quillo with its window hidden, as at login.
  void start() { ASSERT_NO_FATAL_FAILURE(start_quillo({"--systray"})); }

  // The main window once it shows, with its folder tree and list.
  bool window_shown(std::chrono::milliseconds timeout = 10s) {
    return test::pump_until(
        [&] {
          window = test::wait_for_window(app, "Quillo", 200ms);
          if (!window || !window.is(a11y_state::showing)) return false;
          folders = window.find("tree table", "Folders", 200ms);
          list = window.find("table", "Vizevedede list", 200ms);
          return folders && list;
        },
        timeout);
  }

  a11y_node named(const std::string& role, const std::string& name) const {
    a11y_node n = window.find(role, name);
    EXPECT_TRUE(n) << "no " << role << " \"" << name << "\" in\n" << window.dump();
    return n;
  }

  std::string field_text(const std::string& name) const {
    const a11y_node n = named("text", name);
    return n ? n.text() : "<none>";
  }

  int column(const std::string& title) const {
    for (int c = 0, n = list.columns(); c < n; ++c)
      if (list.column_title(c) == title) return c;
    ADD_FAILURE() << "no column " << title;
    return 0;
  }

  std::vector<std::string> descriptions() const { return list.column_texts(column("Description")); }

  // The texts of a view's rows (column col) that are selected; a cell with an icon beside
  // its text is a cell made of cells.
  static std::vector<std::string> selected(const a11y_node& view, int col) {
    std::vector<std::string> out;
    const std::vector<std::string> names = view.column_texts(col);
    for (int r = 0; r < static_cast<int>(names.size()); ++r) {
      const a11y_node c = view.cell(r, col);
      bool on = c && c.is(a11y_state::selected);
      if (c && !on)
        for (const a11y_node& part : c.children()) on = on || part.is(a11y_state::selected);
      if (on) out.push_back(names[static_cast<std::size_t>(r)]);
    }
    return out;
  }

  void shot(const std::string& name) {
    // The pointer away from the window, so no tooltip covers the editor.
    test::run({"xdotool", "mousemove", "0", "0"});
    test::pump_until([] { return false; }, 300ms);  // let the last frame be drawn
    const std::string path = std::string(QUILLO_SHOT_DIR) + "/" + name + ".png";
    EXPECT_TRUE(test::screenshot(path, window.extents())) << path;
  }

  // Another program owns the clipboard with text and an image.
  std::unique_ptr<test::child_process> own_clipboard(const std::string& text) {
    const std::string dir = home, png = std::string("\x89PNG\r\n\x1a\n\0\1\2", 11);
    test::write_file(dir + "/clip.txt", text);
    test::write_file(dir + "/clip.png", png);
    auto owner = std::make_unique<test::child_process>(
        std::vector<std::string>{QUILLO_CLIP_OWNER, "--log", dir + "/clip-owner.log", "UTF8_STRING",
                                 dir + "/clip.txt", "image/png", dir + "/clip.png"},
        std::vector<std::string>{"GDK_BACKEND=x11", "NO_AT_BRIDGE=1"}, true);
    EXPECT_TRUE(owner->wait_line("ready", 20s));
    return owner;
  }

  // The new abbreviation the window shows after a quick-add: in the "Added via Hotkey"
  // folder found whatever its letters (no second one made), selected alone, open in the
  // editor, with this replacement text and the description it gives; not saved yet.
  void expect_new_abbreviation(const std::string& text, const std::string& description,
                               std::size_t rows_in_folder) {
    std::vector<std::string> shown;
    EXPECT_TRUE(test::pump_until([&] { return field_text("Replacement Text") == text; }, 10s))
        << "\"" << field_text("Replacement Text") << "\"; " << errors();
    EXPECT_EQ(field_text("Description"), description);
    EXPECT_EQ(field_text("Vizevedede"), "");
    EXPECT_EQ(selected(folders, 0), std::vector<std::string>{"ADDED VIA HOTKEY"});
    shown = folders.column_texts(0);
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                            [](const std::string& s) {
                              return s == "ADDED VIA HOTKEY" || s == "Added via Hotkey";
                            }),
              1)
        << ::testing::PrintToString(shown);
    const std::vector<std::string> rows = descriptions();
    EXPECT_EQ(rows.size(), rows_in_folder) << ::testing::PrintToString(rows);
    EXPECT_EQ(selected(list, column("Description")), std::vector<std::string>{description});
    EXPECT_TRUE(named("push button", "Save").is(a11y_state::sensitive));
  }

  a11y_node window, folders, list;
};

TEST_F(QuilloQuickAdd, TheSelectedTextBecomesANewAbbreviationAndTheClipboardStaysAsItWas) {
  test::test_field field(*g_x, "QuilloQuickAddField", "Quick add field");
  ASSERT_TRUE(field.ok());
  auto owner = own_clipboard("copied before");
  const std::vector<test::clip_target> before = test::clipboard_contents();
  ASSERT_EQ(before.size(), 3u) << before.front().bytes;
  ASSERT_NO_FATAL_FAILURE(start());

  ASSERT_TRUE(test::type_text("pick this text"));
  ASSERT_EQ(field.wait_for("pick this text"), "pick this text");
  ASSERT_TRUE(test::press_keys("ctrl+a"));
  // Held for a second: Ctrl+C would reach the field as Ctrl+Alt+Shift+C, so nothing is
  // copied until every key is up.
  ASSERT_EQ(test::run({"xdotool", "keydown", "alt+shift+s"}), 0);
  EXPECT_FALSE(window_shown(1s));
  EXPECT_NE(test::clipboard_target("UTF8_STRING"), "pick this text");
  ASSERT_EQ(test::run({"xdotool", "keyup", "s", "keyup", "shift", "keyup", "alt"}), 0);
  ASSERT_TRUE(window_shown()) << app.dump(3) << errors();
  expect_new_abbreviation("pick this text", "pick this text", 2);
  shot("quickadd_from_selection");

  std::vector<test::clip_target> after;
  test::pump_until([&] { return (after = test::clipboard_contents()) == before; }, 10s);
  EXPECT_TRUE(after == before) << after.front().bytes;
  EXPECT_EQ(field.text(), "pick this text");
}

TEST_F(QuilloQuickAdd, NothingSelectedGivesAnEmptyAbbreviationNotTheOldClipboard) {
  test::test_field field(*g_x, "QuilloQuickAddField", "Quick add field");
  ASSERT_TRUE(field.ok());
  auto owner = own_clipboard("old clipboard text");
  const std::vector<test::clip_target> before = test::clipboard_contents();
  ASSERT_NO_FATAL_FAILURE(start());

  ASSERT_TRUE(test::type_text("nothing selected"));
  ASSERT_EQ(field.wait_for("nothing selected"), "nothing selected");
  ASSERT_TRUE(test::press_keys("alt+shift+s"));
  ASSERT_TRUE(window_shown()) << app.dump(3) << errors();
  // The new row shows before its text would arrive: give a text a moment to come.
  ASSERT_TRUE(test::pump_until([&] { return descriptions().size() == 2; }, 10s));
  test::pump_until([] { return false; }, 1s);
  expect_new_abbreviation("", "New Vizevedede", 2);

  std::vector<test::clip_target> after;
  test::pump_until([&] { return (after = test::clipboard_contents()) == before; }, 10s);
  EXPECT_TRUE(after == before) << after.front().bytes;
}

TEST_F(QuilloQuickAdd, TheClipboardsTextBecomesANewAbbreviationEachTimeUntilSaved) {
  test::test_field field(*g_x, "QuilloQuickAddField", "Quick add field");
  ASSERT_TRUE(field.ok());
  auto owner = own_clipboard("first line\r\nsecond line");
  ASSERT_NO_FATAL_FAILURE(start());

  ASSERT_TRUE(test::press_keys("alt+shift+c"));
  ASSERT_TRUE(window_shown()) << app.dump(3) << errors();
  expect_new_abbreviation("first line\nsecond line", "first line", 2);

  // A second one while the first is not saved: both stay.
  owner.reset();
  owner = own_clipboard("another text");
  ASSERT_TRUE(test::press_keys("alt+shift+c"));
  ASSERT_TRUE(test::pump_until([&] { return descriptions().size() == 3; }, 10s))
      << ::testing::PrintToString(descriptions());
  expect_new_abbreviation("another text", "another text", 3);
  shot("quickadd_from_clipboard");

  ASSERT_TRUE(named("push button", "Save").act());
  ASSERT_TRUE(test::pump_until(
      [&] { return test::read_file(library()).find("another text") != std::string::npos; }, 10s));
  const std::string saved = test::read_file(library());
  EXPECT_NE(saved.find("e=\"first line&#10;second line\""), std::string::npos) << saved;
  EXPECT_EQ(saved.find("Added via Hotkey"), std::string::npos) << saved;
}

TEST_F(QuilloQuickAdd, EditLastTypedOpensTheAbbreviationJustExpandedAndNothingBefore) {
  test::test_field field(*g_x, "QuilloQuickAddField", "Quick add field");
  ASSERT_TRUE(field.ok());
  ASSERT_NO_FATAL_FAILURE(start());

  ASSERT_TRUE(test::press_keys("alt+shift+l"));
  EXPECT_FALSE(window_shown(2s)) << "nothing was expanded yet";
  ASSERT_TRUE(quillo->running());

  // The hotkey's letter reached the typed-key buffer, not the field: a space ends that word.
  ASSERT_TRUE(test::type_text(" brb "));
  ASSERT_EQ(field.wait_for(" be right back "), " be right back ");
  ASSERT_TRUE(test::press_keys("alt+shift+l"));
  ASSERT_TRUE(window_shown()) << app.dump(3) << errors();
  EXPECT_TRUE(test::pump_until([&] { return field_text("Description") == "Be right back"; }, 10s))
      << field_text("Description");
  EXPECT_EQ(field_text("Vizevedede"), "brb");
  EXPECT_EQ(field_text("Replacement Text"), "be right back");
  // The tree opened down to the folder, which is selected; the list shows its rows.
  EXPECT_EQ(selected(folders, 0), std::vector<std::string>{"Mail"});
  std::vector<std::string> rows = descriptions();
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"Be right back", "On my way"}));
  EXPECT_EQ(selected(list, column("Description")), std::vector<std::string>{"Be right back"});
  EXPECT_FALSE(named("push button", "Save").is(a11y_state::sensitive));
  shot("edit_last_typed");
}

}  // namespace
}  // namespace quillo
