// Remote folders: the schedule, loading a source, and refreshing both library copies.
#include "remote/remote.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "abbr/abbr.h"
#include "abbr/abbr_file.h"
#include "prefs/prefs.h"

namespace quillo {
namespace {

// Each test starts with empty folder lists, each holding one fresh absolute parent folder, a
// scratch directory under /tmp, and a clock hook the test moves through clock_.
class RemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With TZ set to UTC and tzset called, any local-time conversion in this process gives UTC, so
    // results agree with the epoch values utc() builds.
    setenv("TZ", "UTC", 1);
    tzset();
    // Clears hooks and lists left by an earlier test before anything is built on them.
    reset();
    char tmpl[] = "/tmp/quillo-remote-test-XXXXXX";
    dir_ = g_mkdtemp(tmpl);
    // The remote code's notion of now reads clock_, so a test moves time by adding seconds to
    // clock_; reset() drops this hook before the fixture goes.
    ro_get_hooks().now = [this] { return clock_; };
    // The absolute parent folder must exist in both lists before add_live, which reads the sandbox
    // parent's last subfolder.
    for (int i : {ABBR_MAIN_LIST, ABBR_SANDBOX})
      abbr_insert_folder_in_list(i, abbr_create_absolute_parent_folder(), -1);
  }
  void TearDown() override {
    reset();
    // The single quotes keep the path one shell word; a non-zero exit fails the test.
    g_autofree gchar* cmd = g_strdup_printf("rm -rf '%s'", dir_.c_str());
    ASSERT_EQ(std::system(cmd), 0);
  }
  // Restores default abbr and ro hooks and empties every list in folder_lst; SetUp and TearDown
  // both call it.
  static void reset() {
    abbr_get_hooks() = abbr_hooks{};
    ro_get_hooks() = ro_hooks{};
    for (auto& list : folder_lst) list.clear();
  }

  // Writes a library file whose one folder holds the given abbreviations, with the file's
  // last-write time set to mtime.
  std::string write_source(const std::string& name, const std::vector<std::string>& abbrevs,
                           std::time_t mtime) {
    auto root = std::make_unique<folder>();
    // "Team" is the name the loaded remote folder is later expected to carry.
    root->name = "Team";
    for (const auto& s : abbrevs) {
      auto a = std::make_unique<abbrev>();
      a->abbrev_strings = {s};
      // Each replacement is its string plus " expanded", and each abbrev's parent points back at
      // root.
      a->replacement = s + " expanded";
      a->parent = root.get();
      root->abbrevs.push_back(std::move(a));
    }
    const std::string path = dir_ + "/" + name;
    // Mode "wb" truncates, so writing the same name again replaces the source's whole content.
    std::FILE* fp = std::fopen(path.c_str(), "wb");
    std::string err;
    EXPECT_TRUE(
        abbr_dump_all_subfolders_and_abbrevs_as_XML(root.get(), fp, true, false, false, &err))
        << err;
    std::fclose(fp);
    // The time is set after the file is closed so the write cannot move it again; a new time such
    // as 2000 after 1000 is what makes the source count as changed in these tests.
    set_mtime(path, mtime);
    return path;
  }
  static void set_mtime(const std::string& path, std::time_t t) {
    // The first field is the access time and the second the modification time; both get t.
    utimbuf times{t, t};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
  }

  // Adds a remote folder from path to the editing copy and makes it live in both copies.
  std::uint32_t add_live(const std::string& path, int freq) {
    std::string err;
    // The folder is added to the sandbox only; copying the sandbox over the main list then gives
    // both lists the folder with the same uid, and the sandbox's newest subfolder is the one just
    // added.
    EXPECT_TRUE(ro_add_folder(path, FOLDER_REMOTE_FILE, freq, &err)) << err;
    folder_lst[ABBR_MAIN_LIST] = abbr_folder_list_duplicate(folder_lst[ABBR_SANDBOX]);
    return abbr_get_absolute_parent_folder(ABBR_SANDBOX)->subfolders.back()->uid;
  }

