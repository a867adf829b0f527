// The engine's side of the LaunchPad, on the simulated desktop: a launcher typed in a window
// tells the hook which window it was typed in before the launch, so the LaunchPad can hide
// first; a text abbreviation launches nothing and tells nothing.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "abbr/abbr.h"
#include "ctl/simulate.h"
#include "engine/engine.h"

namespace quillo {
namespace {

folder_ptr library() {
  auto root = std::make_unique<folder>();
  root->name = "Everything";
  root->uid = abbr_folder_get_uid();
  abbrev_ptr run = abbr_create_new_abbrev(ABBR_PROGRAM, root.get());
  run->abbrev_strings = {"runit"};
  run->prog.path = "/usr/bin/true";
  run->trigger_mode = TRIGGER_WORD_END;
  abbr_add_abbrev_to_folder(root.get(), std::move(run), -1);
  abbrev_ptr text = abbr_create_new_abbrev(ABBR_TEXT, root.get());
  text->abbrev_strings = {"btw"};
  text->replacement = "by the way";
  text->trigger_mode = TRIGGER_WORD_END;
  abbr_add_abbrev_to_folder(root.get(), std::move(text), -1);
  return root;
}

struct seen_launch {
  std::uint64_t window;
  std::size_t launches_before;  // requests the shell had received at that moment
};

class LaunchPadEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    session.set_library(library());
    engine_get_hooks().before_launch = [this](std::uint64_t window) {
      seen.push_back({window, session.sim().sim_launcher().requests().size()});
    };
    std::string err;
    ASSERT_TRUE(session.start(&err)) << err;
  }
  void TearDown() override { engine_get_hooks().before_launch = nullptr; }

  sim_session session{"us", "Quillo", "Quillo LaunchPad"};
  std::vector<seen_launch> seen;
};

TEST_F(LaunchPadEngine, ATypedLauncherNamesItsWindowBeforeItLaunches) {
  std::string err;
  ASSERT_TRUE(session.type("btw ", &err)) << err;
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(session.sim().sim_launcher().requests().empty());

  ASSERT_TRUE(session.type("runit{Enter}", &err)) << err;
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].window, session.window());
  EXPECT_EQ(seen[0].launches_before, 0u);
  EXPECT_EQ(session.sim().sim_launcher().log(),
            (std::vector<std::string>{"run \"/usr/bin/true\" [] in \"/usr/bin\""}));
  // The typed abbreviation is erased, the earlier text stays.
  EXPECT_EQ(session.text(), "by the way ");
}

TEST_F(LaunchPadEngine, ALauncherChosenFromTheMenuLaunchesTheSameWay) {
  abbrev* run = folder_lst[ABBR_MAIN_LIST].front()->abbrevs.front().get();
  ASSERT_EQ(run->type, ABBR_PROGRAM);
  ASSERT_TRUE(mon_expand_abbrev(abbr_duplicate_abbrev(*run, nullptr, true)));
  ASSERT_TRUE(session.wait_idle());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].window, session.window());
  EXPECT_EQ(session.sim().sim_launcher().requests().size(), 1u);
  EXPECT_EQ(session.text(), "");
}

}  // namespace
}  // namespace quillo
