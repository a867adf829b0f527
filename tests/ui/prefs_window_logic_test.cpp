// The preferences window's values without a display: read from the preferences and stored
// back, refused when the user cannot mean them (nothing stored), the cloud folder moves of
// applying, hotkey conflicts and the questions OK ends with.
#include "ui/prefs_window_logic.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "quick/hotkeys.h"
#include "sync/backup.h"
#include "sync/cloud_sync.h"
#include "tests/sync/sync_fixture.h"
#include "util/files.h"
#include "util/message.h"

namespace quillo::test {
namespace {

namespace fs = std::filesystem;

// Every key the window edits, its text before and the values the window shows.
class PrefsWindowLogic : public SyncTest {
 protected:
  // After the sync fixture's own setup, points the preferences file and the backup folder into the
  // test's paths. It also sets known colour, update-check, backup and LaunchPad hotkey values.
  void SetUp() override {
    SyncTest::SetUp();
    setting_set(gvar_lst, "prefs_file", path("data/preferences.lt"));
    setting_set(prefs_lst, "backup_dir", path("data/backups"));
    setting_set(prefs_lst, "delim_chars", k_default_delim_chars);
    setting_set(prefs_lst, "a_color", "#3ad2fc");
    setting_set(prefs_lst, "r_color", "#b09cf3");
    setting_set(prefs_lst, "o_color", "#27d6b3");
    setting_set_int(prefs_lst, "uc_check", 1);
    setting_set_int(prefs_lst, "uc_check_days", 1);
    setting_set_int(prefs_lst, "limit_total_backup", 1);
    setting_set_int(prefs_lst, "backup_max_count", 25);
    setting_set(prefs_lst, "launchpad_hotkey", "17 32");
    setting_set_int(prefs_lst, "launchpad_enable", 1);
    // Every message is recorded in asked_ and answered with reply_, so a test can script Yes or No
    // and count the questions. The sink that was set before is kept for TearDown.
    old_sink_ = set_message_sink([this](message_kind, const std::string& text) {
      asked_.push_back(text);
      return reply_;
    });
    // When a cloud folder already holds a library, the answer is whatever existing_ holds, cancel
    // by default.
    sync_get_ui().ask_existing_file = [this](int) { return existing_; };
  }
  void TearDown() override {
    // Put back before the base teardown, because the sink installed in SetUp captures this
    // fixture.
    set_message_sink(old_sink_);
    SyncTest::TearDown();
  }

  prefs_win_values current() const { return prefs_win_values_from(prefs_lst, false); }

  // The descriptions of a library file's root abbreviations.
  static std::vector<std::string> file_library(const std::string& file) {
    std::string err;
    folder_list l = abbr_read_main_list_file(file, &err);
    std::vector<std::string> out;
    // Only the first folder of the list is read. An unreadable file gives an empty vector, and its
    // error text is dropped.
    if (!l.empty())
      for (const auto& a : l.front()->abbrevs) out.push_back(a->description);
    return out;
  }

