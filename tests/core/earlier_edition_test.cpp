/*
 * Tests the start-up offer to take over the library and some preferences of an earlier edition.
 * The fixture builds a scratch install holding the shipped examples, points the folder settings at
 * the scratch area and runs the first-run step, so the examples become the library both in memory
 * and in its file. The test keeps those file bytes to show later that nothing changed. Each UI
 * callback appends a tagged entry to said_, so the tests can check the order of questions, notices
 * and refills. earlier() writes the older edition's files, and offer() runs the step and returns
 * none, declined, taken or failed.
 */
#include "core/earlier_edition.h"

#include <gtest/gtest.h>

#include "abbr/abbr_file.h"
#include "core/first_run.h"
#include "core/gvar.h"
#include "prefs/prefs.h"
#include "tests/abbr/file_helpers.h"

namespace quillo {
namespace {

using test::message_recorder;
using test::read_bytes;
namespace fs = std::filesystem;

// Creates the parent folders first, because the earlier edition's files sit in nested folders that
// the scratch area does not yet have.
void write_bytes(const std::string& path, std::string_view bytes) {
  fs::create_directories(fs::path(path).parent_path());
  test::write_bytes(path, bytes);
}

const std::string k_examples = std::string(QUILLO_BUILD_DATA_DIR) + "/sets/Examples.kvo";

// One folder, "Old", holding one abbreviation. The tests look for that folder to tell whether the
// earlier library was taken.
constexpr std::string_view k_earlier_library =
    R"(<Quillo n="Kelvo" t="0" d="0" w="0" m="1"><f n="Old" t="0" d="0" w="0">)"
    R"(<a a="kv" d="" e="from kelvo" c="2" t="5" r="0" x="010f07e9090000" y="010f07e9090000"/>)"
    R"(</f></Quillo>)";

// The tests read back trigger_hotkey, auto_backup and delim_chars after the offer and expect lmode
// not to be copied.
constexpr std::string_view k_earlier_prefs =
    "\"trigger_hotkey\"=\"9\"\n\"use_diff_abbrev_dir\"=\"0\"\n\"auto_backup\"=\"0\"\n"
    "\"delim_chars\"=\" .,\"\n\"diff_abbrev_dir\"=\"\"\n\"lmode\"=\"1\"\n";

// After the first run: the examples are the library, in memory and in its file.
class EarlierEditionTest : public test::FileTest {
 protected:
  // Order matters here. Globals and preferences are cleared, the folder settings are set before
  // the rest are derived from them, and the missing library is loaded and the sandbox made before
  // the first-run step.
  void SetUp() override {
    FileTest::SetUp();
    gvar_free_all();
    setting_list_clear(prefs_lst);
    write_bytes(path("install/sets/Examples.kvo"), read_bytes(k_examples));
    setting_set(gvar_lst, "installation_dir", path("install"));
    setting_set(gvar_lst, "current_appdata_dir_vanilla", path("config"));
    setting_set(gvar_lst, "data_dir", path("config/quillo"));
    gvar_set_all_after_prefs_loaded();
    abbr_load_main_list_from_file(library());
    abbr_create_sandbox();
    ASSERT_TRUE(first_run_load_examples());
    examples_file_ = read_bytes(library());
    // The yes/no question records itself and returns answer_, which each test sets before calling
    // offer().
    ui_.ask_yes_no = [this](const std::string& q) {
      said_.push_back("ask:" + q);
      return answer_;
    };
    ui_.inform = [this](const std::string& t) { said_.push_back("inform:" + t); };
    ui_.error = [this](const std::string& t) { said_.push_back("error:" + t); };
    ui_.library_replaced = [this] { said_.push_back("refill"); };
  }
  // Clears the global settings, so the next test starts from the same state.
  void TearDown() override {
    gvar_free_all();
    setting_list_clear(prefs_lst);
    FileTest::TearDown();
  }

