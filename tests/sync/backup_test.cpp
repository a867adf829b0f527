/*
 * Checks the backup module against a scratch library: how list lines and the backups preference
 * are read and written, how times are shown, and how backups are named, made, trimmed, moved,
 * copied, deleted and restored, including what the user is asked when a file or folder resists.
 * BackupTest points the preferences and library at the test's folder and replaces the module's
 * clock with now_, which moves only when a test changes it. It also records each window hook in
 * said_. Each test starts from a saved library holding one abbreviation in a Work folder and an
 * editing copy made from it. message_recorder collects the messages shown and gives the answers a
 * test queues.
 */
#include "sync/backup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>

#include "abbr/abbr_file.h"
#include "prefs/prefs.h"
#include "tests/abbr/file_helpers.h"

namespace quillo {
namespace {

using test::message_recorder;
using test::read_bytes;
using test::write_bytes;
namespace fs = std::filesystem;

// 7 December 2026, 07:15:00 local time.
std::time_t fixed_time(int hour = 7, int minute = 15, int second = 0) {
  // tm_mon counts from 0, so 11 is December; tm_isdst -1 lets mktime decide whether summer time
  // applies, so the result is that local wall time.
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 7;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// The arguments go month, day, year, the order of the backup names and of the hex time, not day
// first.
abbrtime at(int month, int day, int year, int hour, int minute, int second) {
  abbrtime t;
  t.month = static_cast<std::uint8_t>(month);
  t.day = static_cast<std::uint8_t>(day);
  t.year = static_cast<std::uint16_t>(year);
  t.hour = static_cast<std::uint8_t>(hour);
  t.minute = static_cast<std::uint8_t>(minute);
  t.second = static_cast<std::uint8_t>(second);
  return t;
}

// file_time_type's clock need not share time_t's epoch, so the time is set as an offset from the
// present of both clocks; it is right to within a second.
void set_mtime(const std::string& path, std::time_t when) {
  fs::last_write_time(
      path, fs::file_time_type::clock::now() + std::chrono::seconds(when - std::time(nullptr)));
}

// A library in its preferences' places, a clock that stands still unless moved, and the
// window hooks recorded.
class BackupTest : public test::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    // Clearing gvar_lst first drops places left by another test.
    setting_list_clear(gvar_lst);
    setting_set(gvar_lst, "prefs_file", path("preferences.lt"));
    setting_set(gvar_lst, "abbreviations_file", path("abbreviations.kvo"));
    setting_set_int(prefs_lst, "auto_backup", 1);
    setting_set_int(prefs_lst, "limit_total_backup", 1);
    setting_set_int(prefs_lst, "backup_max_count", 25);
    setting_set(prefs_lst, "backup_dir", backups());
    // Assigning a fresh struct first clears any hook an earlier test set.
    backup_get_hooks() = backup_hooks{};
    // Backups take their time from now_, so names are fixed, and two calls without now_ += 1 fall
    // in the same second.
    backup_get_hooks().now = [this] { return now_; };
    backup_get_hooks().list_changed = [this] { said_.push_back("list"); };
    backup_get_hooks().sandbox_replacing = [this] { said_.push_back("replacing"); };
    backup_get_hooks().sandbox_restored = [this] { said_.push_back("restored"); };
    backup_get_hooks().restore_done = [this] { said_.push_back("done"); };
    // One abbreviation, sig, inside Work: the count of 1 the later tests expect of a saved-file
    // backup.
    folder* root = make_root(ABBR_MAIN_LIST);
    make_text(make_folder(root, "Work"), {"sig"}, "signature", "Best regards");
    save_library();
  }
  void TearDown() override {
    // The hooks capture this, so they must not outlive the fixture.
    backup_get_hooks() = backup_hooks{};
    setting_list_clear(gvar_lst);
    FileTest::TearDown();
  }

