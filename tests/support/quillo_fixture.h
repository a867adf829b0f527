#pragma once
// The fixture of the suites that drive the real quillo on their program's one desktop
// (desktop_environment): each test gets a scratch home of its own, named after it, and a
// quillo found in the accessibility tree.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/atspi_driver.h"
#include "tests/support/quillo_home.h"
#include "tests/support/quillo_run.h"
#include "tests/support/x_session.h"

namespace quillo::test {

// A message box or dialog of the quillo process pid that shows text; empty when none came in
// time.
inline a11y_node wait_for_box(pid_t pid, const std::string& text,
                              std::chrono::milliseconds timeout) {
  a11y_node box;
  pump_until(
      [&] {
        // Asked again each time: a box opened later is not in an older answer.
        const a11y_node app = wait_for_application("", pid, std::chrono::seconds(1));
        for (const a11y_node& w : app.children())
          if (w.is(a11y_state::showing) && (w.role() == "alert" || w.role() == "dialog") &&
              w.dump().find(text) != std::string::npos)
            box = w;
        return static_cast<bool>(box);
      },
      timeout);
  return box;
}

class quillo_fixture : public ::testing::Test {
 protected:
  // The home in x's scratch folder, with this library and these preferences; quillo started
  // from it shows up in the accessibility tree. Call through ASSERT_NO_FATAL_FAILURE.
  void prepare_home(const x_server* x, const std::vector<library_entry>& library,
                    const std::string& preferences) {
    ASSERT_NE(x, nullptr);
    ASSERT_TRUE(x->ok()) << x->error();
    home = x->dir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string err;
    env = prepare_quillo_home(home, library, preferences, &err, true);
    ASSERT_FALSE(env.empty()) << err;
  }

  // Starts quillo from the home, its standard error kept in quillo.err there, and waits until
  // it expands and shows up in the accessibility tree. Call through ASSERT_NO_FATAL_FAILURE.
  void start_quillo(const std::vector<std::string>& args = {}) {
    quillo = std::make_unique<quillo_process>(
        quillo_options{.args = args, .env = env, .stderr_path = home + "/quillo.err"});
    ASSERT_TRUE(quillo->wait_expanding()) << errors();
    ASSERT_NO_FATAL_FAILURE(find_application());
  }

  // quillo in the accessibility tree again, e.g. after it restarted in its own process.
  void find_application() {
    app = quillo->application();
    ASSERT_TRUE(app) << "quillo (" << quillo->pid()
                     << ") never showed up in the accessibility tree "
                     << ::testing::PrintToString(application_names()) << "; " << errors();
  }

  // quillo's window titled title, once it is there; empty when none came in time.
  a11y_node wait_for_window_titled(const std::string& title,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    a11y_node found;
    pump_until(
        [&] {
          // Asked again each time: a window opened later is not in an older answer.
          const a11y_node now = wait_for_application("", quillo->pid(), std::chrono::seconds(1));
          found = wait_for_window(now, title, std::chrono::milliseconds(100));
          return static_cast<bool>(found);
        },
        timeout);
    return found;
  }

  // A message box or dialog of quillo's that shows text; empty when none came in time.
  a11y_node wait_for_box(const std::string& text,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return test::wait_for_box(quillo->pid(), text, timeout);
  }

  // Opens the item label of the menu bar's menu and waits for the window titled title that
  // it opens; empty, with a failure recorded, when something is missing.
  a11y_node open_from_menu(const a11y_node& window, const std::string& menu,
                           const std::string& label, const std::string& title) {
    // Clicked as a person does: the dialog runs its own loop, which an accessibility action
    // waiting for its answer would hold up.
    const a11y_node top = window.find("menu", menu);
    EXPECT_TRUE(top) << window.dump(4);
    if (!top || !top.click()) return {};
    const a11y_node item = window.find("menu item", label);
    EXPECT_TRUE(item) << window.dump(6);
    if (!item ||
        !pump_until([&] { return item.is(a11y_state::showing); }, std::chrono::seconds(5)) ||
        !item.click())
      return {};
    const a11y_node opened = wait_for_window_titled(title);
    EXPECT_TRUE(opened) << "\"" << label << "\" opened no \"" << title << "\"\n"
                        << app.dump(1) << errors();
    return opened;
  }

  // Types path into an open file chooser and accepts it with Return; with shot, the chooser
  // holding the path is saved there as a PNG first. Call through ASSERT_NO_FATAL_FAILURE.
  void choose_in_file_dialog(const a11y_node& dialog, const std::string& path,
                             const std::string& shot = {}) {
    ASSERT_TRUE(dialog) << app.dump(1) << errors();
    // Typing a path that starts with "/" opens the chooser's location field; the text is then
    // set through the field itself, so no keystroke can be lost to a slow popup.
    pump_until([] { return false; }, std::chrono::milliseconds(500));
    ASSERT_TRUE(type_text("/", 20));
    a11y_node location;
    pump_until(
        [&] {
          for (const a11y_node& t : dialog.find_all("text"))
            if (t.is(a11y_state::showing) && t.text().starts_with("/")) location = t;
          return static_cast<bool>(location);
        },
        std::chrono::seconds(5));
    ASSERT_TRUE(location) << dialog.dump(12);
    ASSERT_TRUE(location.set_text(path));
    pump_until([] { return false; }, std::chrono::milliseconds(300));
    if (!shot.empty()) {
      EXPECT_TRUE(screenshot(shot, dialog.extents())) << shot;
    }
    ASSERT_TRUE(press_keys("Return"));
  }

  std::string errors() const { return quillo ? quillo->errors() : ""; }
  std::string library() const { return home + "/config/quillo/abbreviations.kvo"; }

  std::string home;
  std::vector<std::string> env;  // to start quillo with
  std::unique_ptr<quillo_process> quillo;
  a11y_node app;
};

}  // namespace quillo::test
