// The import of TextExpander files as the window runs it, with its dialogs recorded: result
// codes, messages, where the folders go, the preferences question and the worker.
#include "te/te_import.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <tuple>

#include "prefs/prefs.h"
#include "prefs/settings.h"
#include "te/te_export.h"
#include "te/textexpander.h"
#include "tests/te/te_test_util.h"
#include "util/message.h"

namespace quillo {
namespace {

using test::fixture_path;

// What the import showed and asked.
struct recorded_ui {
  // Texts shown or asked land in their own list in call order; the integers count calls of the
  // matching hooks.
  std::vector<std::string> infos, errors, questions;
  // Returned by every ask_yes_no call.
  bool answer_yes = false;
  // Returned by main_window_active.
  bool window_active = true;
  int created = 0, pulses = 0, destroyed = 0, imported = 0, added = 0;
  // A set, so a state pulsed many times is held once.
  std::set<int> pulsed_states;
  // Path handed back by choose_file when the import is started without a path.
  std::string chosen;
};

// Fixture that swaps the import's UI hooks for recorders and gives each test its own temporary
// directory.
class TeImport : public ::testing::Test {
 protected:
  // An empty library and preferences, nothing recorded.
  void reset() {
    // Both setting lists are cleared and the main list and the sandbox get fresh empty roots,
    // which the import and the tests' sandbox() and main_root() reach through
    // abbr_get_absolute_parent_folder.
    prefs_lst = setting_list{};
    gvar_lst = setting_list{};
    abbr_free_all_folder_lists();
    abbr_insert_folder_in_list(ABBR_MAIN_LIST, abbr_create_absolute_parent_folder(), -1);
    abbr_insert_folder_in_list(ABBR_SANDBOX, abbr_create_absolute_parent_folder(), -1);
    rec_ = recorded_ui{};
  }

  // reset runs first so the roots exist before any hook can be called.
  void SetUp() override {
    reset();
    // The global hooks are saved here and restored in TearDown, since the lambdas below capture
    // this and would dangle once the fixture is gone.
    saved_ = te_import_get_ui();
    te_import_ui& ui = te_import_get_ui();
    // Starting from a default te_import_ui leaves every hook not set below, such as ask_replace
    // and sandbox_emptied, at its default unless a test sets it.
    ui = te_import_ui{};
    ui.choose_file = [this] { return rec_.chosen; };
    ui.show_info = [this](const std::string& t) { rec_.infos.push_back(t); };
    ui.show_error = [this](const std::string& t) { rec_.errors.push_back(t); };
    ui.ask_yes_no = [this](const std::string& q) {
      rec_.questions.push_back(q);
      return rec_.answer_yes;
    };
    ui.main_window_active = [this] { return rec_.window_active; };
    ui.progress_create = [this](bool) { ++rec_.created; };
    ui.progress_pulse = [this](int state, bool) {
      ++rec_.pulses;
      rec_.pulsed_states.insert(state);
    };
    ui.progress_destroy = [this] { ++rec_.destroyed; };
    ui.folder_added = [this](folder&) { ++rec_.added; };
    ui.imported = [this] { ++rec_.imported; };
    // Process id and test name keep directories of different tests and concurrent runs apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("te_import_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // Hooks are restored before the folder lists are freed.
    te_import_get_ui() = saved_;
    abbr_free_all_folder_lists();
    prefs_lst = setting_list{};
    gvar_lst = setting_list{};
    std::filesystem::remove_all(dir_);
  }

