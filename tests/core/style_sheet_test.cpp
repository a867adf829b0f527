/*
 * Checks the start-up steps that give GTK its user style sheet and theme variables.
 * deal_with_gtk_css_stuff writes the shipped sheet under the given home's gtk-3.0 folder only when
 * nothing is there, keeps any file or link the user has there, and reports a folder it cannot
 * make. set_gtk_theme_environment picks a light or dark theme from the light-mode value and sets
 * two other variables only when they are unset. Each sheet test works in its own temporary home,
 * which is removed afterwards.
 */
#include "core/style_sheet.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quillo {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class StyleSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep runs that go on side by side out of each other's folders.
    home_ = fs::temp_directory_path() /
            ("quillo-css-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  void TearDown() override {
    // Gives the owner full rights back first, so remove_all can go into the folder even if its
    // rights were narrowed.
    fs::permissions(home_, fs::perms::owner_all);
    fs::remove_all(home_);
  }
  fs::path css() const { return home_ / "gtk-3.0" / "gtk.css"; }
  fs::path home_;
};

TEST_F(StyleSheetTest, AMissingSheetIsWrittenWithItsFolder) {
  // Pins the shipped sheet's length, which the second check below relies on.
  ASSERT_EQ(k_gtk_user_css.size(), 113u);
  EXPECT_EQ(gtk_css_path(home_.string()), css().string());
  std::string err;
  ASSERT_TRUE(deal_with_gtk_css_stuff(home_.string(), &err)) << err;
  EXPECT_EQ(slurp(css()), k_gtk_user_css);
  // A second start finds it and leaves it.
  ASSERT_TRUE(deal_with_gtk_css_stuff(home_.string(), &err)) << err;
  // Still 113 bytes: the second call neither appended to the file nor cut it short.
  EXPECT_EQ(fs::file_size(css()), 113u);
}

TEST_F(StyleSheetTest, WhatIsThereAlreadyIsNeverChanged) {
  fs::create_directories(css().parent_path());
  const struct {
    std::string name;
    std::function<void()> make;
    std::function<void()> check;
  } cases[] = {
      {"the user's own sheet", [&] { std::ofstream(css()) << "label { color: red; }"; },
       [&] { EXPECT_EQ(slurp(css()), "label { color: red; }"); }},
      {"an empty sheet", [&] { std::ofstream{css()}; },
       [&] { EXPECT_EQ(fs::file_size(css()), 0u); }},
      // A link to a dotfiles drive not mounted yet: writing would create a file there.
      {"a link that leads nowhere", [&] { fs::create_symlink(home_ / "usb" / "gtk.css", css()); },
       [&] {
         EXPECT_TRUE(fs::is_symlink(css()));
         EXPECT_FALSE(fs::exists(home_ / "usb"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the link itself, not its target, so each case starts without a sheet.
    fs::remove(css());
    c.make();
    std::string err;
    EXPECT_TRUE(deal_with_gtk_css_stuff(home_.string(), &err)) << err;
    c.check();
  }
}

// A file where the folder should be: nothing can be made, and the caller hears why.
TEST_F(StyleSheetTest, AFolderThatCannotBeMadeIsReported) {
  std::ofstream(home_ / "gtk-3.0") << "not a folder";
  std::string err;
  EXPECT_FALSE(deal_with_gtk_css_stuff(home_.string(), &err));
  EXPECT_NE(err.find((home_ / "gtk-3.0").string()), std::string::npos) << err;
  // The file still starts with 'n': the failed call left it as it was.
  EXPECT_EQ(std::ifstream(home_ / "gtk-3.0").get(), 'n');
}

TEST(GtkTheme, FollowsLightModeAndKeepsTheUsersChoiceUnlessRestarting) {
  const struct {
    int lmode;
    const char* before;  // GTK_THEME before; nullptr unset
    bool overwrite;
    const char* after;
  } cases[] = {
      {1, nullptr, false, "Adwaita"},       {0, nullptr, false, "Adwaita:dark"},
      {7, nullptr, false, "Adwaita:dark"},  {1, "HighContrast", false, "HighContrast"},
      {1, "Adwaita:dark", true, "Adwaita"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.lmode) + (c.before ? c.before : "(unset)"));
    if (c.before)
      ::setenv("GTK_THEME", c.before, 1);
    else
      ::unsetenv("GTK_THEME");
    ::unsetenv("GTK_CSD");
    ::unsetenv("GDK_GL");
    set_gtk_theme_environment(c.lmode, c.overwrite);
    EXPECT_STREQ(std::getenv("GTK_THEME"), c.after);
    EXPECT_STREQ(std::getenv("GTK_CSD"), "0");
    EXPECT_STREQ(std::getenv("GDK_GL"), "disable");
  }
  // What the user set stays.
  ::setenv("GTK_CSD", "1", 1);
  ::setenv("GDK_GL", "always", 1);
  // Overwriting applies to GTK_THEME alone: the two other variables keep the user's values.
  set_gtk_theme_environment(1, true);
  EXPECT_STREQ(std::getenv("GTK_CSD"), "1");
  EXPECT_STREQ(std::getenv("GDK_GL"), "always");
  ::unsetenv("GTK_THEME");
  ::unsetenv("GTK_CSD");
  ::unsetenv("GDK_GL");
}

}  // namespace
}  // namespace quillo
