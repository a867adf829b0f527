#include "core/first_run.h"

#include <gtest/gtest.h>

#include <set>

#include "core/gvar.h"
#include "prefs/prefs.h"
#include "tests/abbr/file_helpers.h"

namespace quillo {
namespace {

using test::message_recorder;
using test::read_bytes;
using test::write_bytes;
namespace fs = std::filesystem;

const std::string k_examples = std::string(QUILLO_BUILD_DATA_DIR) + "/sets/Examples.kvo";

const std::string k_missing_examples_text =
    "Unable to find the Examples Rivuruzuzer set in the installation directory. Please try "
    "reinstalling and trying again.\n\nNeed help? Send us an email at support@quillo.app and "
    "we'll do our best to assist as soon as we possibly can!";

// A set whose root has no name, holding a folder and an abbreviation.
constexpr std::string_view k_nameless_set =
    R"(<Quillo n="" t="0" d="0" w="0" m="1"><f n="Inner" t="0" d="0" w="0"></f>)"
    R"(<a a="wiht" d="" e="with" c="2" t="5" r="0" x="010f07e9090000" y="010f07e9090000"/>)"
    R"(</Quillo>)";

// Start-up has loaded a (missing) library and made the editing copy before the first-run
// step; the installation folder and the library live in the scratch folder.
class FirstRunTest : public test::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    gvar_free_all();
    import_get_hooks() = import_hooks{};
    fs::create_directories(sets_dir());
    setting_set(gvar_lst, "installation_dir", path("install"));
    setting_set(gvar_lst, "abbreviations_file", library());
    abbr_load_main_list_from_file(library());
    abbr_create_sandbox();
  }
  void TearDown() override {
    import_get_hooks() = import_hooks{};
    gvar_free_all();
    FileTest::TearDown();
  }

  std::string sets_dir() const { return path("install/sets"); }
  // In a folder that does not exist yet, as on a new account.
  std::string library() const { return path("data/abbreviations.kvo"); }
  void install_set(const std::string& name, std::string_view bytes) const {
    write_bytes(sets_dir() + "/" + name + ".kvo", bytes);
  }

  static folder* root(int i) { return abbr_get_absolute_parent_folder(i); }
};

folder* find_subfolder(folder* f, std::string_view name) {
  for (const auto& sub : f->subfolders)
    if (sub->name == name) return sub.get();
  return nullptr;
}

const abbrev* find_abbrev(const folder& f, std::string_view s) {
  for (const auto& a : f.abbrevs)
    for (const auto& str : a->abbrev_strings)
      if (str == s) return a.get();
  return nullptr;
}

TEST_F(FirstRunTest, FirstRunMakesTheExamplesTheLibrary) {
  install_set("Examples", read_bytes(k_examples));
  setting_set(prefs_lst, "expanded_folders", "1:2");
  message_recorder shown;

  ASSERT_TRUE(first_run_load_examples());

  EXPECT_TRUE(shown.messages.empty());
  EXPECT_EQ(setting_get_int(prefs_lst, "lddex"), 1);
  EXPECT_EQ(setting_get(prefs_lst, "expanded_folders"), "0");
  std::string err;
  const folder_ptr from_file = abbr_load_abbreviations_from_file(k_examples, 0, nullptr, &err);
  ASSERT_TRUE(from_file) << err;
  for (const int list : {ABBR_MAIN_LIST, ABBR_SANDBOX}) {
    SCOPED_TRACE(list);
    ASSERT_EQ(folder_lst[list].size(), 1u);
    EXPECT_EQ(root(list)->name, "Everything");
    ASSERT_EQ(root(list)->subfolders.size(), 1u);
    const folder* examples = find_subfolder(root(list), "Examples");
    ASSERT_NE(examples, nullptr);
    EXPECT_EQ(examples->parent, root(list));
    EXPECT_TRUE(test::parents_consistent(*root(list)));
    EXPECT_EQ(examples->abbrevs.size(), from_file->abbrevs.size());
    const abbrev* btw = find_abbrev(*examples, "btw");
    ASSERT_NE(btw, nullptr);
    EXPECT_EQ(btw->replacement, "by the way");
  }
  // The editing copy is a copy, not the same records.
  EXPECT_NE(find_abbrev(*root(ABBR_MAIN_LIST)->subfolders[0], "btw"),
            find_abbrev(*root(ABBR_SANDBOX)->subfolders[0], "btw"));

  // The library was written, so the next start is an ordinary one.
  const std::string saved = read_bytes(library());
  ASSERT_NE(saved.find("n=\"Examples\""), std::string::npos);
  setting_set_int(prefs_lst, "lddex", 1);
  EXPECT_FALSE(first_run_load_examples());
  EXPECT_EQ(setting_get_int(prefs_lst, "lddex"), 0);
  EXPECT_EQ(read_bytes(library()), saved);
  EXPECT_TRUE(shown.messages.empty());
}

