// The preferences window as a person uses it: opened from the menu, a control changed, OK,
// and the new rule holds at once in another program's text field; a hotkey recorded by
// pressing it works at once. The real quillo on a private X server, driven through the
// accessibility tree; a screenshot of every page stays in the build folder.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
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

// Starts null; its address goes to the environment registered below, and it is only read inside
// tests, which gtest runs after every environment's SetUp.
test::x_server* g_x = nullptr;
// Assigning the result to a namespace-scope const makes the registration happen during static
// initialization; gtest owns the environment from then on.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new test::desktop_environment(&g_x));

const std::vector<test::library_entry> k_library = {
    {"btw", "by the way", 0, 4},  // waits for the trigger key
    {"ty", "thank you", 0, 5},    // waits for a word-ending character
};
// The trigger key is stored as "32" and LaunchPad is on; the trigger-key test expects "9" here
// after Tab is chosen.
const char k_prefs[] = "\"trigger_hotkey\" = \"32\"\n\"launchpad_enable\" = \"1\"\n";

class QuilloPrefs : public test::quillo_fixture {
 protected:
  // Every test begins with quillo running and its main window showing; a fatal failure here skips
  // the test body.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare_home(g_x, k_library, k_prefs));
    ASSERT_NO_FATAL_FAILURE(start_quillo());
    window = test::wait_for_window(app, "Quillo", 20s);
    ASSERT_TRUE(window) << app.dump(2);
    // Finding the window in the tree is not taken as it being on screen, so the test also waits
    // for showing.
    ASSERT_TRUE(test::pump_until([&] { return window.is(a11y_state::showing); }, 10s));
  }

  // It uses EXPECT because gtest's ASSERT macros only work in void functions; on a miss it prints
  // 12 levels of the tree and returns the empty node, so callers still ASSERT on it.
  a11y_node named(const a11y_node& in, const std::string& role, const std::string& name) const {
    a11y_node n = in.find(role, name);
    EXPECT_TRUE(n) << "no " << role << " \"" << name << "\" in\n" << in.dump(12);
    return n;
  }

  // It sets prefs, which show_page, shot and press_ok all read, so it must be called before any of
  // them.
  void open_prefs() {
    const a11y_node item = named(window, "menu item", "Preferences...");
    ASSERT_TRUE(item && item.act());
    prefs = test::wait_for_window(app, "Preferences", 10s);
    ASSERT_TRUE(prefs) << app.dump(2);
    ASSERT_TRUE(test::pump_until([&] { return prefs.is(a11y_state::showing); }, 10s));
  }

  void show_page(const std::string& title) {
    const a11y_node tab = named(prefs, "page tab", title);
    ASSERT_TRUE(tab && tab.click()) << title;
    // The tab counts as shown only once it reports selected, so controls looked up next belong to
    // that page.
    ASSERT_TRUE(test::pump_until([&] { return tab.is(a11y_state::selected); }, 5s)) << title;
  }

  void shot(const std::string& name) {
    test::pump_until([] { return false; }, 300ms);  // let the last frame be drawn
    const std::string path = std::string(QUILLO_SHOT_DIR) + "/" + name + ".png";
    // The capture is cut to the preferences window, so shot works only while prefs is set and
    // showing.
    EXPECT_TRUE(test::screenshot(path, prefs.extents())) << path;
  }

  void press_ok() {
    const a11y_node ok = named(prefs, "push button", "OK");
    ASSERT_TRUE(ok && ok.click());
    // OK counts as accepted only when the window stops showing; if it stays open, errors() shows
    // why.
    ASSERT_TRUE(test::pump_until([&] { return !prefs.is(a11y_state::showing); }, 10s)) << errors();
  }

  // The test field, active and focused, ready to be typed into.
  void start_field() {
    // Each call makes a new field, and assigning it replaces any field made before.
    field = std::make_unique<test::test_field>(*g_x, "QuilloPrefsField", "Prefs field");
    ASSERT_TRUE(field->ok());
    ASSERT_TRUE(field->activate());
    // The field's own accessible application is found by its pid, with no name required.
    const a11y_node field_app = test::wait_for_application("", field->pid(), 20s);
    ASSERT_TRUE(field_app);
    const a11y_node text = field_app.find("text", "");
    ASSERT_TRUE(text) << field_app.dump();
    // The test waits for focus so that the keys typed afterwards go into the field.
    ASSERT_TRUE(test::pump_until([&] { return text.is(a11y_state::focused); }, 10s));
  }

  a11y_node window, prefs;
  std::unique_ptr<test::test_field> field;
};