  // Returns the first string of each abbrev, sorted so comparisons ignore order; the result is
  // empty when the uid is not in that list.
  static std::vector<std::string> strings_in(int list, std::uint32_t uid) {
    std::vector<std::string> out;
    folder* f = abbr_folder_from_uid(list, uid);
    if (!f) return out;
    for (const auto& a : f->abbrevs) out.push_back(a->abbrev_strings.at(0));
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string dir_;
  // Start time in epoch seconds; the schedule test adds to it.
  std::time_t clock_ = 1700000000;
};

// Builds epoch seconds from calendar fields via abbrtime; time fields default to 0, so utc(2024,
// 1, 31) is midnight.
std::time_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  abbrtime t;
  t.year = static_cast<std::uint16_t>(y);
  t.month = static_cast<std::uint8_t>(mo);
  t.day = static_cast<std::uint8_t>(d);
  t.hour = static_cast<std::uint8_t>(h);
  t.minute = static_cast<std::uint8_t>(mi);
  t.second = static_cast<std::uint8_t>(s);
  return abbr_time_to_epoch_seconds(&t);
}

TEST_F(RemoteTest, IntervalArithmeticAcrossMonthEndsAndLeapYears) {
  struct row {
    const char* what;
    int freq;
    std::time_t last, now;
    bool due;
  };
  // The rows show daily as 86400 s, weekly as 7 days and monthly as 30 days of elapsed time: Jan
  // 31 to Mar 1 is 30 days in 2024, which is due, but 29 in 2023 and 2100, which is not. A clock
  // set back a full day counts as due, while one set back an hour does not.
  const row rows[] = {
      {"daily, one second short", RO_FREQ_DAILY, utc(2024, 1, 31), utc(2024, 1, 31, 23, 59, 59),
       false},
      {"daily, a full day over a month end", RO_FREQ_DAILY, utc(2024, 1, 31), utc(2024, 2, 1),
       true},
      {"daily, clock set back a day", RO_FREQ_DAILY, utc(2024, 3, 1), utc(2024, 2, 29), true},
      {"daily, clock set back an hour", RO_FREQ_DAILY, utc(2024, 3, 1, 1), utc(2024, 3, 1), false},
      {"weekly, Feb 28 to Mar 6 in a leap year", RO_FREQ_WEEKLY, utc(2024, 2, 28), utc(2024, 3, 6),
       true},
      {"weekly, Feb 28 to Mar 6 otherwise", RO_FREQ_WEEKLY, utc(2023, 2, 28), utc(2023, 3, 6),
       false},
      {"weekly, Feb 28 to Mar 7 otherwise", RO_FREQ_WEEKLY, utc(2023, 2, 28), utc(2023, 3, 7),
       true},
      {"monthly, Jan 31 to Mar 1 in a leap year", RO_FREQ_MONTHLY, utc(2024, 1, 31),
       utc(2024, 3, 1), true},
      {"monthly, Jan 31 to Mar 1 otherwise", RO_FREQ_MONTHLY, utc(2023, 1, 31), utc(2023, 3, 1),
       false},
      {"monthly, Jan 31 to Mar 2 otherwise", RO_FREQ_MONTHLY, utc(2023, 1, 31), utc(2023, 3, 2),
       true},
      {"monthly, over the new year, 29 days", RO_FREQ_MONTHLY, utc(2023, 12, 31), utc(2024, 1, 29),
       false},
      {"monthly, over the new year, 30 days", RO_FREQ_MONTHLY, utc(2023, 12, 31), utc(2024, 1, 30),
       true},
      {"monthly, Feb 29 to Mar 30", RO_FREQ_MONTHLY, utc(2024, 2, 29), utc(2024, 3, 30), true},
      {"monthly, 2100 is no leap year", RO_FREQ_MONTHLY, utc(2100, 1, 31), utc(2100, 3, 1), false},
      {"never", RO_FREQ_NEVER, utc(2000, 1, 1), utc(2024, 1, 1), false},
      {"immediately has no interval", RO_FREQ_IMMEDIATELY, utc(2000, 1, 1), utc(2024, 1, 1), false},
  };
  // The argument order is freq, now, last, unlike the row's field order.
  for (const row& r : rows) EXPECT_EQ(ro_interval_due(r.freq, r.now, r.last), r.due) << r.what;
  // The boundary is inclusive: 86399 s after 0 is not due and exactly 86400 s is.
  EXPECT_FALSE(ro_interval_due(RO_FREQ_DAILY, 86399, 0));
  EXPECT_TRUE(ro_interval_due(RO_FREQ_DAILY, 86400, 0));
}

