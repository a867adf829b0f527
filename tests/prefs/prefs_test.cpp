/*
 * Checks the preferences loader against a simulated desktop: each test writes a preferences file
 * into its own temporary folder, calls prefs_load, then inspects the global prefs_lst and gvar_lst
 * lists, the simulated registry or the files written. The PrefsTest fixture installs a fresh
 * sim_platform and empty engine hooks, clears both lists and points the run-time data folder at
 * the test's folder. The lists and the platform are process-wide state, so every test resets them
 * before use and restores them after. Table-driven tests call start_fresh before each row, because
 * a load leaves its entries behind. AutostartTest adds run-time paths from gvar_set_all and parses
 * the login entry with GLib's key-file and shell-argument functions, the way a desktop would.
 */
#include "prefs/prefs.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/gvar.h"
#include "util/message.h"
#include "util/strings.h"
#include "util/utf.h"
#include "platform/sim/sim_platform.h"
#include "tests/prefs/settings_helpers.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// An expected entry; value nullptr means the entry must be absent.
struct want {
  const char* key;
  const char* value;
};

constexpr const char* k_absent = nullptr;

// Checks each wanted key in turn, and SCOPED_TRACE tags any failure with the key, so a row with
// several entries shows which one broke. For an entry that must be absent, the failure message
// prints what setting_get returned, so an unexpected value is visible.
void expect_entries(const setting_list& list, const std::vector<want>& wants) {
  for (const want& w : wants) {
    SCOPED_TRACE(w.key);
    if (w.value == k_absent) {
      EXPECT_FALSE(setting_does_exist(list, w.key))
          << "holds \"" << setting_get(list, w.key) << "\"";
    } else {
      EXPECT_TRUE(setting_does_exist(list, w.key));
      EXPECT_EQ(setting_get(list, w.key), w.value);
    }
  }
}

// Reads the whole file in binary mode, so CR, LF and NUL bytes come back unchanged. A missing or
// unreadable file yields an empty string rather than an error, so callers compare content, not
// success.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates the parent folders first and truncates, so afterwards the file holds exactly data. A
// failed ASSERT returns only from this helper, not from the calling test.
void write_bytes(const fs::path& path, std::string_view data) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Every test starts from empty preferences and run-time values, a fresh simulated desktop
// (Windows 10, English keyboard, empty registry) and no engine hooks, and puts back what
// it found.
class PrefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Naming the folder after the test gives each test its own folder. remove_all clears anything
    // an interrupted earlier run left there.
    root_ =
        fs::path(::testing::TempDir()) /
        ("prefs_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    auto sim = std::make_unique<sim_platform>();
    sim_ = sim.get();
    // platform_set hands back the platform it replaces, which is kept so TearDown can put it back.
    // sim_ only borrows the simulator and is valid only while it stays installed.
    previous_platform_ = platform_set(std::move(sim));
    // Empty hooks keep a load from calling into an engine, and the hooks returned are restored in
    // TearDown.
    previous_hooks_ = prefs_set_engine_hooks({});
    start_fresh();
  }
  void TearDown() override {
    // Restores in the reverse order of SetUp, then empties the global lists so nothing loaded here
    // reaches the next test.
    prefs_set_engine_hooks(std::move(previous_hooks_));
    platform_set(std::move(previous_platform_));
    reset_lists();
    fs::remove_all(root_);
  }

  // Both lists are process-wide, so every test and every table row must clear them. gvar_free_all
  // also drops data_dir and prefs_file, which is why start_fresh sets them again right after.
  static void reset_lists() {
    setting_list_clear(prefs_lst);
    gvar_free_all();
  }
  // Each table row starts as a new run would: empty lists, the test's data folder.
  void start_fresh() const {
    reset_lists();
    point_gvar_at(root_ / "data");
  }
  // Every path the loader reads or saves to comes from these two run-time values. Changing them is
  // how a test redirects loading and saving, for example below a blocked folder.
  static void point_gvar_at(const fs::path& data_dir) {
    setting_set(gvar_lst, "data_dir", data_dir.string());
    setting_set(gvar_lst, "prefs_file", (data_dir / "preferences.lt").string());
  }
  // Read back from gvar_lst, so this follows any later point_gvar_at or direct override of
  // prefs_file.
  fs::path prefs_file() const { return setting_get(gvar_lst, "prefs_file"); }
  void write_prefs(const entry_pairs& entries) {
    // Serializes in the same quoted key=value form prefs_save writes, so a load reads the pairs as
    // it would a real file.
    write_bytes(prefs_file(), settings_serialize(list_of(entries)));
  }
  // Loads entries as a preferences file from an earlier run would hold them.
  void load(const entry_pairs& entries) {
    write_prefs(entries);
    // An empty error string means the file was found, read and parsed.
    const std::string err = prefs_load();
    ASSERT_EQ(err, "");
  }
  // Goes through sim_, so after a test installs another simulator this returns the new registry.
  registry& reg() { return sim_->registry_store(); }

  // Per-test temporary folder; every data and preferences file lives below it and is removed in
  // TearDown.
  fs::path root_;
  sim_platform* sim_ = nullptr;

 private:
  // Whatever platform was installed before this test, held until TearDown hands it back.
  std::unique_ptr<platform> previous_platform_;
  prefs_engine_hooks previous_hooks_;
};

TEST_F(PrefsTest, FirstStartStoresEveryDefaultInOrder) {
  // No file exists yet, so the load reports it could not open one and still fills in every
  // default.
  const std::string err = prefs_load();
  EXPECT_EQ(err, k_settings_unopenable);
  // The default backup folder is derived from data_dir, here the test's own data folder.
  const std::string backups = (root_ / "data" / "backups").string();
  const entry_pairs expected = {
      {"trigger_hotkey", "17"},
      {"delim_chars", ",.?!()<>[]{}:;\"/\\-' \n\t"},
      {"uc_check", "1"},
      {"uc_check_days", "1"},
      {"launchpad_hotkey", "17 32"},
      {"launchpad_enable", "1"},
      {"quickadd_sel_hotkey", "18 16 83"},
      {"quickadd_clip_hotkey", "18 16 67"},
      {"edit_last_typed_hotkey", "18 16 76"},
      {"adv_view", "1"},
      {"repleditor_font", "Segoe UI 10"},
      {"ui_font", "Segoe UI 9"},
      {"ui_font_up", "1"},
      {"dmode", "1"},
      {"lmode", "0"},
      {"a_color", "#3ad2fc"},
      {"r_color", "#b09cf3"},
      {"o_color", "#27d6b3"},
      {"contfol_col", "0"},
      {"remember_sel_folder", "1"},
      {"a_sc", "2"},
      {"a_so", "asc"},
      {"auto_backup", "1"},
      {"limit_total_backup", "1"},
      {"backup_max_count", "25"},
      {"backup_dir", backups},
      {"show_bottom_buttons", "0"},
      {"t", "1"},
      {"output_method", "0"},
      {"use_clipboard_more_than", "1"},
      {"ucmt", "1"},
      {"3", "1"},
      {"ffocusri", "1"},
      {"afte", "1"},
      {"rablecols", "1"},
      {"cont_window_changed", "1"},
      {"cort", "1"},
      // No window size yet reads as 0, below the minimum height.
      {"win_height", "617"},
      {"v", "2024.04.10"},
  };
  // Comparing the pairs checks order as well as content: the defaults must appear in exactly this
  // sequence.
  EXPECT_EQ(pairs_of(prefs_lst), expected);
  // The delimiter default includes a quote, a backslash, a space, a newline and a tab, and all 22
  // characters must survive.
  EXPECT_EQ(setting_get(prefs_lst, "delim_chars").size(), 22u);
  // A first start sets the run-time flag backup_srsly, but not te_resync.
  expect_entries(gvar_lst, {{"backup_srsly", "1"}, {"te_resync", k_absent}});
  // An empty registry has no "Control Panel\Desktop" to adjust.
  EXPECT_EQ(sim_->registry_store().dump(), "");
}

