#include "core/handover.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "platform/common/single_instance.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

TEST(Handover, RequestsRoundTrip) {
  const struct {
    std::string import_path;
  } cases[] = {{""}, {"/home/u/lib.kvo"}, {"/a b/line\nfeed.kvo"}, {"/x/import:y"}, {"/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.import_path);
    command_line cl;
    cl.import_path = c.import_path;
    EXPECT_EQ(handover_decode(handover_encode(cl)).import_path, c.import_path);
  }
  // What an older start sends (nothing, or text we do not know) only shows the window.
  for (const std::string_view text : {"", "show", "raise", "import"})
    EXPECT_EQ(handover_decode(text).import_path, "") << text;
}

// A second process parses its own command line in its own working folder and hands the
// request to the first, which receives the absolute path.
class HandoverProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quillo-handover-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "run");
    fs::create_directories(dir_ / "elsewhere");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs in a forked child: what main does for a later start. The exit status is 0 when
  // the first instance acknowledged.
  int second_start(const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      int status = 3;
      if (::chdir((dir_ / "elsewhere").c_str()) == 0) {
        command_line cl;
        std::string err;
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) && parse_command_line(args, cwd, &cl, &err)) {
          single_instance later((dir_ / "run").string());
          status = later.claim({}, &err) == single_instance::role::secondary &&
                           later.hand_over(handover_encode(cl), &err)
                       ? 0
                       : 1;
        }
      }
      ::_exit(status);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;
};

TEST_F(HandoverProcesses, TheFirstReceivesShowAndTheAbsoluteImportPath) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<handover_request> got;
  single_instance first((dir_ / "run").string());
  std::string err;
  ASSERT_EQ(first.claim(
                [&](std::string text) {
                  std::lock_guard lock(m);
                  got.push_back(handover_decode(text));
                  cv.notify_all();
                },
                &err),
            single_instance::role::primary)
      << err;

  EXPECT_EQ(second_start({}), 0);
  EXPECT_EQ(second_start({"--import", "sub/my lib.kvo"}), 0);
  EXPECT_EQ(second_start({"--systray", "--import", "/abs/x.kvo"}), 0);

  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return got.size() == 3; }));
  EXPECT_EQ(got[0].import_path, "");
  EXPECT_EQ(got[1].import_path, fs::canonical(dir_ / "elsewhere").string() + "/sub/my lib.kvo");
  EXPECT_EQ(got[2].import_path, "/abs/x.kvo");
}

}  // namespace
}  // namespace quillo
