/*
 * Tests how gvar_set_all turns an argument list and a gvar_environment (executable path, home, XDG
 * values) into the path settings in gvar_lst, and whether it switches portable mode on. Portable
 * mode needs both the switch as the first argument after the program name and an "app" folder
 * above the executable. gvar_set_all_after_prefs_loaded runs only after prefs_lst holds the sync
 * preferences, and then picks the abbreviation library's folder. gvar_lst and prefs_lst are
 * process-wide, so every test starts and ends by emptying both; portable mode would otherwise
 * carry over between tests, as PortableModeOnceOnStaysOn shows.
 */
#include "core/gvar.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "util/message.h"
#include "prefs/prefs.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

class GvarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's own name goes into the folder so each test gets its own tree, and remove_all
    // clears whatever an earlier, aborted run left there.
    root_ = fs::path(::testing::TempDir()) /
            ("gvar_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    // Reset before each test, because a portable mode switched on by an earlier test stays on
    // through later gvar_set_all calls.
    gvar_free_all();
    setting_list_clear(prefs_lst);
  }
  void TearDown() override {
    gvar_free_all();
    setting_list_clear(prefs_lst);
    fs::remove_all(root_);
  }

  // An executable at <root>/P/app/Q/quillo, with or without the "app" folder existing.
  gvar_environment portable_env(bool layout) {
    // With layout the executable sits at <root>/P/app/Q/quillo, so the portable root is P, two
    // levels up, and data goes to P/data; with "bin" instead of "app" the switch alone does not
    // make the run portable.
    const fs::path exe_dir = root_ / "P" / (layout ? "app" : "bin") / "Q";
    fs::create_directories(exe_dir);
    gvar_environment env;
    env.exe_path = (exe_dir / "quillo").string();
    // Home is inside the test tree, so the non-portable results are paths such as
    // <root>/home/.config/quillo.
    env.home = (root_ / "home").string();
    return env;
  }
  // Joins a path to the test root, e.g. p("P/data") gives <root>/P/data.
  std::string p(const std::string& rel) const { return (root_ / rel).string(); }

  fs::path root_;
};

TEST_F(GvarTest, PortableLayoutWithSwitchFirstRunsPortable) {
  // The switch is written in capitals and still counts.
  gvar_set_all({"quillo", "--PORTABLE"}, portable_env(true));
  EXPECT_TRUE(portable_mode());
  EXPECT_EQ(setting_get(gvar_lst, "data_dir"), p("P/data"));
  EXPECT_EQ(setting_get(gvar_lst, "current_appdata_dir"), p("P/data"));
  EXPECT_EQ(setting_get(gvar_lst, "prefs_file"), p("P/data/preferences.lt"));
  EXPECT_EQ(setting_get(gvar_lst, "portable_root"), p("P"));
  // No launcher beside the data: nothing to name at login.
  EXPECT_EQ(setting_get(gvar_lst, "portable_exe_path"), "");
  // The installation folder is the "app" folder, the parent of the executable's folder Q.
  EXPECT_EQ(setting_get(gvar_lst, "installation_dir"), p("P/app"));
  EXPECT_EQ(setting_get_int(gvar_lst, "portable_arg_passed"), 1);
}

TEST_F(GvarTest, PortableLauncherIsNamedWhenItExists) {
  const gvar_environment env = portable_env(true);
  // Only the file's existence is needed; its contents are never read.
  std::ofstream(root_ / "P" / "QuilloPortable") << "#!/bin/sh\n";
  gvar_set_all({"quillo", "--portable"}, env);
  EXPECT_EQ(setting_get(gvar_lst, "portable_exe_path"), p("P/QuilloPortable"));
}

TEST_F(GvarTest, SwitchNotFirstIsNotPortableButRemembered) {
  // The switch comes after --systray: it is still recorded as passed, but portable mode stays off
  // and is not even stored as a setting.
  gvar_set_all({"quillo", "--systray", "--portable"}, portable_env(true));
  EXPECT_FALSE(portable_mode());
  EXPECT_FALSE(setting_does_exist(gvar_lst, "portable_mode"));
  EXPECT_EQ(setting_get_int(gvar_lst, "portable_arg_passed"), 1);
  EXPECT_EQ(setting_get(gvar_lst, "data_dir"), p("home/.config/quillo"));
}