TEST_F(PrefsTest, UserValuesSurviveALoadAndDeletedKeysComeBack) {
  // Each value differs from its default, so a default written over a user value would show.
  entry_pairs user = {
      {"trigger_hotkey", "20"},  {"delim_chars", " "},   {"uc_check", "0"},
      {"launchpad_enable", "0"}, {"a_so", "desc"},       {"backup_dir", "/elsewhere"},
      {"auto_backup", "0"},      {"output_method", "1"}, {"rablecols", "0"}};
  load(user);
  for (const auto& [key, value] : user) EXPECT_EQ(setting_get(prefs_lst, key), value) << key;
  // backup_srsly is set only on a first start, not when a file was read.
  EXPECT_FALSE(setting_does_exist(gvar_lst, "backup_srsly"));

  // The list is saved, two keys are removed from saved, and that is written as the file.
  // prefs_free empties the list so the next load starts as a new run. The removed keys get their
  // defaults back while the others keep the user's values.
  ASSERT_TRUE(prefs_save());
  setting_list saved = prefs_lst;
  setting_delete(saved, "uc_check");
  setting_delete(saved, "a_so");
  write_bytes(prefs_file(), settings_serialize(saved));
  prefs_free();
  EXPECT_EQ(prefs_load(), "");
  expect_entries(prefs_lst, {{"uc_check", "1"}, {"a_so", "asc"}, {"trigger_hotkey", "20"}});
}

TEST_F(PrefsTest, SaveWritesThePreferencesFileAndReportsFailure) {
  prefs_load();
  setting_set(prefs_lst, "ui_font", "Noto Sans 11");
  ASSERT_TRUE(prefs_save());
  // The saved file holds each entry as a quoted key, an equals sign, a quoted value and a newline.
  EXPECT_NE(read_bytes(prefs_file()).find("\"ui_font\"=\"Noto Sans 11\"\n"), std::string::npos);

  // A file where the data folder should be: nothing can be saved below it.
  write_bytes(root_ / "blocked", "x");
  point_gvar_at(root_ / "blocked");
  // With data_dir and prefs_file below a regular file, nothing can be created there, so prefs_save
  // returns false.
  EXPECT_FALSE(prefs_save());
}

TEST_F(PrefsTest, InvalidFileIsKeptAsideAndDefaultsApplyAsOnAFreshStart) {
  // A quoted key and value followed by extra text is not a valid line.
  write_bytes(prefs_file(), "\"ui_font\"=\"Segoe UI 9\" trailing\n");
  std::string aside;
  // prefs_load reports, through the optional out-parameter, the path of the copy it set aside.
  EXPECT_EQ(prefs_load(&aside), k_settings_invalid);
  ASSERT_FALSE(aside.empty());
  // The copy holds the original bytes unchanged.
  EXPECT_EQ(read_bytes(aside), "\"ui_font\"=\"Segoe UI 9\" trailing\n");
  // After an invalid file the defaults are those of a first start, so show_bottom_buttons is 0,
  // not the 1 an existing file gets.
  expect_entries(prefs_lst, {{"trigger_hotkey", "17"}, {"show_bottom_buttons", "0"}});
}

