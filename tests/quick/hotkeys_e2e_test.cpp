// Global hotkeys of the real program under Xvfb: a combination another client already
// holds is reported by name and keys while the other hotkeys work, and a pressed hotkey
// reaches its action whatever the lock keys say.

// gtest first: Xlib defines None, a name gtest uses.
#include <gtest/gtest.h>

#include <cstdlib>
// clang-format off
#include <X11/Xlib.h>
#include <X11/keysym.h>
// clang-format on

#include <filesystem>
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

// Ctrl+Space opens the LaunchPad (the default), Ctrl+Alt+M shows the main window, Ctrl+Alt+E
// turns expansion off and on; Space triggers.
const std::string k_prefs =
    "\"launchpad_enable\" = \"1\"\n"
    "\"launchpad_hotkey\" = \"17 32\"\n"
    "\"dmw_enable\" = \"1\"\n"
    "\"dmw_hotkey\" = \"17 18 77\"\n"
    "\"ed_enable\" = \"1\"\n"
    "\"ed_hotkey\" = \"17 18 69\"\n"
    "\"trigger_hotkey\" = \"32\"\n";

// One server for the program: the accessibility driver stays bound to its first bus.
test::x_server* g_x = nullptr;
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new test::desktop_environment(&g_x));

// Another client holding a chord on the root window, as a desktop's own shortcut does.
class other_client {
 public:
  other_client(KeySym sym, unsigned mods) : d_(XOpenDisplay(nullptr)) {
    if (!d_) return;
    code_ = XKeysymToKeycode(d_, sym);
    mods_ = mods;
    XGrabKey(d_, code_, mods_, DefaultRootWindow(d_), False, GrabModeAsync, GrabModeAsync);
    XSync(d_, False);
  }
  ~other_client() {
    if (!d_) return;
    XUngrabKey(d_, code_, mods_, DefaultRootWindow(d_));
    XCloseDisplay(d_);
  }
  other_client(const other_client&) = delete;
  other_client& operator=(const other_client&) = delete;
  bool ok() const { return d_ != nullptr; }

 private:
  Display* d_;
  int code_ = 0;
  unsigned mods_ = 0;
};

class QuilloHotkeys : public test::quillo_fixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare_home(g_x, {{"btw", "by the way", 1, 5}}, k_prefs));
  }

  // Starts quillo hidden (no main window) and finds it in the accessibility tree.
  void start() { ASSERT_NO_FATAL_FAILURE(start_quillo({"--systray"})); }

  // The message box showing now; empty when none came in time.
  a11y_node message_box(std::chrono::milliseconds timeout = 15s) {
    a11y_node found;
    test::pump_until(
        [&] {
          for (const a11y_node& w : app.children())
            if (w.role() == "alert" && w.is(a11y_state::showing)) found = w;
          return bool(found);
        },
        timeout);
    return found;
  }

  // The main window's status button follows the run state: waiting for its text tells when
  // a toggle has taken effect, however slow the machine is.
  bool status_reads(const std::string& text, std::chrono::milliseconds timeout = 15s) {
    return test::pump_until(
        [&] {
          for (const a11y_node& w : app.children())
            if (w.name() == "Quillo" && w.find("push button", text, 100ms)) return true;
          return false;
        },
        timeout);
  }

  bool main_window_shown(std::chrono::milliseconds timeout = 10s) {
    return test::pump_until(
        [&] {
          const a11y_node w = test::wait_for_window(app, "Quillo", 200ms);
          return w && w.role() == "frame" && w.is(a11y_state::showing) &&
                 w.find("tree table", "Folders", 200ms);
        },
        timeout);
  }
};

TEST_F(QuilloHotkeys, ACombinationAnotherClientHoldsIsNamedAndTheOthersStillWork) {
  other_client holder(XK_space, ControlMask);
  ASSERT_TRUE(holder.ok());
  ASSERT_NO_FATAL_FAILURE(start());

  const a11y_node box = message_box();
  ASSERT_TRUE(box) << app.dump(4) << errors();
  std::string said;
  for (const a11y_node& label : box.find_all("label")) said += label.name() + "\n";
  EXPECT_NE(said.find("LaunchPad hotkey (Ctrl+Space)"), std::string::npos) << said;
  EXPECT_NE(said.find("another program already uses this key combination"), std::string::npos)
      << said;
  test::screenshot(std::string(QUILLO_SHOT_DIR) + "/hotkey_taken_message.png", box.extents());
  const a11y_node ok = box.find("push button", "OK");
  ASSERT_TRUE(ok) << box.dump();
  ASSERT_TRUE(ok.act());

  // The program keeps running with the hotkeys it could have.
  ASSERT_TRUE(test::press_keys("ctrl+alt+m"));
  EXPECT_TRUE(main_window_shown()) << app.dump(3) << errors();
  EXPECT_TRUE(quillo->running());
}

TEST_F(QuilloHotkeys, APressedHotkeyReachesItsActionWhateverTheLockKeys) {
  ASSERT_NO_FATAL_FAILURE(start());
  // No box: nothing was refused.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(message_box(2s)) << app.dump(3);
  ASSERT_FALSE(main_window_shown(1s));
  // Num Lock on: the grab under every lock combination still matches.
  ASSERT_TRUE(test::press_keys("Num_Lock"));
  ASSERT_TRUE(test::press_keys("ctrl+alt+m"));
  EXPECT_TRUE(main_window_shown()) << app.dump(3) << errors();
  ASSERT_TRUE(test::press_keys("Num_Lock"));
}

TEST_F(QuilloHotkeys, TheToggleHotkeyTurnsExpansionOffAndOn) {
  test::test_field field(*g_x, "QuilloHotkeyField", "Hotkey field");
  ASSERT_TRUE(field.ok());
  // With its window shown, whose status button tells when a toggle has taken effect; the
  // field's window is then brought to the front, as a person would click it.
  ASSERT_NO_FATAL_FAILURE(start_quillo({}));
  ASSERT_TRUE(main_window_shown()) << errors();
  ASSERT_EQ(std::system("xdotool search --name '^Hotkey field$' windowactivate --sync"), 0);
  ASSERT_TRUE(test::type_text("btw "));
  ASSERT_EQ(field.wait_for("by the way "), "by the way ");

  ASSERT_TRUE(test::press_keys("ctrl+alt+e"));
  ASSERT_TRUE(status_reads("Status: Disabled")) << app.dump(6) << errors();
  ASSERT_TRUE(test::type_text("btw "));
  ASSERT_EQ(field.wait_for("by the way btw "), "by the way btw ");

  ASSERT_TRUE(test::press_keys("ctrl+alt+e"));
  ASSERT_TRUE(status_reads("Status: Enabled")) << errors();
  ASSERT_TRUE(test::type_text("btw "));
  EXPECT_EQ(field.wait_for("by the way btw by the way "), "by the way btw by the way ") << errors();
}

}  // namespace
}  // namespace quillo
