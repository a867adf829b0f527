/*
 * Tests hotkey strings, the search for other hotkeys on the same combination, and the hotkey
 * registry against the simulated desktop service. A hotkey is stored as space-separated decimal
 * codes that parse into a modifier mask and one key, write back in a fixed order, describe as
 * readable text and become a platform chord. The registry takes preference and folder hotkeys from
 * a setting list and a folder tree, registers them with the service, and reports presses, refusals
 * and expansion state through four callbacks. Each registry test drives it with `press`, which
 * goes through the same parse and chord steps as the registry.
 */
#include "quick/hotkeys.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_services.h"

namespace quillo {
namespace {

// Codes 16, 17, 18 and 91 set modifier bits in any order; any other code is the key, and a later
// key replaces an earlier one. Only single spaces or runs of spaces separate codes, and each code
// must be a whole number from 0 to 255.
TEST(HotkeyString, ParsesCodesIntoModifiersAndKey) {
  struct row {
    std::string_view text;
    bool ok;
    int mods;
    int key;
  };
  // The value 15 is the mask for all four modifiers, as the row with 91 17 18 16 shows.
  const row rows[] = {
      {"", true, 0, 0},
      {"17 32", true, HOTKEY_MOD_CTRL, 32},
      {"18 16 83", true, HOTKEY_MOD_ALT | HOTKEY_MOD_SHIFT, 83},
      {"91 17 18 16 123", true, 15, 123},
      {"16 18 83", true, HOTKEY_MOD_ALT | HOTKEY_MOD_SHIFT, 83},  // any order reads
      {"65 66", true, 0, 66},                                     // the last key wins
      {"17", true, HOTKEY_MOD_CTRL, 0},                           // modifiers only
      {"17  32", true, HOTKEY_MOD_CTRL, 32},                      // doubled space
      {" 17 32 ", true, HOTKEY_MOD_CTRL, 32},
      {"255", true, 0, 255},
      // Damaged preference or library values: an error and nothing registered.
      {"17 x", false, 0, 0},
      {"ctrl+space", false, 0, 0},
      {"17 -32", false, 0, 0},
      {"17 256", false, 0, 0},
      {"99999999999999999999", false, 0, 0},
      {"17 3.5", false, 0, 0},
      {"17\t32", false, 0, 0},
      {std::string_view("17\0 32", 6), false, 0, 0},
  };
  for (const row& r : rows) {
    // Starting from -1 shows that even a failed parse writes 0 into both outputs.
    int mods = -1, key = -1;
    EXPECT_EQ(hotkey_string_to_ints(r.text, &mods, &key), r.ok) << '"' << r.text << '"';
    EXPECT_EQ(mods, r.mods) << '"' << r.text << '"';
    EXPECT_EQ(key, r.key) << '"' << r.text << '"';
  }
}

// Writing puts modifiers in the order 17 18 16 91 before the key, whatever order they were read
// in, and each row must also read back to the same mask and key.
TEST(HotkeyString, WritesModifiersFirstInTheStoredOrder) {
  struct row {
    int mods;
    int key;
    const char* text;
    const char* shown;
  };
  const row rows[] = {
      {0, 0, "", ""},
      {HOTKEY_MOD_CTRL, 32, "17 32", "Ctrl+Space"},
      {HOTKEY_MOD_ALT | HOTKEY_MOD_SHIFT, 83, "18 16 83", "Alt+Shift+S"},
      {15, 123, "17 18 16 91 123", "Ctrl+Alt+Shift+Super+F12"},
      {HOTKEY_MOD_WIN, 135, "91 135", "Super+F24"},
      {HOTKEY_MOD_CTRL, 0, "17", "Ctrl"},
      {HOTKEY_MOD_CTRL, 188, "17 188", "Ctrl+,"},
      {0, 226, "226", "key 226"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(hotkey_ints_to_string(r.mods, r.key), r.text);
    // A key with no known name is described by its number, as 226 gives "key 226".
    EXPECT_EQ(hotkey_string_describe(r.text), r.shown);
    int mods = -1, key = -1;
    ASSERT_TRUE(hotkey_string_to_ints(r.text, &mods, &key));
    EXPECT_EQ(mods, r.mods);
    EXPECT_EQ(key, r.key);
  }
}

// The quillo modifier bits are translated to the platform's MOD_ bits; the key code passes through
// unchanged.
TEST(HotkeyString, ChordCarriesThePlatformModifierBits) {
  EXPECT_EQ(hotkey_chord(HOTKEY_MOD_ALT | HOTKEY_MOD_SHIFT, 83),
            (key_chord{83, MOD_ALT | MOD_SHIFT}));
  EXPECT_EQ(hotkey_chord(HOTKEY_MOD_CTRL | HOTKEY_MOD_WIN, 32),
            (key_chord{32, MOD_CTRL | MOD_WIN}));
}

// A small library: Everything / Work / Mail, Everything / Home.
struct library_fixture : ::testing::Test {
  folder_list lib;
  folder* work = nullptr;
  folder* mail = nullptr;
  folder* home = nullptr;
  setting_list prefs;

  // The tree under the absolute parent folder is Work with Mail inside it, and Home beside Work.
  void SetUp() override {
    lib.push_back(abbr_create_absolute_parent_folder());
    folder* root = lib.front().get();
    work = abbr_add_subfolder_to_folder(root, abbr_new_subfolder_of(root, "Work"));
    mail = abbr_add_subfolder_to_folder(work, abbr_new_subfolder_of(work, "Mail"));
    home = abbr_add_subfolder_to_folder(root, abbr_new_subfolder_of(root, "Home"));
  }
  // `on` false keeps the combination stored but disabled, so searches and the registry skip that
  // folder.
  static void give(folder* f, const char* hotkey, bool on = true) {
    f->acm_hotkey = hotkey;
    f->acm_hotkey_enabled = on ? 1 : 0;
  }
  void pref(const char* name, const char* value) { setting_set(prefs, name, value); }
};

using ConflictSearch = library_fixture;

TEST_F(ConflictSearch, ListsEnabledPreferencesAndFoldersWithTheSameCombination) {
  pref("launchpad_enable", "1");
  pref("launchpad_hotkey", "17 32");
  pref("acm_enable", "0");  // same keys, but off
  pref("acm_hotkey", "17 32");
  pref("ed_enable", "1");
  pref("ed_hotkey", "17 18 69");
  pref("dmw_enable", "1");
  pref("dmw_hotkey", "17 32");
  give(mail, "17 32");
  give(home, "17 32", false);
  give(work, "18 16 83");

  // The arguments are the combination, the preferences, the name of the preference being edited,
  // the library and the folder being edited; empty and null exclude nothing. Matches list enabled
  // preferences first, then enabled folders with their full path.
  const auto names = hotkeys_get_names_of_others_with_same_combo("17 32", prefs, "", lib, nullptr);
  const std::vector<std::string> want{
      "LaunchPad hotkey in Preferences -> Hotkeys",
      "Show main windows hotkey in Preferences -> Hotkeys",
      "Pop up menu hotkey in folder " + abbr_get_full_folder_path_string(mail, nullptr, true)};
  EXPECT_EQ(names, want);
  EXPECT_NE(want.back().find("Mail"), std::string::npos);

  // The hotkey being edited is never its own conflict.
  EXPECT_EQ(
      hotkeys_get_names_of_others_with_same_combo("17 32", prefs, "launchpad_enable", lib, mail),
      std::vector<std::string>{"Show main windows hotkey in Preferences -> Hotkeys"});
  // The combination is compared as a whole: Ctrl+Alt+Space does not match Ctrl+Space.
  EXPECT_TRUE(
      hotkeys_get_names_of_others_with_same_combo("17 18 32", prefs, "", lib, nullptr).empty());
  EXPECT_TRUE(hotkeys_get_names_of_others_with_same_combo("", prefs, "", lib, nullptr).empty());
}

// Excluding the folder being edited leaves just the other one, so each folder names the other.
TEST_F(ConflictSearch, TwoFoldersWithOneHotkeyNameEachOther) {
  give(work, "17 49");
  give(home, "17 49");
  const auto from_work = hotkeys_get_names_of_others_with_same_combo("17 49", prefs, "", lib, work);
  const auto from_home = hotkeys_get_names_of_others_with_same_combo("17 49", prefs, "", lib, home);
  ASSERT_EQ(from_work.size(), 1u);
  ASSERT_EQ(from_home.size(), 1u);
  EXPECT_NE(from_work[0].find("Home"), std::string::npos);
  EXPECT_NE(from_home[0].find("Work"), std::string::npos);
}

// The registry against the simulated desktop.
struct Registry : library_fixture {
  sim_hotkeys service;
  std::vector<int> fixed;
  std::vector<std::uint32_t> folders;
  std::vector<std::string> refused;
  bool expanding = false;
  std::unique_ptr<hotkey_registry> reg;

  // The callbacks record fixed hotkey ids, folder uids and refusals as "name | keys"; `expanding`
  // is read at each press.
  void SetUp() override {
    library_fixture::SetUp();
    // The defaults of a new installation.
    pref("launchpad_enable", "1");
    pref("launchpad_hotkey", "17 32");
    pref("quickadd_sel_enable", "1");
    pref("quickadd_sel_hotkey", "18 16 83");
    pref("quickadd_clip_enable", "1");
    pref("quickadd_clip_hotkey", "18 16 67");
    pref("edit_last_typed_enable", "0");
    pref("edit_last_typed_hotkey", "18 16 76");
    reg = std::make_unique<hotkey_registry>(
        &service,
        hotkey_registry::actions{[this](int id) { fixed.push_back(id); },
                                 [this](std::uint32_t uid) { folders.push_back(uid); },
                                 [this](const std::string& what, const std::string& keys) {
                                   refused.push_back(what + " | " + keys);
                                 },
                                 [this] { return expanding; }});
  }
  // Returns whether the service had a grab for the chord, not whether an action ran.
  bool press(const char* hotkey) {
    int mods = 0, key = 0;
    hotkey_string_to_ints(hotkey, &mods, &key);
    return service.press_hotkey(hotkey_chord(mods, key));
  }
};

TEST_F(Registry, DefaultsRegisterTheEnabledHotkeysAndPressesReachTheirActions) {
  reg->register_all(prefs);
  // Four hotkeys are configured but edit_last_typed is disabled, so three are registered.
  EXPECT_EQ(service.registered_count(), 3u);
  EXPECT_TRUE(press("17 32"));
  EXPECT_TRUE(press("18 16 83"));
  EXPECT_TRUE(press("18 16 67"));
  EXPECT_FALSE(press("18 16 76"));  // edit-last-typed is off by default
  EXPECT_EQ(fixed, (std::vector<int>{HOTKEY_LAUNCHPAD, HOTKEY_QUICKADD_SEL, HOTKEY_QUICKADD_CLIP}));
  EXPECT_TRUE(refused.empty());

  // Applying changed preferences: unregister all, register all.
  pref("launchpad_enable", "0");
  pref("dmw_enable", "1");
  pref("dmw_hotkey", "17 18 77");
  // Changed preferences take effect only after unregistering and registering again; launchpad is
  // now off and dmw on.
  reg->unregister_all(true);
  reg->register_all(prefs);
  EXPECT_FALSE(press("17 32"));
  EXPECT_TRUE(press("17 18 77"));
  EXPECT_EQ(fixed.back(), HOTKEY_SHOW_MAIN_WINDOW);

  reg->unregister_all(false);
  EXPECT_EQ(service.registered_count(), 0u);
}

TEST_F(Registry, ACombinationHeldElsewhereIsToldOnceAndTheOthersStillWork) {
  // The simulated service refuses Ctrl+Space, as if another client held it.
  service.take_by_other_program(hotkey_chord(HOTKEY_MOD_CTRL, 32));
  reg->register_all(prefs);
  ASSERT_EQ(refused, std::vector<std::string>{"LaunchPad hotkey | Ctrl+Space"});
  EXPECT_FALSE(reg->is_registered(HOTKEY_LAUNCHPAD));
  EXPECT_TRUE(press("18 16 83"));
  EXPECT_EQ(fixed, std::vector<int>{HOTKEY_QUICKADD_SEL});

  // Re-registration around every expansion must not repeat the message.
  reg->unregister_all(false);
  reg->register_all(prefs);
  EXPECT_EQ(refused.size(), 1u);

  // Once the other program lets go, the next registration takes it.
  service.release_by_other_program(hotkey_chord(HOTKEY_MOD_CTRL, 32));
  reg->register_all(prefs);
  EXPECT_TRUE(press("17 32"));
  EXPECT_EQ(fixed.back(), HOTKEY_LAUNCHPAD);
}

// An unparsable string, a string with modifiers but no key, and an empty string are all skipped
// silently, so none counts as a refusal.
TEST_F(Registry, BadOrKeylessStringsRegisterNothingAndTellNothing) {
  pref("launchpad_hotkey", "17 banana");
  pref("quickadd_sel_hotkey", "18 16");
  pref("quickadd_clip_hotkey", "");
  reg->register_all(prefs);
  EXPECT_EQ(service.registered_count(), 0u);
  EXPECT_TRUE(refused.empty());
}

TEST_F(Registry, PressesAreIgnoredWhileAReplacementIsTyped) {
  reg->register_all(prefs);
  expanding = true;
  // The grab still catches the press, but while `expanding` is true the action is dropped.
  EXPECT_TRUE(press("17 32"));
  expanding = false;
  EXPECT_TRUE(fixed.empty());
  EXPECT_TRUE(press("17 32"));
  EXPECT_EQ(fixed, std::vector<int>{HOTKEY_LAUNCHPAD});
}

// Enabled folder hotkeys get ids from k_acm_first_hotkey_id in library order; disabled folders get
// id 0. Here Work gets 255 and Home 256, and the id range is half-open, from 255 to 257.
TEST_F(Registry, FolderHotkeysAreNumberedInLibraryOrderAndOpenTheirFolder) {
  give(work, "17 49");
  give(mail, "17 50", false);
  give(home, "17 51");
  reg->handle_acm_hotkeys(lib);
  EXPECT_EQ(reg->acm_begin_id(), k_acm_first_hotkey_id);
  EXPECT_EQ(reg->acm_end_id(), k_acm_first_hotkey_id + 2);
  EXPECT_EQ(work->acm_hotkey_id, 255);
  EXPECT_EQ(mail->acm_hotkey_id, 0);
  EXPECT_EQ(home->acm_hotkey_id, 256);

  EXPECT_TRUE(press("17 51"));
  EXPECT_TRUE(press("17 49"));
  EXPECT_FALSE(press("17 50"));
  EXPECT_EQ(folders, (std::vector<std::uint32_t>{home->uid, work->uid}));
  EXPECT_TRUE(fixed.empty());

  // Saving or reloading the library numbers them afresh; the old grabs go.
  give(work, "17 49", false);
  reg->handle_acm_hotkeys(lib);
  // After Work is disabled Home is the first enabled folder and takes 255, and Work's old grab is
  // released.
  EXPECT_EQ(home->acm_hotkey_id, 255);
  EXPECT_FALSE(press("17 49"));
  EXPECT_EQ(service.registered_count(), 1u);

  // Keeping the folder hotkeys while the fixed ones go.
  reg->register_all(prefs);
  // With true the folder grab stays, leaving one registration; only
  // `unregister_all_existing_acm_hotkeys` removes it and resets the range to 0 to 0.
  reg->unregister_all(true);
  EXPECT_EQ(service.registered_count(), 1u);
  reg->unregister_all_existing_acm_hotkeys();
  EXPECT_EQ(service.registered_count(), 0u);
  EXPECT_EQ(reg->acm_begin_id(), 0);
  EXPECT_EQ(reg->acm_end_id(), 0);
}

TEST_F(Registry, TwoFoldersOnOneCombinationFirstWinsWithoutBlamingAnotherProgram) {
  give(work, "17 49");
  give(home, "17 49");
  reg->handle_acm_hotkeys(lib);
  // The first folder in library order takes the combination; the second one's clash is with
  // quillo's own grab, so nothing is reported as refused.
  EXPECT_TRUE(press("17 49"));
  EXPECT_EQ(folders, std::vector<std::uint32_t>{work->uid});
  EXPECT_TRUE(refused.empty());
}

TEST_F(Registry, AFolderHotkeyHeldElsewhereNamesTheFolder) {
  service.take_by_other_program(hotkey_chord(HOTKEY_MOD_CTRL, 49));
  give(mail, "17 49");
  reg->handle_acm_hotkeys(lib);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("Pop up menu hotkey in folder"), std::string::npos);
  EXPECT_NE(refused[0].find("Mail"), std::string::npos);
  // Code 49 is described as "1", so the refusal reads Ctrl+1 together with the folder's path.
  EXPECT_NE(refused[0].find("Ctrl+1"), std::string::npos);
}

TEST_F(Registry, EmptyLibraryRecordsAnEmptyRange) {
  folder_list none;
  reg->handle_acm_hotkeys(none);
  // With no folders the range is empty, from 255 to 255, so a press with id 255 falls outside it
  // and opens no folder.
  EXPECT_EQ(reg->acm_begin_id(), 255);
  EXPECT_EQ(reg->acm_end_id(), 255);
  reg->pressed(255);
  EXPECT_TRUE(folders.empty());
}

}  // namespace
}  // namespace quillo
