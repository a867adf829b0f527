/*
 * Drives the tray icon through a simulated tray object. SetUp creates the icon with hooks that
 * append each request to a log string and hold a run state; the tests then click menu items or the
 * icon on the sim_tray and check both that log and what the tray shows. The set_state hook feeds
 * each new state back into the icon, so the tooltip, icon and check mark follow a toggle. TearDown
 * destroys the icon, so each fixture test starts fresh; the last two suites run without the
 * fixture.
 */
#include "quick/tray.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/sim/sim_services.h"

namespace quillo {
namespace {

// The icon on a simulated tray, with hooks that keep a run state and a log of what was asked.
class TrayTest : public ::testing::Test {
 protected:
  // The hooks are moved into systray_create_icon, so all of them must be set before the call. They
  // capture this, which stays valid until TearDown destroys the icon.
  void SetUp() override {
    systray_hooks h;
    h.show_main_window = [this] { log_ += "show "; };
    h.set_state = [this](int s) {
      log_ += "state" + std::to_string(s) + " ";
      state_ = s;
      systray_app_state_changed(s);  // as the run-state switch does
    };
    h.get_state = [this] { return state_; };
    h.quit = [this] { log_ += "quit "; };
    h.ctrl_held = [this] { return ctrl_; };
    systray_create_icon(&tray_, "/icons", std::move(h));
  }
  void TearDown() override { systray_icon_destroy(); }

  // Finds the Enabled entry by id among the tray's current items and returns its check mark. A
  // menu without that entry fails the test and counts as unchecked.
  bool enabled_checked() const {
    for (const menu_item& m : tray_.items())
      if (m.id == systray_enabled) return m.checked;
    ADD_FAILURE() << "no Enabled item";
    return false;
  }

  sim_tray tray_;
  int state_ = 0;
  bool ctrl_ = false;
  std::string log_;
};

TEST_F(TrayTest, ShowsTheMenuIconAndTooltipOfTheState) {
  ASSERT_TRUE(tray_.visible());
  EXPECT_TRUE(systray_exists());
  ASSERT_FALSE(tray_.log().empty());
  EXPECT_EQ(tray_.log().back(),
            "show /icons/quillo-enabled-22.png 'Quillo - enabled' "
            "[1 _Open Quillo | - | 2 _Enabled (checked) | - | 3 E_xit]");

  systray_app_state_changed(1);
  // State 1 switches to the disabled icon, still at size 22.
  EXPECT_EQ(tray_.icon_path(), "/icons/quillo-disabled-22.png");
  EXPECT_EQ(tray_.tooltip(), "Quillo - disabled");
  EXPECT_FALSE(enabled_checked());

  // 2 re-applies the remembered state and reports it as the previous one.
  int previous = -1;
  systray_set_icon(2, &previous);
  EXPECT_EQ(previous, 1);
  EXPECT_EQ(tray_.tooltip(), "Quillo - disabled");
}

TEST_F(TrayTest, EnabledItemTurnsExpansionOffAndOn) {
  ASSERT_TRUE(tray_.click_menu_item(systray_enabled));
  // Each click on Enabled flips the state between 0 and 1 through set_state, and the log records
  // each flip in order.
  EXPECT_EQ(state_, 1);
  EXPECT_FALSE(enabled_checked());
  ASSERT_TRUE(tray_.click_menu_item(systray_enabled));
  EXPECT_EQ(state_, 0);
  EXPECT_TRUE(enabled_checked());
  EXPECT_EQ(log_, "state1 state0 ");
}

TEST_F(TrayTest, MenuItemsAndClicksDoTheirActions) {
  struct step {
    const char* what;
    bool ctrl;
    mouse_button button;
    int item;  // 0: a click on the icon instead
    const char* log;
  };
  const std::vector<step> steps = {
      {"open item", false, mouse_button::left, systray_open, "show "},
      {"exit item", false, mouse_button::left, systray_exit, "quit "},
      {"left click", false, mouse_button::left, 0, "show "},
      {"ctrl+left click toggles, no window", true, mouse_button::left, 0, "state1 "},
      {"middle click does nothing", false, mouse_button::middle, 0, ""},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    // The log is cleared before each step, so each expectation covers one click. state_ is not
    // reset, and the ctrl step is the only one that toggles, going from 0 to 1.
    log_.clear();
    ctrl_ = s.ctrl;
    if (s.item != 0)
      ASSERT_TRUE(tray_.click_menu_item(s.item));
    else
      ASSERT_TRUE(tray_.click_icon(s.button));
    EXPECT_EQ(log_, s.log);
  }
}

TEST_F(TrayTest, HiddenIconKeepsFollowingTheStateAndDestroyForgetsIt) {
  systray_icon_set_visible(false);
  EXPECT_FALSE(tray_.visible());
  EXPECT_FALSE(systray_exists());
  systray_app_state_changed(1);  // remembered, not shown
  // Hiding is logged as "hide", and a state change while hidden adds nothing to the tray log. The
  // state is applied once the icon is shown again.
  EXPECT_EQ(tray_.log().back(), "hide");
  systray_icon_set_visible(true);
  EXPECT_EQ(tray_.tooltip(), "Quillo - disabled");

  systray_icon_destroy();
  EXPECT_FALSE(tray_.visible());
  EXPECT_FALSE(systray_exists());
  // After destroy, click_menu_item returns false and no hook runs, so log_ stays empty.
  EXPECT_FALSE(tray_.click_menu_item(systray_exit));
  EXPECT_EQ(log_, "");
}

TEST(TrayWithoutTray, NoTrayMeansNoIcon) {
  // With a null tray, creation yields no icon, and the calls that follow are expected to do
  // nothing.
  systray_create_icon(nullptr, "/icons", {});
  EXPECT_FALSE(systray_exists());
  systray_app_state_changed(1);  // harmless
  systray_icon_destroy();
}

// Every icon the program shows exists in the data folder, in every size a tray asks for.
TEST(TrayIcons, ShippedInEverySize) {
  // For each state, the icon path the program loads must exist, along with that stem's SVG and a
  // PNG in each of the five listed sizes.
  for (int state : {0, 1}) {
    const std::string path = systray_icon_path(QUILLO_BUILD_DATA_DIR "/icons", state);
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    const std::string stem = state == 0 ? "quillo-enabled" : "quillo-disabled";
    EXPECT_TRUE(std::filesystem::exists(QUILLO_BUILD_DATA_DIR "/icons/" + stem + ".svg"));
    for (int size : {16, 22, 24, 32, 48}) {
      const std::string png =
          std::string(QUILLO_BUILD_DATA_DIR "/icons/") + stem + "-" + std::to_string(size) + ".png";
      EXPECT_TRUE(std::filesystem::exists(png)) << png;
    }
  }
}

}  // namespace
}  // namespace quillo