  std::string library() const { return path("config/quillo/abbreviations.kvo"); }
  // An empty lib writes no library file. The in argument picks the folder holding the earlier
  // library, while the preferences always go under config.
  void earlier(std::string_view prefs, std::string_view lib, const std::string& in = "config") {
    write_bytes(path("config/Kelvo/prefs.lt"), prefs);
    if (!lib.empty()) write_bytes(path(in + "/Kelvo/abbreviations.kvo"), lib);
  }
  // Looks only at direct subfolders.
  static const folder* find(const folder* f, std::string_view name) {
    for (const auto& sub : f->subfolders)
      if (sub->name == name) return sub.get();
    return nullptr;
  }
  earlier_edition_outcome offer() {
    return ask_if_user_wants_us_to_import_kelvo_abbreviations_if_they_exist(ui_);
  }

  earlier_edition_ui ui_;
  bool answer_ = false;
  std::vector<std::string> said_;
  std::string examples_file_;
};

// The entries said_ holds after the question and the closing notice.
const std::string k_asked = std::string("ask:") + k_earlier_edition_question;
const std::string k_informed = std::string("inform:") + k_earlier_edition_notice;

// An offer needs the earlier preferences: with none, or with only a library, nothing happens.
// Portable mode turns the offer off even when both exist, and then nothing is asked and the
// library stays as it was.
TEST_F(EarlierEditionTest, NothingToOfferAsksNothing) {
  EXPECT_EQ(offer(), earlier_edition_outcome::none);
  // Preferences alone make the offer; a library without them does not.
  write_bytes(path("config/Kelvo/abbreviations.kvo"), k_earlier_library);
  EXPECT_EQ(offer(), earlier_edition_outcome::none);
  // Portable mode leaves the computer's other programs alone.
  earlier(k_earlier_prefs, k_earlier_library);
  setting_set_int(gvar_lst, "portable_mode", 1);
  EXPECT_EQ(offer(), earlier_edition_outcome::none);
  EXPECT_TRUE(said_.empty());
  EXPECT_EQ(read_bytes(library()), examples_file_);
}

// A No answer is followed by the notice with no refill in between. The preferences are still
// copied, the library file keeps the examples, and no message box is shown.
TEST_F(EarlierEditionTest, NoKeepsTheExamplesButCopiesTheFivePreferences) {
  earlier(k_earlier_prefs, k_earlier_library);
  answer_ = false;
  message_recorder shown;
  EXPECT_EQ(offer(), earlier_edition_outcome::declined);
  EXPECT_EQ(said_, (std::vector<std::string>{k_asked, k_informed}));
  EXPECT_EQ(setting_get_int(prefs_lst, "trigger_hotkey"), 9);
  EXPECT_EQ(setting_get_int(prefs_lst, "auto_backup"), 0);
  EXPECT_EQ(setting_get(prefs_lst, "delim_chars"), " .,");
  EXPECT_FALSE(setting_does_exist(prefs_lst, "lmode"));
  EXPECT_EQ(read_bytes(library()), examples_file_);
  EXPECT_NE(find(abbr_get_absolute_parent_folder(ABBR_MAIN_LIST), "Examples"), nullptr);
  EXPECT_EQ(find(abbr_get_absolute_parent_folder(ABBR_MAIN_LIST), "Old"), nullptr);
  EXPECT_TRUE(shown.messages.empty());
}

// On Yes the refill comes between the question and the notice. Both the main list and the sandbox
// gain "Old" beside "Examples".
TEST_F(EarlierEditionTest, YesTakesTheEarlierLibraryWithTheExamplesBeside) {
  earlier(k_earlier_prefs, k_earlier_library);
  answer_ = true;
  EXPECT_EQ(offer(), earlier_edition_outcome::taken);
  EXPECT_EQ(said_, (std::vector<std::string>{k_asked, "refill", k_informed}));
  for (const int list : {ABBR_MAIN_LIST, ABBR_SANDBOX}) {
    SCOPED_TRACE(list);
    const folder* root = abbr_get_absolute_parent_folder(list);
    EXPECT_EQ(root->name, "Everything");
    EXPECT_NE(find(root, "Old"), nullptr);
    EXPECT_NE(find(root, "Examples"), nullptr);
  }
  // Written, so the next start is no first run and asks nothing.
  std::string err;
  const folder_ptr saved = abbr_load_abbreviations_from_file(library(), 0, nullptr, &err);
  ASSERT_TRUE(saved) << err;
  EXPECT_NE(find(saved.get(), "Old"), nullptr);
  EXPECT_NE(find(saved.get(), "Examples"), nullptr);
  // The earlier edition's files stay as they were.
  EXPECT_EQ(read_bytes(path("config/Kelvo/abbreviations.kvo")), k_earlier_library);
}

// The earlier edition kept its library in a synced folder: the copied preferences move ours
// there too, beside it, and either answer leaves a library at the new place.
TEST_F(EarlierEditionTest, ALibraryInAnotherFolderIsFollowedOnBothAnswers) {
  // The earlier preferences point the library at another folder. After either answer,
  // abbreviations_file names Quillo/abbreviations.kvo inside it, and the file there holds "Old"
  // only on Yes but "Examples" both times. A later first-run step finds that library and does
  // nothing.
  const std::string cloud = path("cloud");
  const std::string prefs =
      "\"use_diff_abbrev_dir\"=\"1\"\n\"diff_abbrev_dir\"=\"" + cloud + "\"\n";
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "Yes" : "No");
    // Clears the folder, so the library saved during the first pass cannot stand in for the
    // second.
    fs::remove_all(path("cloud"));
    earlier(prefs, k_earlier_library, "cloud");
    answer_ = yes;
    EXPECT_EQ(offer(), yes ? earlier_edition_outcome::taken : earlier_edition_outcome::declined);
    const std::string moved = cloud + "/Quillo/abbreviations.kvo";
    EXPECT_EQ(setting_get(gvar_lst, "abbreviations_file"), moved);
    std::string err;
    const folder_ptr saved = abbr_load_abbreviations_from_file(moved, 0, nullptr, &err);
    ASSERT_TRUE(saved) << err;
    EXPECT_EQ(find(saved.get(), "Old") != nullptr, yes);
    EXPECT_NE(find(saved.get(), "Examples"), nullptr);
    EXPECT_TRUE(first_run_load_examples() == false);
    // Back to the start for the other answer.
    setting_list_clear(prefs_lst);
    gvar_set_all_after_prefs_loaded();
    abbr_load_main_list_from_file(library());
    abbr_create_sandbox();
  }
}

