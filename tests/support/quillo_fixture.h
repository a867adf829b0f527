#pragma once
// The fixture of the suites that drive the real quillo on their program's one desktop
// (desktop_environment): each test gets a scratch home of its own, named after it, and a
// quillo found in the accessibility tree.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/atspi_driver.h"
#include "tests/support/quillo_home.h"
#include "tests/support/quillo_run.h"
#include "tests/support/x_session.h"

namespace quillo::test {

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

  std::string errors() const { return quillo ? quillo->errors() : ""; }
  std::string library() const { return home + "/config/quillo/abbreviations.kvo"; }

  std::string home;
  std::vector<std::string> env;  // to start quillo with
  std::unique_ptr<quillo_process> quillo;
  a11y_node app;
};

}  // namespace quillo::test