// A preferences file that is there but cannot be read (and could not be copied aside) is
// the user's: the program runs on the defaults and never saves them over it. Only a path
// with nothing at all behind it is a first start.
TEST_F(PrefsTest, UnreadablePreferencesAreNeverSavedOver) {
  // Captured by value in the lambdas below; it is the default prefs_file under the test's data
  // folder.
  const std::string file = prefs_file().string();
  // One more than a name may hold once ".invalid" is added: the copy aside cannot be made.
  const fs::path long_name = root_ / "data" / std::string(250, 'p');
  // make puts something at the path, state takes a snapshot of it before and after, and cause is
  // text the load error must contain.
  struct Case {
    const char* what;
    std::function<void()> make;
    std::function<std::string()> state;  // what must stay as it is
    std::string cause;
  };
  // read_symlink throws if the link has been replaced by a regular file, so a save that wrote over
  // a link fails the case.
  const auto link_state = [file] { return fs::read_symlink(file).string(); };
  // A FIFO matters because a plain open for reading would block until a writer appears. The link
  // cases cover a target that does not exist, a link to itself (opening it fails with ELOOP), and
  // /proc/self/mem, whose read from the start fails with EIO.
  std::vector<Case> cases = {
      {"a folder", [file] { fs::create_directories(file); },
       [file] { return std::string(fs::is_directory(file) ? "folder" : "gone"); }, "a folder"},
      {"a FIFO", [file] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       [file] { return std::string(fs::is_fifo(file) ? "fifo" : "gone"); }, "a FIFO"},
      {"a link to a drive not mounted",
       [file] { fs::create_symlink("/media/usb/preferences.lt", file); }, link_state,
       "which does not exist"},
      {"a link loop", [file] { fs::create_symlink(file, file); }, link_state, std::strerror(ELOOP)},
      {"a read error", [file] { fs::create_symlink("/proc/self/mem", file); }, link_state,
       std::strerror(EIO)},
      {"an invalid file that cannot be copied aside",
       [this, long_name] {
         // data_dir stays at the test's data folder while prefs_file moves to the long name below,
         // so the read works and only the copy aside fails.
         point_gvar_at(root_ / "data");
         setting_set(gvar_lst, "prefs_file", long_name.string());
         write_bytes(long_name, "\"a\"=\"1\" trailing\n");
       },
       [long_name] { return read_bytes(long_name); }, std::string(k_settings_invalid)},
  };
  // Root reads whatever the permissions say; another user cannot read a file of mode 0.
  if (::geteuid() != 0)
    cases.push_back({"a file without read permission",
                     [file] {
                       // Content is written first and mode 0 set afterward, so the file exists and
                       // has a size the state check can compare.
                       write_bytes(file, "\"ui_font\"=\"Mine\"\n");
                       fs::permissions(file, fs::perms::none);
                     },
                     [file] { return std::to_string(fs::file_size(file)); },
                     std::strerror(EACCES)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // start_fresh resets lists and paths but not files; the remove_all at the end of each case is
    // what clears the previous case's object.
    start_fresh();
    // make creates links and FIFOs directly at the path, which needs the data folder to exist.
    fs::create_directories(root_ / "data");
    c.make();
    // Taken before the load, so the comparison at the end covers both the load and the refused
    // save.
    const std::string before = c.state();
    const std::string err = prefs_load();
    EXPECT_NE(err.find(c.cause), std::string::npos) << err;
    // The error text alone must let callers tell that something existed at the path, unlike the
    // first-start error.
    EXPECT_TRUE(setting_get_file_existed_from_err_msg(err));
    expect_entries(prefs_lst, {{"trigger_hotkey", "17"}, {"show_bottom_buttons", "0"}});
    // The refusal is remembered after the load, so even a value changed during the run is not
    // written.
    EXPECT_TRUE(prefs_save_is_refused());
    setting_set(prefs_lst, "ui_font", "Changed during the run");
    EXPECT_FALSE(prefs_save());
    // The folder, FIFO, link or unreadable file must be left exactly as it was.
    EXPECT_EQ(c.state(), before);
    fs::remove_all(root_ / "data");
  }

  // Once nothing is at the path, the next start saves as usual.
  start_fresh();
  // With nothing at the path the result is the first-start error, and saving is allowed again.
  EXPECT_EQ(prefs_load(), k_settings_unopenable);
  EXPECT_FALSE(prefs_save_is_refused());
  EXPECT_TRUE(prefs_save());
  EXPECT_NE(read_bytes(prefs_file()).find("\"trigger_hotkey\"=\"17\""), std::string::npos);
}

// Every key typed is compared with each word-ending character; a value of megabytes made
// every key slow. Repeats go first, then the value is cut, a trailing ESC kept.
TEST_F(PrefsTest, WordEndingCharactersAreBounded) {
  // Code points from U+0100 upward take two UTF-8 bytes each, so 300 distinct characters are 600
  // bytes. first_255 and first_256 are prefixes of the same run, so a cut must keep the first
  // characters in order.
  std::string distinct_300;
  for (char32_t c = 0x100; c < 0x100 + 300; ++c) utf8_append(distinct_300, c);
  std::string first_255;
  for (char32_t c = 0x100; c < 0x100 + 255; ++c) utf8_append(first_255, c);
  std::string first_256 = first_255;
  utf8_append(first_256, 0x100 + 255);
  // The 22-byte default is appended until the size reaches 20,000,000: 909,091 copies give
  // 20,000,002 bytes. Once repeats are removed, that must shrink to the default alone.
  std::string repeated_default;
  while (repeated_default.size() < 20'000'000) repeated_default += ",.?!()<>[]{}:;\"/\\-' \n\t";
  const std::string just_256 = first_256;
  struct Case {
    const char* what;
    std::string stored;
    std::string kept;
    bool message;
  };
  // Repeats are dropped first, and one message is shown whenever anything was removed. If more
  // than 256 different characters remain, the value is cut to the first 256. A trailing ESC keeps
  // its place at the end, so 255 characters plus ESC remain. Bytes that are not valid UTF-8 are
  // dropped without using a place.
  const Case cases[] = {
      {"the default", ",.?!()<>[]{}:;\"/\\-' \n\t", ",.?!()<>[]{}:;\"/\\-' \n\t", false},
      {"exactly the bound", just_256, just_256, false},
      {"20 MB of repeats", repeated_default, ",.?!()<>[]{}:;\"/\\-' \n\t", true},
      {"too many different ones", distinct_300, first_256, true},
      {"too many, Escape ends words", distinct_300 + "\x1b", first_255 + "\x1b", true},
      {"invalid bytes among too many", "\xff\xfe" + distinct_300, first_256, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_fresh();
    // Only delim_chars is in the file, so every other entry takes its default.
    write_prefs({{"delim_chars", c.stored}});
    std::vector<std::string> shown;
    // Collects every message instead of showing it and answers ok, so the load never waits on a
    // user.
    const message_sink previous = set_message_sink([&shown](message_kind, const std::string& text) {
      shown.push_back(text);
      return message_answer::ok;
    });
    EXPECT_EQ(prefs_load(), "");
    // Restored before the ASSERT below, which could return early and leave a sink that refers to
    // the local vector.
    set_message_sink(previous);
    EXPECT_EQ(setting_get(prefs_lst, "delim_chars"), c.kept);
    ASSERT_EQ(shown.size(), c.message ? 1u : 0u);
    if (c.message) {
      // The message names the bound the value was cut to.
      EXPECT_NE(shown[0].find("first 256 different characters"), std::string::npos);
    }
  }
}

TEST_F(PrefsTest, EngineIsToldAfterTheListIsReadyAndAfterItIsFreed) {
  std::vector<std::string> calls;
  // The first hook runs after a load and sees the finished list; the second runs after prefs_free
  // and sees it already empty. Each records what it saw.
  prefs_set_engine_hooks({
      [&calls] { calls.push_back("reloaded trigger=" + setting_get(prefs_lst, "trigger_hotkey")); },
      [&calls] { calls.push_back("freed count=" + std::to_string(setting_get_count(prefs_lst))); },
  });
  prefs_load();
  prefs_free();
  // Seeing the trigger default 17 shows the reload hook ran after defaults were stored; count 0
  // shows the free hook ran after the entries were removed.
  EXPECT_EQ(calls, (std::vector<std::string>{"reloaded trigger=17", "freed count=0"}));

  // Hooks left empty are not called.
  prefs_set_engine_hooks({});
  prefs_load();
  prefs_free();
  // Still the two earlier calls only.
  EXPECT_EQ(calls.size(), 2u);
}

// Steps that store a default or run once, each seen from the preferences file it meets.
TEST_F(PrefsTest, DefaultsAndOneTimeSteps) {
  struct row {
    const char* name;
    // Entries written as the preferences file before loading; keys not listed get their defaults.
    entry_pairs file;
    std::vector<want> expected;
  };
  // Font rows: an old small default, in any letter case, becomes the new default only while
  // ui_font_up is missing, and ui_font_up is stored afterward; other fonts are left alone. Divider
  // rows: a font just grown to the default still moves a_pos from 166 to 178, so the font step
  // runs before the divider step in the same load. a_poss then prevents a second move.
  const row rows[] = {
      {"empty trigger key", {{"trigger_hotkey", ""}}, {{"trigger_hotkey", "17"}}},
      {"trigger key kept", {{"trigger_hotkey", "20 17"}}, {{"trigger_hotkey", "20 17"}}},
      {"normal view chosen", {{"norm_view", "1"}}, {{"adv_view", k_absent}}},
      {"neither view", {{"norm_view", "0"}, {"adv_view", "0"}}, {{"adv_view", "1"}}},
      {"empty fonts",
       {{"ui_font", ""}, {"repleditor_font", ""}, {"ui_font_up", "1"}},
       {{"ui_font", "Segoe UI 9"}, {"repleditor_font", "Segoe UI 10"}}},
      {"old small font grows",
       {{"ui_font", "Segoe UI 8"}},
       {{"ui_font", "Segoe UI 9"}, {"ui_font_up", "1"}}},
      {"old small font in other case", {{"ui_font", "SEGOE ui 8"}}, {{"ui_font", "Segoe UI 9"}}},
      {"small font chosen after the upgrade",
       {{"ui_font", "Segoe UI 8"}, {"ui_font_up", "1"}},
       {{"ui_font", "Segoe UI 8"}}},
      {"other font untouched",
       {{"ui_font", "Noto Sans 8"}},
       {{"ui_font", "Noto Sans 8"}, {"ui_font_up", "1"}}},
      {"divider moves for the default font",
       {{"ui_font", "segoe ui 9"}, {"a_pos", "166"}},
       {{"a_pos", "178"}, {"a_poss", "1"}}},
      {"divider moves after the font upgrade",
       {{"ui_font", "Segoe UI 8"}, {"a_pos", "166"}},
       {{"ui_font", "Segoe UI 9"}, {"a_pos", "178"}, {"a_poss", "1"}}},
      {"divider moved once only", {{"a_pos", "166"}, {"a_poss", "1"}}, {{"a_pos", "166"}}},
      {"divider of another font",
       {{"ui_font", "Noto Sans 9"}, {"a_pos", "166"}},
       {{"a_pos", "166"}, {"a_poss", k_absent}}},
      {"divider elsewhere", {{"a_pos", "170"}}, {{"a_pos", "170"}, {"a_poss", k_absent}}},
      {"clipboard threshold introduced",
       {{"use_clipboard_more_than", "0"}},
       {{"use_clipboard_more_than", "1"}, {"ucmt", "1"}}},
      {"clipboard threshold turned off later",
       {{"use_clipboard_more_than", "0"}, {"ucmt", "1"}},
       {{"use_clipboard_more_than", "0"}}},
      {"clipboard threshold deleted", {{"ucmt", "1"}}, {{"use_clipboard_more_than", "1"}}},
      {"continue on window change introduced",
       {{"cont_window_changed", "0"}},
       {{"cont_window_changed", "1"}, {"cort", "1"}}},
      {"continue on window change turned off later",
       {{"cont_window_changed", "0"}, {"cort", "1"}},
       {{"cont_window_changed", "0"}}},
      {"backups kept off",
       {{"auto_backup", "0"}, {"backup_max_count", "5"}},
       {{"auto_backup", "0"}, {"backup_max_count", "5"}, {"limit_total_backup", "1"}}},
      {"existing file shows the buttons", {{"presses", "12"}}, {{"show_bottom_buttons", "1"}}},
      {"buttons hidden by the user",
       {{"show_bottom_buttons", "0"}},
       {{"show_bottom_buttons", "0"}}},
  };
  // The markers ucmt and cort work alike: when the marker is in the file, the user's 0 is kept;
  // when it is missing, the value becomes 1 and the marker is stored. A file with any entries also
  // turns show_bottom_buttons on unless it sets it itself.
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    start_fresh();
    // norm_view set to 1 keeps adv_view out, and with neither view on adv_view becomes 1. An empty
    // trigger_hotkey or font counts as missing and gets the default.
    load(r.file);
    expect_entries(prefs_lst, r.expected);
  }
}

TEST_F(PrefsTest, ShowBottomButtonsDependsOnWhetherTheListStartedEmpty) {
  struct row {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file
    const char* expected;
  };
  // An empty file counts as a fresh start, because the choice depends on the list being empty
  // after reading, not on a file existing.
  const row rows[] = {
      {"fresh start", std::nullopt, "0"},
      {"file without entries", "", "0"},
      {"file from an earlier run", "\"lmode\"=\"1\"\r\n", "1"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    start_fresh();
    // start_fresh leaves files in place, so the previous row's file is removed before this row
    // writes its own or none.
    fs::remove(prefs_file());
    if (r.file) write_bytes(prefs_file(), *r.file);
    // The result is not checked, since the row without a file reports the first-start error.
    prefs_load();
    EXPECT_EQ(setting_get(prefs_lst, "show_bottom_buttons"), r.expected);
  }
}

TEST_F(PrefsTest, ShortColoursGetTheDefaultOfTheCurrentMode) {
  struct row {
    const char* lmode;  // nullptr: missing
    const char* a_color;
    std::vector<want> expected;
  };
  // #a1b2c3 is kept, while #abc, #a1b2c, an empty value and red are replaced by the default of the
  // current mode; lmode 1 uses a different set. A missing lmode counts as 0 and is stored as 0,
  // and r_color and o_color get the mode's defaults as well.
  const row rows[] = {
      {"0", "#abc", {{"a_color", "#3ad2fc"}, {"r_color", "#b09cf3"}, {"o_color", "#27d6b3"}}},
      {"0", "#a1b2c3", {{"a_color", "#a1b2c3"}}},
      {"0", "#a1b2c", {{"a_color", "#3ad2fc"}}},
      {"0", "", {{"a_color", "#3ad2fc"}}},
      {nullptr, "#abc", {{"a_color", "#3ad2fc"}, {"lmode", "0"}}},
      {"1", "#abc", {{"a_color", "#323232"}, {"r_color", "#323232"}, {"o_color", "#002c8c"}}},
      {"1", "#a1b2c3", {{"a_color", "#a1b2c3"}, {"r_color", "#323232"}}},
      {"1", "red", {{"a_color", "#323232"}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string("lmode ") + (r.lmode ? r.lmode : "missing") + ", a_color " +
                 r.a_color);
    start_fresh();
    entry_pairs file = {{"a_color", r.a_color}};
    // lmode is added only when the row names one.
    if (r.lmode) file.emplace_back("lmode", r.lmode);
    load(file);
    expect_entries(prefs_lst, r.expected);
  }
}

TEST_F(PrefsTest, WindowSizesGrowOnceMarkedByVersion) {
  struct row {
    const char* name;
    entry_pairs file;
    std::vector<want> expected;
  };
  // A win_height below 617 is raised to 617 (600 and 616 alike), and a win_width of exactly 753
  // becomes 995. v is written only when one of these changed. Any non-empty v stops both steps,
  // while an empty one does not.
  const row rows[] = {
      {"short window", {{"win_height", "600"}}, {{"win_height", "617"}, {"v", "2024.04.10"}}},
      {"short window already upgraded",
       {{"win_height", "600"}, {"v", "2024.04.10"}},
       {{"win_height", "600"}, {"v", "2024.04.10"}}},
      {"empty marker counts as missing",
       {{"win_height", "600"}, {"v", ""}},
       {{"win_height", "617"}}},
      {"old default width",
       {{"win_height", "700"}, {"win_width", "753"}},
       {{"win_height", "700"}, {"win_width", "995"}, {"v", "2024.04.10"}}},
      {"both",
       {{"win_height", "616"}, {"win_width", "753"}},
       {{"win_height", "617"}, {"win_width", "995"}}},
      {"nothing to change leaves no marker",
       {{"win_height", "617"}, {"win_width", "754"}},
       {{"win_height", "617"}, {"win_width", "754"}, {"v", k_absent}}},
      {"old width after the upgrade",
       {{"win_height", "700"}, {"win_width", "753"}, {"v", "2024.04.10"}},
       {{"win_width", "753"}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    start_fresh();
    load(r.file);
    expect_entries(prefs_lst, r.expected);
  }
}

TEST_F(PrefsTest, RepairedCaseAndTriggerModesForNewAbbreviations) {
  struct case_row {
    const char* stored;  // nullptr: missing
    int text_mode;
    int launcher_mode;
    const char* stored_after;
  };
  // Stored values outside 0 to 2, or none at all, become 2 and are written back. Index 0 returns
  // the stored mode unchanged; indexes 1 and 2 return it too, except that 2 becomes 1.
  const case_row case_rows[] = {
      {"7", 2, 1, "2"}, {nullptr, 2, 1, "2"}, {"-1", 2, 1, "2"},
      {"0", 0, 0, "0"}, {"1", 1, 1, "1"},     {"2", 2, 1, "2"},
  };
  for (const case_row& r : case_rows) {
    SCOPED_TRACE(std::string("default_case_mode ") + (r.stored ? r.stored : "missing"));
    start_fresh();
    load(r.stored ? entry_pairs{{"default_case_mode", r.stored}} : entry_pairs{});
    EXPECT_EQ(prefs_get_default_case_mode(0), r.text_mode);
    EXPECT_EQ(prefs_get_default_case_mode(1), r.launcher_mode);  // program launcher
    EXPECT_EQ(prefs_get_default_case_mode(2), r.launcher_mode);  // website launcher
    EXPECT_EQ(setting_get(prefs_lst, "default_case_mode"), r.stored_after);
  }

  struct trigger_row {
    const char* stored;
    int mode;
    const char* stored_after;
  };
  // Only 3, 4 and 5 are kept; 2, 6 and a missing value become 3, which is then stored.
  const trigger_row trigger_rows[] = {
      {"2", 3, "3"}, {nullptr, 3, "3"}, {"6", 3, "3"}, {"3", 3, "3"}, {"4", 4, "4"}, {"5", 5, "5"},
  };
  for (const trigger_row& r : trigger_rows) {
    SCOPED_TRACE(std::string("default_trigger_mode ") + (r.stored ? r.stored : "missing"));
    start_fresh();
    load(r.stored ? entry_pairs{{"default_trigger_mode", r.stored}} : entry_pairs{});
    EXPECT_EQ(prefs_get_default_trigger_mode(), r.mode);
    EXPECT_EQ(setting_get(prefs_lst, "default_trigger_mode"), r.stored_after);
  }
}

TEST_F(PrefsTest, SyncUpgradeStep) {
  struct row {
    const char* name;
    entry_pairs file;
    std::vector<want> expected;
    const char* te_resync;  // run-time value; nullptr: not set
  };
  // Any use_diff_abbrev_dir entry gets sync_norm 1 and sync_te 0 unless one of them is already
  // present, and aldir is added only for the value 1. With sync_te 1 and the folder on,
  // textexpander_mode defaults to 1 but keeps a value already there. tesyncalready and the
  // run-time te_resync are set only when the entry 3 is missing.
  const row rows[] = {
      {"no library folder",
       {},
       {{"sync_norm", k_absent}, {"sync_te", k_absent}, {"aldir", k_absent}, {"3", "1"}},
       nullptr},
      {"library folder off",
       {{"use_diff_abbrev_dir", "0"}},
       {{"sync_norm", "1"}, {"sync_te", "0"}, {"aldir", k_absent}, {"textexpander_mode", k_absent}},
       nullptr},
      {"library folder on",
       {{"use_diff_abbrev_dir", "1"}},
       {{"sync_norm", "1"}, {"sync_te", "0"}, {"aldir", "1"}, {"textexpander_mode", k_absent}},
       nullptr},
      {"library folder with an odd value",
       {{"use_diff_abbrev_dir", "2"}},
       {{"sync_norm", "1"}, {"sync_te", "0"}, {"aldir", k_absent}},
       nullptr},
      {"normal sync already chosen",
       {{"use_diff_abbrev_dir", "1"}, {"sync_norm", "1"}},
       {{"sync_te", k_absent}, {"aldir", k_absent}},
       nullptr},
      {"TextExpander sync before the marker",
       {{"use_diff_abbrev_dir", "1"}, {"sync_te", "1"}},
       {{"sync_norm", k_absent}, {"textexpander_mode", "1"}, {"tesyncalready", "1"}, {"3", "1"}},
       "1"},
      {"TextExpander sync after the marker",
       {{"use_diff_abbrev_dir", "1"}, {"sync_te", "1"}, {"3", "1"}},
       {{"textexpander_mode", "1"}, {"tesyncalready", k_absent}},
       nullptr},
      {"TextExpander mode value kept",
       {{"use_diff_abbrev_dir", "1"}, {"sync_te", "1"}, {"textexpander_mode", "2"}},
       {{"textexpander_mode", "2"}, {"tesyncalready", "1"}},
       "1"},
      {"TextExpander sync without a folder",
       {{"use_diff_abbrev_dir", "0"}, {"sync_te", "1"}},
       {{"textexpander_mode", k_absent}, {"tesyncalready", k_absent}, {"sync_norm", k_absent}},
       nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    start_fresh();
    load(r.file);
    expect_entries(prefs_lst, r.expected);
    // te_resync lives in gvar_lst, so it is checked separately; nullptr means it must be absent.
    expect_entries(gvar_lst, {{"te_resync", r.te_resync}});
  }
}

TEST_F(PrefsTest, AltCompatibleModeFollowsTheKeyboardLanguageOnce) {
  struct row {
    std::optional<std::string> language;  // nullopt: unreadable
    entry_pairs file;
    const char* ffocusri;
  };
  // English in any letter case, an empty language or one that cannot be read turns ffocusri on,
  // even over a stored 0. Other languages leave ffocusri as the file has it. afte is stored every
  // time, and once it is in the file the language is no longer read.
  const row rows[] = {
      {"en", {}, "1"},
      {"EN", {}, "1"},
      {"de", {}, k_absent},
      {"fr", {}, k_absent},
      {std::nullopt, {}, "1"},
      {"", {}, "1"},
      {"de", {{"ffocusri", "0"}}, "0"},
      {"en", {{"ffocusri", "0"}}, "1"},
      // Already decided at an earlier start: the user's choice stands.
      {"en", {{"afte", "1"}, {"ffocusri", "0"}}, "0"},
      {"en", {{"afte", "1"}}, k_absent},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("language " + r.language.value_or("(unreadable)") + ", " +
                 settings_serialize(list_of(r.file)));
    start_fresh();
    // Set before the load, since the step reads the language during it.
    sim_->set_keyboard_layout_language(r.language);
    load(r.file);
    expect_entries(prefs_lst, {{"ffocusri", r.ffocusri}, {"afte", "1"}});
  }
}

TEST_F(PrefsTest, LowLevelHookTimeoutIsRaisedAndTheUserValueKept) {
  constexpr registry_root hkcu = registry_root::current_user;
  const std::string key = "Control Panel\\Desktop";
  const std::string at = "HKEY_CURRENT_USER\\Control Panel\\Desktop\\";
  struct row {
    const char* name;
    std::optional<os_version> version;
    bool key_exists;
    std::optional<std::uint32_t> timeout;
    std::optional<std::uint32_t> backup;
    std::string expected_dump;  // value lines below the key
    const char* lt;
  };
  // The target is 1000 for version 10.0, 6.2 and an unknown version, and 5000 for 6.1 and 6.0. A
  // value below the target, or a missing one, is raised to it. The old value goes to
  // LowLevelHooksTimeoutBackup only if it existed and no backup exists yet. lt becomes 2 whenever
  // the timeout was written, and a missing key is never created.
  const row rows[] = {
      {"Windows 10, short, no backup", os_version{10, 0}, true, 300, std::nullopt,
       "LowLevelHooksTimeout = dword:1000\n|LowLevelHooksTimeoutBackup = dword:300\n", "2"},
      {"Windows 10, short, backup exists", os_version{10, 0}, true, 300, 250,
       "LowLevelHooksTimeout = dword:1000\n|LowLevelHooksTimeoutBackup = dword:250\n", "2"},
      {"Windows 10, missing value", os_version{10, 0}, true, std::nullopt, std::nullopt,
       "LowLevelHooksTimeout = dword:1000\n", "2"},
      {"Windows 10, missing value, backup exists", os_version{10, 0}, true, std::nullopt, 700,
       "LowLevelHooksTimeout = dword:1000\n|LowLevelHooksTimeoutBackup = dword:700\n", "2"},
      {"Windows 10, long enough", os_version{10, 0}, true, 1000, std::nullopt,
       "LowLevelHooksTimeout = dword:1000\n", k_absent},
      {"Windows 10, longer", os_version{10, 0}, true, 5000, std::nullopt,
       "LowLevelHooksTimeout = dword:5000\n", k_absent},
      {"Windows 8, just short", os_version{6, 2}, true, 999, std::nullopt,
       "LowLevelHooksTimeout = dword:1000\n|LowLevelHooksTimeoutBackup = dword:999\n", "2"},
      {"Windows 7, short", os_version{6, 1}, true, 300, std::nullopt,
       "LowLevelHooksTimeout = dword:5000\n|LowLevelHooksTimeoutBackup = dword:300\n", "2"},
      {"Windows 7, enough for Windows 10", os_version{6, 1}, true, 1000, std::nullopt,
       "LowLevelHooksTimeout = dword:5000\n|LowLevelHooksTimeoutBackup = dword:1000\n", "2"},
      {"Vista, missing value", os_version{6, 0}, true, std::nullopt, std::nullopt,
       "LowLevelHooksTimeout = dword:5000\n", "2"},
      {"Windows 7, long enough", os_version{6, 1}, true, 5000, std::nullopt,
       "LowLevelHooksTimeout = dword:5000\n", k_absent},
      {"unknown version", std::nullopt, true, 300, std::nullopt,
       "LowLevelHooksTimeout = dword:1000\n|LowLevelHooksTimeoutBackup = dword:300\n", "2"},
      {"key missing", os_version{10, 0}, false, std::nullopt, std::nullopt, "", k_absent},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    start_fresh();
    // Each row gets a new simulator, so its registry and version start as the row says. Installing
    // it drops the previous platform, and sim_ is updated so the dump reads the new registry.
    auto sim = std::make_unique<sim_platform>();
    sim->set_windows_version(r.version);
    registry& fresh = sim->registry_store();
    if (r.key_exists) {
      ASSERT_TRUE(fresh.create_key(hkcu, key));
    }
    if (r.timeout) {
      ASSERT_TRUE(fresh.set_dword(hkcu, key, "LowLevelHooksTimeout", *r.timeout));
    }
    if (r.backup) {
      ASSERT_TRUE(fresh.set_dword(hkcu, key, "LowLevelHooksTimeoutBackup", *r.backup));
    }
    sim_ = sim.get();
    platform_set(std::move(sim));

    load({});
    std::string expected;
    // Each expected line gets the full key path: the path goes in front, and the | starting the
    // second line is replaced by it. So the lines A and |B become the path followed by A, then the
    // path followed by B.
    if (!r.expected_dump.empty()) expected = at + substitute_str(r.expected_dump, "|", at, true);
    EXPECT_EQ(sim_->registry_store().dump(), expected);
    expect_entries(prefs_lst, {{"lt", r.lt}});
  }
}

TEST_F(PrefsTest, LowLevelHookTimeoutSecondLoadKeepsTheFirstBackup) {
  constexpr registry_root hkcu = registry_root::current_user;
  const std::string key = "control panel\\desktop";  // keys ignore case
  ASSERT_TRUE(reg().create_key(hkcu, "Control Panel\\Desktop"));
  ASSERT_TRUE(reg().set_dword(hkcu, key, "LowLevelHooksTimeout", 300));
  load({});
  // Something lowers it again between two starts.
  ASSERT_TRUE(reg().set_dword(hkcu, key, "LowLevelHooksTimeout", 200));
  load({});
  // The second load raises the value again but keeps the backup from the first load: 300, not 200.
  EXPECT_EQ(reg().get_dword(hkcu, key, "LowLevelHooksTimeout"), 1000u);
  EXPECT_EQ(reg().get_dword(hkcu, key, "LowLevelHooksTimeoutBackup"), 300u);
}

TEST_F(PrefsTest, LowLevelHookTimeoutOfTheWrongTypeCountsAsMissing) {
  constexpr registry_root hkcu = registry_root::current_user;
  const std::string key = "Control Panel\\Desktop";
  ASSERT_TRUE(reg().create_key(hkcu, key));
  // A string value under this name is treated as no value: it is replaced by the DWORD target and
  // nothing is backed up.
  ASSERT_TRUE(reg().set_string(hkcu, key, "LowLevelHooksTimeout", "300"));
  load({});
  EXPECT_EQ(reg().get_dword(hkcu, key, "LowLevelHooksTimeout"), 1000u);
  EXPECT_FALSE(reg().value_exists(hkcu, key, "LowLevelHooksTimeoutBackup"));
  EXPECT_EQ(setting_get(prefs_lst, "lt"), "2");
}

TEST_F(PrefsTest, WithoutARegistryTheHookTimeoutStepIsSkipped) {
  // Without a registry the step stores no lt entry.
  sim_->set_registry_available(false);
  load({});
  EXPECT_FALSE(setting_does_exist(prefs_lst, "lt"));
  // The default backend of this system answers the same way.
  EXPECT_EQ(platform_create_default()->system_registry(), nullptr);
}

TEST_F(PrefsTest, BackupFolderIsRelativeToThePortableRoot) {
  struct row {
    const char* name;
    bool portable;
    const char* expected;  // "ABS": the absolute folder
  };
  const row rows[] = {
      {"installed", false, "ABS"},
      {"portable", true, "data/backups"},
  };
  // reset_lists is used here, not start_fresh, because this test places the data folder inside a
  // portable root itself.
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    reset_lists();
    const fs::path portable_root = root_ / "stick" / "Quillo Portable";
    point_gvar_at(portable_root / "data");
    setting_set(gvar_lst, "portable_root", portable_root.string());
    // portable_mode is set only for the portable row; reset_lists removes it again before the next
    // row.
    if (r.portable) setting_set_int(gvar_lst, "portable_mode", 1);
    load({});
    const std::string absolute = (portable_root / "data" / "backups").string();
    const std::string stored = setting_get(prefs_lst, "backup_dir");
    // The installed row stores the absolute folder; the portable row stores data/backups, relative
    // to portable_root.
    EXPECT_EQ(stored, std::string(r.expected) == "ABS" ? absolute : r.expected);
    // Both stored forms resolve to the same absolute folder.
    EXPECT_EQ(absolutify_path_if_necessary(stored), absolute);
  }
}

TEST_F(PrefsTest, NoBackupFolderDefaultWithoutADataFolder) {
  setting_delete(gvar_lst, "data_dir");
  // Without data_dir there is nothing to derive a backup folder from, so none is stored.
  prefs_set_defaults();
  EXPECT_FALSE(setting_does_exist(prefs_lst, "backup_dir"));
}

TEST_F(PrefsTest, RunValueNamesTheWayTheProgramWasStarted) {
  struct row {
    const char* name;
    const char* portable_arg_passed;  // nullptr: not set
    const char* portable_exe_path;
    bool systray;
    const char* expected;
  };
  // portable_arg_passed 1 uses portable_exe_path when it is set, otherwise our_exe_path with
  // --portable. A value of 0 or none uses executable_path. --systray is added only when asked for.
  const row rows[] = {
      {"installed", "0", "/media/s/P/QuilloPortable", true, "\"/usr/bin/quillo\" --systray"},
      {"installed, shown", "0", "", false, "\"/usr/bin/quillo\""},
      {"run-time value missing", nullptr, "/media/s/P/QuilloPortable", true,
       "\"/usr/bin/quillo\" --systray"},
      {"portable with launcher", "1", "/media/s/P/QuilloPortable", true,
       "\"/media/s/P/QuilloPortable\" --systray"},
      {"portable without launcher", "1", "", true,
       "\"/media/s/P/app/Q/quillo\" --portable --systray"},
      {"portable without launcher, shown", "1", "", false,
       "\"/media/s/P/app/Q/quillo\" --portable"},
  };
  // A relative first word of the command line would not start anything at login.
  reset_lists();
  // A relative executable_path is passed over in favour of our_exe_path.
  setting_set(gvar_lst, "executable_path", "./quillo");
  setting_set(gvar_lst, "our_exe_path", "/opt/q/quillo");
  EXPECT_EQ(build_reg_run_value(true), "\"/opt/q/quillo\" --systray");
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    reset_lists();
    setting_set(gvar_lst, "executable_path", "/usr/bin/quillo");
    setting_set(gvar_lst, "our_exe_path", "/media/s/P/app/Q/quillo");
    setting_set(gvar_lst, "portable_exe_path", r.portable_exe_path);
    if (r.portable_arg_passed) setting_set(gvar_lst, "portable_arg_passed", r.portable_arg_passed);
    EXPECT_EQ(build_reg_run_value(r.systray), r.expected);
  }
}

class AutostartTest : public PrefsTest {
 protected:
  void SetUp() override {
    PrefsTest::SetUp();
    // Folder names with spaces check that the entry quotes its paths.
    config_home_ = root_ / "my config";
    exe_ = root_ / "my apps" / "quillo";
    gvar_environment env;
    env.exe_path = exe_.string();
    env.home = (root_ / "home").string();
    env.xdg_config_home = config_home_.string();
    // Fills gvar_lst from the argument vector and this environment; the entry path follows from
    // these values.
    gvar_set_all({exe_.string()}, env);
  }
  // Expected entry path: the XDG config home, then autostart/quillo.desktop.
  fs::path entry() const { return config_home_ / "autostart" / "quillo.desktop"; }

  fs::path config_home_;
  fs::path exe_;
};

TEST_F(AutostartTest, EntryIsCreatedDetectedAndDeleted) {
  ASSERT_EQ(prefs_autostart_entry_path(), entry().string());
  // 0 means no entry. In set_start_with_windows the first argument is the wanted state and the
  // second the current one, and deleting an entry that is absent succeeds.
  EXPECT_EQ(get_start_with_windows(), 0);
  EXPECT_EQ(set_start_with_windows(0, 4), 0) << "deleting a missing entry succeeds";

  EXPECT_EQ(set_start_with_windows(4, 0), 0);
  // Once the file is written, get_start_with_windows finds it and reports 4.
  EXPECT_EQ(get_start_with_windows(), 4);
  EXPECT_EQ(read_bytes(entry()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Quillo\n"
            "Comment=Expands abbreviations as you type\n"
            "Icon=quillo\n"
            "Exec=\"" +
                exe_.string() +
                "\" --systray\n"
                "Terminal=false\n"
                "X-GNOME-Autostart-enabled=true\n");

  // Asking for the state it is in already changes nothing.
  fs::remove(entry());
  // When both states are equal nothing is done, even though the file was removed in the meantime.
  EXPECT_EQ(set_start_with_windows(4, 4), 0);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(set_start_with_windows(4, 0), 0);

  // Turning it off from on removes the entry.
  EXPECT_EQ(set_start_with_windows(0, 4), 0);
  EXPECT_EQ(get_start_with_windows(), 0);
  EXPECT_FALSE(fs::exists(entry()));
  // Only the entry goes; the autostart folder stays.
  EXPECT_TRUE(fs::is_directory(entry().parent_path()));
}

TEST_F(AutostartTest, FailuresReturnFour) {
  // A file where the autostart folder should be.
  write_bytes(config_home_ / "autostart", "");
  // The folder cannot be created, so the call returns 4 and no entry is found.
  EXPECT_EQ(set_start_with_windows(4, 0), 4);
  EXPECT_EQ(get_start_with_windows(), 0);
  fs::remove(config_home_ / "autostart");

  // A folder in place of the entry cannot be removed as one.
  fs::create_directories(entry() / "inside");
  // A non-empty folder at the entry path cannot be removed as an entry, and get_start_with_windows
  // still reports 0 for it.
  EXPECT_EQ(set_start_with_windows(0, 4), 4);
  EXPECT_EQ(get_start_with_windows(), 0);
  fs::remove_all(entry());

  // Without a configuration folder there is nowhere to put the entry.
  setting_delete(gvar_lst, "current_appdata_dir_vanilla");
  // With current_appdata_dir_vanilla gone the entry path is empty, so setting fails and reading
  // reports 0.
  EXPECT_EQ(prefs_autostart_entry_path(), "");
  EXPECT_EQ(set_start_with_windows(4, 0), 4);
  EXPECT_EQ(get_start_with_windows(), 0);
}

TEST_F(AutostartTest, RelativeConfigHomeIsIgnored) {
  gvar_environment env;
  env.exe_path = exe_.string();
  env.home = (root_ / "home").string();
  env.xdg_config_home = "relative/config";
  gvar_set_all({exe_.string()}, env);
  // The relative XDG config home is passed over for .config under home.
  EXPECT_EQ(prefs_autostart_entry_path(),
            (root_ / "home" / ".config" / "autostart" / "quillo.desktop").string());
}

// In an Exec argument "%%" is a percent sign and any other "%x" a field code, which an
// autostart entry must not hold.
std::string expand_percent(std::string_view arg) {
  // Copies arg and turns each %% into one %. Any other % sign, including a lone one at the end, is
  // a test failure and stops the copy there; for example 100%%/q gives 100%/q.
  std::string out;
  for (std::size_t i = 0; i < arg.size(); ++i) {
    if (arg[i] == '%') {
      if (i + 1 >= arg.size() || arg[i + 1] != '%') {
        ADD_FAILURE() << "field code in " << arg;
        return out;
      }
      ++i;
    }
    out += arg[i];
  }
  return out;
}

// Reads the Exec line as a desktop does: key-file string unescaping, then shell-like
// argument splitting, then field codes.
std::vector<std::string> exec_argv_as_a_desktop_reads_it(const std::string& entry_text) {
  std::vector<std::string> out;
  // Each GLib step runs only if the one before succeeded, so at most one error is set; it is
  // reported once and freed at the end.
  GKeyFile* kf = g_key_file_new();
  GError* error = nullptr;
  if (g_key_file_load_from_data(kf, entry_text.data(), entry_text.size(), G_KEY_FILE_NONE,
                                &error)) {
    if (gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", &error)) {
      gint argc = 0;
      gchar** argv = nullptr;
      // g_shell_parse_argv splits on unquoted blanks and removes quotes and backslash escapes,
      // without expanding $ or backquotes.
      if (g_shell_parse_argv(exec, &argc, &argv, &error)) {
        for (gint i = 0; i < argc; ++i) out.push_back(expand_percent(argv[i]));
        g_strfreev(argv);
      }
      g_free(exec);
    }
  }
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  g_key_file_free(kf);
  return out;
}

TEST_F(AutostartTest, ExecLineSurvivesAwkwardPaths) {
  // Each path holds something one layer could misread: spaces, a double quote, a backslash, shell
  // expansion syntax, a percent sign, an apostrophe, a tab, a newline or non-ASCII bytes.
  const char* const programs[] = {
      "/opt/Quillo App/quillo", "/opt/q\"uote/quillo",     "/opt/back\\slash/quillo",
      "/opt/$HOME/`id`/quillo", "/opt/100%/quillo",        "/opt/it's/quillo",
      "/opt/tab\there/quillo",  "/opt/line\nbreak/quillo", "/opt/caf\xC3\xA9/quillo",
  };
  for (const char* program : programs) {
    SCOPED_TRACE(program);
    // Installed form: the argument vector must be exactly the program and --systray.
    setting_set(gvar_lst, "portable_arg_passed", "0");
    setting_set(gvar_lst, "executable_path", program);
    EXPECT_EQ(exec_argv_as_a_desktop_reads_it(prefs_autostart_entry_text()),
              (std::vector<std::string>{program, "--systray"}));

    // Portable without a launcher: our_exe_path followed by --portable and --systray.
    setting_set(gvar_lst, "portable_arg_passed", "1");
    setting_set(gvar_lst, "portable_exe_path", "");
    setting_set(gvar_lst, "our_exe_path", program);
    EXPECT_EQ(exec_argv_as_a_desktop_reads_it(prefs_autostart_entry_text()),
              (std::vector<std::string>{program, "--portable", "--systray"}));
  }
}

// The entry started at login and the installed menu entry are one program to the user.
TEST_F(AutostartTest, EntryAgreesWithTheInstalledDesktopFile) {
  // Returns the key file even after a parse error, so later lookups give (none) and fail the
  // comparison.
  const auto load = [](const std::string& text) {
    GKeyFile* kf = g_key_file_new();
    GError* error = nullptr;
    if (!g_key_file_load_from_data(kf, text.data(), text.size(), G_KEY_FILE_NONE, &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
    return kf;
  };
  // A missing key reads as (none), so both files compare as plain text.
  const auto get = [](GKeyFile* kf, const char* key) {
    gchar* v = g_key_file_get_string(kf, "Desktop Entry", key, nullptr);
    std::string s = v ? v : "(none)";
    g_free(v);
    return s;
  };
  // QUILLO_DATA_DIR comes from the build and names the folder holding the installed desktop file.
  GKeyFile* installed = load(read_bytes(fs::path(QUILLO_DATA_DIR) / "quillo.desktop"));
  GKeyFile* login = load(prefs_autostart_entry_text());
  for (const char* key : {"Type", "Name", "Comment", "Icon", "Terminal"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(get(login, key), get(installed, key));
  }
  EXPECT_EQ(get(installed, "Icon"), "quillo");
  // The menu starts the program with its window; at login it starts hidden in the tray.
  EXPECT_EQ(get(installed, "Exec"), "quillo");
  const std::vector<std::string> argv =
      exec_argv_as_a_desktop_reads_it(prefs_autostart_entry_text());
  ASSERT_EQ(argv.size(), 2u);
  // Only the file name is compared: the login entry carries an absolute path, while the menu entry
  // names the program alone.
  EXPECT_EQ(fs::path(argv[0]).filename(), "quillo");
  EXPECT_EQ(argv[1], "--systray");
  g_key_file_free(installed);
  g_key_file_free(login);
}

}  // namespace
}  // namespace quillo