  std::string backups() const { return path("backups"); }
  std::string library() const { return path("abbreviations.kvo"); }
  // The main list written to the library file, and the editing copy made from it.
  void save_library() {
    std::string err;
    ASSERT_TRUE(abbr_dump_main_folder_list_to_file(library(), &err)) << err;
    // Called after every change to the main list so that the editing copy starts from what was
    // saved.
    abbr_create_sandbox();
  }
  static std::vector<std::string> paths(const std::vector<backup_record>& list) {
    std::vector<std::string> out;
    for (const backup_record& r : list) out.push_back(r.path);
    return out;
  }
  // n backups listed, oldest last, one second apart, their files present.
  std::vector<std::string> seed_backups(int n) {
    fs::create_directories(backups());
    std::vector<backup_record> list;
    for (int i = 0; i < n; ++i) {
      // Times count back from now_ - 1000 + n: with n = 3, index 0 is now_ - 997 and index 2 is
      // now_ - 999, newest first and all well before now_, so a new backup goes ahead of them. The
      // count field is the index.
      const abbrtime t = abbrtime_from_epoch_seconds(now_ - 1000 + (n - i));
      const std::string p = backup_form_file_name(backups(), t, 0);
      write_bytes(p, "<Quillo/>");
      list.push_back({p, i, t});
    }
    backup_set_file_list(list);
    // Setting the list fires the list hook; clearing said_ leaves each test only its own hooks to
    // check.
    said_.clear();
    return paths(list);
  }
  static std::string sandbox_text() { return test::describe_list(folder_lst[ABBR_SANDBOX]); }
  static std::string main_text() { return test::describe_list(folder_lst[ABBR_MAIN_LIST]); }