TEST_F(RemoteTest, LastUpdatedText) {
  const auto at = [](int y, int mo, int d, int h, int mi, int s) {
    // The braces follow abbrtime's field order, month, day, year, hour, minute, second, not the
    // lambda's argument order.
    return abbrtime{static_cast<std::uint8_t>(mo), static_cast<std::uint8_t>(d),
                    static_cast<std::uint16_t>(y), static_cast<std::uint8_t>(h),
                    static_cast<std::uint8_t>(mi), static_cast<std::uint8_t>(s)};
  };
  const abbrtime today = at(2024, 3, 1, 9, 0, 0);
  struct row {
    abbrtime t;
    const char* want;
  };
  // The same day gets "(Today)" and the day before gets "(Yesterday)"; Feb 28 and a year back get
  // the bare date. Hours use a 12-hour clock, so hour 0 reads 12 AM and noon reads 12 PM, and a
  // zeroed abbrtime reads "Never".
  const row rows[] = {
      {at(2024, 3, 1, 14, 7, 9), "on 3/1/2024 (Today) at 2:07:09 PM"},
      {at(2024, 2, 29, 0, 5, 0), "on 2/29/2024 (Yesterday) at 12:05:00 AM"},
      {at(2024, 2, 28, 12, 0, 0), "on 2/28/2024 at 12:00:00 PM"},
      {at(2023, 3, 1, 11, 59, 59), "on 3/1/2023 at 11:59:59 AM"},
      {abbrtime{}, "Never"},
  };
  for (const row& r : rows) EXPECT_EQ(abbr_time_to_last_updated_string(&r.t, today), r.want);
  EXPECT_EQ(abbr_time_to_last_updated_string(nullptr, today), "Never");
  // New Year's Eve is yesterday on the first of January.
  const abbrtime eve = at(2023, 12, 31, 23, 0, 0);
  EXPECT_EQ(abbr_time_to_last_updated_string(&eve, at(2024, 1, 1, 1, 0, 0)),
            "on 12/31/2023 (Yesterday) at 11:00:00 PM");
}

TEST_F(RemoteTest, RefreshTakesTheChangedSourceIntoBothCopies) {
  const std::string path = write_source("team.kvo", {"brb", "omw"}, 1000);
  // With RO_FREQ_IMMEDIATELY, only a change of the source decides whether a tick reloads.
  const std::uint32_t uid = add_live(path, RO_FREQ_IMMEDIATELY);
  folder* live = abbr_folder_from_uid(ABBR_MAIN_LIST, uid);
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->name, "Team");
  EXPECT_EQ(live->kind, FOLDER_REMOTE_FILE);
  EXPECT_EQ(live->source, path);

  // Unchanged: the timer never reloads it, however often it ticks.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(ro_check_remote_folders().any_due);

  write_source("team.kvo", {"brb", "ttyl", "asap"}, 2000);
  // Saved so the test can see the refresh replaced the main list.
  const std::uint64_t generation = abbr_main_list_generation();
  const ro_check_result r = ro_check_remote_folders();
  EXPECT_TRUE(r.any_due);
  EXPECT_TRUE(r.any_replaced);
  EXPECT_NE(abbr_main_list_generation(), generation);
  const std::vector<std::string> want = {"asap", "brb", "ttyl"};
  EXPECT_EQ(strings_in(ABBR_MAIN_LIST, uid), want);
  EXPECT_EQ(strings_in(ABBR_SANDBOX, uid), want);
  // Looked up again rather than reusing live, so the test reads whatever folder the refresh left
  // under the uid.
  folder* fresh = abbr_folder_from_uid(ABBR_MAIN_LIST, uid);
  ASSERT_NE(fresh, nullptr);
  // The replacement must be linked under the main list's parent, and each abbrev's parent must be
  // the new folder.
  EXPECT_EQ(fresh->parent, abbr_get_absolute_parent_folder(ABBR_MAIN_LIST));
  EXPECT_EQ(fresh->last_update_failed, 0);
  for (const auto& a : fresh->abbrevs) EXPECT_EQ(a->parent, fresh);
  // Once the change is taken, the next tick finds nothing due.
  EXPECT_FALSE(ro_check_remote_folders().any_due);
}

