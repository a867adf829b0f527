// The quillo program's start, hand-over, stop and restart under Xvfb: the window it shows,
// what a second start does to the one that runs, its signals and its exit statuses.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/quillo_home.h"
#include "tests/support/quillo_run.h"
#include "tests/support/x_session.h"

namespace quillo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::vector<test::library_entry> k_library = {{"btw", "by the way", 1, 5}};

// Standard output of a command, "" when it could not be run.
std::string output_of(const std::string& command) {
  std::string out;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The visible top-level windows titled exactly "Quillo" (the main window, message boxes).
std::vector<std::string> quillo_windows() {
  std::vector<std::string> ids;
  const std::string out = output_of("xdotool search --onlyvisible --name '^Quillo$' 2>/dev/null");
  std::size_t start = 0;
  for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
    if (nl > start) ids.push_back(out.substr(start, nl - start));
  return ids;
}

bool windows_become(std::size_t n, std::chrono::milliseconds timeout = 15s) {
  return test::wait_until([n] { return quillo_windows().size() == n; }, timeout);
}

// A private server with quillo started on it, its output captured.
class core_desk {
 public:
  core_desk() {
    if (!x.ok()) {
      error = x.error();
      return;
    }
    env = test::prepare_quillo_home(x.dir(), k_library, "", &error);
  }

  // stderr goes to a file of the scratch folder, whose name is returned by errors().
  std::unique_ptr<test::quillo_process> launch(const std::vector<std::string>& args,
                                               const std::string& cwd = "",
                                               const std::string& stderr_name = "quillo.err") {
    return std::make_unique<test::quillo_process>(
        test::quillo_options{.args = args,
                             .env = env,
                             .stderr_path = x.dir() + "/" + stderr_name,
                             .append = false,
                             .cwd = cwd});
  }

  bool start(const std::vector<std::string>& args = {}) {
    quillo = launch(args);
    if (!quillo->wait_expanding()) {
      error = "quillo did not say it is expanding: " + errors();
      return false;
    }
    return true;
  }

  std::string errors(const std::string& name = "quillo.err") const {
    return test::read_file(x.dir() + "/" + name);
  }
  std::string config(const std::string& name) const { return x.dir() + "/config/" + name; }

  // Keeps the window as the test saw it, beside the build's other test output.
  void screenshot(const std::string& window, const std::string& name) const {
    test::run({"import", "-window", window, name + ".png"}, 20s);
  }

  test::x_server x;
  std::vector<std::string> env;
  std::unique_ptr<test::quillo_process> quillo;
  std::string error;
};

#define START_DESK(d, ...)                 \
  core_desk d;                             \
  ASSERT_TRUE(d.error.empty()) << d.error; \
  ASSERT_TRUE(d.start(__VA_ARGS__)) << d.error

TEST(QuilloCommandLine, WhatItDoesNotKnowEndsWithTheUsage) {
  core_desk d;
  ASSERT_TRUE(d.error.empty()) << d.error;
  const struct {
    std::vector<std::string> args;
    int status;
    std::string in_stderr;
  } cases[] = {
      {{"--bogus"}, 2, "quillo: unknown argument '--bogus'.\n\nUsage: quillo"},
      {{"--systray", "extra"}, 2, "quillo: unknown argument 'extra'."},
      {{"--import", ""}, 2, "--import needs the path of a file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto p = d.launch(c.args);
    EXPECT_EQ(p->wait_exit(20s), c.status);
    EXPECT_NE(d.errors().find(c.in_stderr), std::string::npos) << d.errors();
    EXPECT_TRUE(quillo_windows().empty());
  }
  auto help = d.launch({"--help"});
  EXPECT_TRUE(
      help->wait_line("Usage: quillo [--portable] [--systray] [--import FILE] "
                      "[--restarting] [--admin]",
                      20s));
  EXPECT_EQ(help->wait_exit(20s), 0);
}

TEST(QuilloStart, TheWindowAppearsAndTheStyleSheetIsWritten) {
  START_DESK(d);
  ASSERT_TRUE(windows_become(1));
  d.screenshot(quillo_windows().front(), "quillo_core_main_window");
  std::string css;
  EXPECT_TRUE(test::wait_until(
      [&] { return (css = test::read_file(d.config("gtk-3.0/gtk.css"))).size() == 113; }));
  EXPECT_EQ(css.substr(0, 27), "*:focus { outline: none; }\n");
}

TEST(QuilloInstanceHandover, ASecondStartShowsTheHiddenWindowAndLeaves) {
  START_DESK(d, {"--systray"});
  // Hidden at the start, as asked.
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(quillo_windows().empty());
  auto second = d.launch({}, "", "second.err");
  EXPECT_EQ(second->wait_exit(30s), 0);
  EXPECT_EQ(d.errors("second.err"), "quillo: Quillo is already running.\n");
  EXPECT_TRUE(windows_become(1));
  EXPECT_TRUE(d.quillo->running());
}

TEST(QuilloInstanceHandover, ImportOfAMissingFileIsHandedOverWithItsAbsolutePathAndChangesNothing) {
  START_DESK(d);
  ASSERT_TRUE(windows_become(1));
  const std::string library = test::read_file(d.config("quillo/abbreviations.kvo"));
  fs::create_directories(d.x.dir() + "/sets");
  auto second = d.launch({"--import", "sets/old library.kvo"}, d.x.dir(), "second.err");
  EXPECT_EQ(second->wait_exit(30s), 0);
  EXPECT_TRUE(
      d.quillo->wait_line("import asked for: " + d.x.dir() + "/sets/old library.kvo", 20s));
  // The load failure's message box beside the main window.
  ASSERT_TRUE(windows_become(2));
  const std::vector<std::string> shown = quillo_windows();
  d.screenshot(shown.back(), "quillo_core_import_missing_file");
  EXPECT_EQ(test::read_file(d.config("quillo/abbreviations.kvo")), library);
}

TEST(QuilloStop, SigtermQuitsInOrder) {
  START_DESK(d);
  ASSERT_TRUE(windows_become(1));
  ASSERT_EQ(::kill(d.quillo->pid(), SIGTERM), 0);
  EXPECT_TRUE(d.quillo->wait_line("stopped", 20s));
  EXPECT_EQ(d.quillo->wait_exit(20s), 0);
  EXPECT_TRUE(quillo_windows().empty());
  // The socket is gone and the preferences were written.
  EXPECT_FALSE(fs::exists(d.x.dir() + "/run/quillo.sock"));
  EXPECT_NE(test::read_file(d.config("quillo/preferences.lt")).find("\"lmode\""),
            std::string::npos);
  // A message box open at that moment does not hold the stop up.
  START_DESK(e);
  ASSERT_TRUE(windows_become(1));
  auto second = e.launch({"--import", "/x.kvo"}, "", "second.err");
  EXPECT_EQ(second->wait_exit(30s), 0);
  ASSERT_TRUE(windows_become(2));
  ASSERT_EQ(::kill(e.quillo->pid(), SIGTERM), 0);
  EXPECT_EQ(e.quillo->wait_exit(20s), 0);
}

TEST(QuilloRestart, ComesBackInTheSameProcessWithItsWindowAndItsLock) {
  START_DESK(d);
  ASSERT_TRUE(windows_become(1));
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(d.quillo->pid(), SIGUSR1), 0);
  EXPECT_TRUE(d.quillo->wait_line("restarting", 20s));
  ASSERT_TRUE(d.quillo->wait_line(test::k_quillo_expanding, 30s)) << d.errors();
  // The new program waited for the old one to be gone.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 2345ms);
  EXPECT_TRUE(windows_become(1));
  // It holds the instance lock again: a second start is told off.
  auto second = d.launch({}, "", "second.err");
  EXPECT_EQ(second->wait_exit(30s), 0);
  EXPECT_EQ(d.errors("second.err"), "quillo: Quillo is already running.\n");
  ASSERT_EQ(::kill(d.quillo->pid(), SIGTERM), 0);
  EXPECT_EQ(d.quillo->wait_exit(20s), 0);
}

}  // namespace
}  // namespace quillo
