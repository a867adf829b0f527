// The notification-area icon of the real quillo on a private X server: docked in an XEmbed
// tray (the test's tray_host) when no watcher runs, registered with a watcher on the
// private session bus (the test's sni_watcher) when one does; its menu driven through the
// accessibility tree, and the icon and menu looked at in screenshots kept in the build folder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/atspi_driver.h"
#include "tests/support/desktop_env.h"
#include "tests/support/quillo_fixture.h"
#include "tests/support/x_session.h"

// Last: Xlib defines macros (None, Bool) that the headers above use as names.
#include <X11/Xlib.h>

namespace quillo {
namespace {

using namespace std::chrono_literals;
using test::a11y_node;
using test::a11y_state;

// One server for the whole program: the accessibility driver stays bound to the first
// session bus it used.
test::x_server* g_x = nullptr;
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new test::desktop_environment(&g_x));

// Sends the window manager's close request (WM_DELETE_WINDOW), as the title bar's close
// button does.
bool close_window(unsigned long id) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = id;
  e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(dpy, id, False, NoEventMask, &e) != 0;
  XCloseDisplay(dpy);
  return sent;
}

class QuilloTray : public test::quillo_fixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(
        prepare_home(g_x, {{"qtr", "tray works", 0, 0}}, "\"trigger_hotkey\" = \"32\"\n"));
  }
  // quillo ends before the tray its icon sits in.
  void TearDown() override { quillo.reset(); }

  // Starts quillo and waits for its main window to show.
  void start_with_window() {
    ASSERT_NO_FATAL_FAILURE(start_quillo());
    window = test::wait_for_window(app, "Quillo", 20s);
    ASSERT_TRUE(window) << app.dump(2);
    ASSERT_TRUE(test::pump_until([&] { return window.is(a11y_state::showing); }, 10s));
  }

  // Starts the XEmbed tray, then quillo, and waits for quillo's icon to dock in it.
  void start_with_tray() {
    host = std::make_unique<test::child_process>(std::vector<std::string>{QUILLO_TRAY_HOST},
                                                 std::vector<std::string>{}, true);
    ASSERT_TRUE(host->wait_ready()) << "the test's tray did not start";
    ASSERT_NO_FATAL_FAILURE(start_with_window());
    ASSERT_NO_FATAL_FAILURE(wait_docked());
  }

  // A tray started while quillo runs.
  void start_with_tray_host_only() {
    host = std::make_unique<test::child_process>(std::vector<std::string>{QUILLO_TRAY_HOST},
                                                 std::vector<std::string>{}, true);
    ASSERT_TRUE(host->wait_ready()) << "the test's tray did not start";
    ASSERT_NO_FATAL_FAILURE(wait_docked());
  }

  void wait_docked() {
    std::string line;
    for (auto end = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < end && !line.starts_with("docked");)
      line = host->next_line(1s);
    ASSERT_TRUE(line.starts_with("docked")) << "quillo's icon never docked; " << errors();
    std::istringstream in(line.substr(6));
    in >> icon.x >> icon.y >> icon.width >> icon.height;
    ASSERT_GT(icon.width, 0);
  }

  bool click_icon(int button) {
    return test::run({"xdotool", "mousemove", std::to_string(icon.x + icon.width / 2),
                      std::to_string(icon.y + icon.height / 2), "click", std::to_string(button)}) ==
           0;
  }

  // Types the abbreviation into a fresh field of another program: what the field ends with.
  std::string typed_in_field(const std::string& title) {
    test::test_field field(g_x->dir(), "QuilloTrayField", title);
    EXPECT_TRUE(field.ok());
    EXPECT_TRUE(field.activate());
    EXPECT_TRUE(test::type_text("qtr ", 40));
    return field.wait_for("tray works ", 5s);
  }

  void shot(const std::string& name, const std::optional<test::screen_rect>& area) {
    test::pump_until([] { return false; }, 300ms);  // let the last frame be drawn
    const std::string path = std::string(QUILLO_SHOT_DIR) + "/" + name + ".png";
    EXPECT_TRUE(test::screenshot(path, area)) << path;
  }

  // Right-clicks the icon and returns the menu's Enabled item once it shows.
  a11y_node open_menu() {
    EXPECT_TRUE(click_icon(3));
    a11y_node item;
    test::pump_until(
        [&] {
          item = app.find("check menu item", "Enabled", 200ms);
          return item && item.is(a11y_state::showing);
        },
        10s);
    EXPECT_TRUE(item) << app.dump(4);
    return item;
  }

  std::unique_ptr<test::child_process> host;
  a11y_node window;
  test::screen_rect icon;
};