// The window shows the editing copy's mark while a refresh runs; it goes however the
// refresh ends, and the main list's folder never carries it.
TEST_F(RemoteTest, EditingCopyIsMarkedUpdatingWhileARefreshRuns) {
  struct ending {
    const char* what;
    bool mend;  // a readable source replaces the file, or a broken one
    // The expected return of ro_folder_needs_updating: 1 when replaced, 0 when the load fails.
    int result;
  };
  for (const ending& e : {ending{"replaced", true, 1}, ending{"failed", false, 0}}) {
    SCOPED_TRACE(e.what);
    // SetUp runs once per test, so each pass rebuilds the lists itself.
    for (auto& list : folder_lst) list.clear();
    for (int i : {ABBR_MAIN_LIST, ABBR_SANDBOX})
      abbr_insert_folder_in_list(i, abbr_create_absolute_parent_folder(), -1);
    const std::string path = write_source("team.kvo", {"brb"}, 1000);
    const std::uint32_t uid = add_live(path, RO_FREQ_IMMEDIATELY);
    if (e.mend) {
      write_source("team.kvo", {"omw"}, 2000);
    } else {
      // Unterminated XML with a new mtime looks changed but cannot be parsed.
      ASSERT_TRUE(g_file_set_contents(path.c_str(), "<Kelvo n=\"Team\"><a a=", -1, nullptr));
      set_mtime(path, 2000);
    }
    std::vector<std::pair<bool, int>> seen;  // the hook's flag, the editing copy's mark
    // Each call records whether the hook was turned on or off and the sandbox folder's updating
    // mark at that moment, or -1 when the folder is absent.
    ro_get_hooks().folder_updating = [&seen](std::uint32_t id, bool on) {
      const folder* copy = abbr_folder_from_uid(ABBR_SANDBOX, id);
      seen.emplace_back(on, copy ? copy->updating : -1);
    };
    EXPECT_EQ(ro_folder_needs_updating(uid), e.result);
    // Exactly two calls: the mark is 1 when the hook is told on and already 0 when it is told off.
    const std::vector<std::pair<bool, int>> want = {{true, 1}, {false, 0}};
    EXPECT_EQ(seen, want);
    EXPECT_EQ(abbr_folder_from_uid(ABBR_SANDBOX, uid)->updating, 0);
    EXPECT_EQ(abbr_folder_from_uid(ABBR_MAIN_LIST, uid)->updating, 0);
    // The hook captures seen by reference, so it is cleared before seen goes out of scope.
    ro_get_hooks().folder_updating = nullptr;
  }
}