TEST_F(GvarTest, WithoutLayoutDataLivesInUserConfig) {
  // The "app" folder is missing, so even a leading switch falls back to the XDG defaults under
  // home: .config for settings and .local/share for local data.
  gvar_environment env = portable_env(false);
  gvar_set_all({"quillo", "--portable"}, env);
  EXPECT_FALSE(portable_mode());
  EXPECT_EQ(setting_get(gvar_lst, "data_dir"), p("home/.config/quillo"));
  EXPECT_EQ(setting_get(gvar_lst, "current_appdata_dir_vanilla"), p("home/.config"));
  EXPECT_EQ(setting_get(gvar_lst, "local_appdata_dir"), p("home/.local/share"));
  EXPECT_EQ(setting_get(gvar_lst, "prefs_file"), p("home/.config/quillo/preferences.lt"));
  EXPECT_EQ(setting_get(gvar_lst, "our_exe_path"), env.exe_path);
  // executable_path is argv[0] exactly as given, while our_exe_path comes from the environment.
  EXPECT_EQ(setting_get(gvar_lst, "executable_path"), "quillo");
  // Not installed and not portable: the data files come from the source tree.
  EXPECT_EQ(setting_get(gvar_lst, "installation_dir"), QUILLO_BUILD_DATA_DIR);
  // gvar_set_all creates the configuration base folder as it goes.
  EXPECT_TRUE(fs::is_directory(root_ / "home/.config"));
}

TEST_F(GvarTest, InstalledShareFolderIsTheInstallationDir) {
  gvar_environment env = portable_env(false);
  // Builds <root>/P/bin/Q/../share/quillo; fs::equivalent is used because the stored path may or
  // may not keep the "..".
  const fs::path share = fs::path(env.exe_path).parent_path() / ".." / "share" / "quillo";
  fs::create_directories(share);
  gvar_set_all({"quillo"}, env);
  EXPECT_TRUE(fs::equivalent(setting_get(gvar_lst, "installation_dir"), share));
}

TEST_F(GvarTest, XdgVariablesAreHonouredOnlyWhenAbsolute) {
  gvar_environment env = portable_env(false);
  // XDG_CONFIG_HOME is absolute and is used; the relative XDG_DATA_HOME is ignored, so local data
  // stays under home/.local/share.
  env.xdg_config_home = p("cfg");
  env.xdg_data_home = "relative/data";
  gvar_set_all({"quillo"}, env);
  EXPECT_EQ(setting_get(gvar_lst, "data_dir"), p("cfg/quillo"));
  EXPECT_EQ(setting_get(gvar_lst, "local_appdata_dir"), p("home/.local/share"));
}

TEST_F(GvarTest, PortableModeOnceOnStaysOn) {
  gvar_set_all({"quillo", "--portable"}, portable_env(true));
  // The second call has no switch: the mode and data folder stay portable, but portable_arg_passed
  // drops back to 0.
  gvar_set_all({"quillo"}, portable_env(true));
  EXPECT_TRUE(portable_mode());
  EXPECT_EQ(setting_get(gvar_lst, "data_dir"), p("P/data"));
  EXPECT_EQ(setting_get_int(gvar_lst, "portable_arg_passed"), 0);
}

