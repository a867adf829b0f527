// Turning sync on and off, TextExpander mode's sync file (waiting for it, reading it,
// writing it safely) and where the Dropbox folder is found.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "sync/cloud_sync.h"
#include "te/textexpander.h"
#include "tests/sync/sync_fixture.h"
#include "util/files.h"
#include "util/hook_msg.h"

namespace quillo::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Gives the names of the root's subfolders in the root's own order, and an empty vector when the
// list has no root.
std::vector<std::string> folder_names(int list) {
  std::vector<std::string> out;
  if (folder* root = abbr_get_absolute_parent_folder(list))
    for (const auto& f : root->subfolders) out.push_back(f->name);
  return out;
}

// Files in a folder whose names start with prefix.
std::vector<std::string> files_starting(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  // rfind(prefix, 0) == 0 is a starts-with test, so an empty prefix matches every entry; later
  // tests use that to count everything in a folder. Entries come in directory order, which is not
  // sorted.
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().string());
  return out;
}

// --- enabling and disabling in normal mode ---

class SyncSetupTest : public SyncTest {
 protected:
  // Undoes the base fixture's sync set-up: sync starts off, the library file lives in the data
  // folder, and the live library holds one abbreviation, "mine", so there is something to write or
  // lose.
  void SetUp() override {
    SyncTest::SetUp();
    setting_set_int(prefs_lst, "use_diff_abbrev_dir", 0);
    setting_delete(prefs_lst, "diff_abbrev_dir");
    setting_set(gvar_lst, "abbreviations_file", path("data/abbreviations.kvo"));
    make_text(abbr_get_absolute_parent_folder(ABBR_MAIN_LIST), {"mine"}, "mine");
    // Records the mode it was asked with, so a test can check which kind of question came first,
    // and answers with answer_.
    sync_get_ui().ask_existing_file = [this](int mode) {
      rec_.events.push_back("existing " + std::to_string(mode));
      return answer_;
    };
    sync_get_ui().paths_changed = [this] { rec_.events.push_back("paths"); };
  }
  // Reads a library file and lists the descriptions of its first folder's abbreviations in file
  // order. When the read gives an empty list, the result is empty too; err is not looked at.
  std::vector<std::string> file_library(const std::string& file) {
    std::string err;
    folder_list l = abbr_read_main_list_file(file, &err);
    std::vector<std::string> out;
    if (l.empty()) return out;
    for (const auto& a : l.front()->abbrevs) out.push_back(a->description);
    return out;
  }
  // Cancel unless a test picks another answer.
  sync_ui::existing_answer answer_ = sync_ui::existing_answer::cancel;
};