  // Writes the bytes unchanged in binary mode; the stream is a temporary, so it is flushed and
  // closed before the path is returned. Empty content gives a zero-length file.
  std::string temp_file(const std::string& name, const std::string& content) {
    const std::string p = (dir_ / name).string();
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  static folder& sandbox() { return *abbr_get_absolute_parent_folder(ABBR_SANDBOX); }
  static folder& main_root() { return *abbr_get_absolute_parent_folder(ABBR_MAIN_LIST); }

  // Passes the path by pointer; with sync true the import takes the sync behaviour tested below.
  int import(const std::string& path, std::string* err = nullptr, bool sync = false) {
    return import_te_snippets(&path, err, sync, true);
  }

  recorded_ui rec_;
  te_import_ui saved_;
  std::filesystem::path dir_;
};

// Names of the direct subfolders in order, so comparisons check both which folders exist and their
// order.
std::vector<std::string> folder_names(const folder& root) {
  std::vector<std::string> names;
  for (const auto& f : root.subfolders) names.push_back(f->name);
  return names;
}

// The word Successfully appears only with at least one snippet, and each noun is singular only for
// a count of 1; for 1 and 2 the text reads 1 snippet from 2 groups.
TEST(TeImportReport, CountsAndPlurals) {
  struct row {
    int snippets, groups;
    const char* text;
  };
  const row rows[] = {
      {0, 0, "Imported 0 snippets from 0 groups."},
      {0, 1, "Imported 0 snippets from 1 group."},
      {1, 1, "Successfully imported 1 snippet from 1 group."},
      {1, 2, "Successfully imported 1 snippet from 2 groups."},
      {12, 3, "Successfully imported 12 snippets from 3 groups."},
  };
  for (const row& r : rows) EXPECT_EQ(te_import_report(r.snippets, r.groups), r.text);
}

// Each row starts from an empty library, imports one file and checks the return code, the start of
// the error, the info shown and that nothing was added.
TEST_F(TeImport, FilesThatCannotBeImported) {
  // A missing file in an existing folder and one under folders that do not exist both give code 2
  // and the open error.
  const std::string missing = (dir_ / "gone.textexpander").string();
  const std::string missing_dir = (dir_ / "no" / "such" / "file.textexpander").string();
  // A zero-length file gives code 3 and the no-snippets info, with no error at all.
  const std::string empty = temp_file("empty.textexpander", "");
  const std::string damaged = fixture_path("damaged_truncated.textexpander");
  const std::string no_header = fixture_path("damaged_no_header.textexpander");
  struct row {
    std::string path;
    int code;
    // The start of the error shown; empty when no error is shown.
    std::string error;
    bool no_snippets_info;
  };
  const row rows[] = {
      {missing, 2, "Unable to open TextExpander snippet file " + missing + " for reading: ", false},
      {missing_dir, 2,
       "Unable to open TextExpander snippet file " + missing_dir + " for reading: ", false},
      {empty, 3, "", true},
      // Not a file: no "not found", a failure with the reason.
      {dir_.string(), 1,
       "Unable to open TextExpander snippet file " + dir_.string() +
           " for reading: a folder, not a regular file",
       false},
      {damaged, 1, "Error importing TextExpander snippet file " + damaged + ": ", false},
      {no_header, 1,
       "Error importing TextExpander snippet file " + no_header + ": Header validation failed.",
       false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.path);
    reset();
    std::string err;
    EXPECT_EQ(import(r.path, &err), r.code);
    if (r.error.empty()) {
      EXPECT_TRUE(rec_.errors.empty());
    } else {
      ASSERT_EQ(rec_.errors.size(), 1u);
      // rfind with position 0 checks only that the text starts with the prefix, since the reason
      // that follows is not fixed.
      EXPECT_EQ(rec_.errors[0].rfind(r.error, 0), 0u) << rec_.errors[0];
      // The err out-parameter receives exactly the text that was shown.
      EXPECT_EQ(err, rec_.errors[0]);
    }
    if (r.no_snippets_info) {
      ASSERT_EQ(rec_.infos.size(), 1u);
      EXPECT_EQ(rec_.infos[0], te_import_no_snippets_message());
    } else {
      EXPECT_TRUE(rec_.infos.empty());
    }
    EXPECT_TRUE(sandbox().subfolders.empty()) << "nothing is added";
    EXPECT_EQ(rec_.imported, 0);
  }
}

// A damaged file's message starts with the file name and ends with the help text, with the
// parser's reason in between.
TEST_F(TeImport, DamagedFileMessageNamesTheFileAndOffersHelp) {
  const std::string damaged = fixture_path("damaged_key_without_value.textexpander");
  EXPECT_EQ(import(damaged), 1);
  ASSERT_EQ(rec_.errors.size(), 1u);
  const std::string& m = rec_.errors[0];
  EXPECT_EQ(m.rfind("Error importing TextExpander snippet file " + damaged + ": ", 0), 0u) << m;
  const std::string tail =
      "\n\nNot sure why you're receiving this message? Contact us from the "
      "help menu or send an e-mail to " +
      std::string(k_support_contact) + " and we'll help.";
  // Stops before substr could be asked for a start past the end of a message shorter than the
  // tail.
  ASSERT_GE(m.size(), tail.size());
  EXPECT_EQ(m.substr(m.size() - tail.size()), tail);
  // The parser's own reason stands between the two.
  EXPECT_GT(m.size(), tail.size() + damaged.size() + 45);
}

// Each successful import shows one report, adds the file's groups to the sandbox in file order
// with one folder_added call each, calls imported once, leaves the main list empty and sets expabs
// in gvar_lst to "1".
TEST_F(TeImport, SuccessReportsAndAddsToTheEditingCopyOnly) {
  struct row {
    const char* file;
    const char* report;
    std::vector<std::string> folders;
  };
  const row rows[] = {
      {"Settings.textexpander",
       "Successfully imported 8 snippets from 4 groups.",
       {"Work", "Privé ✓", "Team", "Links"}},
      {"Greetings.textexpander", "Successfully imported 2 snippets from 1 group.", {"Grüße"}},
      {"one_snippet_two_groups.textexpander",
       "Successfully imported 1 snippet from 2 groups.",
       {"Mail", "Chat"}},
      {"empty_group.textexpander", "Imported 0 snippets from 1 group.", {"Nothing yet"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.file);
    reset();
    EXPECT_EQ(import(fixture_path(r.file)), 0);
    EXPECT_TRUE(rec_.errors.empty());
    ASSERT_EQ(rec_.infos.size(), 1u);
    EXPECT_EQ(rec_.infos[0], r.report);
    EXPECT_EQ(folder_names(sandbox()), r.folders);
    EXPECT_EQ(rec_.added, static_cast<int>(r.folders.size()));
    EXPECT_EQ(rec_.imported, 1);
    EXPECT_TRUE(main_root().subfolders.empty()) << "nothing reaches the library before Save";
    EXPECT_EQ(setting_get(gvar_lst, "expabs"), "1");
  }
}

// A file without groups still returns 0, but shows the no-snippets text, adds nothing and never
// calls imported.
TEST_F(TeImport, FileWithoutGroupsSaysNoSnippetsAndSucceeds) {
  EXPECT_EQ(import(fixture_path("no_groups.textexpander")), 0);
  ASSERT_EQ(rec_.infos.size(), 1u);
  EXPECT_EQ(rec_.infos[0],
            "No snippets found in TextExpander snippet file.\n\nIf you feel this is in error, "
            "please contact us via the Help menu, or send an e-mail to " +
                std::string(k_support_contact));
  EXPECT_TRUE(sandbox().subfolders.empty());
  EXPECT_EQ(rec_.imported, 0);
}

TEST_F(TeImport, InTextExpanderModeTheEditingCopysRootAbbreviationsMoveOut) {
  for (const bool mode_on : {false, true}) {
    SCOPED_TRACE(mode_on);
    reset();
    setting_set_int(prefs_lst, "textexpander_mode", mode_on ? 1 : 0);
    // A record placed straight in the sandbox root before the import.
    abbrev_ptr loose = abbr_create_new_abbrev(ABBR_TEXT, &sandbox());
    loose->abbrev_strings = {"loose"};
    abbr_add_abbrev_to_folder(&sandbox(), std::move(loose), -1);
    ASSERT_EQ(import(fixture_path("Greetings.textexpander")), 0);
    if (mode_on) {
      // With the mode on, the root's loose record moves into an (Uncategorized) folder added after
      // the imported group, leaving the root without records.
      EXPECT_EQ(folder_names(sandbox()), (std::vector<std::string>{"Grüße", "(Uncategorized)"}));
      EXPECT_TRUE(sandbox().abbrevs.empty());
    } else {
      EXPECT_EQ(folder_names(sandbox()), (std::vector<std::string>{"Grüße"}));
      EXPECT_EQ(sandbox().abbrevs.size(), 1u);
    }
    EXPECT_TRUE(main_root().subfolders.empty()) << "the library itself waits for Save";
  }
}

// The same file imported twice gives 4 groups twice, 8 folders, and every folder uid, record uid
// and group uuidString must still be distinct.
TEST_F(TeImport, RecordsGetUidsOfTheirOwnAndASecondImportNewIdentifiers) {
  ASSERT_EQ(import(fixture_path("Settings.textexpander")), 0);
  ASSERT_EQ(import(fixture_path("Settings.textexpander")), 0);
  std::vector<folder*> folders;
  std::vector<abbrev*> abbrevs;
  abbr_get_all_folders_and_abbrevs_from_folder_list(ABBR_SANDBOX, &folders, &abbrevs);
  std::set<std::uint32_t> folder_uids, abbrev_uids;
  // insert(...).second is false on a duplicate, naming the folder that repeated.
  for (const folder* f : folders) EXPECT_TRUE(folder_uids.insert(f->uid).second) << f->name;
  for (const abbrev* a : abbrevs) EXPECT_TRUE(abbrev_uids.insert(a->uid).second);
  EXPECT_EQ(sandbox().subfolders.size(), 8u);
  // Group identifiers stay unique across both copies.
  std::set<std::string> group_ids;
  for (const auto& f : sandbox().subfolders) {
    const kvlist* g = te_kv(f->te_group_kv);
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(group_ids.insert(*g->string_value("uuidString")).second) << f->name;
  }
  // A record found by its uid is the one the window would find.
  for (const abbrev* a : abbrevs) EXPECT_EQ(abbr_abbrev_from_uid(ABBR_SANDBOX, a->uid), a);
}

// A group file leaves imptebef unset; a settings file sets it to "1".
TEST_F(TeImport, ImportedBeforeIsRecordedForSettingsFilesOnly) {
  ASSERT_EQ(import(fixture_path("Greetings.textexpander")), 0);
  EXPECT_FALSE(setting_does_exist(prefs_lst, "imptebef"));
  ASSERT_EQ(import(fixture_path("Settings.textexpander")), 0);
  EXPECT_EQ(setting_get(prefs_lst, "imptebef"), "1");
  // With no choice offered, a later import adds to what is there.
  ASSERT_EQ(import(fixture_path("one_snippet_two_groups.textexpander")), 0);
  // One folder from Greetings, four from Settings and two from the last file, since ask_replace is
  // not set in this test.
  EXPECT_EQ(sandbox().subfolders.size(), 1u + 4u + 2u);
}

// With ask_replace answering yes, the second import, made after imptebef is set, empties the
// sandbox once before adding, so only its two folders remain; the first import, with imptebef
// unset, does not empty it.
TEST_F(TeImport, ReplacingImportEmptiesTheEditingCopyFirst) {
  int emptied = 0;
  te_import_get_ui().ask_replace = [] { return true; };
  te_import_get_ui().sandbox_emptied = [&] { ++emptied; };
  ASSERT_EQ(import(fixture_path("Greetings.textexpander")), 0);
  setting_set_int(prefs_lst, "imptebef", 1);
  ASSERT_EQ(import(fixture_path("one_snippet_two_groups.textexpander")), 0);
  EXPECT_EQ(emptied, 1);
  EXPECT_EQ(folder_names(sandbox()), (std::vector<std::string>{"Mail", "Chat"}));
}

// The question is asked only with textexpander_mode on and only for a settings file; the answer
// decides whether preferences and the sandbox root's settings are taken.
TEST_F(TeImport, PreferencesQuestionOnlyForSettingsFilesInTextExpanderMode) {
  const std::string question = "Import preferences from TextExpander (recommended)?";
  // Outside the mode: never asked.
  ASSERT_EQ(import(fixture_path("Settings.textexpander")), 0);
  EXPECT_TRUE(rec_.questions.empty());

  setting_set_int(prefs_lst, "textexpander_mode", 1);
  ASSERT_EQ(import(fixture_path("Greetings.textexpander")), 0);
  EXPECT_TRUE(rec_.questions.empty()) << "a group file holds no preferences";

  // No: the preferences and the root stay as they were.
  setting_set(prefs_lst, "delim_chars", " ");
  ASSERT_EQ(import(fixture_path("Settings.textexpander")), 0);
  EXPECT_EQ(rec_.questions, std::vector<std::string>{question});
  EXPECT_EQ(setting_get(prefs_lst, "delim_chars"), " ");
  // After No the sandbox root still has no group dictionary.
  EXPECT_EQ(te_kv(sandbox().te_group_kv), nullptr);

  // Yes: each present key sets its preference, and the root takes the settings.
  rec_.answer_yes = true;
  ASSERT_EQ(import(fixture_path("Settings.textexpander")), 0);
  EXPECT_EQ(setting_get(prefs_lst, "default_case_mode"), "1");
  EXPECT_EQ(setting_get(prefs_lst, "default_trigger_mode"), "4");  // Expander Mode 2
  EXPECT_EQ(setting_get(prefs_lst, "delim_chars"), " .,;!?");
  EXPECT_EQ(setting_get(prefs_lst, "play_sound"), "1");
  const kvlist* settings = te_kv(sandbox().te_group_kv);
  ASSERT_NE(settings, nullptr);
  // The root keeps keys without a preference, but groupsTE2 and Kelvo are not stored there.
  EXPECT_NE(settings->get("Version Of Settings"), nullptr) << "unused keys are kept";
  EXPECT_EQ(settings->get("groupsTE2"), nullptr);
  EXPECT_EQ(settings->get("Kelvo"), nullptr);
}

// Mode values the import does not know, 9 and 7 here, fall back to the defaults, while a false
// Auditory Feedback still turns play_sound off.
TEST_F(TeImport, UnknownModesGiveTheDefaults) {
  setting_set_int(prefs_lst, "textexpander_mode", 1);
  rec_.answer_yes = true;
  const std::string path =
      temp_file("odd.textexpander",
                std::string(te_plist_header()) +
                    "\n<dict><key>Snippets Imported</key><date>2024-01-01T00:00:00Z</date>"
                    "<key>Default Abbreviation Mode</key><integer>9</integer>"
                    "<key>Expander Mode</key><integer>7</integer>"
                    "<key>Auditory Feedback</key><false/>"
                    "<key>groupsTE2</key><array/></dict></plist>\n");
  // play_sound is set first, so the "0" read afterwards can only come from the file's false value.
  setting_set_int(prefs_lst, "play_sound", 1);
  ASSERT_EQ(import(path), 0);
  EXPECT_EQ(setting_get_int(prefs_lst, "default_case_mode"),
            prefs_get_default_case_mode(ABBR_TEXT));
  EXPECT_EQ(setting_get_int(prefs_lst, "default_trigger_mode"), prefs_get_default_trigger_mode());
  EXPECT_EQ(setting_get(prefs_lst, "play_sound"), "0");
}

// A sync import writes straight into the main list without showing infos, and what it removes
// depends on tesyncalready.
TEST_F(TeImport, SyncReplacesWhatTheSyncFileBroughtAndShowsNothing) {
  // Own carries no sync mark; From sync has from_te_sync set.
  folder_ptr own = abbr_new_subfolder_of(&main_root(), "Own");
  abbr_add_subfolder_to_folder(&main_root(), std::move(own));
  folder_ptr old = abbr_new_subfolder_of(&main_root(), "From sync");
  old->from_te_sync = 1;
  abbr_add_subfolder_to_folder(&main_root(), std::move(old));

  // Before the first sync the whole library is replaced.
  ASSERT_EQ(import(fixture_path("one_snippet_two_groups.textexpander"), nullptr, true), 0);
  // Own and From sync are both gone and the sandbox is untouched.
  EXPECT_EQ(folder_names(main_root()), (std::vector<std::string>{"Mail", "Chat"}));
  EXPECT_TRUE(rec_.infos.empty());
  EXPECT_TRUE(sandbox().subfolders.empty());

  // Afterwards only the folders that came from the sync file go.
  setting_set_int(prefs_lst, "tesyncalready", 1);
  // A new unmarked Own is added; after the sync, Mail and Chat from the first sync are replaced
  // while Own stays first.
  abbr_add_subfolder_to_folder(&main_root(), abbr_new_subfolder_of(&main_root(), "Own"));
  ASSERT_EQ(import(fixture_path("one_snippet_two_groups.textexpander"), nullptr, true), 0);
  EXPECT_EQ(folder_names(main_root()), (std::vector<std::string>{"Own", "Mail", "Chat"}));
  EXPECT_TRUE(rec_.infos.empty());

  // Errors are shown even then.
  EXPECT_EQ(import(fixture_path("damaged_truncated.textexpander"), nullptr, true), 1);
  EXPECT_EQ(rec_.errors.size(), 1u);
}

// With no path the file comes from choose_file; the first call shows nothing and returns 0, the
// second imports the chosen fixture.
TEST_F(TeImport, CancelledFileChoiceChangesNothing) {
  rec_.chosen = "";
  EXPECT_EQ(import_te_snippets(nullptr, nullptr, false, true), 0);
  EXPECT_TRUE(rec_.infos.empty() && rec_.errors.empty());
  rec_.chosen = fixture_path("Greetings.textexpander");
  EXPECT_EQ(import_te_snippets(nullptr, nullptr, false, true), 0);
  EXPECT_EQ(folder_names(sandbox()), std::vector<std::string>{"Grüße"});
}

// import_te_snippets_non_ui only schedules the import, so the sandbox stays empty until the
// default main context is iterated, here until an info appears or ten seconds pass.
TEST_F(TeImport, HandedOverFileIsImportedFromTheMainLoop) {
  import_te_snippets_non_ui(fixture_path("Greetings.textexpander"));
  EXPECT_TRUE(sandbox().subfolders.empty()) << "not before the loop runs";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (rec_.infos.empty() && std::chrono::steady_clock::now() < until)
    g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(folder_names(sandbox()), std::vector<std::string>{"Grüße"});
  // Once the report is shown, the import no longer counts as running.
  EXPECT_FALSE(te_import_running());
}

// The worker runs on its own thread over bytes read beforehand and always ends in TE_IMPORT_DONE;
// ok is true exactly when error is empty.
TEST(TeImportWorker, RunsItsStepsAndEndsDone) {
  struct row {
    std::string file;
    bool ok;
    std::size_t folders;
  };
  const row rows[] = {
      {"Settings.textexpander", true, 4},
      {"Greetings.textexpander", true, 1},
      {"damaged_unknown_element.textexpander", false, 0},
      {"damaged_no_header.textexpander", false, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.file);
    te_import_job job;
    std::string err;
    // Reading succeeds even for damaged files, since only bytes are read here; parse failures show
    // in job.ok.
    ASSERT_EQ(te_import_read_file(fixture_path(r.file), &job.bytes, &err), 0);
    job.path = fixture_path(r.file);
    std::thread worker([&] { te_handle_snippet_file_data_thread(job); });
    worker.join();
    EXPECT_EQ(job.state(), TE_IMPORT_DONE);
    EXPECT_EQ(job.ok, r.ok) << job.error;
    EXPECT_EQ(job.ok, job.error.empty()) << job.error;
    EXPECT_EQ(job.result.folders.size(), r.folders);
  }
}

TEST(TeImportWorker, CancelledJobEndsDoneWithNothing) {
  te_import_job job;
  std::string err;
  ASSERT_EQ(te_import_read_file(fixture_path("Settings.textexpander"), &job.bytes, &err), 0);
  // Cancelled before the worker starts, the job still reaches TE_IMPORT_DONE but with ok false and
  // no folders.
  job.cancel();
  std::thread worker([&] { te_handle_snippet_file_data_thread(job); });
  worker.join();
  EXPECT_EQ(job.state(), TE_IMPORT_DONE);
  EXPECT_FALSE(job.ok);
  EXPECT_TRUE(job.result.folders.empty());
}

// The wait keeps the loop running: a timer set before it fires while it waits, and the
// progress shows only for a wait longer than a glance, over an active main window.
TEST(TeImportWait, ProgressOnlyForLongWaitsAndTheLoopRuns) {
  struct row {
    int work_ms;
    bool may_show;
    bool shown;
  };
  // No work shows no progress, 700 ms over a window that may show it shows it once, and 700 ms
  // where it may not show never does.
  const row rows[] = {{0, true, false}, {700, true, true}, {700, false, false}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.work_ms);
    int shown = 0, pulses = 0, hidden = 0;
    bool timer_ran = false;
    te_progress p;
    p.may_show = [&] { return r.may_show; };
    p.show = [&] { ++shown; };
    p.pulse = [&] { ++pulses; };
    p.hide = [&] { ++hidden; };
    // Already true in the zero-work row, so te_poll_until_done need not wait.
    std::atomic<bool> done{r.work_ms == 0};
    // A 10 ms timer on the default context; it firing during a long wait proves the wait iterates
    // the loop.
    g_timeout_add(
        10,
        +[](gpointer ran) -> gboolean {
          *static_cast<bool*>(ran) = true;
          return G_SOURCE_REMOVE;
        },
        &timer_ran);
    std::thread worker([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(r.work_ms));
      done = true;
    });
    te_poll_until_done([&] { return done.load(); }, p);
    worker.join();
    EXPECT_EQ(shown, r.shown ? 1 : 0);
    // Every show is matched by exactly one hide.
    EXPECT_EQ(hidden, shown);
    if (r.shown) {
      EXPECT_GE(pulses, 1);
    }
    if (r.work_ms > 0) {
      EXPECT_TRUE(timer_ran);
    }
    // Dispatches whatever is ready on the default context before the next row starts.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
}

}  // namespace
}  // namespace quillo

namespace quillo {
namespace {

// Fixture with cleared preferences and a temporary directory named after the process and the test,
// removed afterwards.
class TeExport : public ::testing::Test {
 protected:
  void SetUp() override {
    prefs_lst = setting_list{};
    dir_ = std::filesystem::temp_directory_path() /
           ("te_export_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    prefs_lst = setting_list{};
  }
  std::filesystem::path dir_;
};

// A library of two folders, one with a subfolder.
folder_ptr small_library() {
  // Root holding Work with record sig, and Work holding Letters with record dear.
  folder_ptr root = abbr_create_absolute_parent_folder();
  folder* work =
      abbr_add_subfolder_to_folder(root.get(), abbr_new_subfolder_of(root.get(), "Work"));
  folder* sub = abbr_add_subfolder_to_folder(work, abbr_new_subfolder_of(work, "Letters"));
  for (auto [f, s, text] : {std::tuple{work, "sig", "Best regards"}, {sub, "dear", "Dear Sir"}}) {
    abbrev_ptr a = abbr_create_new_abbrev(ABBR_TEXT, f);
    a->abbrev_strings = {s};
    a->replacement = text;
    abbr_add_abbrev_to_folder(f, std::move(a), 0);
  }
  return root;
}

TEST_F(TeExport, SettingsAndGroupFilesReadBackAsTheyWereExported) {
  const folder_ptr root = small_library();
  const std::string settings = (dir_ / "Settings.textexpander").string();
  const std::string group = (dir_ / "Work.textexpander").string();
  // te_export_snippets_to_file returns an error text, empty on success.
  ASSERT_EQ(te_export_snippets_to_file(*root, true, settings), "");
  ASSERT_EQ(te_export_snippets_to_file(*root->subfolders[0], false, group), "");
  // The library is not changed by the export.
  EXPECT_EQ(te_kv(root->subfolders[0]->te_group_kv), nullptr);
  EXPECT_EQ(root->subfolders[0]->subfolders.size(), 1u);

  te_import_result back;
  std::string err;
  ASSERT_EQ(import_te_snippets_get_folder_lst(settings, nullptr, &back, &err), 0) << err;
  EXPECT_EQ(back.kind, TE_SETTINGS_FILE);
  std::vector<std::string> names;
  for (const auto& f : back.folders) names.push_back(f->name);
  // Groups cannot nest: the subfolder becomes a group of its own.
  EXPECT_EQ(names.size(), 2u) << ::testing::PrintToString(names);

  ASSERT_EQ(import_te_snippets_get_folder_lst(group, nullptr, &back, &err), 0) << err;
  EXPECT_EQ(back.kind, TE_GROUP_FILE);
  ASSERT_EQ(back.folders.size(), 1u);
  EXPECT_EQ(back.folders[0]->name, "Work");
  std::set<std::string> texts;
  for (const auto& a : back.folders[0]->abbrevs) texts.insert(a->replacement);
  // The Work group file also holds the Letters record, so the subfolder's content is exported with
  // its parent.
  EXPECT_EQ(texts, (std::set<std::string>{"Best regards", "Dear Sir"}));
}

TEST_F(TeExport, AFileThatCannotBeWrittenSaysWhy) {
  const folder_ptr root = small_library();
  // The folder the file should go in is a file.
  const std::string blocker = (dir_ / "not a folder").string();
  // A plain file takes the place of the folder, so the export cannot create its file.
  std::ofstream(blocker) << "x";
  const std::string path = blocker + "/Settings.textexpander";
  const std::string err = te_export_snippets_to_file(*root, true, path);
  EXPECT_EQ(err.rfind("Error exporting snippet file to temporary file '", 0), 0u) << err;
  EXPECT_NE(err.find(path + "': "), std::string::npos) << err;
  // The quoted path and "': " end three characters after the path; a size larger by four shows
  // that some reason text follows.
  EXPECT_GT(err.size(), err.find(path + "': ") + path.size() + 4) << "the reason follows";
  // A failed export leaves no file at the target path.
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace quillo