TEST_F(QuilloPrefs, EveryPageShowsItsControls) {
  ASSERT_NO_FATAL_FAILURE(open_prefs());
  struct page {
    const char* title;
    const char* shot;
    std::vector<std::pair<const char*, const char*>> controls;  // role, accessible name
  };
  const std::vector<page> pages = {
      {"General",
       "prefs_general",
       {{"combo box", "Trigger key"},
        {"text", "Word-ending characters"},
        {"check box", "Space"},
        {"check box", "Start Quillo at login (minimized to the notification area)"},
        {"check box", "Automatically check for updates"}}},
      {"I/O",
       "prefs_io",
       {{"radio button", "Normal (recommended)"},
        {"check box", "Continue outputting replacement text if active window changes"}}},
      {"Cloud Sync",
       "prefs_cloud",
       {{"check box", "Enable Cloud Sync so I can use the same Rivuruzuzer on multiple computers"},
        {"push button", "Auto-detect the Dropbox folder"}}},
      {"Interface", "prefs_interface", {{"radio button", "Advanced"}, {"check box", "Created"}}},
      {"Hotkeys",
       "prefs_hotkeys",
       {{"check box", "LaunchPad"}, {"push button", "Record LaunchPad hotkey"}}},
      {"Backups",
       "prefs_backups",
       {{"check box", "Automatically make backups of my Rivuruzuzer"},
        {"spin button", "Maximum number of backups"}}},
      {"Troubleshooting",
       "prefs_troubleshooting",
       {{"check box", "Ultra Compatible Mode"}, {"password text", "Proxy password"}}},
  };
  // For each page: its tab is selected, each listed control must be showing and carry a non-empty
  // description, and then the page is captured.
  for (const page& p : pages) {
    ASSERT_NO_FATAL_FAILURE(show_page(p.title));
    for (const auto& [role, name] : p.controls) {
      const a11y_node c = named(prefs, role, name);
      ASSERT_TRUE(c) << p.title;
      EXPECT_TRUE(c.is(a11y_state::showing)) << p.title << ": " << name;
      EXPECT_FALSE(c.description().empty()) << name << " has no tooltip";
    }
    shot(p.shot);
  }
  // The LaunchPad row shows the stored combination in words.
  ASSERT_NO_FATAL_FAILURE(show_page("Hotkeys"));
  EXPECT_TRUE(named(prefs, "label", "LaunchPad keys: Ctrl+Space"));
}

TEST_F(QuilloPrefs, NewTriggerKeyAndWordEndingsHoldWithoutARestart) {
  ASSERT_NO_FATAL_FAILURE(open_prefs());
  const a11y_node trigger = named(prefs, "combo box", "Trigger key");
  // The "press" action opens the combo's list.
  ASSERT_TRUE(trigger && trigger.act("press"));
  // The list item is looked up from the application root, not from the preferences window.
  const a11y_node tab_item = named(app, "menu item", "Tab");
  ASSERT_TRUE(tab_item && tab_item.act());
  // Waits up to 2 s for the combo's name to read "Trigger key" again before the next control is
  // touched.
  ASSERT_TRUE(test::pump_until([&] { return trigger.name() == "Trigger key"; }, 2s));

  const a11y_node delims = named(prefs, "text", "Word-ending characters");
  // "#a1" is set in one go; of it only "#" may stay.
  ASSERT_TRUE(delims && delims.set_text("#a1"));
  // The entry takes only characters that can end a word.
  ASSERT_TRUE(test::pump_until([&] { return delims.text() == "#"; }, 5s)) << delims.text();
  const a11y_node space = named(prefs, "check box", "Space");
  // Space starts checked; unchecking it takes space out of the word endings.
  ASSERT_TRUE(space && space.is(a11y_state::checked));
  ASSERT_TRUE(space.act());
  ASSERT_TRUE(test::pump_until([&] { return !space.is(a11y_state::checked); }, 5s));
  shot("prefs_general_changed");
  ASSERT_NO_FATAL_FAILURE(press_ok());
  const std::string stored = test::read_file(home + "/config/quillo/preferences.lt");
  // OK writes the file straight away; "9" must replace the "32" from k_prefs.
  EXPECT_NE(stored.find("\"trigger_hotkey\"=\"9\""), std::string::npos) << stored;

  ASSERT_NO_FATAL_FAILURE(start_field());
  // Tab is the trigger key now, and # ends a word; Space does neither any more.
  ASSERT_TRUE(test::type_text("btw", 40));
  ASSERT_TRUE(test::press_keys("Tab"));
  // Tab is consumed: the field holds no tab character after "by the way".
  EXPECT_EQ(field->wait_for("by the way"), "by the way") << errors();
  // "#" ends the word before and after "ty", so "ty" expands, which makes "by the way#thank you#".
  ASSERT_TRUE(test::type_text("#ty#", 40));
  EXPECT_EQ(field->wait_for("by the way#thank you#"), "by the way#thank you#") << errors();
  // Space is neither trigger nor word end now, so neither "ty" nor "btw" may expand.
  ASSERT_TRUE(test::type_text(" ty btw ", 40));
  const std::string want = "by the way#thank you# ty btw ";
  EXPECT_EQ(field->wait_for(want), want);
  // Waits 700 ms and then checks the text again, so an expansion arriving late still fails the
  // test.
  test::pump_until([] { return false; }, 700ms);
  EXPECT_EQ(field->text(), want) << "an old rule expanded late";
}