  std::time_t now_ = fixed_time();
  std::vector<std::string> said_;
};

// The cases show the count and time taken from the end of the line, so a path may hold a star. A
// count that is missing, negative, not a number or too big reads as -1. A trailing carriage return
// is dropped, and a line without a path gives no record.
TEST(BackupListLine, ReadsEveryShapeOfLine) {
  const abbrtime t = at(12, 7, 2026, 7, 15, 0);
  // The hex form of t, so every line's time field is valid.
  const std::string hex = abbr_time_to_hex_string(t);
  const struct {
    const char* name;
    std::string line;
    std::optional<backup_record> expected;
  } cases[] = {
      {"complete", "/b/12_07_2026.kvo*42*" + hex, backup_record{"/b/12_07_2026.kvo", 42, t}},
      {"a star in the path", "/b/a*b.kvo*3*" + hex, backup_record{"/b/a*b.kvo", 3, t}},
      {"a carriage return", "/b/x.kvo*3*" + hex + "\r", backup_record{"/b/x.kvo", 3, t}},
      {"negative count", "/b/x.kvo*-1*" + hex, backup_record{"/b/x.kvo", -1, t}},
      {"bad count", "/b/x.kvo*many*" + hex, backup_record{"/b/x.kvo", -1, t}},
      {"count too big", "/b/x.kvo*99999999999*" + hex, backup_record{"/b/x.kvo", -1, t}},
      {"no count field", "/b/x.kvo*" + hex, backup_record{"/b/x.kvo", -1, t}},
      {"empty line", "", std::nullopt},
      {"no path", "*4*" + hex, std::nullopt},
      {"only stars", "**", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(backup_record_from_line(c.line), c.expected);
  }
}

// mtime is three days before the fixed day at 14:30:05, a time nothing else in the test gives, so
// a match shows the file's time was read. A file that is gone has no time of its own and takes
// now_.
TEST_F(BackupTest, ALineWithoutTimeTakesItsFileTimeOrNow) {
  const std::string file = path("old.kvo");
  write_bytes(file, "<Quillo/>");
  const std::time_t mtime = fixed_time(14, 30, 5) - 86400 * 3;
  set_mtime(file, mtime);
  const struct {
    const char* name;
    std::string line;
    backup_record expected;
  } cases[] = {
      {"count only", file + "*9", {file, 9, abbrtime_from_epoch_seconds(mtime)}},
      {"path only", file, {file, -1, abbrtime_from_epoch_seconds(mtime)}},
      {"bad time", file + "*9*zz", {file, 9, abbrtime_from_epoch_seconds(mtime)}},
      {"file gone",
       path("gone.kvo") + "*9",
       {path("gone.kvo"), 9, abbrtime_from_epoch_seconds(now_)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(backup_record_from_line(c.line), c.expected);
  }
}

TEST_F(BackupTest, TheListRoundTripsThroughThePreference) {
  const std::vector<backup_record> list = {{"/b/2.kvo", 10, at(1, 2, 2026, 3, 4, 5)},
                                           {"/b/1.kvo", 0, at(12, 31, 2025, 23, 59, 59)}};
  backup_set_file_list(list);
  // Records are joined by newlines with none at the end. Each time is two hex digits each for
  // month, day, hour, minute and second and four for the year: 1, 2, 2026, 3, 4, 5 gives 01 02
  // 07ea 03 04 05.
  EXPECT_EQ(setting_get(prefs_lst, "backups"),
            "/b/2.kvo*10*010207ea030405\n/b/1.kvo*0*0c1f07e9173b3b");
  EXPECT_EQ(backup_get_file_list(), list);
  // Saved at once, and the window told.
  EXPECT_NE(read_bytes(path("preferences.lt")).find("010207ea030405"), std::string::npos);
  EXPECT_EQ(said_, std::vector<std::string>{"list"});
  // Blank and broken lines between good ones are passed over.
  setting_set(prefs_lst, "backups",
              "\n/b/2.kvo*10*010207ea030405\n\n*1*\n/b/1.kvo*0*0c1f07e9173b3b\n");
  EXPECT_EQ(backup_get_file_list(), list);
  backup_set_file_list({});
  // An empty list removes the preference rather than storing an empty string.
  EXPECT_FALSE(setting_does_exist(prefs_lst, "backups"));
}

// Relative to 5 March 2026: hours use a 12-hour clock, with midnight and noon as 12 and no leading
// zero, and minutes and seconds are padded. Only today and the day before get words; the day
// after, or the same date a year earlier, shows month/day/year.
TEST(BackupDisplayTime, TodayYesterdayOrTheDate) {
  const abbrtime today = at(3, 5, 2026, 10, 0, 0);
  const struct {
    abbrtime t;
    const char* expected;
  } cases[] = {
      {at(3, 5, 2026, 0, 0, 0), "Today, 12:00:00 AM"},
      {at(3, 5, 2026, 11, 59, 59), "Today, 11:59:59 AM"},
      {at(3, 5, 2026, 12, 0, 0), "Today, 12:00:00 PM"},
      {at(3, 5, 2026, 14, 7, 9), "Today, 2:07:09 PM"},
      {at(3, 4, 2026, 23, 5, 0), "Yesterday, 11:05:00 PM"},
      {at(3, 3, 2026, 9, 5, 0), "3/3/2026 9:05:00 AM"},
      {at(2, 4, 2026, 9, 5, 0), "2/4/2026 9:05:00 AM"},
      {at(3, 4, 2025, 9, 5, 0), "3/4/2025 9:05:00 AM"},
      {at(3, 6, 2026, 9, 5, 0), "3/6/2026 9:05:00 AM"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(abbr_time_to_backup_time_string(c.t, today), c.expected) << c.expected;
}

// Names are month_day_year_hour_minute_second; a clash within the same second appends a number,
// starting at 1, so 00 becomes 001. The list holds the newest first.
TEST_F(BackupTest, TwoSavesInOneSecondGetTheNameWithAndWithoutOne) {
  const std::string first = backup_create_new(backup_source::saved_file).value_or("");
  const std::string second = backup_create_new(backup_source::saved_file).value_or("");
  EXPECT_EQ(first, path("backups/12_07_2026_07_15_00.kvo"));
  EXPECT_EQ(second, path("backups/12_07_2026_07_15_001.kvo"));
  EXPECT_EQ(paths(backup_get_file_list()), (std::vector<std::string>{second, first}));
  // The next second starts again without a number.
  now_ += 1;
  EXPECT_EQ(backup_create_new(backup_source::saved_file), path("backups/12_07_2026_07_15_01.kvo"));
  // Every numbered name taken: no backup, and the user is asked, not overwritten.
  for (int n = 0; n <= 9999; ++n)
    write_bytes(backup_form_file_name(backups(), abbrtime_from_epoch_seconds(now_), n), "x");
  message_recorder shown;
  EXPECT_EQ(backup_create_new(backup_source::saved_file), std::nullopt);
  ASSERT_EQ(shown.messages.size(), 1u);
  // The file with number 0 still holds x, so nothing was overwritten.
  EXPECT_EQ(read_bytes(backup_form_file_name(backups(), abbrtime_from_epoch_seconds(now_), 0)),
            "x");
}

TEST_F(BackupTest, ASavedFileBackupIsTheFileByteForByte) {
  const std::optional<std::string> made = backup_create_new(backup_source::saved_file);
  ASSERT_TRUE(made);
  EXPECT_EQ(read_bytes(*made), read_bytes(library()));
  const std::vector<backup_record> list = backup_get_file_list();
  ASSERT_EQ(list.size(), 1u);
  // The count is 1, the one abbreviation SetUp made, and the time is now_.
  EXPECT_EQ(list[0], (backup_record{*made, 1, abbrtime_from_epoch_seconds(now_)}));
  // No temporary file is left beside it.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(backups())) left.push_back(e.path().string());
  EXPECT_EQ(left, std::vector<std::string>{*made});
}

TEST_F(BackupTest, AnEditingCopyBackupHoldsTheUnsavedChanges) {
  // Only the editing copy gains an abbreviation, so the saved file still has one and the backup
  // has two.
  make_text(abbr_get_absolute_parent_folder(ABBR_SANDBOX), {"new"}, "unsaved");
  const std::string saved = read_bytes(library());
  const std::optional<std::string> made = backup_create_new(backup_source::editing_copy);
  ASSERT_TRUE(made);
  std::string err;
  const folder_ptr tree = abbr_load_abbreviations_from_file(*made, 0, nullptr, &err);
  ASSERT_TRUE(tree) << err;
  EXPECT_EQ(abbr_get_n_abbrevs_in_folder(tree.get()), 2);
  EXPECT_EQ(backup_get_file_list().at(0).count, 2);
  EXPECT_EQ(read_bytes(library()), saved);
}

// auto_backup off stops only unforced backups, for both sources; now_ moves one second before each
// backup so each gets a fresh unnumbered name.
TEST_F(BackupTest, AutoBackupOffMakesOnlyForcedBackups) {
  const struct {
    int auto_backup;
    bool forced;
    bool made;
  } cases[] = {{1, false, true}, {1, true, true}, {0, false, false}, {0, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "auto_backup " << c.auto_backup << " forced " << c.forced);
    setting_set_int(prefs_lst, "auto_backup", c.auto_backup);
    for (const backup_source src : {backup_source::saved_file, backup_source::editing_copy}) {
      now_ += 1;
      EXPECT_EQ(backup_create_new(src, c.forced).has_value(), c.made);
    }
  }
  // Another library file is always kept.
  setting_set_int(prefs_lst, "auto_backup", 0);
  const std::string other = path("cloud.kvo");
  write_bytes(other, read_bytes(library()));
  // Made although auto_backup is 0 and no force is given.
  const std::optional<std::string> made = backup_create_from_file(other);
  ASSERT_TRUE(made);
  EXPECT_EQ(read_bytes(*made), read_bytes(other));
  EXPECT_EQ(backup_get_file_list().at(0).count, 1);
}

// Each case seeds existing old backups, then adds one. With the limit on, the list is cut to max,
// and a max below one still keeps the new backup. For 25 old and max 25, the new one and old[0] to
// old[23] stay, and old[24] is deleted with its file.
TEST_F(BackupTest, TrimmingKeepsTheNewestUpToTheLimit) {
  const struct {
    const char* name;
    int existing;
    int limit;
    int max;
    std::size_t left;
  } cases[] = {
      {"26th save with the defaults", 25, 1, 25, 25},
      {"below the limit", 3, 1, 25, 4},
      {"limit off", 25, 0, 25, 26},
      {"a smaller limit", 10, 1, 4, 4},
      {"a limit below one keeps the new one", 3, 1, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder so files from earlier cases stay out.
    fs::remove_all(backups());
    setting_set_int(prefs_lst, "limit_total_backup", c.limit);
    setting_set_int(prefs_lst, "backup_max_count", c.max);
    const std::vector<std::string> old = seed_backups(c.existing);
    const std::optional<std::string> made = backup_create_new(backup_source::saved_file);
    ASSERT_TRUE(made);
    // The new backup takes slot 0, so old[i] survives exactly when i + 1 is below the count left.
    const std::vector<std::string> listed = paths(backup_get_file_list());
    ASSERT_EQ(listed.size(), c.left);
    EXPECT_EQ(listed.front(), *made);
    // The newest old ones stay, the oldest go with their files.
    for (std::size_t i = 0; i < old.size(); ++i)
      EXPECT_EQ(fs::exists(old[i]), i + 1 < c.left) << old[i];
  }
}

// old[1] and old[3] have no files: their lines go without a message, and the list hook fires once
// for the whole change.
TEST_F(BackupTest, MissingFilesLoseTheirLinesQuietly) {
  const std::vector<std::string> old = seed_backups(4);
  fs::remove(old[1]);
  fs::remove(old[3]);
  message_recorder shown;
  backups_remove_non_existing();
  EXPECT_EQ(paths(backup_get_file_list()), (std::vector<std::string>{old[0], old[2]}));
  EXPECT_TRUE(shown.messages.empty());
  EXPECT_EQ(said_, std::vector<std::string>{"list"});
}

// Root ignores permissions: the file is made immutable instead, where the file system can.
class undeletable {
 public:
  // A non-root user cannot unlink from a folder without write permission, so the folder is made
  // readable and searchable only. For root, FS_IMMUTABLE_FL is set on the file instead; ok() is
  // false where the file system has no such flags, and the tests then skip.
  explicit undeletable(const std::string& file) : file_(file), dir_(fs::path(file).parent_path()) {
    if (::geteuid() != 0) {
      fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
      ok_ = true;
      return;
    }
    const int fd = ::open(file.c_str(), O_RDONLY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      ok_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) ::close(fd);
  }
  // Restores full owner permissions, not necessarily the folder's earlier ones, or clears the
  // immutable flag, so the scratch folder can be removed.
  ~undeletable() {
    if (::geteuid() != 0) {
      fs::permissions(dir_, fs::perms::owner_all);
      return;
    }
    const int fd = ::open(file_.c_str(), O_RDONLY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) ::close(fd);
  }
  bool ok() const { return ok_; }

 private:
  std::string file_;
  fs::path dir_;
  bool ok_ = false;
};

TEST_F(BackupTest, AFileThatCannotBeDeletedKeepsItsLine) {
  // With a maximum of 2 and old[0], old[1] and the stuck file listed, the new backup makes four,
  // so the two oldest, stuck and old[1], must go.
  setting_set_int(prefs_lst, "backup_max_count", 2);
  std::vector<std::string> old = seed_backups(2);
  // The oldest lives in a folder of its own, so that only it resists.
  fs::create_directories(path("stuck"));
  const std::string stuck = path("stuck/01_01_2020_00_00_00.kvo");
  write_bytes(stuck, "<Quillo/>");
  std::vector<backup_record> list = backup_get_file_list();
  list.push_back({stuck, 5, at(1, 1, 2020, 0, 0, 0)});
  backup_set_file_list(list);
  // Taken after the list is written and released when the test ends, after the checks.
  const undeletable lock(stuck);
  if (!lock.ok()) GTEST_SKIP() << "this file system cannot make a file undeletable";
  const std::optional<std::string> made = backup_create_new(backup_source::saved_file);
  ASSERT_TRUE(made);
  // The two oldest had to go: the stuck one could not, so it stays listed for the next trim.
  EXPECT_EQ(paths(backup_get_file_list()), (std::vector<std::string>{*made, old[0], stuck}));
  EXPECT_TRUE(fs::exists(old[0]));
  EXPECT_FALSE(fs::exists(old[1]));
  EXPECT_TRUE(fs::exists(stuck));
}

// plain is a file, so plain/backups cannot be made. The first question is answered yes, the retry
// fails, and the second is answered no: two questions, no backup and no list line.
TEST_F(BackupTest, AFolderThatCannotBeMadeAsksToRetry) {
  write_bytes(path("plain"), "a file, not a folder");
  setting_set(prefs_lst, "backup_dir", path("plain/backups"));
  message_recorder shown;
  shown.answers = {message_answer::yes, message_answer::no};
  EXPECT_EQ(backup_create_new(backup_source::saved_file), std::nullopt);
  ASSERT_EQ(shown.messages.size(), 2u);
  for (const auto& m : shown.messages) {
    EXPECT_EQ(m.kind, message_kind::question);
    EXPECT_TRUE(
        m.text.starts_with("\nI'm sorry, I was unable to save a backup copy of your "
                           "Rivuruzuzer to " +
                           path("plain/backups") + ": "))
        << m.text;
    EXPECT_TRUE(m.text.ends_with(std::string(k_support_contact) + ")")) << m.text;
  }
  EXPECT_TRUE(backup_get_file_list().empty());
  // The folder becomes possible while the question is open: Yes makes the backup.
  shown.messages.clear();
  shown.answers = {message_answer::yes};
  // Runs while the question is shown and turns plain into a folder, so the single yes makes the
  // retry succeed.
  shown.on_question = [&] {
    fs::remove(path("plain"));
    fs::create_directories(path("plain"));
  };
  const std::optional<std::string> made = backup_create_new(backup_source::saved_file);
  EXPECT_EQ(shown.messages.size(), 1u);
  ASSERT_TRUE(made);
  EXPECT_EQ(paths(backup_get_file_list()), std::vector<std::string>{*made});
}

TEST_F(BackupTest, RestoringFillsOnlyTheEditingCopy) {
  // A backup of the library as SetUp saved it, holding sig only.
  const std::string first = backup_create_new(backup_source::saved_file).value();
  // A later save with another abbreviation.
  make_text(abbr_get_absolute_parent_folder(ABBR_MAIN_LIST), {"later"}, "later one");
  // Saves the library with later added and rebuilds the editing copy from it.
  save_library();
  const std::string before_main = main_text();
  const std::string before_file = read_bytes(library());
  const std::string before_list = setting_get(prefs_lst, "backups");
  said_.clear();
  message_recorder shown;
  ASSERT_TRUE(backup_restore_from_file(first, false));
  // The hooks fire in this order: before the editing copy is replaced, after it is, and once the
  // restore is complete.
  EXPECT_EQ(said_, (std::vector<std::string>{"replacing", "restored", "done"}));
  ASSERT_EQ(shown.messages.size(), 1u);
  EXPECT_EQ(shown.messages[0].kind, message_kind::info);
  EXPECT_TRUE(shown.messages[0].text.starts_with("\nWoohoo! Backup successfully restored."));
  // The editing copy is the first save; the live library, its file and the list are not.
  ASSERT_EQ(folder_lst[ABBR_SANDBOX].size(), 1u);
  const folder* root = abbr_get_absolute_parent_folder(ABBR_SANDBOX);
  EXPECT_EQ(root->name, "Everything");
  EXPECT_TRUE(root->abbrevs.empty());
  // The one abbreviation is sig inside Work; later, saved after the backup, is absent.
  EXPECT_EQ(abbr_get_n_abbrevs_in_folder(root), 1);
  EXPECT_TRUE(test::parents_consistent(*root));
  EXPECT_EQ(main_text(), before_main);
  EXPECT_EQ(read_bytes(library()), before_file);
  EXPECT_EQ(setting_get(prefs_lst, "backups"), before_list);
  // Quietly: no message.
  shown.messages.clear();
  // true asks for a quiet restore.
  ASSERT_TRUE(backup_restore_from_file(first, true));
  EXPECT_TRUE(shown.messages.empty());
}

TEST_F(BackupTest, AFileWithAnotherTopFolderGoesUnderANewRoot) {
  // A top element named Everything or All Abbreviations / Folders, or any name with m="1", becomes
  // the root; any other top element goes as a subfolder under a new root named Everything.
  const struct {
    const char* top;
    const char* marker;  // the whole-library mark on the top element, or nothing
    bool is_root;
  } cases[] = {{"Everything", "", true},
               {"All Abbreviations / Folders", "", true},
               {"Kelvo", " m=\"1\"", true},
               {"Kelvo", "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.top << c.marker);
    // Each file holds one empty folder F under the top element.
    write_bytes(path("b.kvo"), std::string("<Quillo n=\"") + c.top + "\" t=\"0\" d=\"0\" w=\"0\"" +
                                   c.marker + "><f n=\"F\" t=\"0\" d=\"0\" w=\"0\"></f></Quillo>");
    ASSERT_TRUE(backup_restore_from_file(path("b.kvo"), true));
    ASSERT_EQ(folder_lst[ABBR_SANDBOX].size(), 1u);
    const folder* root = abbr_get_absolute_parent_folder(ABBR_SANDBOX);
    std::vector<std::string> subs;
    for (const auto& f : root->subfolders) subs.push_back(f->name);
    EXPECT_EQ(root->name, c.is_root ? c.top : "Everything");
    EXPECT_EQ(subs, std::vector<std::string>{c.is_root ? "F" : c.top});
    EXPECT_TRUE(test::parents_consistent(*root));
  }
}

TEST_F(BackupTest, RestoringInTextExpanderModeUnnestsTheFolders) {
  setting_set_int(prefs_lst, "textexpander_mode", 1);
  write_bytes(path("nested.kvo"),
              R"(<Quillo n="Everything" t="0" d="0" w="0" m="1"><f n="A" t="0" d="0" w="0">)"
              R"(<f n="B" t="0" d="0" w="0"></f></f></Quillo>)");
  ASSERT_TRUE(backup_restore_from_file(path("nested.kvo"), true));
  // With textexpander_mode on, B, nested in A in the file, must not stay nested in the editing
  // copy.
  EXPECT_FALSE(abbr_nested_folders_exist_in_list(ABBR_SANDBOX));
}

TEST_F(BackupTest, ACorruptBackupLeavesTheEditingCopyAsItWas) {
  // The file ends inside an attribute and cannot be parsed. The answers yes then no give two
  // messages, the first naming the file; the editing copy is unchanged and no hook fires.
  write_bytes(path("bad.kvo"), "<Quillo n=\"x\" t=\"0\"><f n=");
  const std::string before = sandbox_text();
  message_recorder shown;
  shown.answers = {message_answer::yes, message_answer::no};
  std::string err;
  EXPECT_FALSE(backup_restore_from_file(path("bad.kvo"), false, &err));
  EXPECT_FALSE(err.empty());
  ASSERT_EQ(shown.messages.size(), 2u);
  EXPECT_TRUE(shown.messages[0].text.starts_with("\nI'm sorry, I was unable to load the file '" +
                                                 path("bad.kvo") + "': "))
      << shown.messages[0].text;
  EXPECT_EQ(sandbox_text(), before);
  EXPECT_TRUE(said_.empty());
}

TEST_F(BackupTest, MovingAndCopyingToANewFolder) {
  // Runs once moving and once copying, each from a fresh folder. old[2] has no file, and old[1]'s
  // name is taken at the destination by a file that must survive, so only old[0] goes over. The
  // call returns false with one message; the list points old[0] at its new place and keeps old[1]
  // where it was. Only a move removes old[0]'s source.
  for (const bool move : {true, false}) {
    SCOPED_TRACE(move ? "move" : "copy");
    fs::remove_all(backups());
    fs::remove_all(path("new"));
    const std::vector<std::string> old = seed_backups(3);
    fs::remove(old[2]);  // gone: its line goes, quietly
    // A file of that name already there is never replaced.
    fs::create_directories(path("new/deeper"));
    const std::string taken = path("new/deeper/" + fs::path(old[1]).filename().string());
    write_bytes(taken, "someone else's");
    message_recorder shown;
    const bool all = move ? backups_move_from_old_to_new_dir(path("new/deeper"))
                          : backups_copy_from_old_to_new_dir(path("new/deeper"));
    EXPECT_FALSE(all);
    ASSERT_EQ(shown.messages.size(), 1u);
    EXPECT_TRUE(shown.messages[0].text.starts_with("\nI'm sorry, there was a problem moving"));
    const std::string moved = path("new/deeper/" + fs::path(old[0]).filename().string());
    EXPECT_EQ(paths(backup_get_file_list()), (std::vector<std::string>{moved, old[1]}));
    EXPECT_EQ(read_bytes(moved), "<Quillo/>");
    EXPECT_EQ(fs::exists(old[0]), !move);
    EXPECT_EQ(read_bytes(taken), "someone else's");
    EXPECT_TRUE(fs::exists(old[1]));
  }
}

TEST_F(BackupTest, MovingWhereEverythingFitsSaysNothing) {
  const std::vector<std::string> old = seed_backups(2);
  message_recorder shown;
  // The destination folder does not exist yet; it is made, and every listed file ends up in it
  // without a message.
  EXPECT_TRUE(backups_move_from_old_to_new_dir(path("elsewhere")));
  EXPECT_TRUE(shown.messages.empty());
  for (const backup_record& r : backup_get_file_list())
    EXPECT_EQ(fs::path(r.path).parent_path(), fs::path(path("elsewhere")));
  // Moving into the folder they are already in changes nothing.
  const std::string before = setting_get(prefs_lst, "backups");
  // With the trailing slash this names the same folder, and the stored list stays as it was.
  EXPECT_TRUE(backups_move_from_old_to_new_dir(path("elsewhere/")));
  EXPECT_EQ(setting_get(prefs_lst, "backups"), before);
}

TEST_F(BackupTest, DeleteAllRemovesTheFilesAndTheirLines) {
  const std::vector<std::string> old = seed_backups(3);
  fs::remove(old[1]);  // already gone counts as deleted
  // A list line naming some other file of the user's never deletes it.
  const std::string other = path("notes.txt");
  write_bytes(other, "mine");
  std::vector<backup_record> list = backup_get_file_list();
  list.push_back({other, 1, at(1, 1, 2020, 0, 0, 0)});
  backup_set_file_list(list);
  message_recorder shown;
  EXPECT_TRUE(backup_delete_all());
  EXPECT_TRUE(shown.messages.empty());
  // The whole preference goes, although notes.txt itself keeps its bytes.
  EXPECT_FALSE(setting_does_exist(prefs_lst, "backups"));
  for (const std::string& p : old) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_EQ(read_bytes(other), "mine");
}

TEST_F(BackupTest, DeleteAllReportsAFileThatStays) {
  fs::create_directories(path("stuck"));
  const std::string stuck = path("stuck/01_01_2020_00_00_00.kvo");
  write_bytes(stuck, "<Quillo/>");
  backup_set_file_list({{stuck, 1, at(1, 1, 2020, 0, 0, 0)}});
  const undeletable lock(stuck);
  if (!lock.ok()) GTEST_SKIP() << "this file system cannot make a file undeletable";
  message_recorder shown;
  // The stuck file makes the call return false, show this one message and keep only that file's
  // line.
  EXPECT_FALSE(backup_delete_all());
  ASSERT_EQ(shown.messages.size(), 1u);
  EXPECT_EQ(shown.messages[0].text,
            "\nI'm sorry, some of the backup files could not be deleted; you will need to "
            "manually delete them yourself.");
  EXPECT_EQ(paths(backup_get_file_list()), std::vector<std::string>{stuck});
}

}  // namespace
}  // namespace quillo