TEST_F(QuilloTray, StatusIconMenuTurnsExpansionOffAndOn) {
  ASSERT_NO_FATAL_FAILURE(start_with_tray());
  shot("tray_icon_enabled",
       test::screen_rect{icon.x - 8, icon.y - 8, icon.width + 16, icon.height + 16});

  a11y_node enabled = open_menu();
  ASSERT_TRUE(enabled);
  EXPECT_TRUE(enabled.is(a11y_state::checked));
  const a11y_node menu = enabled.parent();
  for (const char* name : {"Open Quillo", "Exit"})
    EXPECT_TRUE(menu.find("menu item", name, 1s)) << name << "\n" << menu.dump(2);
  shot("tray_menu", menu.extents());

  ASSERT_TRUE(enabled.act());
  EXPECT_EQ(typed_in_field("Field one"), "qtr ") << "still expanding after Enabled was cleared";
  shot("tray_icon_disabled",
       test::screen_rect{icon.x - 8, icon.y - 8, icon.width + 16, icon.height + 16});

  enabled = open_menu();
  ASSERT_TRUE(enabled);
  EXPECT_FALSE(enabled.is(a11y_state::checked)) << "the menu does not follow the state";
  ASSERT_TRUE(enabled.act());
  EXPECT_EQ(typed_in_field("Field two"), "tray works ") << "not expanding after Enabled was set";
  EXPECT_TRUE(quillo->running()) << errors();
}

TEST_F(QuilloTray, CtrlClickOnTheIconTogglesExpansion) {
  ASSERT_NO_FATAL_FAILURE(start_with_tray());
  const auto ctrl_click = [&] {
    return test::run({"xdotool", "mousemove", std::to_string(icon.x + icon.width / 2),
                      std::to_string(icon.y + icon.height / 2), "keydown", "ctrl", "click", "1",
                      "keyup", "ctrl"}) == 0;
  };
  ASSERT_TRUE(ctrl_click());
  EXPECT_EQ(typed_in_field("Field four"), "qtr ") << "Ctrl+click did not turn expansion off";
  ASSERT_TRUE(ctrl_click());
  EXPECT_EQ(typed_in_field("Field five"), "tray works ") << "Ctrl+click did not turn it on";
}

TEST_F(QuilloTray, IconComesBackInItsStateWhenTheTrayRestarts) {
  ASSERT_NO_FATAL_FAILURE(start_with_tray());
  a11y_node enabled = open_menu();
  ASSERT_TRUE(enabled);
  ASSERT_TRUE(enabled.act());  // off

  // The panel goes away and a new one starts: the icon docks again, still showing "off".
  host.reset();
  ASSERT_NO_FATAL_FAILURE(start_with_tray_host_only());
  enabled = open_menu();
  ASSERT_TRUE(enabled);
  EXPECT_FALSE(enabled.is(a11y_state::checked));
  EXPECT_TRUE(quillo->running()) << errors();
}

