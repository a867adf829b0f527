/*
 * Checks the enable/disable entry points that turn the engine's keyboard and mouse hooks on and
 * off, with fakes in place of the real backend and window. The fixture swaps the process-wide
 * backend and UI for lambdas that write into this test's fields, and puts the saved ones back
 * after each test. Each case resets the fake hooks, calls the entry point and compares the
 * installed bits, the call log and what the window and tray were told. The logs show the order of
 * hook calls the code keeps, for example removing the keyboard hook before installing it again.
 */
#include "core/run_state.h"

#include <gtest/gtest.h>

#include <string>

namespace quillo {
namespace {

// The engine's hooks as bits, with a log of the calls and hooks that refuse on demand.
struct fake_hooks {
  unsigned installed = 0;
  bool keyboard_refuses = false;
  std::string log;

  // Records the call before any refusal, so a refused install still shows in the log. Only bit 1,
  // the keyboard hook, can refuse, and it refuses both installing and removing.
  bool change(unsigned bit, bool on, const char* what) {
    log += what;
    log += ' ';
    if (bit == 1 && keyboard_refuses) return false;
    installed = on ? (installed | bit) : (installed & ~bit);
    return true;
  }
};

class RunStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_backend_ = run_state_get_backend();
    saved_ui_ = run_state_get_ui();
    // Bit 1 stands for the keyboard hook and bit 2 for the mouse hook.
    run_state_get_backend() = run_state_backend{
        [this] { return hooks_.installed; },
        [this] { return hooks_.change(1, true, "+kb"); },
        [this] { return hooks_.change(1, false, "-kb"); },
        [this] { return hooks_.change(2, true, "+mouse"); },
        [this] { return hooks_.change(2, false, "-mouse"); },
    };
    run_state_get_ui() =
        run_state_ui{[this](int s) { shown_ += "window" + std::to_string(s) + " "; },
                     [this](int s) { shown_ += "tray" + std::to_string(s) + " "; }};
  }
  // Puts back the saved backend and UI, since the lambdas capture this fixture, which is destroyed
  // after the test.
  void TearDown() override {
    run_state_get_backend() = saved_backend_;
    run_state_get_ui() = saved_ui_;
  }

  fake_hooks hooks_;
  std::string shown_;
  run_state_backend saved_backend_;
  run_state_ui saved_ui_;
};

TEST_F(RunStateTest, SetStateInstallsOrRemovesTheKeyboardHookAndShowsIt) {
  const struct {
    std::string name;
    unsigned before;
    int state;
    bool refuses;
    int returns;
    unsigned after;
    std::string log;
    std::string shown;
  } cases[] = {
      {"enable from off", 0, 0, false, 1, 1, "-kb +kb ", "window0 tray0 "},
      // Enabling again renews the hook: one the system stopped calling comes back.
      {"enable when on", 3, 0, false, 1, 3, "-kb +kb ", "window0 tray0 "},
      {"disable", 3, 1, false, 1, 2, "-kb ", "window1 tray1 "},
      {"disable when off", 0, 1, false, 1, 0, "", "window1 tray1 "},
      {"enable fails", 0, 0, true, 0, 0, "-kb +kb ", ""},
      {"disable fails", 1, 1, true, 0, 1, "-kb ", ""},
      {"other value", 1, 5, false, 5, 1, "", ""},
      {"negative value", 1, -1, false, -1, 1, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Aggregate initialisation also empties the log. For "disable fails", bits start at 1, the
    // removal is refused and logged as "-kb ", so the call returns 0, bit 1 stays and nothing is
    // shown.
    hooks_ = fake_hooks{c.before, c.refuses, ""};
    shown_.clear();
    EXPECT_EQ(kelvo_set_state(c.state), c.returns);
    EXPECT_EQ(hooks_.installed, c.after);
    EXPECT_EQ(hooks_.log, c.log);
    EXPECT_EQ(shown_, c.shown);
  }
}

TEST_F(RunStateTest, NoUiChangesHandlesBothHooksAndLeavesTheWindowAlone) {
  const struct {
    std::string name;
    unsigned before;
    int state;
    bool refuses;
    int returns;
    unsigned after;
    std::string log;
  } cases[] = {
      {"enable", 0, 0, false, 1, 3, "-kb -mouse +kb +mouse "},
      {"enable when on", 3, 0, false, 1, 3, "-kb -mouse +kb +mouse "},
      {"enable, keyboard refused", 0, 0, true, 0, 0, "-kb -mouse +kb "},
      {"disable", 3, 1, false, 1, 0, "-mouse -kb "},
      {"disable when off", 0, 1, false, 1, 0, "-mouse "},
      {"other value", 3, 2, false, 2, 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hooks_ = fake_hooks{c.before, c.refuses, ""};
    shown_.clear();
    // Set against the previous test: with no UI changes both hooks are handled, the window is
    // never told, and a refused keyboard install stops before the mouse hook.
    EXPECT_EQ(kelvo_set_state_no_ui_changes(c.state), c.returns);
    EXPECT_EQ(hooks_.installed, c.after);
    EXPECT_EQ(hooks_.log, c.log);
    EXPECT_EQ(shown_, "");
  }
}

TEST_F(RunStateTest, GetStateAndRefreshFollowTheKeyboardHook) {
  hooks_.installed = 2;  // the mouse hook alone does not make the engine enabled
  EXPECT_EQ(kelvo_get_state(), 1);
  kelvo_refresh_state_if_enabled();
  EXPECT_EQ(hooks_.log, "");
  EXPECT_EQ(hooks_.installed, 2u);

  hooks_.installed = 1;
  EXPECT_EQ(kelvo_get_state(), 0);
  // The log is a no-UI disable, mouse before keyboard, followed by a no-UI enable; refreshing with
  // only the mouse bit set did nothing at all.
  kelvo_refresh_state_if_enabled();
  EXPECT_EQ(hooks_.log, "-mouse -kb -kb -mouse +kb +mouse ");
  EXPECT_EQ(hooks_.installed, 3u);
  EXPECT_EQ(shown_, "");
}

}  // namespace
}  // namespace quillo
