// The caret menu and the LaunchPad of the real program under Xvfb, as a keyboard user meets
// them: a hotkey over a text field opens the menu at its caret, the arrows and Enter put
// the chosen replacement into the field, Escape gives the field its keys back; the LaunchPad
// starts a launcher typed into it and hides.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "abbr/abbr.h"
#include "abbr/abbr_file.h"
#include "tests/support/atspi_driver.h"
#include "tests/support/desktop_env.h"
#include "tests/support/quillo_fixture.h"
#include "tests/support/x_session.h"

namespace quillo {
namespace {

using namespace std::chrono_literals;
using test::a11y_node;
using test::a11y_state;
using strings = std::vector<std::string>;

// Ctrl+Alt+K: the whole library's menu at the caret; Ctrl+Space: the LaunchPad.
const std::string k_prefs =
    "\"acm_enable\" = \"1\"\n"
    "\"acm_hotkey\" = \"17 18 75\"\n"
    "\"acm_placement\" = \"keyboard\"\n"
    "\"launchpad_enable\" = \"1\"\n"
    "\"launchpad_hotkey\" = \"17 32\"\n"
    "\"trigger_hotkey\" = \"32\"\n";

// What the whole library's menu shows: folders by name, then abbreviations by abbreviation.
const strings k_top_menu = {"Empty", "Greetings", "Zeta", "By the way (btw)", "Run it (runit)"};

test::x_server* g_x = nullptr;
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new test::desktop_environment(&g_x));

void add(folder& f, std::uint8_t type, const std::string& strings, const std::string& description,
         const std::string& text) {
  abbrev_ptr a = abbr_create_new_abbrev(type, &f);
  a->abbrev_strings = abbr_get_lst_of_abbrevs_from_string(strings);
  a->description = description;
  if (type == ABBR_PROGRAM)
    a->prog.path = text;
  else
    a->replacement = text;
  a->case_mode = CASE_SENSITIVE;
  a->trigger_mode = TRIGGER_WORD_END;
  abbr_add_abbrev_to_folder(&f, std::move(a), -1);
}

bool write_library(const std::string& path, const std::string& launcher_script) {
  folder root;
  root.name = "Test";
  add(root, ABBR_TEXT, "btw", "By the way", "by the way");
  add(root, ABBR_PROGRAM, "runit", "Run it", launcher_script);
  folder* greetings =
      abbr_add_subfolder_to_folder(&root, abbr_new_subfolder_of(&root, "Greetings"));
  // Ctrl+Alt+G: this folder's own menu.
  greetings->acm_hotkey_enabled = 1;
  greetings->acm_hotkey = "17 18 71";
  add(*greetings, ABBR_TEXT, "yo", "Yo", "Yo!");
  add(*greetings, ABBR_TEXT, "hi_1", "Hello", "Hello there");
  folder* zeta = abbr_add_subfolder_to_folder(&root, abbr_new_subfolder_of(&root, "Zeta"));
  add(*zeta, ABBR_TEXT, "zz", "Zed", "zed");
  abbr_add_subfolder_to_folder(&root, abbr_new_subfolder_of(&root, "Empty"));
  std::FILE* fp = std::fopen(path.c_str(), "wb");
  if (!fp) return false;
  const bool written =
      abbr_dump_all_subfolders_and_abbrevs_as_XML(&root, fp, true, true, false, nullptr);
  return std::fclose(fp) == 0 && written;
}

// Each key as a separate press, as a person presses them one after the other.
bool press_each(std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    if (!test::press_keys(k)) return false;
    std::this_thread::sleep_for(60ms);
  }
  return true;
}

class CaretMenu : public test::quillo_fixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare_home(g_x, {}, k_prefs));
    launched = home + "/launched.txt";
    script = home + "/launch.sh";
    test::write_file(script, "#!/bin/sh\necho launched > '" + launched + "'\n", true);
    ASSERT_TRUE(write_library(library(), script));
  }

  void start() { ASSERT_NO_FATAL_FAILURE(start_quillo({"--systray"})); }

  // The entries of the menus showing now, in tree order: an open submenu's entries follow
  // its folder's entry. A folder's entry is a "menu", since it holds one.
  strings shown_items() const {
    strings out;
    for (const a11y_node& item : app.find_all("")) {
      const std::string role = item.role();
      if (role != "menu item" && (role != "menu" || item.name() == "Quillo menu")) continue;
      if (item.is(a11y_state::showing)) out.push_back(item.name());
    }
    return out;
  }
  strings wait_for_items(std::chrono::milliseconds timeout = 10s) const {
    strings items;
    test::pump_until(
        [&] {
          items = shown_items();
          return !items.empty();
        },
        timeout);
    return items;
  }
  bool menu_closed(std::chrono::milliseconds timeout = 10s) const {
    return test::pump_until([&] { return shown_items().empty(); }, timeout);
  }

  a11y_node launchpad(std::chrono::milliseconds timeout = 10s) const {
    a11y_node found;
    test::pump_until(
        [&] {
          const a11y_node w = test::wait_for_window(app, "Quillo LaunchPad", 200ms);
          if (w && w.is(a11y_state::showing)) found = w;
          return bool(found);
        },
        timeout);
    return found;
  }
  bool launchpad_hidden(std::chrono::milliseconds timeout = 10s) const {
    return test::pump_until(
        [&] {
          const a11y_node w = test::wait_for_window(app, "Quillo LaunchPad", 200ms);
          return !w || !w.is(a11y_state::showing);
        },
        timeout);
  }

  std::string launched, script;
};