// A missing or truncated earlier library, even after Yes, ends in failed. The question is followed
// by an error naming the earlier file and then the notice, and the examples stay both in the file
// and in memory.
TEST_F(EarlierEditionTest, AnUnreadableEarlierLibraryKeepsTheExamples) {
  const struct {
    std::string name;
    std::string_view library;  // empty: no file
  } cases[] = {{"missing", ""}, {"damaged", "<Quillo n=\"x\" t=\"0\"><f n="}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's files, so the "missing" case really has no library.
    fs::remove_all(path("config/Kelvo"));
    earlier(k_earlier_prefs, c.library);
    answer_ = true;
    said_.clear();
    message_recorder shown;
    EXPECT_EQ(offer(), earlier_edition_outcome::failed);
    ASSERT_EQ(said_.size(), 3u);
    EXPECT_EQ(said_[0], k_asked);
    EXPECT_TRUE(said_[1].starts_with("error:The Kelvo abbreviations in " +
                                     path("config/Kelvo/abbreviations.kvo")))
        << said_[1];
    EXPECT_EQ(said_[2], k_informed);
    EXPECT_EQ(read_bytes(library()), examples_file_);
    EXPECT_NE(find(abbr_get_absolute_parent_folder(ABBR_MAIN_LIST), "Examples"), nullptr);
  }
}

}  // namespace
}  // namespace quillo