TEST_F(RemoteTest, FailedRefreshKeepsTheContentAndWaitsForAChange) {
  struct damage {
    const char* what;
    std::function<void(const std::string&)> apply;
  };
  const damage cases[] = {
      {"source deleted", [](const std::string& p) { ASSERT_EQ(g_unlink(p.c_str()), 0); }},
      {"source truncated",
       [this](const std::string& p) {
         ASSERT_TRUE(
             g_file_set_contents(p.c_str(), "<Kelvo n=\"Team\" t=\"0\"><a a=", -1, nullptr));
         // The new mtime makes the broken content look changed, so a refresh really tries it.
         set_mtime(p, 3000);
       }},
      {"source unreadable",
       [this](const std::string& p) {
         // Mode 0 takes away read permission; the new mtime again makes the source look changed.
         ASSERT_EQ(chmod(p.c_str(), 0), 0);
         set_mtime(p, 3000);
       }},
  };
  for (const damage& d : cases) {
    SCOPED_TRACE(d.what);
    for (auto& list : folder_lst) list.clear();
    for (int i : {ABBR_MAIN_LIST, ABBR_SANDBOX})
      abbr_insert_folder_in_list(i, abbr_create_absolute_parent_folder(), -1);
    const std::string path = write_source("team.kvo", {"brb", "omw"}, 1000);
    const std::uint32_t uid = add_live(path, RO_FREQ_IMMEDIATELY);
    d.apply(path);
    // Root reads an unreadable file all the same; nothing to check then.
    if (std::string(d.what) == "source unreadable" && geteuid() == 0) {
      // Permission is restored before the pass is skipped.
      chmod(path.c_str(), 0644);
      continue;
    }
    // 0 means nothing was replaced: both copies keep the old abbreviations and both carry
    // last_update_failed.
    EXPECT_EQ(ro_folder_needs_updating(uid), 0);
    const std::vector<std::string> kept = {"brb", "omw"};
    EXPECT_EQ(strings_in(ABBR_MAIN_LIST, uid), kept);
    EXPECT_EQ(strings_in(ABBR_SANDBOX, uid), kept);
    EXPECT_EQ(abbr_folder_from_uid(ABBR_MAIN_LIST, uid)->last_update_failed, 1);
    EXPECT_EQ(abbr_folder_from_uid(ABBR_SANDBOX, uid)->last_update_failed, 1);
    // The same broken source is not tried at every tick.
    EXPECT_FALSE(ro_check_remote_folders().any_due);
    // Mended, it is taken at the next tick and the failure mark goes.
    chmod(path.c_str(), 0644);
    // 4000 differs from the 3000 of the broken source, so this counts as a change.
    write_source("team.kvo", {"new"}, 4000);
    EXPECT_TRUE(ro_check_remote_folders().any_replaced);
    EXPECT_EQ(strings_in(ABBR_MAIN_LIST, uid), std::vector<std::string>{"new"});
    EXPECT_EQ(abbr_folder_from_uid(ABBR_MAIN_LIST, uid)->last_update_failed, 0);
  }
}

TEST_F(RemoteTest, ScheduleOfAFolder) {
  const std::string path = write_source("team.kvo", {"brb"}, 1000);
  const std::uint32_t uid = add_live(path, RO_FREQ_DAILY);
  folder* f = abbr_folder_from_uid(ABBR_MAIN_LIST, uid);
  ASSERT_NE(f, nullptr);
  bool checked = false;

  // A day minus a second after the last check: not due, even with a changed file.
  set_mtime(path, 5000);
  // 86399 s is one second short of the daily interval, so the source is not even looked at.
  clock_ += 86399;
  EXPECT_FALSE(ro_folder_needs_to_be_updated(*f, &checked));
  EXPECT_FALSE(checked);
  // A full day: due; the check time moves in both copies.
  clock_ += 1;
  EXPECT_TRUE(ro_folder_needs_to_be_updated(*f, &checked));
  EXPECT_TRUE(checked);
  // last_checked moves to the current clock in both copies.
  EXPECT_EQ(abbr_time_to_epoch_seconds(&f->last_checked), clock_);
  EXPECT_EQ(abbr_time_to_epoch_seconds(&abbr_folder_from_uid(ABBR_SANDBOX, uid)->last_checked),
            clock_);
  // Due but unchanged: checked, not reloaded.
  set_mtime(path, 1000);
  clock_ += 86400;
  checked = false;
  EXPECT_FALSE(ro_folder_needs_to_be_updated(*f, &checked));
  EXPECT_TRUE(checked);

  // "Update Now" reloads at the next tick whatever the schedule and the file, once.
  ro_add_uid_to_manual_update_list(uid);
  EXPECT_TRUE(ro_folder_needs_to_be_updated(*f, &checked));
  EXPECT_FALSE(ro_uid_in_manual_update_list(uid));
  EXPECT_FALSE(ro_folder_needs_to_be_updated(*f, &checked));

  // RO_FREQ_NEVER ignores even a changed source.
  f->update_freq = RO_FREQ_NEVER;
  set_mtime(path, 9000);
  EXPECT_FALSE(ro_folder_needs_to_be_updated(*f, &checked));
  // An ordinary folder is never due, even on the manual list.
  f->kind = FOLDER_ORDINARY;
  ro_add_uid_to_manual_update_list(uid);
  EXPECT_FALSE(ro_folder_needs_to_be_updated(*f, &checked));
}