TEST_F(GvarTest, LibraryLocationFollowsSyncPreferences) {
  struct Case {
    const char* name;
    const char* use_diff;  // nullptr: not set
    const char* sync_te;
    bool cloud_set;
    // "DATA" means the case expects data_dir, which is only known after gvar_set_all has run.
    std::string expected_dir;  // relative to root, or "DATA"
  };
  // E.g. "normal sync": use_diff_abbrev_dir 1, sync_te 0 and a cloud folder give
  // <root>/cloud/Quillo; a sync_te of 1 or a missing folder keeps the library in data_dir.
  const Case cases[] = {
      {"sync off", "0", "0", true, "DATA"},
      {"sync unset", nullptr, nullptr, true, "DATA"},
      {"normal sync", "1", "0", true, "cloud/Quillo"},
      {"TextExpander sync keeps our file local", "1", "1", true, "DATA"},
      {"sync on without a folder", "1", "0", false, "DATA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Preferences are cleared for each case, so that keys set by an earlier case do not leak into
    // a case that leaves them unset.
    setting_list_clear(prefs_lst);
    gvar_set_all({"quillo"}, portable_env(false));
    if (c.use_diff) setting_set(prefs_lst, "use_diff_abbrev_dir", c.use_diff);
    if (c.sync_te) setting_set(prefs_lst, "sync_te", c.sync_te);
    if (c.cloud_set) setting_set(prefs_lst, "diff_abbrev_dir", p("cloud"));
    // Reads the preferences set just above, so it has to come after them.
    gvar_set_all_after_prefs_loaded();
    const std::string dir =
        c.expected_dir == "DATA" ? setting_get(gvar_lst, "data_dir") : p(c.expected_dir);
    EXPECT_EQ(setting_get(gvar_lst, "abbreviations_dir"), dir);
    EXPECT_EQ(setting_get(gvar_lst, "abbreviations_file"), dir + "/abbreviations.kvo");
  }
}

// A relative cloud folder would put the library below whatever folder the program was
// started in; it counts as not chosen, and the user is told. In portable mode a relative
// folder is stored relative to the portable root and read back from there.
TEST_F(GvarTest, RelativeCloudFolderIsNotUsed) {
  struct Case {
    const char* name;
    bool portable;
    std::string cloud;
    std::string expected_dir;  // relative to root, or "DATA"
    bool told;
  };
  const Case cases[] = {
      {"absolute", false, p("cloud"), "cloud/Quillo", false},
      {"relative", false, "Dropbox", "DATA", true},
      {"dot relative", false, "./Dropbox", "DATA", true},
      {"portable, below the root", true, "data/cloud", "P/data/cloud/Quillo", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gvar_free_all();
    setting_list_clear(prefs_lst);
    // Any first argument other than the switch keeps portable mode off even with the layout
    // present; the ASSERT confirms which mode each case got.
    gvar_set_all({"quillo", c.portable ? "--portable" : "--x"}, portable_env(true));
    ASSERT_EQ(portable_mode(), c.portable);
    setting_set(prefs_lst, "use_diff_abbrev_dir", "1");
    setting_set(prefs_lst, "diff_abbrev_dir", c.cloud);
    std::vector<std::string> shown;
    // The sink is swapped for one that records each message and answers ok, so nothing waits for a
    // user, and the old sink is put back right after the call.
    const message_sink previous = set_message_sink([&shown](message_kind, const std::string& text) {
      shown.push_back(text);
      return message_answer::ok;
    });
    gvar_set_all_after_prefs_loaded();
    set_message_sink(previous);
    const std::string dir =
        c.expected_dir == "DATA" ? setting_get(gvar_lst, "data_dir") : p(c.expected_dir);
    EXPECT_EQ(setting_get(gvar_lst, "abbreviations_file"), dir + "/abbreviations.kvo");
    ASSERT_EQ(shown.size(), c.told ? 1u : 0u);
    if (c.told) {
      // The message quotes the user's value, no sync file is set, and the preference itself is
      // left as typed.
      EXPECT_NE(shown[0].find("'" + c.cloud + "' is not a full path"), std::string::npos);
      EXPECT_EQ(setting_get(gvar_lst, "nm_sync_file"), "");
      EXPECT_EQ(setting_get(prefs_lst, "diff_abbrev_dir"), c.cloud) << "the user's value stays";
    }
  }
}

TEST_F(GvarTest, SyncFilePaths) {
  gvar_set_all({"quillo"}, portable_env(false));
  // With diff_abbrev_dir unset, no sync file path is derived.
  gvar_set_sync_file_paths_from_prefs();
  EXPECT_EQ(setting_get(gvar_lst, "nm_sync_file"), "");
  setting_set(prefs_lst, "diff_abbrev_dir", "/cloud");
  gvar_set_sync_file_paths_from_prefs();
  // Both sync file paths are built below the chosen folder, each in its own subfolder.
  EXPECT_EQ(setting_get(gvar_lst, "nm_sync_file"), "/cloud/Quillo/abbreviations.kvo");
  EXPECT_EQ(setting_get(gvar_lst, "te_sync_file"), "/cloud/TextExpander/Settings.textexpander");
  EXPECT_EQ(sync_file_path_from_prefs_dir(7, "/cloud"), "/cloud");
  EXPECT_EQ(gvar_get_abbrev_file_from_dir("/x"), "/x/abbreviations.kvo");
  // An empty folder falls back to data_dir.
  EXPECT_EQ(gvar_get_abbrev_file_from_dir(""), setting_get(gvar_lst, "data_dir") + "/abbreviations.kvo");
}

TEST_F(GvarTest, PortablePathsAreKeptRelativeToThePortableRoot) {
  struct row {
    std::string path;
    std::string stored;  // what relativify gives
  };
  gvar_set_all({"quillo", "--portable"}, portable_env(true));
  ASSERT_TRUE(portable_mode());
  // Paths below the root become relative: doubled slashes are dropped, a trailing slash is kept
  // and the root itself becomes "."; PX only shares its leading characters with P and stays
  // absolute, as do paths elsewhere, relative paths and the empty string.
  const row rows[] = {
      {p("P/data/backups"), "data/backups"},
      {p("P//data/x/"), "data/x/"},
      {p("P"), "."},
      {p("P/"), "."},
      {p("PX/data"), p("PX/data")},  // beside the root, not below it
      {"/elsewhere/backups", "/elsewhere/backups"},
      {"already/relative", "already/relative"},
      {"", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(relativify_path_if_necessary(r.path), r.stored);
  }
  // The reverse: relative paths are joined to the portable root and "." gives the root itself.
  EXPECT_EQ(absolutify_path_if_necessary("data/backups"), p("P/data/backups"));
  EXPECT_EQ(absolutify_path_if_necessary("."), p("P"));
  EXPECT_EQ(absolutify_path_if_necessary("/abs"), "/abs");

  // Outside portable mode nothing changes in either direction.
  gvar_free_all();
  // gvar_free_all runs first because otherwise portable mode would survive this call.
  gvar_set_all({"quillo"}, portable_env(true));
  ASSERT_FALSE(portable_mode());
  EXPECT_EQ(relativify_path_if_necessary(p("P/data/backups")), p("P/data/backups"));
  EXPECT_EQ(absolutify_path_if_necessary("data/backups"), "data/backups");
}

}  // namespace
}  // namespace quillo