TEST_F(QuilloPrefs, RecordedHotkeyWorksAtOnceAndConflictsAreNamed) {
  ASSERT_NO_FATAL_FAILURE(open_prefs());
  ASSERT_NO_FATAL_FAILURE(show_page("Hotkeys"));
  const a11y_node record = named(prefs, "push button", "Record LaunchPad hotkey");
  ASSERT_TRUE(record && record.act());
  // The button's name must read its label again before the keys are pressed.
  ASSERT_TRUE(test::pump_until([&] { return record.name() == "Record LaunchPad hotkey"; }, 2s));
  test::pump_until([] { return false; }, 300ms);  // the keyboard grab is in place
  ASSERT_TRUE(test::press_keys("ctrl+alt+l"));
  // The new keys show at once, before OK.
  ASSERT_TRUE(named(prefs, "label", "LaunchPad keys: Ctrl+Alt+L")) << errors();

  // The same keys for another row: the conflict is named next to it.
  const a11y_node record_show = named(prefs, "push button", "Record Show main window hotkey");
  // The same combination is recorded for a second row to make a conflict.
  ASSERT_TRUE(record_show && record_show.act());
  test::pump_until([] { return false; }, 300ms);
  ASSERT_TRUE(test::press_keys("ctrl+alt+l"));
  EXPECT_TRUE(named(prefs, "label", "Already used by Show main window"));
  // Each of the two rows names the other.
  EXPECT_TRUE(named(prefs, "label", "Already used by LaunchPad"));
  shot("prefs_hotkeys_conflict");
  // Turned off again, the row no longer conflicts.
  const a11y_node show_row = named(prefs, "check box", "Show main window");
  // Unchecking the Show main window row ends the conflict; the LaunchPad row's label must go
  // within 5 s.
  ASSERT_TRUE(show_row && show_row.act());
  EXPECT_TRUE(test::pump_until(
      [&] { return prefs.find_all("label", "Already used by LaunchPad").empty(); }, 5s));
  ASSERT_NO_FATAL_FAILURE(press_ok());

  ASSERT_NO_FATAL_FAILURE(start_field());
  // Looks only at the application's top-level children for a showing window named "Quillo
  // LaunchPad".
  const auto launchpad_showing = [&] {
    for (const a11y_node& n : app.children())
      if (n.name() == "Quillo LaunchPad" && n.is(a11y_state::showing)) return true;
    return false;
  };
  // It must not be showing before the keys are pressed, so the later check proves the hotkey
  // opened it.
  ASSERT_FALSE(launchpad_showing());
  ASSERT_TRUE(test::press_keys("ctrl+alt+l"));
  // Pressing the combination with the field focused must open LaunchPad with no restart.
  EXPECT_TRUE(test::pump_until(launchpad_showing, 10s)) << app.dump(2) << errors();
}

TEST_F(QuilloPrefs, BlankCloudFolderIsRefusedAndTheWindowStaysOpen) {
  ASSERT_NO_FATAL_FAILURE(open_prefs());
  ASSERT_NO_FATAL_FAILURE(show_page("Cloud Sync"));
  const a11y_node sync =
      named(prefs, "check box",
            "Enable Cloud Sync so I can use the same Rivuruzuzer on multiple computers");
  // Sync is turned on with no folder path given, which is the blank case OK must refuse.
  ASSERT_TRUE(sync && sync.act());
  ASSERT_TRUE(test::pump_until([&] { return sync.is(a11y_state::checked); }, 5s));
  const a11y_node ok = named(prefs, "push button", "OK");
  ASSERT_TRUE(ok && ok.click());

  // The message box names the control; the window stays with the user's entries.
  a11y_node box;
  test::pump_until(
      [&] {
        // Each showing alert or dialog is scanned for a label with the message; box keeps the last
        // match, and the pump stops once it is set.
        for (const a11y_node& w : app.children())
          if (w.is(a11y_state::showing) && (w.role() == "alert" || w.role() == "dialog"))
            for (const a11y_node& label : w.find_all("label"))
              if (label.name().find("Cloud Sync folder path cannot be blank") != std::string::npos)
                box = w;
        return static_cast<bool>(box);
      },
      10s);
  ASSERT_TRUE(box) << app.dump(3) << errors();
  test::pump_until([] { return false; }, 300ms);
  EXPECT_TRUE(test::screenshot(std::string(QUILLO_SHOT_DIR) + "/prefs_cloud_refused.png"));
  const a11y_node close = box.find("push button", "OK");
  ASSERT_TRUE(close && close.click());
  EXPECT_TRUE(test::pump_until([&] { return !box.is(a11y_state::showing); }, 5s));
  // The window stays open, and the user's checked box is still checked.
  EXPECT_TRUE(prefs.is(a11y_state::showing));
  EXPECT_TRUE(sync.is(a11y_state::checked));
  const std::string stored = test::read_file(home + "/config/quillo/preferences.lt");
  // The refused OK must not have stored the sync setting.
  EXPECT_EQ(stored.find("\"use_diff_abbrev_dir\"=\"1\""), std::string::npos) << stored;
}

}  // namespace
}  // namespace quillo