TEST_F(CaretMenu, TheLibrarysMenuOpensAtTheCaretAndPutsTheChosenTextIntoTheField) {
  test::test_field field(*g_x, "QuilloAcmField", "Menu field");
  ASSERT_TRUE(field.ok());
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(test::type_text("Say "));
  ASSERT_EQ(field.wait_for("Say "), "Say ");
  // The caret's moves reach quillo through the accessibility bus, a little after the keys.
  std::this_thread::sleep_for(500ms);

  ASSERT_TRUE(test::press_keys("ctrl+alt+k"));
  ASSERT_EQ(wait_for_items(), k_top_menu) << app.dump(4) << errors();
  const a11y_node menu = app.find("menu", "Quillo menu", 2s);
  ASSERT_TRUE(menu) << app.dump(4);
  const a11y_node first = menu.find("menu", "Empty", 2s);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first.is(a11y_state::selected) || first.is(a11y_state::focused)) << menu.dump(2);
  const auto where = menu.extents();
  ASSERT_TRUE(where);
  test::screenshot(std::string(QUILLO_SHOT_DIR) + "/caret_menu.png");
  // At the caret, below the field's first line (the pointer rests mid-screen, at 640, 400).
  EXPECT_LT(where->x, 100) << errors();
  EXPECT_GT(where->y, 20);
  EXPECT_LT(where->y, 100);

  // The first entry is selected: three down is the first abbreviation.
  ASSERT_TRUE(press_each({"Down", "Down", "Down", "Return"}));
  EXPECT_TRUE(menu_closed());
  EXPECT_EQ(field.wait_for("Say by the way"), "Say by the way") << errors();
}

TEST_F(CaretMenu, ASubfoldersEntriesAreReachedWithTheArrows) {
  test::test_field field(*g_x, "QuilloAcmField", "Menu field");
  ASSERT_TRUE(field.ok());
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(test::press_keys("ctrl+alt+k"));
  ASSERT_EQ(wait_for_items(), k_top_menu) << app.dump(4) << errors();
  // Greetings, into its submenu, its second entry.
  ASSERT_TRUE(press_each({"Down", "Right"}));
  strings items;
  test::pump_until(
      [&] {
        items = shown_items();
        return items.size() > k_top_menu.size();
      },
      5s);
  EXPECT_EQ(items, (strings{"Empty", "Greetings", "Hello (hi_1)", "Yo (yo)", "Zeta",
                            "By the way (btw)", "Run it (runit)"}))
      << app.dump(5);
  test::screenshot(std::string(QUILLO_SHOT_DIR) + "/caret_menu_submenu.png");
  ASSERT_TRUE(press_each({"Down", "Return"}));
  EXPECT_EQ(field.wait_for("Yo!"), "Yo!") << errors();
}

TEST_F(CaretMenu, AFoldersOwnHotkeyShowsOnlyThatFolder) {
  test::test_field field(*g_x, "QuilloAcmField", "Menu field");
  ASSERT_TRUE(field.ok());
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(test::press_keys("ctrl+alt+g"));
  // Underscores show as they are.
  ASSERT_EQ(wait_for_items(), (strings{"Hello (hi_1)", "Yo (yo)"})) << app.dump(4) << errors();
  test::screenshot(std::string(QUILLO_SHOT_DIR) + "/caret_menu_folder.png");
  ASSERT_TRUE(test::press_keys("Return"));
  EXPECT_EQ(field.wait_for("Hello there"), "Hello there") << errors();
}

TEST_F(CaretMenu, EscapeClosesTheMenuAndTheFieldHasTheKeysAgain) {
  test::test_field field(*g_x, "QuilloAcmField", "Menu field");
  ASSERT_TRUE(field.ok());
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(test::press_keys("ctrl+alt+k"));
  ASSERT_EQ(wait_for_items(), k_top_menu) << app.dump(4) << errors();
  ASSERT_TRUE(press_each({"Down", "Escape"}));
  ASSERT_TRUE(menu_closed()) << app.dump(4);
  // Nothing was chosen, and what is typed now lands in the field.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(test::type_text("after btw "));
  EXPECT_EQ(field.wait_for("after by the way "), "after by the way ") << errors();
}