  // Messages in the order they were shown; tests clear it before a step whose questions they
  // count.
  std::vector<std::string> asked_;
  message_answer reply_ = message_answer::no;
  sync_ui::existing_answer existing_ = sync_ui::existing_answer::cancel;
  message_sink old_sink_;
};

TEST_F(PrefsWindowLogic, EveryPageReadsAndStoresItsPreferences) {
  struct row {
    const char* key;
    const char* stored;
    std::function<bool(const prefs_win_values&)> shows;
  };
  // Each row holds a key, the text stored for it and a check on the value the window shows for it.
  const std::vector<row> rows = {
      // General
      {"default_case_mode", "0", [](auto& v) { return v.default_case_mode == 0; }},
      {"default_trigger_mode", "5", [](auto& v) { return v.default_trigger_mode == 5; }},
      {"trigger_hotkey", "9", [](auto& v) { return v.trigger_key == 9; }},
      {"delim_chars", "#;\t\x1b",
       [](auto& v) {
         // "#;\t\x1b" splits into the other characters "#;" plus the tab and escape boxes; space
         // and Enter stay off.
         return v.delim_others == "#;" && v.delim_tab && !v.delim_space && !v.delim_enter &&
                v.delim_escape;
       }},
      {"uc_check", "0", [](auto& v) { return !v.uc_check; }},
      {"uc_check_days", "7", [](auto& v) { return v.uc_check_days == 7; }},
      // I/O
      {"output_method", "1", [](auto& v) { return v.output == output_choice::turbo; }},
      {"use_clipboard_more_than", "0", [](auto& v) { return !v.auto_turbo; }},
      {"play_sound", "1", [](auto& v) { return v.play_sound; }},
      {"cont_window_changed", "0", [](auto& v) { return !v.cont_window_changed; }},
      {"no_apostrophe_delim", "1", [](auto& v) { return v.no_apostrophe_delim; }},
      {"show_tooltips", "1", [](auto& v) { return v.show_tooltips; }},
      {"show_tooltips_trigger", "1", [](auto& v) { return v.show_tooltips_trigger; }},
      {"show_tooltips_wec", "1", [](auto& v) { return v.show_tooltips_wec; }},
      {"dont_tooltip_invalid_cursor", "1", [](auto& v) { return v.dont_tooltip_invalid_cursor; }},
      // Interface
      {"ui_font", "DejaVu Sans 11", [](auto& v) { return v.ui_font == "DejaVu Sans 11"; }},
      {"repleditor_font", "Monospace 12",
       [](auto& v) { return v.repleditor_font == "Monospace 12"; }},
      {"lmode", "1", [](auto& v) { return v.light; }},
      {"a_color", "#102030", [](auto& v) { return v.a_color == "#102030"; }},
      {"created_col", "1", [](auto& v) { return v.created_col; }},
      {"modified_col", "1", [](auto& v) { return v.modified_col; }},
      {"contfol_col", "1", [](auto& v) { return v.contfol_col; }},
      // Hotkeys
      {"acm_hotkey", "17 18 77", [](auto& v) { return v.hotkeys[6].keys == "17 18 77"; }},
      {"acm_enable", "1", [](auto& v) { return v.hotkeys[6].enabled; }},
      {"acm_placement", "keyboard", [](auto& v) { return v.acm_at_keyboard; }},
      {"dmw_hotkey", "17 18 87", [](auto& v) { return v.hotkeys[5].keys == "17 18 87"; }},
      // Backups
      {"auto_backup", "0", [](auto& v) { return !v.auto_backup; }},
      {"limit_total_backup", "0", [](auto& v) { return !v.limit_total_backup; }},
      {"backup_max_count", "40", [](auto& v) { return v.backup_max_count == 40; }},
      // Troubleshooting and proxy
      {"ucm", "1", [](auto& v) { return v.ucm; }},
      {"ffocusri", "0", [](auto& v) { return v.alt_compatible; }},
      {"proxy_use", "1", [](auto& v) { return v.proxy_use; }},
      {"proxy_host", "proxy.example", [](auto& v) { return v.proxy_host == "proxy.example"; }},
      {"proxy_port", "3128", [](auto& v) { return v.proxy_port == 3128; }},
      {"proxy_username", "ann", [](auto& v) { return v.proxy_username == "ann"; }},
  };
  // All keys are written before a single read, so each check sees the values together.
  for (const row& r : rows) setting_set(prefs_lst, r.key, r.stored);
  const prefs_win_values v = current();
  for (const row& r : rows) EXPECT_TRUE(r.shows(v)) << r.key;

  // Stored into an empty list, every key comes back with the text it had.
  setting_list out;
  // Storing into an empty list shows that the store writes every key itself, without relying on
  // what was there before.
  prefs_win_store(v, out);
  for (const row& r : rows) EXPECT_EQ(setting_get(out, r.key), r.stored) << r.key;
  // The sync folder and TextExpander mode are applied by moving the library, not stored.
  prefs_win_values back = prefs_win_values_from(out, false);
  back.cloud_sync = v.cloud_sync;
  back.cloud_folder = v.cloud_folder;
  back.textexpander_mode = v.textexpander_mode;
  // Relies on operator== over every field of prefs_win_values.
  EXPECT_EQ(back, v);
  // The paired keys follow their control.
  EXPECT_EQ(setting_get(out, "dmode"), "0");
  // pause_for comes out 0 for the turbo output that output_method 1 selected, and dmode follows
  // lmode 1 as 0.
  EXPECT_EQ(setting_get(out, "pause_for"), "0");
  EXPECT_FALSE(setting_does_exist(out, "presses")) << "only Reset touches the counter";
}

// pause_for and output_method together encode three choices: slower is 1 and 0, normal is 0 and 0,
// turbo is 0 and 1. Each pair reads back as the same choice.
TEST_F(PrefsWindowLogic, OutputChoicesAndPairedKeys) {
  struct row {
    output_choice choice;
    const char* pause_for;
    const char* output_method;
  };
  for (const row& r : std::vector<row>{{output_choice::slower, "1", "0"},
                                       {output_choice::normal, "0", "0"},
                                       {output_choice::turbo, "0", "1"}}) {
    prefs_win_values v = current();
    v.output = r.choice;
    setting_list out;
    prefs_win_store(v, out);
    EXPECT_EQ(setting_get(out, "pause_for"), r.pause_for);
    EXPECT_EQ(setting_get(out, "output_method"), r.output_method);
    EXPECT_EQ(prefs_win_values_from(out, false).output, r.choice);
  }
  prefs_win_values v = current();
  // Clearing adv_view writes norm_view 1 and adv_view 0, and reset_presses writes presses as 0.
  v.adv_view = false;
  v.reset_presses = true;
  setting_list out;
  prefs_win_store(v, out);
  EXPECT_EQ(setting_get(out, "norm_view"), "1");
  EXPECT_EQ(setting_get(out, "adv_view"), "0");
  EXPECT_EQ(setting_get(out, "presses"), "0");
}

// The std::string of length 3 keeps its embedded NUL, so the scramble must round-trip bytes, not C
// strings.
TEST_F(PrefsWindowLogic, ProxyPasswordIsScrambledAndReadsBack) {
  for (const std::string& pw :
       std::vector<std::string>{"", "s3cret", "pässwörd with spaces", std::string("a\0b", 3)}) {
    const std::string s = proxy_password_scramble(pw);
    EXPECT_EQ(proxy_password_unscramble(s), pw);
    // Passwords of one or two characters are not checked for appearing in the output.
    if (pw.size() > 2) {
      EXPECT_EQ(s.find(pw), std::string::npos) << "stored in plain sight";
    }
  }
  prefs_win_values v = current();
  v.proxy_password = "s3cret";
  // Stored under the key "proxy_", which must not hold the plain password.
  prefs_win_store(v, prefs_lst);
  EXPECT_NE(setting_get(prefs_lst, "proxy_"), "s3cret");
  EXPECT_EQ(current().proxy_password, "s3cret");
  // A damaged value shows an empty field rather than garbage.
  setting_set(prefs_lst, "proxy_", "zz1");
  EXPECT_EQ(current().proxy_password, "");
}

TEST_F(PrefsWindowLogic, ValuesTheUserCannotMeanAreRefusedAndNothingIsStored) {
  const std::string a_file = path("a-file");
  write_bytes(a_file, "x");
  struct row {
    const char* name;
    std::function<void(prefs_win_values&)> change;
    prefs_win_field field;
    const char* says;
  };
  const std::vector<row> rows = {
      {"no word-ending character at all",
       [](auto& v) {
         v.delim_others.clear();
         v.delim_space = v.delim_tab = v.delim_enter = v.delim_escape = false;
       },
       prefs_win_field::delim_chars, "choose at least one"},
      {"a letter as word ending", [](auto& v) { v.delim_others = ",a"; },
       prefs_win_field::delim_chars, "letters, digits"},
      {"blank cloud folder",
       [](auto& v) {
         v.cloud_sync = true;
         v.cloud_folder = "  ";
       },
       prefs_win_field::cloud_folder, "Cloud Sync folder path cannot be blank"},
      {"relative cloud folder",
       [](auto& v) {
         v.cloud_sync = true;
         v.cloud_folder = "Dropbox";
       },
       prefs_win_field::cloud_folder, "not a full path"},
      {"cloud folder that is a file",
       [&](auto& v) {
         v.cloud_sync = true;
         v.cloud_folder = a_file;
       },
       prefs_win_field::cloud_folder, "not a folder Quillo can write to"},
      {"missing cloud folder",
       [&](auto& v) {
         v.cloud_sync = true;
         v.cloud_folder = path("nowhere");
       },
       prefs_win_field::cloud_folder, "not a folder Quillo can write to"},
      {"backup limit below 1",
       [](auto& v) {
         v.limit_total_backup = true;
         v.backup_max_count = 0;
       },
       prefs_win_field::backup_max_count, "at least 1"},
      {"update check every 0 days", [](auto& v) { v.uc_check_days = 0; },
       prefs_win_field::uc_check_days, "from 1 to 365"},
      {"two hotkeys on the same keys",
       [](auto& v) {
         v.hotkeys[5] = {true, "17 32"};
       },
       prefs_win_field::hotkey, "Ctrl+Space is already used by Show main window"},
      {"an enabled hotkey without keys",
       [](auto& v) {
         v.hotkeys[4] = {true, ""};
       },
       prefs_win_field::hotkey, "press a key combination"},
      {"proxy without a port",
       [](auto& v) {
         v.proxy_use = true;
         v.proxy_port = 0;
       },
       prefs_win_field::proxy_port, "1 to 65535"},
      {"colour that is no colour", [](auto& v) { v.a_color = "blue"; }, prefs_win_field::colour,
       "#rrggbb"},
  };
  std::vector<row> all = rows;
  // Permissions do not hold the superuser back.
  const std::string unwritable = path("locked");
  // Owner read and execute only, so nothing can be created inside it; full owner rights are
  // restored after the loop.
  fs::create_directories(unwritable);
  fs::permissions(unwritable, fs::perms::owner_read | fs::perms::owner_exec);
  if (::geteuid() != 0)
    all.push_back({"cloud folder that cannot be written",
                   [&](auto& v) {
                     v.cloud_sync = true;
                     v.cloud_folder = unwritable;
                   },
                   prefs_win_field::cloud_folder, "not a folder Quillo can write to"});
  setting_set_int(prefs_lst, "use_diff_abbrev_dir", 0);
  for (const row& r : all) {
    SCOPED_TRACE(r.name);
    const prefs_win_values before = current();
    prefs_win_values after = before;
    // Set before r.change, so the refusal must also drop this valid change.
    after.trigger_key = 9;  // a valid change that must not be stored either
    r.change(after);
    // The serialized text from before the apply is the reference, so any stored key, even
    // trigger_key, would change it.
    const std::string stored = settings_serialize(prefs_lst);
    std::vector<prefs_win_problem> problems;
    // Default hooks. problems receives the reasons, and only the first is checked for its field
    // and message text.
    EXPECT_EQ(apply_prefs_win_ui_prefs(before, after, {}, &problems), prefs_apply_result::refused);
    ASSERT_FALSE(problems.empty());
    EXPECT_EQ(problems.front().field, r.field);
    EXPECT_NE(problems.front().message.find(r.says), std::string::npos) << problems.front().message;
    EXPECT_EQ(settings_serialize(prefs_lst), stored);
    // A refusal must not leave sync temporarily disabled.
    EXPECT_FALSE(sync_temp_disabled());
  }
  fs::permissions(unwritable, fs::perms::owner_all);
}

TEST_F(PrefsWindowLogic, HotkeyConflictsNameTheOtherRow) {
  prefs_win_values v = current();
  // Rows 0 and 5 share keys and are both on, so each names the other: row 0's conflict is Show
  // main window and row 5's is LaunchPad. Row 6 is off.
  v.hotkeys[0] = {true, "17 18 76"};
  v.hotkeys[5] = {true, "17 18 76"};
  v.hotkeys[6] = {false, "17 18 76"};
  EXPECT_EQ(prefs_win_hotkey_conflict(v, 0), "Show main window");
  EXPECT_EQ(prefs_win_hotkey_conflict(v, 5), "LaunchPad");
  // A row turned off conflicts with nothing; another modifier is another combination.
  v.hotkeys[5].enabled = false;
  EXPECT_EQ(prefs_win_hotkey_conflict(v, 0), std::nullopt);
  v.hotkeys[5] = {true, "17 16 76"};
  EXPECT_EQ(prefs_win_hotkey_conflict(v, 0), std::nullopt);
  // Row 0 now has 17 16 76 to itself, so the folder check that follows finds only the folder.
  v.hotkeys[0].keys = "17 16 76";
  v.hotkeys[5].enabled = false;

  // A folder's pop-up menu hotkey counts too.
  folder* f = make_folder(abbr_get_absolute_parent_folder(ABBR_MAIN_LIST), "Signatures");
  // A main-list folder with the same pop-up menu hotkey, enabled, conflicts with row 0, and the
  // message includes the folder's name.
  f->acm_hotkey = "17 16 76";
  f->acm_hotkey_enabled = 1;
  const auto folder_conflict = prefs_win_hotkey_conflict(v, 0);
  ASSERT_TRUE(folder_conflict);
  EXPECT_NE(folder_conflict->find("Signatures"), std::string::npos) << *folder_conflict;

  // What a press records: a modifier alone waits for the key.
  EXPECT_EQ(prefs_win_hotkey_from_press(HOTKEY_MOD_CTRL | HOTKEY_MOD_ALT, 'L'), "17 18 76");
  EXPECT_EQ(prefs_win_hotkey_from_press(HOTKEY_MOD_CTRL, 17), "");
  EXPECT_EQ(prefs_win_hotkey_from_press(HOTKEY_MOD_SHIFT, 161), "");
  // The words turn 17, 18 and 32 into Ctrl, Alt and Space, and no keys into None. A press is
  // recorded in the same form, modifier codes before the key, so Ctrl and Alt with 'L' give 17 18
  // 76.
  EXPECT_EQ(prefs_win_hotkey_words("17 18 32"), "Ctrl+Alt+Space");
  EXPECT_EQ(prefs_win_hotkey_words(""), "None");
}

// Sync starts on, pointed at cloud_ (the fixture).
TEST_F(PrefsWindowLogic, CloudSyncSwitchedOffMovesTheLibraryHome) {
  // A record in the main list gives the move something to write.
  make_text(abbr_get_absolute_parent_folder(ABBR_MAIN_LIST), {"mine"}, "mine");
  // Both markers must be gone after sync is switched off.
  setting_set_int(prefs_lst, "tesyncalready", 1);
  setting_set_int(prefs_lst, "rdfail", 1);
  const prefs_win_values before = current();
  ASSERT_TRUE(before.cloud_sync);
  prefs_win_values after = before;
  after.cloud_sync = false;
  int hotkeys = 0;
  prefs_win_apply_hooks h;
  // Counts hotkey re-registrations; this apply must do exactly one.
  h.reregister_hotkeys = [&] { ++hotkeys; };
  EXPECT_EQ(apply_prefs_win_ui_prefs(before, after, h, nullptr), prefs_apply_result::applied);
  // Switching off stores use_diff_abbrev_dir 0, sync_norm 1 and sync_te 0, and writes the library
  // to data/abbreviations.kvo.
  EXPECT_EQ(setting_get_int(prefs_lst, "use_diff_abbrev_dir"), 0);
  EXPECT_EQ(setting_get_int(prefs_lst, "sync_norm"), 1);
  EXPECT_EQ(setting_get_int(prefs_lst, "sync_te"), 0);
  EXPECT_FALSE(setting_does_exist(prefs_lst, "tesyncalready"));
  EXPECT_FALSE(setting_does_exist(prefs_lst, "rdfail"));
  EXPECT_TRUE(isfile(path("data/abbreviations.kvo")));
  EXPECT_EQ(hotkeys, 1);
  EXPECT_FALSE(sync_temp_disabled());
}

TEST_F(PrefsWindowLogic, CloudSyncFolderChanges) {
  make_text(abbr_get_absolute_parent_folder(ABBR_MAIN_LIST), {"mine"}, "mine");
  const std::string other = path("other-cloud");
  fs::create_directories(other);

  // The same folder again: sync stays as it was, only the TextExpander marks go.
  setting_set_int(prefs_lst, "rdfail", 1);
  // Applying identical values keeps diff_abbrev_dir at cloud_ but still removes rdfail.
  prefs_win_values before = current();
  EXPECT_EQ(apply_prefs_win_ui_prefs(before, before, {}, nullptr), prefs_apply_result::applied);
  EXPECT_EQ(setting_get(prefs_lst, "diff_abbrev_dir"), cloud_);
  EXPECT_FALSE(setting_does_exist(prefs_lst, "rdfail"));

  // A new empty folder receives the library.
  prefs_win_values after = before;
  // The empty folder receives the library as Quillo/abbreviations.kvo, holding the "mine" record.
  after.cloud_folder = other;
  EXPECT_EQ(apply_prefs_win_ui_prefs(before, after, {}, nullptr), prefs_apply_result::applied);
  EXPECT_EQ(setting_get(prefs_lst, "diff_abbrev_dir"), other);
  EXPECT_EQ(file_library(other + "/Quillo/abbreviations.kvo"), std::vector<std::string>{"mine"});

  // Back to the first folder, which holds a library: cancelling the question about it stops
  // the apply, and nothing after the cloud step is stored.
  write_bytes(sync_file(), library_text({"theirs"}));
  before = current();
  after = before;
  after.cloud_folder = cloud_;
  // Shows whether settings later than the cloud step get stored when that step stops.
  after.trigger_key = 13;
  existing_ = sync_ui::existing_answer::cancel;
  EXPECT_EQ(apply_prefs_win_ui_prefs(before, after, {}, nullptr), prefs_apply_result::stopped);
  EXPECT_EQ(setting_get(prefs_lst, "diff_abbrev_dir"), other);
  EXPECT_NE(setting_get_int(prefs_lst, "trigger_hotkey"), 13);
  EXPECT_FALSE(sync_temp_disabled());

  // Unsaved changes the user will not decide about stop it before the question.
  bool asked_to_save = false;
  prefs_win_apply_hooks h;
  // A hook that returns false ends the apply before the existing-file question.
  h.save_unsaved_first = [&] {
    asked_to_save = true;
    return false;
  };
  // before still names the other folder as the cloud folder, so the same change is attempted
  // again.
  EXPECT_EQ(apply_prefs_win_ui_prefs(before, after, h, nullptr), prefs_apply_result::stopped);
  EXPECT_TRUE(asked_to_save);

  // Synced with: the other computer's library becomes the live one.
  existing_ = sync_ui::existing_answer::sync_with_it;
  EXPECT_EQ(apply_prefs_win_ui_prefs(before, after, {}, nullptr), prefs_apply_result::applied);
  EXPECT_EQ(setting_get(prefs_lst, "diff_abbrev_dir"), cloud_);
  EXPECT_EQ(setting_get_int(prefs_lst, "trigger_hotkey"), 13);
  const folder* root = abbr_get_absolute_parent_folder(ABBR_MAIN_LIST);
  ASSERT_TRUE(root && !root->abbrevs.empty());
  EXPECT_EQ(root->abbrevs.front()->description, "theirs");
}

TEST_F(PrefsWindowLogic, OkAsksAboutRestartAndBackups) {
  make_text(abbr_get_absolute_parent_folder(ABBR_MAIN_LIST), {"mine"}, "mine");
  setting_set_int(prefs_lst, "use_diff_abbrev_dir", 0);
  setting_set(gvar_lst, "abbreviations_file", path("data/abbreviations.kvo"));
  struct row {
    const char* name;
    std::function<void(prefs_win_values&)> change;
    message_answer answer;
    prefs_ok_result result;
  };
  const std::vector<row> rows = {
      {"nothing changed", [](auto&) {}, message_answer::yes, prefs_ok_result::closed},
      {"font, restart declined", [](auto& v) { v.ui_font = "Serif 12"; }, message_answer::no,
       prefs_ok_result::closed},
      {"colour, restart", [](auto& v) { v.o_color = "#000000"; }, message_answer::yes,
       prefs_ok_result::restart},
      {"dark to light, restart", [](auto& v) { v.light = !v.light; }, message_answer::yes,
       prefs_ok_result::restart},
      {"ultra compatible on, restart", [](auto& v) { v.ucm = true; }, message_answer::yes,
       prefs_ok_result::restart},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Reset for each row, so the ucm row turns it on from off.
    setting_set_int(prefs_lst, "ucm", 0);
    const prefs_win_values before = current();
    prefs_win_values after = before;
    r.change(after);
    reply_ = r.answer;
    asked_.clear();
    // The restart question appears exactly when prefs_win_restart_needed says so. Yes gives
    // restart; No, or no question at all, gives closed.
    EXPECT_EQ(cb_prefs_ok_steps(before, after, {}, nullptr), r.result);
    EXPECT_EQ(asked_.size(), prefs_win_restart_needed(before, after) ? 1U : 0U);
    // OK writes the preferences file in every row.
    EXPECT_TRUE(isfile(path("data/preferences.lt")));
  }
  // Ultra Compatible Mode going off needs the user to start the program again.
  setting_set_int(prefs_lst, "ucm", 1);
  // With ucm on before, turning it off asks twice, the second message about reloading, and ends
  // with manual_reload.
  prefs_win_values before = current(), after = before;
  after.ucm = false;
  reply_ = message_answer::yes;
  asked_.clear();
  EXPECT_EQ(cb_prefs_ok_steps(before, after, {}, nullptr), prefs_ok_result::manual_reload);
  ASSERT_EQ(asked_.size(), 2U);
  EXPECT_NE(asked_[1].find("manually reload"), std::string::npos);
}

TEST_F(PrefsWindowLogic, BackupsSwitchedOnMakeOneAndSwitchedOffOfferToDeleteThem) {
  make_text(abbr_get_absolute_parent_folder(ABBR_MAIN_LIST), {"mine"}, "mine");
  setting_set_int(prefs_lst, "use_diff_abbrev_dir", 0);
  const std::string library = path("data/abbreviations.kvo");
  setting_set(gvar_lst, "abbreviations_file", library);
  std::string err;
  // Writes the library to disk, so there is a file to back up.
  ASSERT_TRUE(abbr_dump_main_folder_list_to_file(library, &err)) << err;
  fs::create_directories(path("data/backups"));

  setting_set_int(prefs_lst, "auto_backup", 0);
  prefs_win_values before = current(), after = before;
  after.auto_backup = true;
  // Switching backups on makes one backup at once.
  EXPECT_EQ(cb_prefs_ok_steps(before, after, {}, nullptr), prefs_ok_result::closed);
  const std::vector<backup_record> made = backup_get_file_list();
  ASSERT_EQ(made.size(), 1U);
  EXPECT_TRUE(isfile(made.front().path));

  // A new folder: the backups move with it.
  before = current();
  after = before;
  after.backup_dir = path("elsewhere");
  // Changing backup_dir moves the existing backup into the new folder.
  EXPECT_EQ(cb_prefs_ok_steps(before, after, {}, nullptr), prefs_ok_result::closed);
  ASSERT_EQ(backup_get_file_list().size(), 1U);
  const std::string moved = backup_get_file_list().front().path;
  EXPECT_EQ(fs::path(moved).parent_path(), fs::path(path("elsewhere")));
  EXPECT_TRUE(isfile(moved));

  // Switched off: asked, and on Yes they are gone.
  before = current();
  after = before;
  after.auto_backup = false;
  reply_ = message_answer::yes;
  asked_.clear();
  // Switching backups off asks one question, and Yes removes both the entry and the file.
  EXPECT_EQ(cb_prefs_ok_steps(before, after, {}, nullptr), prefs_ok_result::closed);
  ASSERT_EQ(asked_.size(), 1U);
  EXPECT_NE(asked_[0].find("delete all of your existing backups"), std::string::npos);
  EXPECT_TRUE(backup_get_file_list().empty());
  EXPECT_FALSE(isfile(moved));
}

TEST_F(PrefsWindowLogic, TextExpanderModeFollowsItsBoxAndWarnsOnceAboutTheTypoSet) {
  folder* root = abbr_get_absolute_parent_folder(ABBR_MAIN_LIST);
  // A folder named "Typo AutoCorrections" with one record, which the typo-set warning later names.
  make_text(make_folder(root, "Typo AutoCorrections"), {"teh"}, "the");
  const prefs_win_values before = current();
  prefs_win_values after = before;
  after.textexpander_mode = true;
  int told = 0;
  prefs_win_apply_hooks h;
  // The hook runs once for the change and not again when before and after already agree.
  h.te_mode_changed = [&] { ++told; };
  EXPECT_EQ(apply_prefs_win_ui_prefs(before, after, h, nullptr), prefs_apply_result::applied);
  EXPECT_EQ(setting_get_int(prefs_lst, "textexpander_mode"), 1);
  EXPECT_EQ(told, 1);
  // Applying again without a change leaves the mode alone.
  EXPECT_EQ(apply_prefs_win_ui_prefs(after, after, h, nullptr), prefs_apply_result::applied);
  EXPECT_EQ(told, 1);

  // Called twice, it asks only once and records the warning in tasag.
  te_check_typo_set_if_necessary();
  te_check_typo_set_if_necessary();
  ASSERT_EQ(asked_.size(), 1U);
  EXPECT_NE(asked_[0].find("\"Typo AutoCorrections\""), std::string::npos);
  EXPECT_EQ(setting_get_int(prefs_lst, "tasag"), 1);
}

}  // namespace
}  // namespace quillo::test
