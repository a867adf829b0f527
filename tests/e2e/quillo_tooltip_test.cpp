// The typing tooltip of the real quillo program: typed into the GTK test field, a waiting
// abbreviation shows its replacement in a tip at the field's caret, found through the
// accessibility tree; the field keeps the focus. Screenshots stay in the build folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "abbr/abbr.h"
#include "tests/support/atspi_driver.h"
#include "tests/support/desktop_env.h"
#include "tests/support/quillo_fixture.h"
#include "tests/support/x_session.h"

namespace quillo {
namespace {

using namespace std::chrono_literals;
using test::a11y_node;
using test::a11y_state;

test::x_server* g_x = nullptr;
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new test::desktop_environment(&g_x));

const std::string k_long_text =
    "Thank you for your message. I will be out of the office until Monday and will answer "
    "as soon as I am back; for anything urgent please call the front desk.";

const std::vector<test::library_entry> k_library = {
    {"btw", "by the way", CASE_ADAPT, TRIGGER_WORD_END},
    {"ooo", k_long_text, CASE_SENSITIVE, TRIGGER_WORD_END},
};

const char k_prefs[] =
    "\"show_tooltips\" = \"1\"\n"
    "\"show_tooltips_wec\" = \"1\"\n";

class QuilloTooltip : public test::quillo_fixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare_home(g_x, k_library, k_prefs));
    ASSERT_NO_FATAL_FAILURE(start_quillo());

    field = std::make_unique<test::test_field>(*g_x, "QuilloTipField", "Tip field");
    ASSERT_TRUE(field->ok());
    ASSERT_TRUE(field->activate());
    const a11y_node field_app = test::wait_for_application("", field->pid(), 20s);
    ASSERT_TRUE(field_app);
    text = field_app.find("text", "");
    ASSERT_TRUE(text) << field_app.dump();
    ASSERT_TRUE(test::pump_until([&] { return text.is(a11y_state::focused); }, 10s));
  }

  // The tip that says what, once it shows.
  a11y_node tip_saying(const std::string& what) {
    a11y_node tip;
    test::pump_until(
        [&] {
          for (const a11y_node& n : app.find_all("window"))
            if (n.name() == what && n.is(a11y_state::showing)) tip = n;
          return static_cast<bool>(tip);
        },
        10s);
    // What the screen showed instead, for the failure.
    if (!tip) test::screenshot(std::string(QUILLO_SHOT_DIR) + "/quillo_typing_tooltip_missing.png");
    return tip;
  }

  bool any_tip_showing() {
    for (const a11y_node& n : app.find_all("window"))
      if (n.is(a11y_state::showing)) return true;
    return false;
  }

  void shot(const std::string& name, const test::screen_rect& area) {
    test::pump_until([] { return false; }, 300ms);  // let the last frame be drawn
    const std::string path = std::string(QUILLO_SHOT_DIR) + "/" + name + ".png";
    EXPECT_TRUE(test::screenshot(path, area)) << path;
  }

  std::unique_ptr<test::test_field> field;
  a11y_node text;
};

// Both rectangles together, with a margin, for one screenshot of the field and its tip.
test::screen_rect around(const test::screen_rect& a, const test::screen_rect& b) {
  const int x = std::max(0, std::min(a.x, b.x) - 10), y = std::max(0, std::min(a.y, b.y) - 10);
  const int right = std::max(a.x + a.width, b.x + b.width) + 10;
  const int bottom = std::max(a.y + a.height, b.y + b.height) + 10;
  return {x, y, right - x, bottom - y};
}

TEST_F(QuilloTooltip, AWaitingAbbreviationShowsItsReplacementAtTheCaret) {
  const int focus_outs = field->focus_outs();
  ASSERT_TRUE(test::type_text("I saw btw", 40));
  const a11y_node tip = tip_saying("by the way");
  ASSERT_TRUE(tip) << "no tip; quillo's tree:\n" << app.dump(3) << "\nquillo said: " << errors();

  // Just below the caret, which stands after "I saw btw" on the field's first line.
  const std::optional<test::screen_rect> t = tip.extents(), f = text.extents();
  ASSERT_TRUE(t && f);
  EXPECT_GT(t->x, f->x + 20) << "left of the typed text";
  EXPECT_LT(t->x, f->x + 200) << "far right of the caret";
  EXPECT_GT(t->y, f->y + 5) << "above the first line's bottom";
  EXPECT_LT(t->y, f->y + 60) << "far below the first line";
  EXPECT_LE(t->width, 500);
  shot("quillo_typing_tooltip", around(*f, *t));

  // The field kept the focus all along.
  EXPECT_TRUE(text.is(a11y_state::focused));
  EXPECT_EQ(field->focus_outs(), focus_outs);

  // The word ends: the tip goes and the abbreviation expands.
  ASSERT_TRUE(test::type_text(" ", 40));
  EXPECT_EQ(field->wait_for("I saw by the way "), "I saw by the way ");
  EXPECT_TRUE(test::pump_until([&] { return !any_tip_showing(); }, 5s));
}

TEST_F(QuilloTooltip, ALongReplacementWrapsWithinTheTipsWidth) {
  ASSERT_TRUE(test::type_text("ooo", 40));
  const a11y_node tip = tip_saying(k_long_text);
  ASSERT_TRUE(tip) << app.dump(3) << errors();
  const std::optional<test::screen_rect> t = tip.extents(), f = text.extents();
  ASSERT_TRUE(t && f);
  EXPECT_LE(t->width, 500);
  EXPECT_GT(t->width, 300) << "wrapped narrower than it needs";
  EXPECT_GE(t->height, 40) << "one line only: the text was cut rather than wrapped";
  shot("quillo_typing_tooltip_long", around(*f, *t));
  // About three seconds after the key it goes by itself.
  EXPECT_TRUE(test::pump_until([&] { return !any_tip_showing(); }, 6s));
}

}  // namespace
}  // namespace quillo