TEST_F(FirstRunTest, ExistingLibraryIsLeftAlone) {
  install_set("Examples", read_bytes(k_examples));
  fs::create_directories(path("data"));
  // Even an empty or damaged library file is the user's: not a first run.
  for (const std::string_view bytes : std::initializer_list<std::string_view>{
           R"(<Quillo n="Everything" t="0" d="0" w="0" m="1"></Quillo>)", "", "<Quil"}) {
    SCOPED_TRACE(bytes);
    write_bytes(library(), bytes);
    setting_set_int(prefs_lst, "lddex", 1);
    message_recorder shown;
    EXPECT_FALSE(first_run_load_examples());
    EXPECT_EQ(setting_get_int(prefs_lst, "lddex"), 0);
    EXPECT_TRUE(root(ABBR_MAIN_LIST)->subfolders.empty());
    EXPECT_TRUE(root(ABBR_SANDBOX)->subfolders.empty());
    EXPECT_EQ(read_bytes(library()), bytes);
    EXPECT_TRUE(shown.messages.empty());
  }
}

// The library lives on a drive that is not mounted yet and is linked into place: the link
// is the user's library, not a first run. The program runs on an empty library, reports
// the missing target, and saves neither over the link nor into the mount point; once the
// drive is there, the library it holds is kept before anything is saved over it.
TEST_F(FirstRunTest, LinkToALibraryNotThereYetIsNoFirstRun) {
  install_set("Examples", read_bytes(k_examples));
  fs::create_directories(path("data"));
  fs::create_directories(path("media"));
  const std::string target = path("media/usb/abbreviations.kvo");
  fs::create_symlink(target, library());
  setting_set_int(prefs_lst, "lddex", 1);
  message_recorder shown;

  EXPECT_FALSE(first_run_load_examples());
  EXPECT_EQ(setting_get_int(prefs_lst, "lddex"), 0);
  EXPECT_TRUE(shown.messages.empty());
  EXPECT_TRUE(root(ABBR_MAIN_LIST)->subfolders.empty());

  abbr_load_main_list_from_file(library());  // the question to try again is answered No
  ASSERT_EQ(shown.messages.size(), 1u);
  EXPECT_NE(
      shown.messages[0].text.find("a symbolic link to '" + target + "', which does not exist"),
      std::string::npos)
      << shown.messages[0].text;
  EXPECT_TRUE(root(ABBR_MAIN_LIST)->subfolders.empty());
  EXPECT_TRUE(root(ABBR_MAIN_LIST)->abbrevs.empty());

  std::string err;
  EXPECT_FALSE(abbr_dump_main_folder_list_to_file(library(), &err));
  EXPECT_EQ(fs::read_symlink(library()), target);
  EXPECT_FALSE(fs::exists(path("media/usb")));

  // The drive comes: its library is kept aside, beside the link, before the first save
  // replaces it.
  fs::create_directories(path("media/usb"));
  write_bytes(target, k_nameless_set);
  ASSERT_TRUE(abbr_dump_main_folder_list_to_file(library(), &err)) << err;
  EXPECT_EQ(fs::read_symlink(library()), target);
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(path("data")))
    if (e.path().filename() != "abbreviations.kvo") kept.push_back(e.path().string());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_bytes(kept[0]), k_nameless_set);
}

TEST_F(FirstRunTest, MissingSetIsReportedOnlyForExamplesWhenNotQuiet) {
  const struct {
    std::string name;
    bool quiet;
    bool reported;
  } cases[] = {
      {"Examples", false, true},
      {"Examples", true, false},
      {"Typo AutoCorrections", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + (c.quiet ? " quiet" : ""));
    message_recorder shown;
    EXPECT_FALSE(import_included_set(c.name, c.quiet));
    EXPECT_TRUE(root(ABBR_SANDBOX)->subfolders.empty());
    if (c.reported) {
      ASSERT_EQ(shown.messages.size(), 1u);
      EXPECT_EQ(shown.messages[0].kind, message_kind::error);
      EXPECT_EQ(shown.messages[0].text, k_missing_examples_text);
    } else {
      EXPECT_TRUE(shown.messages.empty());
    }
  }
}

TEST_F(FirstRunTest, FirstRunWithoutTheSetStillStartsWithAnEmptyLibrary) {
  message_recorder shown;
  EXPECT_TRUE(first_run_load_examples());
  ASSERT_EQ(shown.messages.size(), 1u);
  EXPECT_EQ(shown.messages[0].text, k_missing_examples_text);
  EXPECT_EQ(setting_get_int(prefs_lst, "lddex"), 1);
  for (const int list : {ABBR_MAIN_LIST, ABBR_SANDBOX}) {
    ASSERT_EQ(folder_lst[list].size(), 1u);
    EXPECT_TRUE(root(list)->subfolders.empty());
  }
}