TEST_F(QuilloTray, MenuClosesOnceThePointerStaysOutOfIt) {
  ASSERT_NO_FATAL_FAILURE(start_with_tray());
  const auto move_to = [](int x, int y) {
    return test::run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}) == 0;
  };
  a11y_node enabled = open_menu();
  ASSERT_TRUE(enabled);
  const a11y_node menu = enabled.parent();
  const std::optional<test::screen_rect> r = menu.extents();
  ASSERT_TRUE(r);
  const int inside_x = r->x + r->width / 2, inside_y = r->y + r->height / 2;

  // Out and back within the moment: the menu stays.
  ASSERT_TRUE(move_to(inside_x, inside_y));
  test::pump_until([] { return false; }, 200ms);
  ASSERT_TRUE(move_to(20, 20));
  ASSERT_TRUE(move_to(inside_x, inside_y));
  test::pump_until([] { return false; }, 1500ms);
  EXPECT_TRUE(menu.is(a11y_state::showing)) << "the menu closed with the pointer back in it";

  // Out for good: it closes after about half a second, and expansion is left as it was.
  ASSERT_TRUE(move_to(20, 20));
  EXPECT_TRUE(test::pump_until([&] { return !menu.is(a11y_state::showing); }, 5s))
      << "the menu stayed open with the pointer away";
  EXPECT_EQ(typed_in_field("Field three"), "tray works ");
}

TEST_F(QuilloTray, ClosingTheWindowHidesItToTheIconWhichBringsItBack) {
  ASSERT_NO_FATAL_FAILURE(start_with_tray());
  const test::command_result ids =
      test::run_pumping({"xdotool", "search", "--onlyvisible", "--pid",
                         std::to_string(quillo->pid()), "--name", "^Quillo$"});
  ASSERT_EQ(ids.status, 0) << ids.out;
  ASSERT_TRUE(close_window(std::stoul(ids.out)));
  EXPECT_TRUE(test::pump_until([&] { return !window.is(a11y_state::showing); }, 10s))
      << "running: " << quillo->running() << "; " << errors();
  test::pump_until([] { return false; }, 1s);
  ASSERT_TRUE(quillo->running()) << "closing the window ended quillo; " << errors();

  ASSERT_TRUE(click_icon(1));
  EXPECT_TRUE(test::pump_until([&] { return window.is(a11y_state::showing); }, 10s))
      << "a click on the icon did not bring the window back";
}

TEST_F(QuilloTray, WithoutAnyTrayClosingTheWindowQuits) {
  // No tray takes the icon, so a hidden window could not be brought back.
  ASSERT_NO_FATAL_FAILURE(start_with_window());
  const test::command_result ids =
      test::run_pumping({"xdotool", "search", "--onlyvisible", "--pid",
                         std::to_string(quillo->pid()), "--name", "^Quillo$"});
  ASSERT_EQ(ids.status, 0) << ids.out;
  ASSERT_TRUE(close_window(std::stoul(ids.out)));
  EXPECT_EQ(quillo->wait_exit(20s), 0) << errors();
}

TEST_F(QuilloTray, RegistersWithAWatcherOnTheSessionBus) {
  test::child_process watcher({QUILLO_SNI_WATCHER}, {}, true);
  ASSERT_TRUE(watcher.wait_ready()) << "the test's watcher did not start";
  ASSERT_NO_FATAL_FAILURE(start_with_window());
  // The item as the watcher last read it: its properties and the menu read after them.
  std::vector<std::string> lines, menu;
  std::string item;
  const std::vector<std::string> expected_menu = {
      "menu _Open Quillo", "menu -", "menu _Enabled (checked)", "menu -", "menu E_xit"};
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
    const std::string line = watcher.next_line(1s);
    if (line.empty()) continue;
    lines.push_back(line);
    if (line.starts_with("item ")) {
      item = line;
      menu.clear();
    } else if (line.starts_with("menu ")) {
      menu.push_back(line);
    }
    if (item.find("|Quillo - enabled|") != std::string::npos && menu == expected_menu) break;
  }
  const std::string all = ::testing::PrintToString(lines);
  ASSERT_FALSE(lines.empty()) << "quillo never registered an item; " << errors();
  EXPECT_TRUE(lines[0].starts_with("registered ")) << all;
  EXPECT_TRUE(item.starts_with("item " QUILLO_DATA_DIR "/icons/quillo-enabled")) << all;
  EXPECT_NE(item.find("|Quillo - enabled|Active|"), std::string::npos) << all;
  EXPECT_EQ(menu, expected_menu) << all;
}

}  // namespace
}  // namespace quillo