// No window reports a caret: the menu goes to the pointer, and above it near the bottom.
TEST_F(CaretMenu, WithoutACaretTheMenuOpensAtThePointerUpwardsNearTheBottom) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(test::run({"xdotool", "mousemove", "300", "790"}), 0);
  ASSERT_TRUE(test::press_keys("ctrl+alt+k"));
  ASSERT_EQ(wait_for_items(), k_top_menu) << app.dump(4) << errors();
  const a11y_node menu = app.find("menu", "Quillo menu", 2s);
  ASSERT_TRUE(menu);
  std::optional<test::screen_rect> where;
  test::pump_until(
      [&] {
        where = menu.extents();
        return where && where->height > 50;
      },
      5s);
  ASSERT_TRUE(where);
  test::screenshot(std::string(QUILLO_SHOT_DIR) + "/caret_menu_bottom.png");
  EXPECT_NEAR(where->x, 300, 8);
  EXPECT_LT(where->y, 790 - 50);
  EXPECT_LE(where->y + where->height, 800);
  ASSERT_TRUE(test::press_keys("Escape"));
  EXPECT_TRUE(menu_closed());
}

// Every button press also reaches the engine, which closes the menu for a click elsewhere:
// a click on an entry must still choose it.
TEST_F(CaretMenu, AClickOnAnEntryChoosesItAndAClickElsewhereClosesTheMenu) {
  test::test_field field(*g_x, "QuilloAcmField", "Menu field");
  ASSERT_TRUE(field.ok());
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(test::press_keys("ctrl+alt+k"));
  ASSERT_EQ(wait_for_items(), k_top_menu) << app.dump(4) << errors();
  const a11y_node menu = app.find("menu", "Quillo menu", 2s);
  ASSERT_TRUE(menu);
  const a11y_node entry = menu.find("menu item", "By the way (btw)", 2s);
  ASSERT_TRUE(entry);
  // Held as a person holds the button, so the engine hears the press well before the
  // menu sees the release.
  const auto at = entry.extents();
  ASSERT_TRUE(at);
  const std::string x = std::to_string(at->x + at->width / 2);
  const std::string y = std::to_string(at->y + at->height / 2);
  ASSERT_EQ(
      test::run({"xdotool", "mousemove", x, y, "mousedown", "1", "sleep", "0.3", "mouseup", "1"}),
      0);
  EXPECT_TRUE(menu_closed());
  EXPECT_EQ(field.wait_for("by the way"), "by the way") << errors();

  ASSERT_TRUE(test::press_keys("ctrl+alt+k"));
  ASSERT_EQ(wait_for_items(), k_top_menu) << app.dump(4) << errors();
  ASSERT_EQ(test::run({"xdotool", "mousemove", "1200", "700", "click", "1"}), 0);
  EXPECT_TRUE(menu_closed()) << app.dump(4);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(field.text(), "by the way");
}

TEST_F(CaretMenu, TheLaunchPadStartsALauncherTypedIntoItAndHides) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(test::press_keys("ctrl+space"));
  const a11y_node pad = launchpad();
  ASSERT_TRUE(pad) << app.dump(3) << errors();
  const a11y_node entry = pad.find("text", "Vizevedede", 5s);
  ASSERT_TRUE(entry) << pad.dump(4);
  EXPECT_TRUE(pad.find("label", "", 2s));
  test::pump_until([&] { return entry.is(a11y_state::focused); }, 5s);
  ASSERT_TRUE(test::type_text("runit"));
  test::pump_until([&] { return entry.text() == "runit"; }, 5s);
  test::screenshot(std::string(QUILLO_SHOT_DIR) + "/launchpad.png", pad.extents());
  ASSERT_TRUE(test::press_keys("Return"));
  EXPECT_TRUE(test::wait_until([&] { return std::filesystem::exists(launched); }, 10s)) << errors();
  EXPECT_TRUE(launchpad_hidden()) << app.dump(3);
  EXPECT_EQ(test::read_file(launched), "launched\n");
}

TEST_F(CaretMenu, EscapeHidesTheLaunchPadAndClearsIt) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(test::press_keys("ctrl+space"));
  a11y_node pad = launchpad();
  ASSERT_TRUE(pad) << app.dump(3) << errors();
  a11y_node entry = pad.find("text", "Vizevedede", 5s);
  ASSERT_TRUE(entry);
  test::pump_until([&] { return entry.is(a11y_state::focused); }, 5s);
  // Tab is a Space here: the entry keeps the focus.
  ASSERT_TRUE(test::type_text("ab"));
  ASSERT_TRUE(test::press_keys("Tab"));
  ASSERT_TRUE(test::type_text("c"));
  EXPECT_TRUE(test::pump_until([&] { return entry.text() == "ab c"; }, 5s)) << entry.text();
  ASSERT_TRUE(test::press_keys("Escape"));
  EXPECT_TRUE(launchpad_hidden()) << app.dump(3);

  ASSERT_TRUE(test::press_keys("ctrl+space"));
  pad = launchpad();
  ASSERT_TRUE(pad);
  entry = pad.find("text", "Vizevedede", 5s);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry.text(), "");
  EXPECT_FALSE(std::filesystem::exists(launched));
}

}  // namespace
}  // namespace quillo
