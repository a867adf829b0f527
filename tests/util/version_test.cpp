#include "util/version.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillo {
namespace {

// QUILLO_VERSION_TEXT is the project's version as CMake knows it: the text must follow a
// change of project() without a second copy to edit.
TEST(Version, LineNamesTheProgramAndTheProjectVersion) {
  EXPECT_EQ(quillo_version(), QUILLO_VERSION_TEXT);
  EXPECT_EQ(version_line("quillo"), "quillo " QUILLO_VERSION_TEXT "\n");
  EXPECT_EQ(version_line("quilloctl"), "quilloctl " QUILLO_VERSION_TEXT "\n");
}

TEST(Version, IsDottedNumbers) {
  // The package's version and the update check read it as numbers separated by dots.
  EXPECT_THAT(std::string(quillo_version()), ::testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+"));
}

}  // namespace
}  // namespace quillo
