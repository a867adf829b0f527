// Cloud sync's decisions: when the sync file counts as changed, what the check does with a
// change (with and without unsaved edits), that our own saves are not taken for another
// computer's, that a broken or missing file never replaces the library, and the save
// routine's guard against overwriting another computer's edit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sync/cloud_sync.h"
#include "sync/file_settle.h"
#include "tests/sync/sync_fixture.h"
#include "util/hook_msg.h"

namespace quillo::test {
namespace {

using namespace std::chrono_literals;

// --- the change test ---

TEST_F(SyncTest, ChangeTestTable) {
  // Each row names a case, sets up the sync file and the records through arrange, and gives the
  // expected answer of sync_file_changed_since(0).
  struct row {
    const char* name;
    std::function<void(SyncTest&)> arrange;
    bool changed;
  };
  const std::vector<row> rows = {
      {"no file, nothing recorded", [](SyncTest&) {}, false},
      {"file, nothing recorded", [](SyncTest& t) { t.arrive_library({"a"}); }, true},
      {"file recorded as it is",
       [](SyncTest& t) {
         t.arrive_library({"a"});
         // Recording while the file is present marks its current state as seen, so the check
         // reports no change.
         sync_update_timestamp(0);
       },
       false},
      {"rewritten after the record within the same second",
       [](SyncTest& t) {
         // A rewrite within the same second as the record must still count as a change, so a time
         // with one-second resolution cannot be the whole record.
         t.arrive(t.library_text({"a"}), 0ms);
         sync_update_timestamp(0);
         t.arrive(t.library_text({"b"}), 0ms);
       },
       true},
      {"recorded in an earlier run, same second",
       [](SyncTest& t) {
         t.arrive_library({"a"});
         sync_update_timestamp(0);
         // Keeping only the stored nm_sync_ts across the reset mimics a new run. In a new run, a
         // stored record that matches the file counts as unchanged.
         const std::string kept = setting_get(prefs_lst, "nm_sync_ts");
         sync_reset_run_state();
         setting_set(prefs_lst, "nm_sync_ts", kept);
       },
       false},
      {"recorded in an earlier run, other time",
       [](SyncTest& t) {
         t.arrive_library({"a"});
         // A stored record that does not match the file makes it count as changed.
         setting_set(prefs_lst, "nm_sync_ts", "07ea0c0d010203");
       },
       true},
      {"recorded as missing, there within the same second",
       [](SyncTest& t) {
         // Recording with no file stores a time; a file arriving within that same second must
         // still count as changed.
         sync_update_timestamp(0);
         t.arrive(t.library_text({"a"}), 0ms);
       },
       true},
      {"waited for and now there",
       [](SyncTest& t) {
         t.arrive_library({"a"});
         sync_update_timestamp(0);
         // The wait flag forces a change report once the file exists, even though the record
         // matches it.
         setting_set_int(gvar_lst, "nm_sync_wait_till_file_exists", 1);
       },
       true},
      {"waited for and still missing",
       [](SyncTest&) { setting_set_int(gvar_lst, "nm_sync_wait_till_file_exists", 1); }, false},
  };
  // Every row starts with no file, fresh run state, no stored record and no wait flag, so no row
  // leaks into the next.
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove(sync_file());
    sync_reset_run_state();
    setting_delete(prefs_lst, "nm_sync_ts");
    setting_delete(gvar_lst, "nm_sync_wait_till_file_exists");
    r.arrange(*this);
    EXPECT_EQ(sync_file_changed_since(0), r.changed);
  }
}

TEST_F(SyncTest, WaitedForFileIsReportedOnce) {
  // Once the waited-for file is reported, the flag is set back to 0, so later checks go by the
  // record alone.
  setting_set_int(gvar_lst, "nm_sync_wait_till_file_exists", 1);
  arrive_library({"a"});
  EXPECT_TRUE(sync_file_changed_since(0));
  EXPECT_EQ(setting_get_int(gvar_lst, "nm_sync_wait_till_file_exists"), 0);
}

TEST_F(SyncTest, RecordingAMissingFileRecordsTheCurrentTime) {
  // With no file present, the record holds the current time; the 2-second slack covers a clock
  // tick between the call and abbrtime_now.
  sync_update_timestamp(0);
  const abbrtime now = abbrtime_now();
  const abbrtime recorded = abbr_time_str_to_abbrtime(setting_get(prefs_lst, "nm_sync_ts"));
  EXPECT_LE(std::llabs(static_cast<long long>(abbr_time_to_epoch_seconds(&recorded)) -
                       static_cast<long long>(abbr_time_to_epoch_seconds(&now))),
            2);
}

TEST_F(SyncTest, ResetForgetsBothRecords) {
  arrive_library({"a"});
  // Index 0 is stored under nm_sync_ts and index 1 under te_sync_ts. The reset deletes both, so
  // the existing file counts as changed again, as with nothing recorded.
  sync_update_timestamp(0);
  sync_update_timestamp(1);
  sync_reset_timestamps();
  EXPECT_FALSE(setting_does_exist(prefs_lst, "nm_sync_ts"));
  EXPECT_FALSE(setting_does_exist(prefs_lst, "te_sync_ts"));
  EXPECT_TRUE(sync_file_changed_since(0));
}

// --- the check ---

TEST_F(SyncTest, UnchangedFileIsNotRead) {
  arrive_library({"remote"});
  // Recording after arrival leaves nothing new, so the check neither reads nor reloads.
  sync_update_timestamp(0);
  sync_read_changes_if_nec();
  EXPECT_TRUE(live().empty());
  EXPECT_EQ(rec_.reloads, 0);
}

TEST_F(SyncTest, ChangedFileReplacesTheLibraryWithTheIndicatorAround) {
  std::vector<unsigned> told;
  // Captures each message sent to the hook thread, to show which one the reload sends.
  abbr_get_hooks().tell_hook_thread = [&told](unsigned msg) -> std::optional<int> {
    told.push_back(msg);
    return 1;
  };
  // Recording before the file arrives makes its arrival a change.
  sync_update_timestamp(0);
  arrive_library({"one", "two"});
  sync_read_changes_if_nec();
  EXPECT_EQ(live(), (std::vector<std::string>{"one", "two"}));
  // The engine learns of the new library.
  EXPECT_EQ(told, std::vector<unsigned>{HOOK_MSG_ADJUST_BUFFER});
  // The syncing indicator goes on before the reload and off after it, in that order.
  EXPECT_EQ(rec_.events, (std::vector<std::string>{"syncing on", "reloaded", "syncing off"}));
  // The reload updates the record, so the same file is not read twice.
  EXPECT_FALSE(sync_file_changed_since(0));
  EXPECT_TRUE(messages_.messages.empty());
}

TEST_F(SyncTest, NothingHappensWhileSyncIsOffOrHeldOff) {
  arrive_library({"remote"});
  // With use_diff_abbrev_dir at 0 the check does nothing, and the pending change is kept for
  // later.
  setting_set_int(prefs_lst, "use_diff_abbrev_dir", 0);
  sync_read_changes_if_nec();
  EXPECT_TRUE(live().empty());
  setting_set_int(prefs_lst, "use_diff_abbrev_dir", 1);
  // Holding sync off has the same effect; the change is read once the hold is lifted.
  sync_set_temp_disabled(true);
  sync_read_changes_if_nec();
  EXPECT_TRUE(live().empty());
  sync_set_temp_disabled(false);
  sync_read_changes_if_nec();
  EXPECT_EQ(live(), std::vector<std::string>{"remote"});
}

TEST_F(SyncTest, UnsavedEditsAskFirstAndSyncBacksThemUpBeforeReloading) {
  sync_update_timestamp(0);
  arrive_library({"remote"});
  // With unsaved edits the user is asked first. Answering sync backs up the editing copy before
  // the indicator and the reload, and one info message names the backup.
  rec_.unsaved = true;
  rec_.answer_sync = true;
  sync_read_changes_if_nec();
  EXPECT_EQ(rec_.events, (std::vector<std::string>{"question", "backup editing copy", "syncing on",
                                                   "reloaded", "syncing off"}));
  EXPECT_EQ(live(), std::vector<std::string>{"remote"});
  ASSERT_EQ(count_messages(message_kind::info), 1u);
  EXPECT_NE(messages_.messages[0].text.find("/backups/editing.kvo"), std::string::npos);
}

TEST_F(SyncTest, SyncWithoutABackupKeepsTheEdits) {
  sync_update_timestamp(0);
  arrive_library({"remote"});
  rec_.unsaved = true;
  // With no editing-copy backup the reload is dropped to keep the edits. The version still counts
  // as asked about, so a second check asks no second question.
  rec_.editing_copy_backup = std::nullopt;
  sync_read_changes_if_nec();
  EXPECT_TRUE(live().empty());
  EXPECT_EQ(rec_.reloads, 0);
  EXPECT_EQ(count_messages(message_kind::error), 1u);
  // Not asked again about the same version.
  sync_read_changes_if_nec();
  EXPECT_EQ(rec_.questions, 1);
}

TEST_F(SyncTest, DontSyncBacksUpTheOtherSideAndIsNotAskedAgainUntilTheNextChange) {
  sync_update_timestamp(0);
  arrive_library({"remote"});
  rec_.unsaved = true;
  // Answering "don't sync" backs up the sync file itself and leaves the library alone. The change
  // is then recorded as seen, so only a newer version asks again.
  rec_.answer_sync = false;
  sync_read_changes_if_nec();
  EXPECT_EQ(rec_.events, (std::vector<std::string>{"question", "backup file"}));
  EXPECT_EQ(rec_.files_backed_up, std::vector<std::string>{sync_file()});
  EXPECT_TRUE(live().empty());
  ASSERT_EQ(count_messages(message_kind::info), 1u);
  EXPECT_NE(messages_.messages[0].text.find("/backups/cloud.kvo"), std::string::npos);
  EXPECT_FALSE(sync_file_changed_since(0));

  sync_read_changes_if_nec();
  EXPECT_EQ(rec_.questions, 1);

  // A changed library is a new version, so the question comes back.
  arrive_library({"remote", "again"});
  sync_read_changes_if_nec();
  EXPECT_EQ(rec_.questions, 2);
}

TEST_F(SyncTest, DontSyncWithoutABackupLeavesTheChangeForTheSaveToCatch) {
  sync_update_timestamp(0);
  arrive_library({"remote"});
  rec_.unsaved = true;
  rec_.answer_sync = false;
  // When the sync file cannot be backed up, the record is not updated and the change stays
  // pending. The check still does not ask again, so the next save's guard is what catches it.
  rec_.file_backup = std::nullopt;
  sync_read_changes_if_nec();
  EXPECT_EQ(count_messages(message_kind::error), 1u);
  EXPECT_TRUE(sync_file_changed_since(0));
  sync_read_changes_if_nec();
  EXPECT_EQ(rec_.questions, 1);
  // The save stops to ask; with no backup possible the user is asked before the overwrite.
  messages_.answers.push_back(message_answer::no);
  EXPECT_EQ(sync_before_save(), sync_save_step::stop);
  EXPECT_EQ(rec_.questions, 2);
}

// Without hooks the backup module keeps both sides: the named files hold what was not kept.
TEST_F(SyncTest, BackupsOfEitherSideAreRealFilesHoldingThatSide) {
  // Points the preference file and backup folder into the test folder. Clearing both backup hooks
  // makes the module write real backups itself, even with auto_backup off.
  setting_set(gvar_lst, "prefs_file", path("preferences.lt"));
  setting_set_int(prefs_lst, "auto_backup", 0);  // forced all the same
  setting_set(prefs_lst, "backup_dir", path("backups"));
  sync_get_ui().backup_editing_copy = nullptr;
  sync_get_ui().backup_file = nullptr;
  // Takes the path between "saved as '" and the next quote in the last message; 10 is the length
  // of "saved as '".
  const auto named_backup = [this] {
    const std::string& text = messages_.messages.back().text;
    const std::size_t from = text.find("saved as '") + 10;
    return text.substr(from, text.find('\'', from) - from);
  };
  // Loads a backup as a library and lists its descriptions, or nothing if it cannot be loaded.
  const auto descriptions_in = [](const std::string& file) {
    std::string err;
    folder_ptr root = abbr_load_abbreviations_from_file(file, 0, nullptr, &err);
    std::vector<std::string> out;
    if (root)
      for (const auto& a : root->abbrevs) out.push_back(a->description);
    return out;
  };
  // The edit lives in the sandbox copy, which is what a sync answer must back up.
  make_text(abbr_get_absolute_parent_folder(ABBR_SANDBOX), {"edit"}, "my edit");
  rec_.unsaved = true;

  sync_update_timestamp(0);
  arrive_library({"theirs"});
  rec_.answer_sync = false;
  // Answering "don't sync" must leave the other side's text in the named backup.
  sync_read_changes_if_nec();
  ASSERT_FALSE(messages_.messages.empty());
  EXPECT_EQ(descriptions_in(named_backup()), std::vector<std::string>{"theirs"});

  arrive_library({"theirs again"});
  rec_.answer_sync = true;
  // Answering sync must back up the local edit and load the new remote library.
  sync_read_changes_if_nec();
  EXPECT_EQ(descriptions_in(named_backup()), std::vector<std::string>{"my edit"});
  EXPECT_EQ(live(), std::vector<std::string>{"theirs again"});
}

TEST_F(SyncTest, OurOwnSaveCausesNoReload) {
  sync_update_timestamp(0);
  make_text(abbr_get_absolute_parent_folder(ABBR_MAIN_LIST), {"mine"}, "mine");
  // The guard lets the save go on, and sync_after_save records the file just written. The check
  // then takes it as this computer's save: no reload and no question.
  ASSERT_EQ(sync_before_save(), sync_save_step::go_on);
  std::string err;
  ASSERT_TRUE(abbr_dump_main_folder_list_to_file(sync_file(), &err)) << err;
  sync_after_save();
  sync_read_changes_if_nec();
  EXPECT_EQ(rec_.reloads, 0);
  EXPECT_EQ(rec_.questions, 0);
  EXPECT_FALSE(sync_file_changed_since(0));
}

TEST_F(SyncTest, BrokenFileLeavesTheLibraryWithOneMessagePerVersion) {
  make_text(abbr_get_absolute_parent_folder(ABBR_MAIN_LIST), {"kept"}, "kept");
  sync_update_timestamp(0);
  struct row {
    const char* name;
    std::string bytes;
  };
  // Each broken version below differs from the last, so each is a new change to the check.
  const std::string whole = library_text({"remote"});
  const std::vector<row> rows = {
      {"cut short", whole.substr(0, whole.size() / 2)},
      {"empty", ""},
      {"not a library", "<html><body>nothing</body></html>"},
      {"garbage", std::string("\x01\x02\xff", 3)},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::size_t before = messages_.messages.size();
    arrive(r.bytes);
    sync_read_changes_if_nec();
    // A second check of the same broken version must not add a second message, and the library
    // keeps "kept".
    sync_read_changes_if_nec();
    EXPECT_EQ(live(), std::vector<std::string>{"kept"});
    EXPECT_EQ(rec_.reloads, 0);
    ASSERT_EQ(messages_.messages.size(), before + 1);
    EXPECT_EQ(messages_.messages.back().kind, message_kind::error);
    // The error text names the sync file, so the user knows which file failed.
    EXPECT_NE(messages_.messages.back().text.find(sync_file()), std::string::npos);
  }
  // The file made whole again is read.
  arrive(whole);
  // Once the whole file is back it is read normally; a bad version does not block later ones.
  sync_read_changes_if_nec();
  EXPECT_EQ(live(), std::vector<std::string>{"remote"});
}

TEST_F(SyncTest, MissingFileLeavesTheLibraryWithOneMessage) {
  make_text(abbr_get_absolute_parent_folder(ABBR_MAIN_LIST), {"kept"}, "kept");
  arrive_library({"kept"});
  sync_update_timestamp(0);
  // Removing a file that was recorded as present gives one warning, even over two checks.
  std::filesystem::remove(sync_file());
  sync_read_changes_if_nec();
  sync_read_changes_if_nec();
  EXPECT_EQ(live(), std::vector<std::string>{"kept"});
  EXPECT_EQ(count_messages(message_kind::warning), 1u);
  // Back, and gone again: told again.
  arrive_library({"back"});
  sync_read_changes_if_nec();
  EXPECT_EQ(live(), std::vector<std::string>{"back"});
  std::filesystem::remove(sync_file());
  sync_read_changes_if_nec();
  EXPECT_EQ(count_messages(message_kind::warning), 2u);
}

TEST_F(SyncTest, NoFileYetIsNotAProblem) {
  // With no file and no record there is nothing to report.
  sync_read_changes_if_nec();
  EXPECT_TRUE(messages_.messages.empty());
}

// --- the save routine's guard ---

TEST_F(SyncTest, SaveOverAnUnreadChangeAsksAndKeepsBothSides) {
  struct row {
    const char* name;
    bool answer_sync;
    sync_save_step step;
    std::vector<std::string> events;
    std::vector<std::string> library;
  };
  const std::vector<row> rows = {
      {"don't sync: the other side is backed up, the save goes on",
       false,
       sync_save_step::go_on,
       {"question", "backup file"},
       {}},
      {"sync: our edits are backed up, the other side is loaded",
       true,
       sync_save_step::reloaded,
       {"question", "backup editing copy", "syncing on", "reloaded", "syncing off"},
       {"remote"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row starts from an empty main list. "old" is recorded as seen and "remote" arrives
    // unread, and the recorder is cleared so only the guard's events appear.
    sync_reset_run_state();
    abbr_free_folder_list(ABBR_MAIN_LIST);
    make_root(ABBR_MAIN_LIST);
    arrive_library({"old"});
    sync_update_timestamp(0);
    arrive_library({"remote"});
    rec_ = sync_record{};
    rec_.unsaved = true;
    rec_.answer_sync = r.answer_sync;
    // "Don't sync" lets the save go on after backing up the sync file. Sync backs up the edits,
    // loads the remote library and returns reloaded.
    EXPECT_EQ(sync_before_save(), r.step);
    EXPECT_EQ(rec_.events, r.events);
    EXPECT_EQ(live(), r.library);
  }
}

TEST_F(SyncTest, SaveWithNothingNewOnTheOtherSideGoesOnQuietly) {
  // A record matching the file means the guard asks nothing and backs nothing up.
  arrive_library({"a"});
  sync_update_timestamp(0);
  rec_.unsaved = true;
  EXPECT_EQ(sync_before_save(), sync_save_step::go_on);
  EXPECT_TRUE(rec_.events.empty());
}

TEST_F(SyncTest, SaveOverAnUnreadableChangeThatTheUserWantsStops) {
  sync_update_timestamp(0);
  arrive("<broken");
  rec_.unsaved = true;
  rec_.answer_sync = true;
  // When the user wants a change that cannot be read, the save stops with one error and nothing is
  // loaded.
  EXPECT_EQ(sync_before_save(), sync_save_step::stop);
  EXPECT_EQ(rec_.reloads, 0);
  EXPECT_EQ(count_messages(message_kind::error), 1u);
}

// --- waiting for a file to settle ---

TEST(FileSettle, Table) {
  using clock = file_settle::clock;
  // t0 is the monotonic clock and wall is file time in nanoseconds. "recent" was changed 10 ms
  // before wall and "old" 5 s before; "grown" differs from recent only in size.
  const clock::time_point t0{};
  const std::int64_t wall = 1'000'000'000'000;  // ns
  file_stamp recent{true, 10, wall - 10'000'000, 1, 1};
  file_stamp old{true, 10, wall - 5'000'000'000, 2, 1};
  file_stamp grown = recent;
  grown.size = 20;
  struct step {
    file_stamp s;
    std::chrono::milliseconds at;
    bool settled;
  };
  struct row {
    const char* name;
    std::vector<step> steps;
  };
  const std::vector<row> rows = {
      {"old file is ready at once", {{old, 0ms, true}}},
      {"fresh file waits the interval",
       {{recent, 0ms, false}, {recent, 100ms, false}, {recent, 250ms, true}}},
      {"growing file restarts the wait",
       {{recent, 0ms, false}, {grown, 200ms, false}, {grown, 400ms, false}, {grown, 450ms, true}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The interval is 250 ms. "old" is already older than that by file time, so it is ready at
    // once. "recent" must keep an unchanged stamp for 250 ms of monotonic time: false at 100 ms,
    // true at 250 ms. "grown" changes at 200 ms, so it is false at 400 ms and true at 450 ms,
    // although its file time stays 10 ms before wall.
    file_settle settle(250ms);
    for (const step& s : r.steps)
      EXPECT_EQ(settle.settled(s.s, t0 + s.at, wall + s.at.count() * 1'000'000), s.settled);
  }
}

// A writer that writes the file in pieces, in place or into a temporary file that it then
// renames; the monitor sees every piece, and the library must change once, to the whole.
TEST_F(SyncTest, PiecewiseWriterIsReadOnlyWhenDone) {
  for (const bool by_rename : {false, true}) {
    SCOPED_TRACE(by_rename ? "pieces then rename" : "pieces in place");
    sync_reset_run_state();
    abbr_free_folder_list(ABBR_MAIN_LIST);
    make_root(ABBR_MAIN_LIST);
    rec_ = sync_record{};
    arrive_library({"before"});
    sync_update_timestamp(0);
    // Starts the folder monitor, which the loop stops at its end so each pass begins fresh.
    sync_watch_update();
    const std::string whole = library_text({"after", "whole"});
    // The rename case writes into a temporary file in the same folder and renames it into place
    // when done.
    const std::string target = by_rename ? cloud_ + "/Quillo/.part" : sync_file();
    // Adding 1 makes three pieces cover the whole text; 100 bytes give 34, 34 and 32.
    const std::size_t piece = whole.size() / 3 + 1;
    {
      std::ofstream out(target, std::ios::binary | std::ios::trunc);
      for (std::size_t at = 0; at < whole.size(); at += piece) {
        out.write(whole.data() + at,
                  static_cast<std::streamsize>(std::min(piece, whole.size() - at)));
        out.flush();
        // Each pause lets the monitor see the partial file. A single reload with no errors shows
        // that no piece was read on its own.
        run_for(100ms);
      }
    }
    if (by_rename) std::filesystem::rename(target, sync_file());
    ASSERT_TRUE(run_until([] { return live() == std::vector<std::string>{"after", "whole"}; }));
    EXPECT_EQ(rec_.reloads, 1);
    EXPECT_EQ(count_messages(message_kind::error), 0u);
    sync_watch_stop();
  }
}

// No timer runs here: the read comes from the folder monitor alone.
TEST_F(SyncTest, MonitorNoticesARename) {
  sync_update_timestamp(0);
  sync_watch_update();
  // Arriving with 0ms gives the monitor a fresh file, and only the monitor can trigger the read.
  arrive(library_text({"fast"}), 0ms);
  ASSERT_TRUE(run_until([] { return !live().empty(); }));
  EXPECT_EQ(live(), std::vector<std::string>{"fast"});
}

}  // namespace
}  // namespace quillo::test