// Each row starts from the same state: an empty Quillo folder, a live library holding "mine", sync
// off, a fresh record, and then a library file holding "theirs" in the cloud folder before
// enabling.
TEST_F(SyncSetupTest, ExistingFileTable) {
  using answer = sync_ui::existing_answer;
  struct row {
    const char* name;
    answer choice;
    sync_setup_result result;
    bool sync_on;
    std::vector<std::string> live_after, file_after;
    bool moved_aside;
  };
  const std::vector<row> rows = {
      {"cancel changes nothing",
       answer::cancel,
       sync_setup_result::cancelled,
       false,
       {"mine"},
       {"theirs"},
       false},
      {"sync with it takes the file",
       answer::sync_with_it,
       sync_setup_result::done,
       true,
       {"theirs"},
       {"theirs"},
       false},
      {"overwrite keeps the old file aside",
       answer::overwrite,
       sync_setup_result::done,
       true,
       {"mine"},
       {"mine"},
       true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Clears the previous row's files, including any backup it moved aside, so the count of aside
    // files belongs to this row alone.
    for (const auto& e : fs::directory_iterator(cloud_ + "/Quillo")) fs::remove(e.path());
    abbr_free_folder_list(ABBR_MAIN_LIST);
    make_text(make_root(ABBR_MAIN_LIST), {"mine"}, "mine");
    // A previous row may have turned sync on; each row must enable from off.
    setting_set_int(prefs_lst, "use_diff_abbrev_dir", 0);
    rec_ = sync_record{};
    arrive_library({"theirs"});
    answer_ = r.choice;
    EXPECT_EQ(sync_enable_normal(cloud_), r.result);
    EXPECT_EQ(sync_enabled(), r.sync_on);
    EXPECT_EQ(live(), r.live_after);
    EXPECT_EQ(file_library(sync_file()), r.file_after);
    // Overwrite moves the old file to a name starting with abbreviations_backup in the same
    // folder: exactly one such file, and it still holds "theirs".
    const auto aside = files_starting(cloud_ + "/Quillo", "abbreviations_backup");
    EXPECT_EQ(aside.size(), r.moved_aside ? 1u : 0u);
    if (r.moved_aside && !aside.empty()) {
      EXPECT_EQ(file_library(aside.front()), std::vector<std::string>{"theirs"});
    }
    ASSERT_FALSE(rec_.events.empty());
    // The existing-file question, asked with mode 0, is the first thing sync does in every row,
    // even the one that cancels.
    EXPECT_EQ(rec_.events.front(), "existing 0");
    // What sync recorded is what the file holds: no reload follows.
    if (r.sync_on) {
      EXPECT_FALSE(sync_file_changed_since(0));
    }
  }
}

// With no file in the cloud folder, enabling writes the live library there, asks nothing, fires
// only the paths hook, and stores the cloud folder as the sync folder preference.
TEST_F(SyncSetupTest, EmptyFolderIsFilledWithoutAQuestion) {
  EXPECT_EQ(sync_enable_normal(cloud_), sync_setup_result::done);
  EXPECT_EQ(file_library(sync_file()), std::vector<std::string>{"mine"});
  EXPECT_EQ(rec_.events, std::vector<std::string>{"paths"});
  EXPECT_EQ(prefs_get_diff_abbrev_dir(), cloud_);
}

// A file that cannot be parsed: choosing to sync with it fails, sync stays off, the live library
// keeps "mine", and exactly one error is shown.
TEST_F(SyncSetupTest, SyncingWithABrokenFileGivesUpAndKeepsEverything) {
  arrive("<Quillo><broken");
  answer_ = sync_ui::existing_answer::sync_with_it;
  EXPECT_EQ(sync_enable_normal(cloud_), sync_setup_result::failed);
  EXPECT_FALSE(sync_enabled());
  EXPECT_EQ(live(), std::vector<std::string>{"mine"});
  EXPECT_EQ(count_messages(message_kind::error), 1u);
}

// Disabling writes the live library back to the program's own file and removes the nm_sync_ts
// preference.
TEST_F(SyncSetupTest, TurningOffSavesIntoTheDataFolder) {
  ASSERT_EQ(sync_enable_normal(cloud_), sync_setup_result::done);
  EXPECT_EQ(sync_disable_normal(), sync_setup_result::done);
  EXPECT_FALSE(sync_enabled());
  EXPECT_EQ(file_library(path("data/abbreviations.kvo")), std::vector<std::string>{"mine"});
  EXPECT_FALSE(setting_does_exist(prefs_lst, "nm_sync_ts"));
}

// The two queued answers, yes then no, meet exactly two questions; the second answer ends in
// cancelled and sync stays on.
TEST_F(SyncSetupTest, TurningOffWhenTheDataFolderRefusesCanBeCancelled) {
  ASSERT_EQ(sync_enable_normal(cloud_), sync_setup_result::done);
  // A file where the data folder should be: nothing can be saved into it.
  fs::remove_all(path("data"));
  write_bytes(path("data"), "not a folder");
  setting_set(gvar_lst, "data_dir", path("data"));
  messages_.answers = {message_answer::yes, message_answer::no};
  EXPECT_EQ(sync_disable_normal(), sync_setup_result::cancelled);
  EXPECT_TRUE(sync_enabled());
  EXPECT_EQ(count_messages(message_kind::question), 2u);
}

// --- TextExpander mode ---

class SyncTeTest : public SyncTest {
 protected:
  // TextExpander mode on top of the base fixture's cloud folder; the program's own library file is
  // in the data folder, apart from the settings file sync reads.
  void SetUp() override {
    SyncTest::SetUp();
    setting_set_int(prefs_lst, "sync_te", 1);
    setting_set(gvar_lst, "abbreviations_file", path("data/abbreviations.kvo"));
  }
  std::string te_file() const { return cloud_ + "/TextExpander/Settings.textexpander"; }

  // Another computer's settings file with one group holding one snippet, arriving whole.
  void arrive_te(const std::string& group) {
    // Builds a one-group list, dumps it with mode 1 to a scratch path, ages it 5 s and renames it
    // into place, so the reader never sees a half-written file.
    folder_list list;
    list.push_back(abbr_create_absolute_parent_folder());
    folder* g = abbr_add_subfolder_to_folder(list.front().get(),
                                             abbr_new_subfolder_of(list.front().get(), group));
    make_text(g, {group + "-sig"}, group + " snippet", "Regards");
    const std::string tmp = path("incoming.textexpander");
    ASSERT_EQ(te_dump_abbrevs_to_dropbox_if_necessary(&list, true, 1, tmp), 0);
    set_age(tmp, 5s);
    fs::create_directories(cloud_ + "/TextExpander");
    fs::rename(tmp, te_file());
  }
};

// With te_resync set and no settings file yet, the read only sets the wait flag and clears
// te_resync: no message, no reload. A second call still finds nothing.
TEST_F(SyncTeTest, MissingFileIsWaitedForThenReadAtOnce) {
  setting_set_int(gvar_lst, "te_resync", 1);
  te_sync_read_snippets_if_nec();
  EXPECT_EQ(setting_get_int(gvar_lst, "te_sync_wait_till_file_exists"), 1);
  EXPECT_EQ(setting_get_int(gvar_lst, "te_resync"), 0);
  EXPECT_TRUE(messages_.messages.empty());
  EXPECT_EQ(rec_.reloads, 0);

  te_sync_read_snippets_if_nec();
  EXPECT_EQ(rec_.reloads, 0);

  std::vector<unsigned> told;
  // Replaces the hook-thread call to record each message sent; exactly one HOOK_MSG_ADJUST_BUFFER
  // must follow the read.
  abbr_get_hooks().tell_hook_thread = [&told](unsigned msg) -> std::optional<int> {
    told.push_back(msg);
    return 1;
  };
  arrive_te("Work");
  te_sync_read_snippets_if_nec();
  EXPECT_EQ(folder_names(ABBR_MAIN_LIST), std::vector<std::string>{"Work"});
  EXPECT_EQ(told, std::vector<unsigned>{HOOK_MSG_ADJUST_BUFFER});
  EXPECT_EQ(rec_.reloads, 1);
  EXPECT_EQ(setting_get_int(gvar_lst, "te_sync_wait_till_file_exists"), 0);
  // The result was saved into the program's own file.
  EXPECT_TRUE(isfile(path("data/abbreviations.kvo")));
  // A successful read leaves no rdfail preference.
  EXPECT_FALSE(setting_does_exist(prefs_lst, "rdfail"));
  // Any message at all fails the test and shows its text.
  for (const auto& m : messages_.messages) ADD_FAILURE() << m.text;
}

// Reading the same file twice reloads once, because the second call finds no change. A later
// change is also picked up by the general sync_read_changes_if_nec.
TEST_F(SyncTeTest, ChangedFileIsReadAndUnchangedIsNot) {
  arrive_te("One");
  te_sync_read_snippets_if_nec();
  EXPECT_EQ(folder_names(ABBR_MAIN_LIST), std::vector<std::string>{"One"});
  te_sync_read_snippets_if_nec();
  EXPECT_EQ(rec_.reloads, 1);
  arrive_te("Two");
  sync_read_changes_if_nec();
  EXPECT_EQ(folder_names(ABBR_MAIN_LIST), std::vector<std::string>{"Two"});
}

// Two reads of one broken file give a single error, since the file did not change between the
// calls.
TEST_F(SyncTeTest, BrokenFileIsReportedOncePerChange) {
  fs::create_directories(cloud_ + "/TextExpander");
  write_bytes(te_file(), "<?xml version=\"1.0\"?><plist><dict><key>broken");
  set_age(te_file(), 5s);
  te_sync_read_snippets_if_nec();
  te_sync_read_snippets_if_nec();
  ASSERT_EQ(count_messages(message_kind::error), 1u);
  EXPECT_EQ(messages_.messages.front().text.rfind("TextExpander snippet sync (read) failed: ", 0),
            0u);
}

// A save here would write over another computer's snippets this computer never read: the
// question comes first, and the side not kept is backed up.
TEST_F(SyncTeTest, SaveOverAnUnreadChangeAsksAndKeepsBothSides) {
  // Each row gives the answer to the question, the step sync_before_save returns, the hook events
  // in order, and the folders the live library holds afterwards.
  struct row {
    const char* name;
    bool answer_sync;
    sync_save_step step;
    std::vector<std::string> events;
    std::vector<std::string> folders;
  };
  const std::vector<row> rows = {
      {"don't sync: their file is backed up, the save goes on",
       false,
       sync_save_step::go_on,
       {"question", "backup file"},
       {"Mine"}},
      {"sync: our edits are backed up, their snippets are loaded",
       true,
       sync_save_step::reloaded,
       {"question", "backup editing copy", "syncing on", "reloaded", "syncing off"},
       {"Theirs"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row reads "Mine" first so sync has a recorded version, then "Theirs" arrives unread.
    sync_reset_run_state();
    abbr_free_folder_list(ABBR_MAIN_LIST);
    make_root(ABBR_MAIN_LIST);
    rec_ = sync_record{};
    arrive_te("Mine");
    te_sync_read_snippets_if_nec();
    ASSERT_EQ(folder_names(ABBR_MAIN_LIST), std::vector<std::string>{"Mine"});
    arrive_te("Theirs");
    // Cleared after the read so only sync_before_save's hooks are recorded; unsaved edits make the
    // question necessary.
    rec_ = sync_record{};
    rec_.unsaved = true;
    rec_.answer_sync = r.answer_sync;
    EXPECT_EQ(sync_before_save(), r.step);
    EXPECT_EQ(rec_.events, r.events);
    EXPECT_EQ(folder_names(ABBR_MAIN_LIST), r.folders);
    // Not syncing keeps their side by backing up the settings file itself.
    if (!r.answer_sync) {
      EXPECT_EQ(rec_.files_backed_up, std::vector<std::string>{te_file()});
    }
  }
  // Nothing new on their side: the save goes on without a word.
  rec_ = sync_record{};
  rec_.unsaved = true;
  // The second row just read their file, so no change is pending.
  EXPECT_EQ(sync_before_save(), sync_save_step::go_on);
  EXPECT_TRUE(rec_.events.empty());
}

// Their settings file is no library file: it is kept as it is, beside the backups, for the
// snippet import, and the message says where.
TEST_F(SyncTeTest, TheirSettingsFileIsKeptAsItIsInTheBackupFolder) {
  // With the backup hook unset, their settings file is copied into backup_dir under a name
  // starting with Settings_.
  setting_set(prefs_lst, "backup_dir", path("backups"));
  sync_get_ui().backup_file = nullptr;
  arrive_te("Mine");
  te_sync_read_snippets_if_nec();
  arrive_te("Theirs");
  const std::string theirs = read_bytes(te_file());
  rec_ = sync_record{};
  rec_.unsaved = true;
  rec_.answer_sync = false;
  // Only the messages from this save step are counted.
  messages_.messages.clear();
  ASSERT_EQ(sync_before_save(), sync_save_step::go_on);
  const std::vector<std::string> kept = files_starting(path("backups"), "Settings_");
  ASSERT_EQ(kept.size(), 1u);
  // The last 13 characters are the ".textexpander" suffix, so the copy keeps its file type.
  EXPECT_EQ(kept.front().substr(kept.front().size() - 13), ".textexpander");
  EXPECT_EQ(read_bytes(kept.front()), theirs);
  ASSERT_EQ(count_messages(message_kind::info), 1u);
  EXPECT_NE(messages_.messages.back().text.find(kept.front()), std::string::npos);
  EXPECT_NE(messages_.messages.back().text.find("Import TextExpander Snippets"),
            std::string::npos);
}

// Columns are use_diff_abbrev_dir, sync_te, the mode passed, and the result. A result of 0 means
// the file was written, 2 that nothing was. Mode -1 follows the preferences; mode 1 writes even
// when sync_te is 0.
TEST_F(SyncTeTest, DumpWritesOnlyWhenTheModeNeedsIt) {
  struct row {
    const char* name;
    int use, sync_te, mode;
    int result;
  };
  const std::vector<row> rows = {
      {"sync off", 0, 1, -1, 2},
      {"normal mode", 1, 0, -1, 2},
      {"TextExpander mode", 1, 1, -1, 0},
      {"asked for mode 1", 1, 0, 1, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Removing the folder makes the file's presence show only this row's write.
    fs::remove_all(cloud_ + "/TextExpander");
    setting_set_int(prefs_lst, "use_diff_abbrev_dir", r.use);
    setting_set_int(prefs_lst, "sync_te", r.sync_te);
    EXPECT_EQ(te_dump_abbrevs_to_dropbox_if_necessary(nullptr, false, r.mode), r.result);
    EXPECT_EQ(isfile(te_file()), r.result == 0);
  }
}

// Sync records its own write, so the next check sees no change. Exactly one entry in the folder
// means the temporary file is gone.
TEST_F(SyncTeTest, DumpRecordsItsOwnWriteAndLeavesNoTemporaryFile) {
  make_text(abbr_get_absolute_parent_folder(ABBR_MAIN_LIST), {"x"}, "x", "y");
  ASSERT_EQ(te_dump_abbrevs_to_dropbox_if_necessary(nullptr, false, -1), 0);
  EXPECT_FALSE(sync_file_changed_since(1));
  EXPECT_EQ(files_starting(cloud_ + "/TextExpander", "").size(), 1u);
}

// The first dump gives the previous file. The soft file-size limit is then that size plus 4096
// bytes: for a 2000-byte file, 6096 bytes, which the 65536-byte text cannot fit into.
TEST_F(SyncTeTest, FailedDumpReportsAndKeepsThePreviousFile) {
  ASSERT_EQ(te_dump_abbrevs_to_dropbox_if_necessary(nullptr, false, -1), 0);
  const std::string before = read_bytes(te_file());
  // A library too big for the file size limit: the write fails halfway.
  make_text(abbr_get_absolute_parent_folder(ABBR_MAIN_LIST), {"big"}, "big",
            std::string(64 * 1024, 'x'));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = static_cast<rlim_t>(before.size() + 4096);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const int result = te_dump_abbrevs_to_dropbox_if_necessary(nullptr, false, -1);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(result, 1);
  // The write goes through a temporary file, so the failed write leaves the old file byte for byte
  // and no extra entry.
  EXPECT_EQ(read_bytes(te_file()), before);
  EXPECT_EQ(files_starting(cloud_ + "/TextExpander", "").size(), 1u);
  ASSERT_EQ(count_messages(message_kind::error), 1u);
  EXPECT_EQ(messages_.messages.back().text.rfind(
                "TextExpander export sync with Dropbox failed: Unable to open TextExpander "
                "Dropbox file for writing: ",
                0),
            0u);
}

// A non-empty folder sits where the settings file goes, so the final move fails; the folder is the
// only entry left.
TEST_F(SyncTeTest, DumpOverAFolderSaysTheMoveFailed) {
  fs::create_directories(te_file() + "/inside");
  EXPECT_EQ(te_dump_abbrevs_to_dropbox_if_necessary(nullptr, false, -1), 1);
  ASSERT_EQ(count_messages(message_kind::error), 1u);
  EXPECT_NE(messages_.messages.back().text.find("Could not move temporary file "),
            std::string::npos);
  EXPECT_EQ(files_starting(cloud_ + "/TextExpander", "").size(), 1u);
}

// --- the Dropbox folder ---

TEST(DropboxInfoJson, Table) {
  // Personal is preferred over business. The path must be text and absolute; a missing path falls
  // back to business, and anything else gives nothing.
  struct row {
    const char* name;
    const char* text;
    std::optional<std::string> folder;
  };
  const std::vector<row> rows = {
      {"personal", R"js({"personal": {"path": "/home/u/Dropbox", "host": 1}})js",
       "/home/u/Dropbox"},
      {"business only", R"js({"business": {"path": "/home/u/Dropbox (Acme)"}})js",
       "/home/u/Dropbox (Acme)"},
      {"both: personal first", R"js({"business": {"path": "/b"}, "personal": {"path": "/p"}})js",
       "/p"},
      {"personal without a path", R"js({"personal": {}, "business": {"path": "/b"}})js", "/b"},
      {"path not text", R"js({"personal": {"path": 7}})js", std::nullopt},
      {"relative path", R"js({"personal": {"path": "Dropbox"}})js", std::nullopt},
      {"corrupt", R"js({"personal": {"path": "/p")js", std::nullopt},
      {"not an object", R"js(["/p"])js", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(dropbox_folder_from_info_json(r.text), r.folder);
  }
}

class DropboxFolderTest : public FileTest {
 protected:
  // HOME points at the scratch folder, so only this test's files are found; TearDown puts the old
  // value back.
  void SetUp() override {
    FileTest::SetUp();
    const char* home = g_getenv("HOME");
    saved_home_ = home ? home : "";
    g_setenv("HOME", dir().c_str(), TRUE);
  }
  void TearDown() override {
    g_setenv("HOME", saved_home_.c_str(), TRUE);
    FileTest::TearDown();
  }
  std::string saved_home_;
};

// The order checked: with nothing present, the lookup gives nothing and the not-found message;
// then the usual Dropbox folder; a broken info.json is passed over; then a valid info.json wins,
// even for a folder that does not exist.
TEST_F(DropboxFolderTest, InfoJsonThenTheUsualFolderThenNothing) {
  EXPECT_EQ(dropbox_get_folder_path(), std::nullopt);
  EXPECT_TRUE(sync_suggested_folders().empty());
  {
    // The recorder catches only messages shown inside this scope.
    message_recorder said;
    EXPECT_EQ(dropbox_auto_detect(), std::nullopt);
    ASSERT_EQ(said.messages.size(), 1u);
    EXPECT_EQ(said.messages[0].text, dropbox_not_found_message());
    EXPECT_EQ(said.messages[0].text.rfind("Unable to auto-detect Dropbox folder location.", 0), 0u);
  }

  fs::create_directories(path("Dropbox"));
  EXPECT_EQ(dropbox_get_folder_path(), path("Dropbox"));

  fs::create_directories(path(".dropbox"));
  write_bytes(path(".dropbox/info.json"), "{ broken");
  EXPECT_EQ(dropbox_get_folder_path(), path("Dropbox"));

  write_bytes(path(".dropbox/info.json"), R"({"personal": {"path": "/srv/box"}})");
  EXPECT_EQ(dropbox_get_folder_path(), std::string("/srv/box"));
  message_recorder said;
  EXPECT_EQ(dropbox_auto_detect(), std::string("/srv/box"));
  EXPECT_TRUE(said.messages.empty());
  EXPECT_FALSE(dropbox_not_found_message().empty());
}

// Only candidate folders that exist are suggested, in a fixed order: Nextcloud lands between the
// other two once it appears.
TEST_F(DropboxFolderTest, SuggestionsAreTheFoldersThatExist) {
  fs::create_directories(path("Dropbox"));
  fs::create_directories(path("Sync"));
  EXPECT_EQ(sync_suggested_folders(), (std::vector<std::string>{path("Dropbox"), path("Sync")}));
  fs::create_directories(path("Nextcloud"));
  EXPECT_EQ(sync_suggested_folders(),
            (std::vector<std::string>{path("Dropbox"), path("Nextcloud"), path("Sync")}));
}

}  // namespace
}  // namespace quillo::test
