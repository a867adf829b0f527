// The X11 fixture and the accessibility driver against the GTK test field: what the driver
// finds, sets, types and reads must be what the field holds, and a server with a session
// bus leaves no process behind.

#include "tests/support/atspi_driver.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/x_session.h"

namespace quillo::test {
namespace {

// Width and height from a PNG's header.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& bytes) {
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) != 0) return {0, 0};
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

// Processes other than ours whose environment names this display: what the server, the
// buses and the programs on them started.
std::vector<std::string> processes_on(const std::string& display) {
  std::vector<std::string> found;
  const std::string needle = "DISPLAY=" + display + std::string(1, '\0');
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::stoi(pid) == getpid()) continue;
    if (read_file(e.path().string() + "/environ").find(needle) == std::string::npos) continue;
    std::string cmd = read_file(e.path().string() + "/cmdline");
    for (char& c : cmd)
      if (c == '\0') c = ' ';
    found.push_back(pid + ": " + cmd);
  }
  return found;
}

// One server for the suite: the driver stays bound to the first session bus it used.
class AtspiDriver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { x = new x_server({.private_home = true, .session_bus = true}); }
  static void TearDownTestSuite() {
    delete x;
    x = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(x->ok()) << x->error();
    ASSERT_TRUE(x->has_session_bus());
    field = std::make_unique<test_field>(*x, "QuilloDriverField", "Driver field");
    ASSERT_TRUE(field->ok()) << "the test field did not start";
    app = wait_for_application("QuilloDriverField", field->pid());
    ASSERT_TRUE(app) << "the field never showed up in the accessibility tree";
    view = app.find("text", "");
    ASSERT_TRUE(view) << app.dump();
  }

  static x_server* x;
  std::unique_ptr<test_field> field;
  a11y_node app, view;
};

x_server* AtspiDriver::x = nullptr;

TEST_F(AtspiDriver, FindsTheFieldsWindowAndTextWithTheirStates) {
  const a11y_node window = wait_for_window(app, "Driver field");
  ASSERT_TRUE(window) << app.dump();
  EXPECT_EQ(window.role(), "frame");
  const struct {
    a11y_state state;
    bool expected;
    const char* what;
  } states[] = {
      {a11y_state::showing, true, "showing"},   {a11y_state::sensitive, true, "sensitive"},
      {a11y_state::editable, true, "editable"}, {a11y_state::focused, true, "focused"},
      {a11y_state::checked, false, "checked"},
  };
  for (const auto& s : states) EXPECT_EQ(view.is(s.state), s.expected) << s.what;
  // Nothing of this name: an empty node after the wait, not a hang or a wrong match.
  EXPECT_FALSE(app.find("push button", "No such button", 300ms));
  EXPECT_FALSE(wait_for_application("QuilloDriverField", field->pid() + 100000, 300ms));
}

TEST_F(AtspiDriver, TextSetOrTypedIsWhatTheFieldHoldsAndReadsBack) {
  const struct {
    const char* what;
    bool typed;
    std::string text;
  } cases[] = {
      {"set", false, "Grüße, ✓ set through the tree"},
      {"typed", true, "typed keys, one by one"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(view.set_text("")) << c.what;
    if (c.typed) {
      ASSERT_TRUE(view.focus()) << c.what;
      ASSERT_TRUE(type_text(c.text)) << c.what;
    } else {
      ASSERT_TRUE(view.set_text(c.text)) << c.what;
    }
    EXPECT_EQ(field->wait_for(c.text), c.text) << c.what;
    std::string read;
    EXPECT_TRUE(pump_until([&] { return (read = view.text()) == c.text; }, 5s)) << c.what;
    EXPECT_EQ(read, c.text) << c.what;
  }
}

TEST_F(AtspiDriver, ScreenshotsOfTheScreenAndOfTheWindowHaveTheirSizes) {
  const a11y_node window = wait_for_window(app, "Driver field");
  const std::optional<screen_rect> r = window.extents();
  ASSERT_TRUE(r && r->width > 0 && r->height > 0);
  const std::string whole = x->dir() + "/screen.png", part = x->dir() + "/window.png";
  ASSERT_TRUE(screenshot(whole));
  ASSERT_TRUE(screenshot(part, r));
  EXPECT_EQ(png_size(read_file(whole)), std::make_pair(1280u, 800u));
  EXPECT_EQ(png_size(read_file(part)), std::make_pair(static_cast<std::uint32_t>(r->width),
                                                      static_cast<std::uint32_t>(r->height)));
}

TEST(XServer, APrivateHomeAndBusAreOursAndLeaveNoProcessBehind) {
  std::string display, home;
  {
    x_server x({.private_home = true, .session_bus = true});
    ASSERT_TRUE(x.ok()) << x.error();
    display = x.display();
    home = getenv("HOME");
    EXPECT_EQ(home.rfind(x.dir(), 0), 0u) << home;
    for (const char* var :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
      EXPECT_EQ(std::string(getenv(var)).rfind(home, 0), 0u) << var;
    // A GTK program on the bus brings the accessibility registry up.
    test_field field(x, "QuilloLeakField", "Leak field");
    ASSERT_TRUE(field.ok());
    EXPECT_TRUE(pump_until(
        [&] {
          for (const std::string& p : processes_on(display))
            if (p.find("at-spi2-registryd") != std::string::npos) return true;
          return false;
        },
        10s))
        << "the accessibility registry never started";
  }
  EXPECT_FALSE(std::filesystem::exists(home));
  std::vector<std::string> left;
  pump_until([&] { return (left = processes_on(display)).empty(); }, 5s);
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
}  // namespace quillo::test