TEST_F(FirstRunTest, DamagedSetIsReportedAndNothingIsAdded) {
  const std::string good = read_bytes(k_examples);
  // Cut inside an abbreviation element: the records before the cut must not get in either.
  install_set("Examples", good.substr(0, good.find("teh")));
  message_recorder shown;

  EXPECT_TRUE(first_run_load_examples());

  ASSERT_EQ(shown.messages.size(), 1u);
  EXPECT_EQ(shown.messages[0].kind, message_kind::error);
  const std::string& text = shown.messages[0].text;
  EXPECT_EQ(text.rfind("Error loading included Vizevedede set: Malformed file", 0), 0u) << text;
  EXPECT_EQ(text.back(), '\n');
  for (const int list : {ABBR_MAIN_LIST, ABBR_SANDBOX}) {
    ASSERT_EQ(folder_lst[list].size(), 1u);
    EXPECT_TRUE(root(list)->subfolders.empty());
    EXPECT_TRUE(root(list)->abbrevs.empty());
  }
  EXPECT_EQ(setting_get_int(prefs_lst, "lddex"), 1);
}

TEST_F(FirstRunTest, SetIsNamedAfterItsFileOnlyWhenNameless) {
  install_set("Typo AutoCorrections", k_nameless_set);
  std::string named(k_nameless_set);
  named.replace(named.find("n=\"\""), 4, "n=\"Medical terms\"");
  install_set("Medical Transcription", named);
  std::vector<std::string> announced;
  import_get_hooks().tell_main_win_we_just_imported_stuff = [&](folder& f) {
    EXPECT_EQ(f.parent, root(ABBR_SANDBOX));
    announced.push_back(f.name);
  };

  ASSERT_TRUE(import_included_set("Typo AutoCorrections", true));
  ASSERT_TRUE(import_included_set("Medical Transcription", true));

  const std::vector<std::string> expected = {"Typo AutoCorrections", "Medical terms"};
  EXPECT_EQ(announced, expected);
  EXPECT_EQ(names(root(ABBR_SANDBOX)->subfolders), expected);
  const folder& typos = *root(ABBR_SANDBOX)->subfolders[0];
  EXPECT_EQ(names(typos.subfolders), std::vector<std::string>{"Inner"});
  EXPECT_NE(find_abbrev(typos, "wiht"), nullptr);
  EXPECT_TRUE(test::parents_consistent(*root(ABBR_SANDBOX)));
  // Until the user applies, the engine sees none of it.
  EXPECT_TRUE(root(ABBR_MAIN_LIST)->subfolders.empty());
}

// The installation folder of a build tree is the source tree's data folder, so a program
// started from the build finds the shipped set.
TEST_F(FirstRunTest, BuildTreeFindsTheShippedSet) {
  gvar_environment env;
  env.exe_path = path("build/quillo");
  env.home = path("home");
  gvar_set_all({"quillo"}, env);
  message_recorder shown;
  ASSERT_TRUE(import_included_set("Examples", false));
  EXPECT_TRUE(shown.messages.empty());
  EXPECT_NE(find_subfolder(root(ABBR_SANDBOX), "Examples"), nullptr);
}

// The shipped set shows every trigger and case mode, and holds plain text only: the
// macros are not there yet to expand anything else.
TEST(ExamplesSet, ShowsEveryModeInPlainText) {
  std::string err;
  const folder_ptr set = abbr_load_abbreviations_from_file(k_examples, 0, nullptr, &err);
  ASSERT_TRUE(set) << err;
  EXPECT_EQ(set->name, "Examples");
  EXPECT_TRUE(set->subfolders.empty());
  std::set<int> triggers, cases;
  std::set<std::string> strings;
  for (const auto& a : set->abbrevs) {
    SCOPED_TRACE(abbr_abbrev_lst_to_string(a->abbrev_strings));
    EXPECT_EQ(a->type, ABBR_TEXT);
    EXPECT_FALSE(a->description.empty());
    EXPECT_FALSE(a->replacement.empty());
    EXPECT_EQ(a->replacement.find("%("), std::string::npos);
    for (const auto& s : a->abbrev_strings) EXPECT_TRUE(strings.insert(s).second) << s;
    triggers.insert(a->trigger_mode);
    cases.insert(a->case_mode);
  }
  EXPECT_EQ(triggers, (std::set<int>{TRIGGER_IMMEDIATE, TRIGGER_KEY, TRIGGER_WORD_END}));
  EXPECT_EQ(cases, (std::set<int>{CASE_SENSITIVE, CASE_INSENSITIVE, CASE_ADAPT}));
}

}  // namespace
}  // namespace quillo