TEST_F(RemoteTest, LoadingSources) {
  // A TextExpander file with groups gives one flat folder named after the file.
  std::string err;
  // QUILLO_TEST_DIR comes from the build; the folder is named after the file without its
  // extension.
  folder_ptr te = ro_get_folder_from_file(
      std::string(QUILLO_TEST_DIR) + "/../te/fixtures/one_snippet_two_groups.textexpander",
      FOLDER_REMOTE_FILE, RO_FREQ_DAILY, &err);
  // A failed load reports err instead of reading through a null pointer.
  if (te) {
    EXPECT_EQ(te->name, "one_snippet_two_groups");
    EXPECT_TRUE(te->subfolders.empty());
    EXPECT_EQ(te->kind, FOLDER_REMOTE_FILE);
    EXPECT_EQ(te->update_freq, RO_FREQ_DAILY);
  } else {
    ADD_FAILURE() << err;
  }

  // Nesting kept outside TextExpander mode, flattened inside it; every folder read-only.
  auto root = std::make_unique<folder>();
  root->name = "Outer";
  auto inner = std::make_unique<folder>();
  inner->name = "Inner";
  inner->parent = root.get();
  auto a = std::make_unique<abbrev>();
  a->abbrev_strings = {"deep"};
  a->parent = inner.get();
  inner->abbrevs.push_back(std::move(a));
  root->subfolders.push_back(std::move(inner));
  const std::string path = dir_ + "/nested.kvo";
  std::FILE* fp = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(
      abbr_dump_all_subfolders_and_abbrevs_as_XML(root.get(), fp, true, false, false, &err));
  std::fclose(fp);
  // Without the last flag nesting is kept: the subfolder is also FOLDER_REMOTE_FILE, but only the
  // top folder carries the source path.
  folder_ptr nested = ro_get_folder_from_file(path, FOLDER_REMOTE_FILE, RO_FREQ_NEVER, &err);
  ASSERT_NE(nested, nullptr) << err;
  ASSERT_EQ(nested->subfolders.size(), 1u);
  EXPECT_EQ(nested->subfolders[0]->kind, FOLDER_REMOTE_FILE);
  EXPECT_TRUE(nested->subfolders[0]->source.empty());
  // The trailing true flattens: the abbrev moves up into the top folder, and its parent is
  // repointed there.
  folder_ptr flat = ro_get_folder_from_file(path, FOLDER_REMOTE_FILE, RO_FREQ_NEVER, &err, true);
  ASSERT_NE(flat, nullptr) << err;
  EXPECT_TRUE(flat->subfolders.empty());
  ASSERT_EQ(flat->abbrevs.size(), 1u);
  EXPECT_EQ(flat->abbrevs[0]->parent, flat.get());

  // A missing source adds nothing and says why.
  err.clear();
  EXPECT_FALSE(ro_add_folder(dir_ + "/missing.kvo", FOLDER_REMOTE_FILE, RO_FREQ_DAILY, &err));
  EXPECT_FALSE(err.empty());
  EXPECT_TRUE(abbr_get_absolute_parent_folder(ABBR_SANDBOX)->subfolders.empty());
}

}  // namespace
}  // namespace quillo
