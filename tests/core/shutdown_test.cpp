/*
 * Drives quit_ on a real GLib main loop, with the shutdown hooks replaced by lambdas that log
 * their calls and read the fixture's answers. The loop ends only once shutdown has gone ahead, so
 * a test passes only after the save question, the engine stop and the window teardown have all
 * run. The window hook logs "windows-too-early" when it runs before the engine was stopped, so the
 * exact log comparison also checks that order.
 */
#include "core/shutdown.h"

#include <gtest/gtest.h>

#include <atomic>

namespace quillo {
namespace {

// quit_ with fake window hooks, on a real GLib loop: the loop ends only when shutdown goes
// ahead, after the engine stopped and the windows went.
class ShutdownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears any earlier shutdown, so quit_ starts from nothing here.
    shutdown_reset();
    saved_ = shutdown_get_hooks();
    loop_ = g_main_loop_new(nullptr, FALSE);
    shutdown_attach_loop(loop_);
    shutdown_hooks& h = shutdown_get_hooks();
    h.has_unsaved_changes = [this] { return unsaved_; };
    h.ask_yes_no_cancel = [this](const std::string& q) {
      log_ += "ask ";
      question_ = q;
      return answer_;
    };
    h.apply_all_changes = [this] {
      log_ += "save ";
      if (save_works_) unsaved_ = false;
      return save_works_;
    };
    h.before_engine_stops = [this] { log_ += "tooltip "; };
    h.stop_engine = [this] { engine_stopped_ = true; };
    h.destroy_windows = [this] { log_ += engine_stopped_ ? "windows " : "windows-too-early "; };
  }
  void TearDown() override {
    shutdown_get_hooks() = saved_;
    // Detaches the loop before unreferencing it.
    shutdown_attach_loop(nullptr);
    g_main_loop_unref(loop_);
    shutdown_reset();
  }

  // Runs the loop until it ends or a second has passed; true when it ended.
  bool loop_ends() {
    const guint guard = g_timeout_add(
        1000,
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop_);
    g_main_loop_run(loop_);
    const bool ended = shutdown_exit_code().has_value();
    // A guard that fired returned G_SOURCE_REMOVE and is already gone, so it is removed here only
    // when shutdown ended the loop first.
    if (ended) g_source_remove(guard);
    // "windows-too-early" matches as well; the exact log comparison in each test tells the two
    // apart.
    return ended && log_.find("windows") != std::string::npos;
  }

  GMainLoop* loop_ = nullptr;
  shutdown_hooks saved_;
  bool unsaved_ = false;
  save_answer answer_ = save_answer::no;
  bool save_works_ = true;
  std::atomic<bool> engine_stopped_{false};
  std::string log_, question_;
};

TEST_F(ShutdownTest, TheSaveQuestionDecides) {
  const struct {
    std::string name;
    bool unsaved;
    save_answer answer;
    bool save_works;
    bool quits;
    std::string log;
  } cases[] = {
      {"nothing unsaved asks nothing", false, save_answer::cancel, true, true, "tooltip windows "},
      {"No quits without saving", true, save_answer::no, true, true, "ask tooltip windows "},
      {"Yes saves, then quits", true, save_answer::yes, true, true, "ask save tooltip windows "},
      {"Cancel keeps running", true, save_answer::cancel, true, false, "ask "},
      // The user was told why; quitting now would lose what they typed.
      {"a failed save keeps running", true, save_answer::yes, false, false, "ask save "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case may have finished a shutdown, so the state is reset and the loop attached
    // again.
    shutdown_reset();
    shutdown_attach_loop(loop_);
    engine_stopped_ = false;
    log_.clear();
    unsaved_ = c.unsaved;
    answer_ = c.answer;
    save_works_ = c.save_works;
    quit_(0);
    EXPECT_EQ(shutdown_in_progress(), c.quits);
    if (c.quits) {
      // quit_ has started shutdown but not finished it: the rest runs only on the loop.
      EXPECT_FALSE(shutdown_finished());
      EXPECT_TRUE(loop_ends());
      EXPECT_TRUE(shutdown_finished());
      EXPECT_EQ(shutdown_exit_code(), 0);
    } else {
      EXPECT_EQ(shutdown_exit_code(), std::nullopt);
    }
    EXPECT_EQ(log_, c.log);
    if (c.unsaved) {
      EXPECT_EQ(question_, "\nWould you like me to save your changes before quitting?");
    }
  }
}

TEST_F(ShutdownTest, AskedOnceAndCodeKept) {
  unsaved_ = true;
  // Marks the question as already asked, so quit_ does not ask even with unsaved changes: the log
  // lacks "ask".
  quit_set_save_question_asked();
  quit_(k_restart_code);
  // A second request while quitting changes nothing.
  quit_(5);
  ASSERT_TRUE(loop_ends());
  EXPECT_EQ(shutdown_exit_code(), k_restart_code);
  EXPECT_EQ(log_, "tooltip windows ");
}

TEST(Restart, ArgumentsKeepPortableMode) {
  EXPECT_EQ(restart_arguments(false), (std::vector<std::string>{"--restarting"}));
  EXPECT_EQ(restart_arguments(true), (std::vector<std::string>{"--portable", "--restarting"}));
  std::string err;
  // No such program can run, so the error text must name the path.
  restart_exec("/nonexistent/quillo", false, &err);
  EXPECT_NE(err.find("/nonexistent/quillo"), std::string::npos) << err;
}

}  // namespace
}  // namespace quillo
