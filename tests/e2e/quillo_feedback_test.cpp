// The real quillo under Xvfb with a session bus of its own: the sound an expansion plays, and
// a launch that cannot open its target telling the user through a notification service of
// the test's, typing going on meanwhile.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "abbr/abbr.h"
#include "tests/support/quillo_home.h"
#include "tests/support/quillo_run.h"
#include "tests/support/x_session.h"

namespace quillo {
namespace {

using namespace std::chrono_literals;

constexpr char k_missing[] = "/nonexistent/quillo-missing-program";

const std::vector<test::library_entry> k_library = {
    {";bad", std::string("[%(Launch ") + k_missing + ")]", CASE_SENSITIVE, TRIGGER_IMMEDIATE},
    {"btw", "by the way", CASE_ADAPT, TRIGGER_WORD_END},
};

bool type(const std::string& text) {
  return test::run({"xdotool", "type", "--delay", "30", text}, 20s) == 0;
}

struct feedback_desk {
  feedback_desk() {
    if (!x.ok()) {
      error = x.error();
      return;
    }
    field = std::make_unique<test::test_field>(x, "QuilloFeedbackField", "Quillo feedback");
    if (!field->ok()) error = "the test field did not start";
  }

  bool start_quillo(const std::string& more_preferences = "") {
    std::vector<std::string> env = test::prepare_quillo_home(
        x.dir(), k_library, "\"trigger_hotkey\" = \"32\"\n" + more_preferences, &error);
    if (env.empty()) return false;
    quillo = std::make_unique<test::quillo_process>(test::quillo_options{.env = env});
    if (!quillo->wait_expanding()) {
      error = "quillo did not say it is expanding";
      return false;
    }
    return true;
  }

  test::x_server x{{.private_home = true, .session_bus = true}};
  std::unique_ptr<test::test_field> field;
  std::unique_ptr<test::quillo_process> quillo;
  std::string error;
};

TEST(QuilloNotice, FailedLaunchShowsOneNoticeAndTypingGoesOn) {
  feedback_desk d;
  ASSERT_TRUE(d.error.empty()) << d.error;
  test::child_process server({QUILLO_NOTICE_SERVER}, {}, true);
  ASSERT_TRUE(server.wait_ready()) << "the notification service did not start";
  ASSERT_TRUE(d.start_quillo()) << d.error;

  ASSERT_TRUE(type(";bad"));
  EXPECT_EQ(d.field->wait_for("[]"), "[]");
  const std::string line = server.next_line(15s);
  const std::string expected = std::string("notice Quillo | Could not launch ") + k_missing + " | ";
  ASSERT_EQ(line.substr(0, expected.size()), expected) << line;
  EXPECT_GT(line.size(), expected.size()) << "the reason is missing";

  ASSERT_TRUE(type(" btw "));
  EXPECT_EQ(d.field->wait_for("[] by the way "), "[] by the way ");
  // One failed launch, one notice.
  EXPECT_EQ(server.next_line(1s), "");
}

// No notification service on the bus: the failure is said on quillo's output, and quillo
// goes on expanding.
TEST(QuilloNotice, WithoutAServiceQuilloGoesOn) {
  feedback_desk d;
  ASSERT_TRUE(d.error.empty()) << d.error;
  ASSERT_TRUE(d.start_quillo()) << d.error;
  ASSERT_TRUE(type(";bad"));
  EXPECT_EQ(d.field->wait_for("[]"), "[]");
  const std::string prefix = std::string("launch: Could not launch ") + k_missing + " (";
  bool said = false;
  for (std::string line = d.quillo->next_line(15s); !said && !line.empty();
       line = said ? "" : d.quillo->next_line(15s))
    said = line.rfind(prefix, 0) == 0;
  EXPECT_TRUE(said);
  ASSERT_TRUE(type(" btw "));
  EXPECT_EQ(d.field->wait_for("[] by the way "), "[] by the way ");
}

// The sound files quillo handed to the sound service: it writes the shipped sound into its
// private runtime folder before asking for it to be played.
std::vector<std::string> sounds_handed_over(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->path().filename().string().rfind("quillo-sound-", 0) == 0)
      out.push_back(test::read_file(it->path().string()));
  return out;
}

TEST(QuilloSound, ExpansionPlaysTheShippedSoundOnlyWhenAsked) {
  const std::string shipped =
      test::read_file(std::string(QUILLO_BUILD_DATA_DIR) + "/sounds/pop.wav");
  ASSERT_FALSE(shipped.empty());
  for (const char* pref : {"1", "0"}) {
    SCOPED_TRACE(pref);
    feedback_desk d;
    ASSERT_TRUE(d.error.empty()) << d.error;
    ASSERT_TRUE(d.start_quillo(std::string("\"play_sound\" = \"") + pref + "\"\n")) << d.error;
    ASSERT_TRUE(type("btw "));
    EXPECT_EQ(d.field->wait_for("by the way "), "by the way ");
    if (pref[0] == '1') {
      EXPECT_TRUE(test::wait_until([&] { return !sounds_handed_over(d.x.dir()).empty(); }));
      EXPECT_EQ(sounds_handed_over(d.x.dir()), std::vector<std::string>{shipped});
    } else {
      EXPECT_TRUE(sounds_handed_over(d.x.dir()).empty());
    }
  }
}

}  // namespace
}  // namespace quillo
