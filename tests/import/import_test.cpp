// The readers of foreign formats and library files, placing what they read in the editing
// copy, and export.

#include "import/import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <tuple>

#include "abbr/abbr_file.h"
#include "ctl/ctl.h"
#include "prefs/prefs.h"
#include "util/files.h"
#include "util/message.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

std::string fixture_path(const std::string& name) {
  // QUILLO_TEST_DIR comes from the build, so fixtures are found regardless of the working
  // directory.
  return std::string(QUILLO_TEST_DIR) + "/fixtures/" + name;
}

std::string fixture(const std::string& name) {
  std::string out, err;
  // A failed read records a non-fatal failure and returns an empty string, so the test goes on
  // with empty input.
  EXPECT_TRUE(read_entire_file(fixture_path(name), &out, &err)) << err;
  return out;
}

// A fixed clock in the order month, day, year, hour, minute, second, as the date cases show:
// "3/14/2004 9:05:07 PM" gives {3, 14, 2004, 21, 5, 7}. Parts missing from a parsed date come from
// here.
const abbrtime k_now{5, 6, 2024, 7, 8, 9};

// at() throws on a bad index instead of reading past the end. r.folder must be non-null.
const abbrev& nth(const import_result& r, std::size_t i) { return *r.folder->abbrevs.at(i); }

class Import : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resets the global settings and folder lists so no state carries over between tests.
    prefs_lst = setting_list{};
    abbr_free_all_folder_lists();
    // The process id and test name make the scratch folder unique when test binaries run in
    // parallel.
    dir_ = fs::temp_directory_path() /
           ("import_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Lists are freed before the files go, mirroring SetUp.
    abbr_free_all_folder_lists();
    fs::remove_all(dir_);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// --- text conversions ---

TEST(ImportConvert, WindowsCodePageAndByteOrderMarks) {
  struct text_case {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"ASCII unchanged", "plain text", "plain text"},
      {"Latin letters", "caf\xe9 na\xefve", "café naïve"},
      {"the euro and curly quotes", "\x80 \x93q\x94", "€ “q”"},
      {"an undefined byte", std::string("a\x81z"), "a\xEF\xBF\xBDz"},
      {"UTF-8 with its mark",
       "\xEF\xBB\xBF"
       "caf\xC3\xA9",
       "café"},
      {"UTF-16 little-endian",
       std::string("\xFF\xFE"
                   "c\0a\0f\0\xE9\0",
                   10),
       "café"},
      {"UTF-16 big-endian", std::string("\xFE\xFF\0c\0a\0f\0\xE9", 10), "café"},
      {"UTF-16 surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "😀"},
  };
  // The UTF-16 inputs are built with explicit lengths because their embedded NUL bytes would
  // otherwise end the literal early.
  for (const text_case& c : cases) EXPECT_EQ(windows_text_to_utf8(c.in), c.out) << c.what;
  // The locale plays no part: the same bytes under any LANG.
  EXPECT_EQ(windows_1252_to_utf8("\xe9"), "é");
}

// --- Shorthand ---

TEST(ImportShorthand, TagsBecomeMacros) {
  struct tag_case {
    const char* in;
    const char* out;
  } cases[] = {
      {"{@longdate}", "%(WeekdayName), %(MonthName) %(Day), %(Year)"},
      {"{@SHORTDATE}", "%(#Month)/%(Day)/%(Year)"},
      {"{@LONGTIME}", "%(#Hour):%(Minute):%(Second) %(AMorPM)"},
      {"{@ShortTime}", "%(#Hour):%(Minute) %(AMorPM)"},
      {"{@KEY ENTER}", "%(KEY ENTER)"},
      {"{@KEY Numpad+}", "%(KEY NumpadPlus)"},
      {"{@KEY +}", "%(KEY Plus)"},
      {"{@KEYDOWN +}", "%(KEYDOWN Plus)"},
      {"{@KEY CTRL++}", "%(KEY CTRL+Plus)"},
      {"{@KEY SHIFT+TAB}", "%(KEY SHIFT+TAB)"},
      {"{@LEFTBRACE}x{@RIGHTBRACE}", "{x}"},
      {"a{@PAUSE}b", "a%(Delay 1s)}b"},
      {"no tags { here }", "no tags { here }"},
      {"{@KEY unclosed", "{@KEY unclosed"},
  };
  // Tag names match in any case, text without a complete tag passes through unchanged, and a
  // literal + key is spelled Plus, so CTRL++ becomes CTRL+Plus.
  for (const tag_case& c : cases) EXPECT_EQ(shorthand_tags_to_kelvo_macros(c.in), c.out) << c.in;
}

TEST_F(Import, ShorthandDictionary) {
  // The dictionary fixture holds three records, read in file order with default modes and the
  // fixed clock as creation time.
  const import_result r = shorthand_dict_to_abbrevs("normal", fixture("normal.spf"), k_now);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.folder->abbrevs.size(), 3u);
  EXPECT_EQ(r.folder->name, "normal");
  EXPECT_EQ(nth(r, 0).abbrev_strings, std::vector<std::string>{"addr"});
  EXPECT_EQ(nth(r, 0).description, "Address");
  EXPECT_EQ(nth(r, 0).replacement, "12 High Street\nSpringfield");
  EXPECT_EQ(nth(r, 0).case_mode, CASE_ADAPT);
  EXPECT_EQ(nth(r, 0).trigger_mode, TRIGGER_WORD_END);
  EXPECT_EQ(nth(r, 0).created, k_now);
  // An empty description takes the replacement's first line.
  EXPECT_EQ(nth(r, 1).description, "Regards,");
  EXPECT_EQ(nth(r, 1).replacement, "Regards,\nAnn%(KEY ENTER)");
  EXPECT_EQ(nth(r, 2).replacement, "%(WeekdayName), %(MonthName) %(Day), %(Year)");

  // Bytes in the Windows code page must come out as UTF-8 in both the description and the
  // replacement.
  const import_result accents = shorthand_dict_to_abbrevs("c", fixture("cp1252.spf"), k_now);
  ASSERT_TRUE(accents.ok) << "the last record may lack its four trailing bytes";
  EXPECT_EQ(nth(accents, 0).description, "café");
  EXPECT_EQ(nth(accents, 0).replacement, "Café crème € 5");
  EXPECT_EQ(nth(accents, 1).replacement, "naïve");
}

TEST_F(Import, ShorthandInvalidFilesImportNothing) {
  const std::string good = fixture("normal.spf");
  struct bad_case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"header only", good.substr(0, 216)},
      {"damaged fixture", fixture("damaged.spf")},
      {"stray bytes after the last record", good + "\x05xy"},
  };
  for (const bad_case& c : cases) {
    const import_result r = shorthand_dict_to_abbrevs("x", c.bytes, k_now);
    // Refused input gives no folder at all, not an empty one.
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_FALSE(r.folder) << c.what;
  }
  // Every cut of a valid file is read or refused whole, never half.
  for (std::size_t n = 0; n <= good.size(); ++n) {
    const import_result r = shorthand_dict_to_abbrevs("x", good.substr(0, n), k_now);
    if (r.ok) {
      // Each accepted prefix must report exactly as many imports as the folder holds. The loop
      // also runs the reader over every truncation.
      EXPECT_EQ(static_cast<std::size_t>(r.imported), r.folder->abbrevs.size());
    }
  }
}

// --- SureType ---

TEST(ImportSureType, DateModified) {
  struct date_case {
    const char* in;
    abbrtime out;
  } cases[] = {
      {"3/14/2004 9:05:07 PM", {3, 14, 2004, 21, 5, 7}},
      {"3/14/2004 12:05:00 AM", {3, 14, 2004, 0, 5, 0}},
      {"3/14/2004 1:05:00 PM", {3, 14, 2004, 13, 5, 0}},
      {"3/14/2004 12:05:00 PM", {3, 14, 2004, 12, 5, 0}},
      {"3/14/2004", {3, 14, 2004, 7, 8, 9}},
      {"3/14", {3, 14, 2024, 7, 8, 9}},
      {"", k_now},
      {"13/40/2004", {5, 6, 2004, 7, 8, 9}},
  };
  // 12 AM maps to hour 0 and 12 PM to 12. An impossible month and day fall back to k_now's 5/6 but
  // keep the parsed year 2004, and empty input gives k_now whole.
  for (const date_case& c : cases) EXPECT_EQ(suretype_parse_date(c.in, k_now), c.out) << c.in;
}

TEST_F(Import, SureTypeShortcuts) {
  suretype_formats formats;
  // The third date choice's macro is what replaces the date placeholder in the second record, as
  // checked below.
  formats.date = suretype_date_choices()[2].macro;
  const import_result r =
      suretype_shortcuts_to_abbrevs("normal", fixture("normal.csv"), formats, k_now);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.imported, 4);
  EXPECT_TRUE(r.email_skipped);
  // Of five data rows, four are imported and one e-mail shortcut is skipped and flagged.
  EXPECT_EQ(r.skipped, 1);
  EXPECT_EQ(nth(r, 0).abbrev_strings[0], "brb");
  EXPECT_EQ(nth(r, 0).created, (abbrtime{3, 14, 2004, 21, 5, 7}));
  // With one date per row, modified equals created.
  EXPECT_EQ(nth(r, 0).modified, nth(r, 0).created);
  EXPECT_EQ(nth(r, 1).replacement, "Today is %(Month)/%(Day)/%(Year)");
  EXPECT_EQ(nth(r, 2).type, ABBR_PROGRAM);
  EXPECT_EQ(nth(r, 2).prog.path, "C:\\Windows\\notepad.exe");
  EXPECT_EQ(nth(r, 3).type, ABBR_WEBSITE);
  EXPECT_EQ(nth(r, 3).web.url, "https://example.org/");

  const import_result accents =
      suretype_shortcuts_to_abbrevs("c", fixture("cp1252.csv"), formats, k_now);
  ASSERT_TRUE(accents.ok);
  EXPECT_EQ(nth(accents, 0).replacement, "curriculum vitæ “quoted”");
}

TEST_F(Import, SureTypeHeaderRules) {
  const std::string good = fixture("normal.csv");
  // The header is the fixture's first 180 bytes. Alone it is valid with zero records, in lower
  // case it still passes, and cut to 179 bytes or with its first quoted name changed it is
  // refused.
  const std::string header = good.substr(0, 180);
  const import_result empty = suretype_shortcuts_to_abbrevs("x", header, {}, k_now);
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.imported, 0);
  std::string lower = good;
  for (std::size_t i = 0; i < 180; ++i) lower[i] = static_cast<char>(std::tolower(lower[i]));
  EXPECT_TRUE(suretype_shortcuts_to_abbrevs("x", lower, {}, k_now).ok) << "header is caseless";
  EXPECT_FALSE(suretype_shortcuts_to_abbrevs("x", header.substr(0, 179), {}, k_now).ok);
  EXPECT_FALSE(suretype_shortcuts_to_abbrevs("x", "\"Other\"" + good.substr(7), {}, k_now).ok);
  EXPECT_FALSE(suretype_shortcuts_to_abbrevs("x", fixture("damaged.csv"), {}, k_now).ok);
  // Only checks that no truncation crashes; the results are ignored.
  for (std::size_t n = 0; n <= good.size(); ++n)
    suretype_shortcuts_to_abbrevs("x", good.substr(0, n), {}, k_now);
}

// --- Texter ---

TEST_F(Import, TexterFiles) {
  const import_result r = texter_to_abbrevs("normal", fixture("normal.texter"), k_now);
  ASSERT_EQ(r.folder->abbrevs.size(), 2u) << "reading stops at the Triggers line";
  EXPECT_EQ(nth(r, 0).replacement, "thank you");
  EXPECT_EQ(nth(r, 1).replacement, "Ann\nAcme");
  // An empty folder name falls back to a fixed default.
  EXPECT_EQ(texter_to_abbrevs("", "", k_now).folder->name, "Texter");
  EXPECT_EQ(nth(texter_to_abbrevs("c", fixture("cp1252.texter"), k_now), 0).replacement, "résumé");
  // A pair missing its replacement line is not taken.
  EXPECT_TRUE(texter_to_abbrevs("d", fixture("damaged.texter"), k_now).folder->abbrevs.empty());
}

// --- ShortCut ---

TEST(ImportShortCut, KeyCodesBecomeTextAndMacros) {
  struct key_case {
    const char* what;
    std::string in;
    const char* out;
  } cases[] = {
      {"letter without Shift", "A", "a"},
      {"Shift through the layout",
       "\x02"
       "A",
       "A"},
      {"Shift on a digit",
       "\x02"
       "1",
       "!"},
      {"Enter", "\x0D", "%(Key Enter)"},
      {"arrows and Home", "\x26\x28\x24", "%(Key Up)%(Key Down)%(Key Home)"},
      {"F12", "\x7B", "%(Key F12)"},
      {"Ctrl+C",
       "\x03"
       "C",
       "%(Key CTRL+C)"},
      {"Alt+F4", "\x04\x73", "%(Key ALT+F4)"},
      {"Shift+F1", "\x02\x70", "%(Key SHIFT+F1)"},
      {"Ctrl+Alt+Z",
       "\x07"
       "Z",
       "%(Key CTRL+ALT+Z)"},
      {"space and punctuation", "\x20\xBE\x02\xBF", " .?"},
      {"unknown code keeps its byte", "\xE9", "é"},
  };
  // Each case runs through the US layout mapper; a modifier code combines with the key code after
  // it.
  for (const key_case& c : cases)
    EXPECT_EQ(shortcut_cleanup_replacement(c.in, shortcut_us_key_to_text), c.out) << c.what;
}

TEST_F(Import, ShortCutTables) {
  const import_result r =
      shortcut_table_to_abbrevs("normal", fixture("normal.sc"), k_now, shortcut_us_key_to_text);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.imported, 3);
  EXPECT_EQ(nth(r, 0).replacement, "Hi there!");
  EXPECT_EQ(nth(r, 1).replacement, "%(Key CTRL+C)%(Key Enter)%(Key SHIFT+F1)");
  // The third record is 300 characters long, which exercises how the reader handles a replacement
  // of that length.
  EXPECT_EQ(nth(r, 2).replacement, std::string(300, 'a')) << "a long replacement's length";
  const import_result accents =
      shortcut_table_to_abbrevs("c", fixture("cp1252.sc"), k_now, shortcut_us_key_to_text);
  ASSERT_TRUE(accents.ok);
  EXPECT_EQ(nth(accents, 0).abbrev_strings[0], "café");
  EXPECT_EQ(nth(accents, 0).replacement, "café");

  const std::string good = fixture("normal.sc");
  EXPECT_FALSE(shortcut_table_to_abbrevs("x", fixture("damaged.sc"), k_now, nullptr).ok);
  // A different six-byte signature at the start is refused.
  EXPECT_FALSE(shortcut_table_to_abbrevs("x", "XTIATr" + good.substr(6), k_now, nullptr).ok);
  std::string old_version = good;
  // A different value in the byte after the signature is refused as well.
  old_version[6] = 4;
  EXPECT_FALSE(shortcut_table_to_abbrevs("x", old_version, k_now, nullptr).ok);
  const import_result header_only =
      shortcut_table_to_abbrevs("x", good.substr(0, 44), k_now, nullptr);
  // The first 44 bytes are the header plus a record length with nothing after it.
  EXPECT_FALSE(header_only.ok) << "a record whose length byte ends the file";
  for (std::size_t n = 0; n <= good.size(); ++n)
    shortcut_table_to_abbrevs("x", good.substr(0, n), k_now, shortcut_us_key_to_text);
}

// --- Word AutoCorrect ---

TEST_F(Import, AutoCorrectLists) {
  EXPECT_EQ(autocorrect_language_of_file("MSO1033.acl"), "English - United States");
  EXPECT_EQ(autocorrect_language_of_file("mso1036.ACL"), "French - France");
  // Language names come from the number in the file name, matched in any case; an unknown number
  // gives an empty name.
  EXPECT_EQ(autocorrect_language_of_file("MSO9999.acl"), "");

  int total = 0;
  std::vector<folder_ptr> one =
      autocorrect_files_to_folders({{"MSO1033.acl", fixture("MSO1033.acl")}}, false, k_now, &total);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]->name, "Microsoft Word AutoCorrect");
  // total is set to the number of entries read across all files.
  EXPECT_EQ(total, 3);
  EXPECT_EQ(one[0]->abbrevs[2]->replacement, "©");
  EXPECT_EQ(one[0]->abbrevs[2]->description, "©");

  const std::vector<std::pair<std::string, std::string>> files = {
      {"MSO1033.acl", fixture("MSO1033.acl")},
      {"MSO1036.acl", fixture("MSO1036.acl")},
      {"MSO9999.acl", fixture("MSO9999.acl")},
      {"MSO1031.acl", "short"},
  };
  // With several files, one top folder holds a subfolder per file that yielded entries; "short"
  // yields none. The total is 3 + 2 + 1 = 6, counting the truncated list's single entry.
  std::vector<folder_ptr> nested = autocorrect_files_to_folders(files, false, k_now, &total);
  ASSERT_EQ(nested.size(), 1u);
  EXPECT_EQ(nested[0]->name, "MS Word AutoCorrect");
  ASSERT_EQ(nested[0]->subfolders.size(), 3u) << "a file without entries gives no folder";
  EXPECT_EQ(nested[0]->subfolders[0]->name, "English - United States");
  EXPECT_EQ(nested[0]->subfolders[1]->name, "French - France");
  EXPECT_EQ(nested[0]->subfolders[1]->abbrevs[1]->replacement, "œuvre");
  // A truncated list keeps what was read before the cut.
  EXPECT_EQ(nested[0]->subfolders[2]->name, "Unknown language");
  EXPECT_EQ(nested[0]->subfolders[2]->abbrevs.size(), 1u);
  EXPECT_EQ(total, 6);

  // With the flat flag, each file becomes a top-level folder whose name carries the prefix.
  std::vector<folder_ptr> flat = autocorrect_files_to_folders(files, true, k_now, &total);
  ASSERT_EQ(flat.size(), 3u);
  EXPECT_EQ(flat[0]->name, "AutoCorrect \\ English - United States");
  EXPECT_EQ(flat[2]->name, "AutoCorrect \\ Unknown language");

  // A count that claims more entries than there are, or a negative one.
  folder f;
  std::string claims = fixture("MSO1033.acl");
  claims[12] = 100;
  // The entries actually present, 3, are returned rather than the claimed count; after the second
  // change none are read.
  EXPECT_EQ(extract_abbrevs_from_acl(claims, f, k_now), 3);
  claims[15] = '\x80';
  EXPECT_EQ(extract_abbrevs_from_acl(claims, f, k_now), 0);
}

TEST_F(Import, AutoCorrectFilesAreFoundByName) {
  for (const char* name : {"MSO1033.acl", "mso1036.ACL", "MSO0127.acl", "other.acl", "MSO1.txt"})
    ASSERT_TRUE(dump_data_to_file(path(name), "x"));
  // Only two of the five names are returned, and a directory that does not exist adds nothing and
  // is no error.
  const std::vector<std::string> found = autocorrect_get_all_acl_files({dir_.string(), "/nowhere"});
  EXPECT_EQ(found, (std::vector<std::string>{path("MSO1033.acl"), path("mso1036.ACL")}));
}

// --- spreadsheet ---

TEST_F(Import, SpreadsheetRows) {
  const import_result r = spreadsheet_text_to_abbrevs(fixture("normal.txt"), k_now);
  // Rows go into one folder with a fixed default name; a row without a tab keeps an empty
  // replacement.
  EXPECT_EQ(r.folder->name, "Spreadsheet Rivuruzuzer");
  ASSERT_EQ(r.imported, 4);
  EXPECT_EQ(nth(r, 0).replacement, "by the way");
  EXPECT_EQ(nth(r, 1).abbrev_strings.size(), 2u) << "column A may hold several abbreviations";
  EXPECT_EQ(nth(r, 2).abbrev_strings[0], "notab");
  EXPECT_EQ(nth(r, 2).replacement, "") << "a row without a tab";
  EXPECT_EQ(nth(r, 3).replacement, "1 Main St\nSpringfield \"Home\"");
  // A file saved as tab-separated text ends rows with a line feed alone.
  EXPECT_EQ(spreadsheet_text_to_abbrevs("a\tb\nc\td\n", k_now).imported, 2);
  const import_result damaged = spreadsheet_text_to_abbrevs(fixture("damaged.txt"), k_now);
  EXPECT_EQ(damaged.imported, 0);
  // A file whose rows all lack an abbreviation imports nothing but reports skips.
  EXPECT_GT(damaged.skipped, 0) << "rows without an abbreviation are reported";
}

// --- library files, the editing copy, export ---

TEST_F(Import, LibraryFileIntoTheEditingCopyThenSavedAndReloaded) {
  // The editing copy gets a folder "Mine" first, so the import's place after it can be checked.
  abbr_create_sandbox();
  abbrld_make_sure_absolute_parent_exists(ABBR_SANDBOX);
  folder* root = abbr_get_absolute_parent_folder(ABBR_SANDBOX);
  folder* mine = abbr_add_subfolder_to_folder(root, abbr_new_subfolder_of(root, "Mine"));

  import_result r = shorthand_dict_to_abbrevs("Dictionary", fixture("normal.spf"), k_now);
  ASSERT_TRUE(export_folder_to_file(*r.folder, false, false, false, path("Dictionary.kvo"),
                                    nullptr) == EXPORT_OK);
  bool whole = true;
  std::string err;
  folder_ptr loaded = import_abbrevs_just_get_folder(path("Dictionary.kvo"), &err, &whole);
  ASSERT_TRUE(loaded) << err;
  // A single exported folder is not marked as a whole library.
  EXPECT_FALSE(whole);
  folder* placed = import_add_to_sandbox(std::move(loaded), IMPORT_APPEND);
  ASSERT_TRUE(placed);
  // IMPORT_APPEND places the folder under the root after existing folders, leaving "Mine" first.
  EXPECT_EQ(placed->parent, root);
  EXPECT_EQ(root->subfolders.size(), 2u);
  EXPECT_EQ(root->subfolders[0].get(), mine);

  ASSERT_TRUE(abbr_dump_sandbox_folder_list_to_file(path("library.kvo"), &err)) << err;
  folder_ptr reread = abbr_load_abbreviations_from_file(path("library.kvo"), 0, nullptr, &err);
  ASSERT_TRUE(reread) << err;
  // After saving and reloading the editing copy, the imported folder is the second subfolder. Its
  // records are compared as a set, not in order.
  ASSERT_EQ(reread->subfolders.size(), 2u);
  const folder& back = *reread->subfolders[1];
  EXPECT_EQ(back.name, "Dictionary");
  ASSERT_EQ(back.abbrevs.size(), 3u);
  std::vector<std::string> texts;
  for (const abbrev_ptr& a : back.abbrevs) texts.push_back(a->replacement);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "12 High Street\nSpringfield"), texts.end());
}

TEST_F(Import, WholeLibraryReplacesOrAppends) {
  // A library of two folders, written as the program writes its own.
  abbrld_make_sure_absolute_parent_exists(ABBR_MAIN_LIST);
  folder* main_root = abbr_get_absolute_parent_folder(ABBR_MAIN_LIST);
  for (const char* n : {"Work", "Home"})
    abbr_add_subfolder_to_folder(main_root, abbr_new_subfolder_of(main_root, n));
  std::string err;
  // The library is written with the program's own writer, so the import sees it as a whole
  // library.
  ASSERT_TRUE(abbr_dump_main_folder_list_to_file(path("lib.kvo"), &err)) << err;
  EXPECT_EQ(export_default_file_name(*main_root), "My Rivuruzuzer");

  // IMPORT_REPLACE drops "Existing" and puts the library's folders at the top. IMPORT_APPEND keeps
  // "Existing" and adds the library as one folder named "Everything".
  for (const int mode : {IMPORT_REPLACE, IMPORT_APPEND}) {
    abbr_free_folder_list(ABBR_SANDBOX);
    abbrld_make_sure_absolute_parent_exists(ABBR_SANDBOX);
    folder* root = abbr_get_absolute_parent_folder(ABBR_SANDBOX);
    abbr_add_subfolder_to_folder(root, abbr_new_subfolder_of(root, "Existing"));
    bool whole = false;
    folder_ptr f = import_abbrevs_just_get_folder(path("lib.kvo"), &err, &whole);
    ASSERT_TRUE(f) << err;
    EXPECT_TRUE(whole);
    EXPECT_EQ(f->name, "Everything");
    import_add_to_sandbox(std::move(f), mode);
    // The root is fetched again because replacing the list can change which folder object is the
    // root.
    root = abbr_get_absolute_parent_folder(ABBR_SANDBOX);
    std::vector<std::string> names;
    for (const folder_ptr& s : root->subfolders) names.push_back(s->name);
    if (mode == IMPORT_REPLACE)
      EXPECT_EQ(names, (std::vector<std::string>{"Work", "Home"}));
    else
      EXPECT_EQ(names, (std::vector<std::string>{"Existing", "Everything"}));
  }
  // Cancelling places nothing and returns nullptr.
  EXPECT_EQ(import_add_to_sandbox(abbr_new_subfolder_of(nullptr, "x"), IMPORT_CANCEL), nullptr);
}

TEST_F(Import, LibraryFileProblems) {
  std::string err;
  // A missing file fails with a message in err; whole may be null.
  EXPECT_FALSE(import_abbrevs_just_get_folder(path("missing.kvo"), &err, nullptr));
  EXPECT_FALSE(err.empty());
  ASSERT_TRUE(dump_data_to_file(path("bad.kvo"), "<Quillo n=\"x\"><f n="));
  err.clear();
  EXPECT_FALSE(import_abbrevs_just_get_folder(path("bad.kvo"), &err, nullptr));
  // A truncated file is reported with a message containing "Malformed".
  EXPECT_NE(err.find("Malformed"), std::string::npos) << err;
  // A nameless folder is named after its file.
  ASSERT_TRUE(dump_data_to_file(path("Named After File.kvo"), "<Quillo n=\"\"></Quillo>"));
  folder_ptr f = import_abbrevs_just_get_folder(path("Named After File.kvo"), &err, nullptr);
  ASSERT_TRUE(f) << err;
  EXPECT_EQ(f->name, "Named After File");
}

TEST_F(Import, ExportRoundTripsAndLeavesTheTargetOnFailure) {
  import_result r = suretype_shortcuts_to_abbrevs("Short/cuts", fixture("normal.csv"), {}, k_now);
  ASSERT_TRUE(r.ok);
  // The slash in the folder name becomes an underscore in the default file name.
  EXPECT_EQ(export_default_file_name(*r.folder), "Short_cuts");
  std::string err;
  ASSERT_EQ(export_folder_to_file(*r.folder, false, false, false, path("a.kvo"), &err), EXPORT_OK)
      << err;
  bool whole = true;
  folder_ptr back = import_abbrevs_just_get_folder(path("a.kvo"), &err, &whole);
  ASSERT_TRUE(back) << err;
  EXPECT_FALSE(whole);
  ASSERT_EQ(back->abbrevs.size(), r.folder->abbrevs.size());
  // The reader takes records in the reverse of the file's order (each goes to the front), so
  // two cycles give back the first file byte for byte.
  ASSERT_EQ(export_folder_to_file(*back, false, false, false, path("b.kvo"), &err), EXPORT_OK);
  back = import_abbrevs_just_get_folder(path("b.kvo"), &err, &whole);
  ASSERT_TRUE(back) << err;
  ASSERT_EQ(export_folder_to_file(*back, false, false, false, path("c.kvo"), &err), EXPORT_OK);
  std::string a, c;
  ASSERT_TRUE(read_entire_file(path("a.kvo"), &a, &err));
  ASSERT_TRUE(read_entire_file(path("c.kvo"), &c, &err));
  EXPECT_EQ(a, c);

  // The third flag selects HTML output, which carries the replacement text.
  ASSERT_EQ(export_folder_to_file(*r.folder, false, true, false, path("a.html"), &err), EXPORT_OK);
  std::string html;
  ASSERT_TRUE(read_entire_file(path("a.html"), &html, &err));
  EXPECT_NE(html.find("be right back"), std::string::npos);

  // A target in a folder that cannot exist: an error, and nothing written.
  ASSERT_TRUE(dump_data_to_file(path("plain"), "x"));
  EXPECT_NE(export_folder_to_file(*r.folder, false, false, false, path("plain/x.kvo"), &err),
            EXPORT_OK);
  // The failure comes back both as a non-OK result and as a message in err.
  EXPECT_NE(err.find("Error"), std::string::npos) << err;
}

TEST_F(Import, IncludedSetsJoinTheEditingCopy) {
  std::vector<std::string> messages;
  // The message sink and import hooks are global, so they are replaced here and both restored at
  // the end of the test.
  const message_sink before = set_message_sink([&](message_kind, const std::string& text) {
    messages.push_back(text);
    return message_answer::ok;
  });
  std::vector<std::string> told;
  import_get_hooks().tell_main_win_we_just_imported_stuff = [&](folder& f) {
    told.push_back(f.name);
  };
  abbrld_make_sure_absolute_parent_exists(ABBR_SANDBOX);

  // A set from the fixtures' installation, nameless in its file: named after the set.
  setting_set(gvar_lst, "installation_dir", std::string(QUILLO_TEST_DIR) + "/fixtures");
  EXPECT_TRUE(import_included_set("Typo AutoCorrections", true));
  // The program's own Examples set, from the source tree's data folder.
  setting_set(gvar_lst, "installation_dir", std::string(QUILLO_DATA_DIR));
  EXPECT_TRUE(import_included_set("Examples", false));
  // The hook fires once per set, in import order, with the folder's name.
  EXPECT_EQ(told, (std::vector<std::string>{"Typo AutoCorrections", "Examples"}));
  const folder* root = abbr_get_absolute_parent_folder(ABBR_SANDBOX);
  ASSERT_EQ(root->subfolders.size(), 2u);
  // The first set contributes two abbreviations, and no message is shown for a successful import.
  EXPECT_EQ(root->subfolders[0]->abbrevs.size(), 2u);
  EXPECT_FALSE(root->subfolders[1]->abbrevs.empty());
  EXPECT_TRUE(messages.empty());

  // Missing: only Examples says so, and only when not quiet.
  setting_set(gvar_lst, "installation_dir", dir_.string());
  EXPECT_FALSE(import_included_set("Medical Transcription", false));
  EXPECT_FALSE(import_included_set("Examples", true));
  EXPECT_TRUE(messages.empty());
  EXPECT_FALSE(import_included_set("Examples", false));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].find("Unable to find the Examples Rivuruzuzer set"), 0u);
  // A damaged set is reported and adds nothing.
  fs::create_directories(dir_ / "sets");
  ASSERT_TRUE(dump_data_to_file(path("sets/TidBITSAutoCorrect.kvo"), "<Quillo"));
  // The damaged set is reported even with quiet true, and the editing copy still has two folders.
  EXPECT_FALSE(import_included_set("TidBITSAutoCorrect", true));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].find("Error loading included Vizevedede set: "), 0u);
  EXPECT_EQ(abbr_get_absolute_parent_folder(ABBR_SANDBOX)->subfolders.size(), 2u);
  // Restores the default hooks so later tests do not call a lambda whose captures no longer exist.
  import_get_hooks() = import_hooks{};
  set_message_sink(before);
}

// --- espanso and AutoKey ---

TEST(ImportEspanso, DateFormatsBecomeMacrosOrStayAsText) {
  struct date_case {
    const char* format;
    const char* macros;
    std::vector<std::string> kept;
  } cases[] = {
      {"%d/%m/%Y", "%(Day)/%(Month)/%(Year)", {}},
      {"%-d.%-m.%y", "%(#Day).%(#Month).%(YearShort)", {}},
      {"%A, %B %e", "%(WeekdayName), %(MonthName) %e", {"%e"}},
      {"%a %b %h", "%(WeekdayNameShort) %(MonthNameShort) %(MonthNameShort)", {}},
      {"%H:%M:%S", "%(Hour24):%(Minute):%(Second)", {}},
      {"%-I:%M %p", "%(#Hour):%(Minute) %(AMorPM)", {}},
      {"%F %T", "%(Year)-%(Month)-%(Day) %(Hour24):%(Minute):%(Second)", {}},
      {"day %-j, weekday %u", "day %(#DayOfYear), weekday %(#DayOfWeekMon)", {}},
      {"%Z %s", "%Z %s", {"%Z", "%s"}},
      {"100%% (done)", "100% (done)", {}},
      {"(%(x)", "(%%(x)", {"%("}},
      {"ends in %", "ends in %", {"%"}},
      {"%-", "%-", {"%-"}},
      {"", "", {}},
  };
  // kept lists each directive left as text. For example, "%A, %B %e" converts %A and %B and keeps
  // %e. A literal "%(" is doubled so it cannot be read as a macro.
  for (const date_case& c : cases) {
    std::vector<std::string> kept;
    EXPECT_EQ(espanso_date_format_to_macros(c.format, &kept), c.macros) << c.format;
    EXPECT_EQ(kept, c.kept) << c.format;
  }
}

TEST_F(Import, EspansoMatchesAndTheirModes) {
  const import_result r = espanso_yaml_to_abbrevs("base", fixture("espanso/match/base.yml"), k_now);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.folder->name, "base");
  struct match_case {
    std::vector<std::string> triggers;
    const char* replacement;
    int case_mode;
    int trigger_mode;
    int anywhere;
  } cases[] = {
      {{":addr"}, "12 High Street\nSpringfield", CASE_SENSITIVE, TRIGGER_IMMEDIATE, 1},
      {{"teh"}, "the", CASE_ADAPT, TRIGGER_WORD_END, 0},
      {{":hello", ":hi"}, "Hello %(cursor), how are you?", CASE_SENSITIVE, TRIGGER_IMMEDIATE, 1},
      {{":now"},
       "It is %(Hour24):%(Minute) %Z on %(Day)/%(Month)/%(Year)",
       CASE_SENSITIVE,
       TRIGGER_IMMEDIATE,
       1},
      {{"pre"}, "prefix-", CASE_SENSITIVE, TRIGGER_IMMEDIATE, 0},
      {{"ing"}, "ING", CASE_SENSITIVE, TRIGGER_WORD_END, 1},
      {{":pct"}, "100%%(sic) {{unknown}}", CASE_SENSITIVE, TRIGGER_IMMEDIATE, 1},
      {{":paste"}, "> %(clipboard)", CASE_SENSITIVE, TRIGGER_IMMEDIATE, 1},
  };
  // Exactly eight matches are imported, all stamped with k_now as their creation time.
  ASSERT_EQ(r.folder->abbrevs.size(), std::size(cases));
  EXPECT_EQ(r.imported, static_cast<int>(std::size(cases)));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const abbrev& a = nth(r, i);
    EXPECT_EQ(a.abbrev_strings, cases[i].triggers) << i;
    EXPECT_EQ(a.replacement, cases[i].replacement) << i;
    EXPECT_EQ(a.case_mode, cases[i].case_mode) << i;
    EXPECT_EQ(a.trigger_mode, cases[i].trigger_mode) << i;
    EXPECT_EQ(a.anywhere, cases[i].anywhere) << i;
    EXPECT_EQ(a.created, k_now);
  }
  EXPECT_EQ(nth(r, 0).description, "Home address");

  // What was skipped, and why; and what was kept as text.
  const char* const expected_notes[] = {
      "\":now\", variable \"time\": the date directive %Z has no macro",
      "\":pct\": \"{{unknown}}\" names no variable",
      "\":ip\": runs a shell command",
      "\":greet\": asks for a form",
      "\":logo\": inserts an image",
      "\":bold\": inserts HTML",
      "a match: a regular-expression trigger cannot be imported",
  };
  for (const char* note : expected_notes) {
    const bool found = std::any_of(r.notes.begin(), r.notes.end(), [&](const std::string& n) {
      return n.find(note) != std::string::npos;
    });
    EXPECT_TRUE(found) << note;
  }
  // Seven notes are expected, but :now and :pct were imported with text kept, so 5 matches count
  // as skipped.
  EXPECT_EQ(r.skipped, 5);
}

TEST_F(Import, EspansoDamagedOrForeignYaml) {
  struct bad_case {
    const char* what;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"damaged", fixture("espanso_damaged.yml"), false},
      {"a list, not a map", "- a\n- b\n", false},
      {"empty", "", true},
      {"matches not a list", "matches: 3\n", true},
      {"a match not a map", "matches:\n  - 7\n  - [1, 2]\n", true},
      {"trigger a list", "matches:\n  - trigger: [a]\n    replace: b\n", true},
      {"replace a map", "matches:\n  - trigger: a\n    replace: {b: c}\n", true},
      {"vars not a list", "matches:\n  - trigger: a\n    replace: b\n    vars: 3\n", true},
  };
  for (const bad_case& c : cases) {
    const import_result r = espanso_yaml_to_abbrevs("x", c.bytes, k_now);
    // Only unreadable YAML or a top level that is not a map fails. Odd shapes inside an otherwise
    // valid map are passed over with ok still true.
    EXPECT_EQ(r.ok, c.ok) << c.what;
    if (!c.ok) {
      EXPECT_EQ(r.imported, 0) << c.what;
      EXPECT_FALSE(r.notes.empty()) << c.what;
    }
  }
  const import_result vars = espanso_yaml_to_abbrevs(
      "x", "matches:\n  - trigger: a\n    replace: b\n    vars: 3\n", k_now);
  ASSERT_EQ(vars.imported, 1);
  // A vars entry of the wrong type is ignored and the match is still imported.
  EXPECT_EQ(nth(vars, 0).replacement, "b");
}

TEST_F(Import, EspansoConfigFolderGivesOneFolderPerFile) {
  const import_result r = espanso_path_to_abbrevs(fixture_path("espanso"), k_now);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.folder->name, "espanso");
  // Each file under the config folder's match tree becomes a folder, and nested directories give
  // nested folders.
  ASSERT_EQ(r.folder->subfolders.size(), 2u);
  EXPECT_EQ(r.folder->subfolders[0]->name, "base");
  const folder& extra = *r.folder->subfolders[1];
  EXPECT_EQ(extra.name, "extra");
  ASSERT_EQ(extra.subfolders.size(), 1u);
  EXPECT_EQ(extra.subfolders[0]->name, "personal");
  ASSERT_EQ(extra.subfolders[0]->abbrevs.size(), 1u);
  EXPECT_EQ(extra.subfolders[0]->abbrevs[0]->replacement, "Best regards,\nAnn");
  // Imported abbreviations point back at the folder that holds them.
  EXPECT_EQ(extra.subfolders[0]->abbrevs[0]->parent, extra.subfolders[0].get());
  const bool broken_told = std::any_of(r.notes.begin(), r.notes.end(), [](const std::string& n) {
    return n.starts_with("broken.yml: not valid YAML");
  });
  // A broken file is reported in the notes without making the whole import fail.
  EXPECT_TRUE(broken_told);

  // A single file by its path; a missing one is not ok.
  const import_result one = espanso_path_to_abbrevs(fixture_path("espanso/match/base.yml"), k_now);
  ASSERT_TRUE(one.ok);
  EXPECT_EQ(one.folder->name, "base");
  // A missing path is not ok.
  EXPECT_FALSE(espanso_path_to_abbrevs(path("missing.yml"), k_now).ok);
}

TEST_F(Import, AutokeyPhraseFolder) {
  const import_result r = autokey_folder_to_abbrevs(fixture_path("autokey"), k_now);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.folder->name, "autokey");
  ASSERT_EQ(r.folder->abbrevs.size(), 2u);
  const abbrev& email = nth(r, 0);
  // Each phrase file becomes an abbreviation whose settings come from its JSON sidecar; a
  // subdirectory becomes a subfolder.
  EXPECT_EQ(email.abbrev_strings, std::vector<std::string>{"@@"});
  EXPECT_EQ(email.replacement, "user@example.com");
  EXPECT_EQ(email.case_mode, CASE_SENSITIVE);
  EXPECT_EQ(email.trigger_mode, TRIGGER_IMMEDIATE);
  EXPECT_EQ(email.anywhere, 1);
  EXPECT_EQ(email.description, "email");
  const abbrev& percent = nth(r, 1);
  EXPECT_EQ(percent.replacement, "50%%(net)");
  EXPECT_EQ(percent.case_mode, CASE_INSENSITIVE);
  EXPECT_EQ(percent.trigger_mode, TRIGGER_WORD_END);
  EXPECT_EQ(percent.anywhere, 0);

  ASSERT_EQ(r.folder->subfolders.size(), 1u);
  const folder& letters = *r.folder->subfolders[0];
  EXPECT_EQ(letters.name, "Letters");
  ASSERT_EQ(letters.abbrevs.size(), 1u);
  const abbrev& dear = *letters.abbrevs[0];
  EXPECT_EQ(dear.abbrev_strings, (std::vector<std::string>{"dsm", "dear"}));
  EXPECT_EQ(dear.replacement, "Dear Sir or Madam,\n\n");
  EXPECT_EQ(dear.case_mode, CASE_ADAPT);
  EXPECT_EQ(dear.description, "Letter opening");
  EXPECT_EQ(r.imported, 3);

  // Three phrases are skipped, each with a note naming the file and the reason.
  EXPECT_EQ(r.skipped, 3);
  const char* const expected_notes[] = {"broken: its JSON is damaged",
                                        "hotkey: has no abbreviation",
                                        "lonely: no .lonely.json beside it"};
  for (const char* note : expected_notes) {
    const bool found = std::any_of(r.notes.begin(), r.notes.end(),
                                   [&](const std::string& n) { return n.starts_with(note); });
    EXPECT_TRUE(found) << note;
  }
  // A single phrase file instead of a folder is refused.
  EXPECT_FALSE(autokey_folder_to_abbrevs(fixture_path("autokey/email.txt"), k_now).ok);
}

TEST_F(Import, AutokeyPhraseJsonOddities) {
  struct json_case {
    const char* what;
    const char* json;
    bool ok;
  } cases[] = {
      {"not JSON", "nonsense", false},
      {"an array", "[1]", false},
      {"no abbreviation member", "{}", false},
      {"abbreviations not a list", "{\"abbreviation\": {\"abbreviations\": \"x\"}}", false},
      {"only empty or non-text entries", "{\"abbreviation\": {\"abbreviations\": [\"\", 3, null]}}",
       false},
      {"flags of the wrong type",
       "{\"abbreviation\": {\"abbreviations\": [\"x\"], \"immediate\": \"yes\"}}", true},
  };
  for (const json_case& c : cases) {
    abbrev a;
    std::string why;
    // Every refusal must come with a reason; a flag of the wrong type is ignored and the phrase is
    // still accepted.
    EXPECT_EQ(autokey_phrase_to_abbrev("text", c.json, a, &why), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_FALSE(why.empty()) << c.what;
    }
  }
}

TEST_F(Import, EspansoAndAutokeyImportsSurviveSaveAndReload) {
  abbr_create_sandbox();
  abbrld_make_sure_absolute_parent_exists(ABBR_SANDBOX);
  folder* root = abbr_get_absolute_parent_folder(ABBR_SANDBOX);
  import_result e = espanso_path_to_abbrevs(fixture_path("espanso"), k_now);
  import_result a = autokey_folder_to_abbrevs(fixture_path("autokey"), k_now);
  ASSERT_TRUE(import_add_to_sandbox(std::move(e.folder), IMPORT_APPEND));
  ASSERT_TRUE(import_add_to_sandbox(std::move(a.folder), IMPORT_APPEND));
  std::string err;
  ASSERT_TRUE(abbr_dump_sandbox_folder_list_to_file(path("library.kvo"), &err)) << err;
  folder_ptr reread = abbr_load_abbreviations_from_file(path("library.kvo"), 0, nullptr, &err);
  ASSERT_TRUE(reread) << err;
  ASSERT_EQ(reread->subfolders.size(), root->subfolders.size());
  // The lambda takes itself as a parameter so it can recurse into subfolders.
  const auto same = [](const folder& x, const folder& y, auto& self) -> void {
    EXPECT_EQ(x.name, y.name);
    // The file keeps the records, not necessarily their order.
    const auto rows = [](const folder& f) {
      std::vector<std::tuple<std::vector<std::string>, std::string, int, int, int>> out;
      for (const abbrev_ptr& a : f.abbrevs)
        out.emplace_back(a->abbrev_strings, a->replacement, a->case_mode, a->trigger_mode,
                         a->anywhere);
      // Sorting the tuples compares the records while ignoring their order in the file.
      std::sort(out.begin(), out.end());
      return out;
    };
    EXPECT_EQ(rows(x), rows(y)) << x.name;
    ASSERT_EQ(x.subfolders.size(), y.subfolders.size()) << x.name;
    for (std::size_t i = 0; i < x.subfolders.size(); ++i)
      self(*x.subfolders[i], *y.subfolders[i], self);
  };
  same(*root, *reread, same);
}

// --- quilloctl ---

struct run_result {
  int status;
  std::string out, err;
};

run_result run(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  // quilloctl_main runs in this process with its output captured, so exit codes and text can be
  // checked directly.
  const int status = quilloctl_main(args, out, err);
  return {status, out.str(), err.str()};
}

TEST_F(Import, CtlImportsEveryFormat) {
  struct ctl_case {
    const char* format;
    const char* file;
    int status;
    const char* out;
  } cases[] = {
      {"shorthand", "normal.spf", 0, "imported 3 abbreviations"},
      {"shorthand", "damaged.spf", 1, ""},
      {"suretype", "normal.csv", 0, "skipped: e-mail shortcut 'mail' skipped\nimported 4"},
      {"suretype", "damaged.csv", 1, ""},
      {"texter", "normal.texter", 0, "imported 2 abbreviations"},
      {"texter", "damaged.texter", 1, ""},
      {"shortcut", "normal.sc", 0, "imported 3 abbreviations"},
      {"shortcut", "damaged.sc", 1, ""},
      {"autocorrect", "MSO1033.acl", 0, "imported 3 abbreviations"},
      {"spreadsheet", "normal.txt", 0, "imported 4 abbreviations"},
      {"spreadsheet", "damaged.txt", 1, "skipped: "},
  };
  for (const ctl_case& c : cases) {
    const std::string out = path(std::string(c.file) + ".kvo");
    const run_result r = run({"import", c.format, fixture_path(c.file), out});
    EXPECT_EQ(r.status, c.status) << c.format << " " << c.file << ": " << r.err;
    // Only the start of standard output is checked. Successful output must list cleanly, and a
    // failed import must write no file and put something on standard error.
    EXPECT_EQ(r.out.find(c.out), 0u) << c.file << ": " << r.out;
    if (c.status == 0) {
      const run_result listed = run({"list", out});
      EXPECT_EQ(listed.status, 0) << listed.err;
    } else {
      EXPECT_FALSE(fs::exists(out)) << c.file;
      EXPECT_FALSE(r.err.empty());
    }
  }
  // An unknown format name exits with status 64.
  EXPECT_EQ(run({"import", "nonsense", fixture_path("normal.spf"), path("x.kvo")}).status, 64);
}

TEST_F(Import, CtlImportsEspansoAndAutokey) {
  struct ctl_case {
    const char* format;
    std::string file;
    int status;
    const char* out;
  } cases[] = {
      {"espanso", fixture_path("espanso"), 0, "note: "},
      {"espanso", fixture_path("espanso/match/extra/personal.yml"), 0,
       "imported 1 abbreviation into"},
      {"espanso", fixture_path("espanso_damaged.yml"), 1, ""},
      {"espanso", fixture_path("espanso/config"), 1, ""},
      {"espanso", path("missing"), 2, ""},
      {"autokey", fixture_path("autokey"), 0, "note: "},
      {"autokey", fixture_path("autokey/email.txt"), 1, ""},
      {"autokey", fixture_path("autokey/Letters"), 0, "imported 1 abbreviation into"},
  };
  for (const ctl_case& c : cases) {
    const std::string out = path("out.kvo");
    fs::remove(out);
    const run_result r = run({"import", c.format, c.file, out});
    EXPECT_EQ(r.status, c.status) << c.file << ": " << r.err;
    EXPECT_EQ(r.out.find(c.out), 0u) << c.file << ": " << r.out;
    if (c.status == 0) {
      const run_result listed = run({"list", out});
      EXPECT_EQ(listed.status, 0) << listed.err;
    } else {
      EXPECT_FALSE(fs::exists(out)) << c.file;
      EXPECT_FALSE(r.err.empty()) << c.file;
    }
  }
  const run_result e = run({"import", "espanso", fixture_path("espanso"), path("e.kvo")});
  EXPECT_NE(e.out.find("note: base.yml, \":ip\": runs a shell command\n"), std::string::npos)
      << e.out;
  // The folder import reports 9 imported and 5 skipped on one line.
  EXPECT_NE(e.out.find("imported 9 abbreviations, skipped 5 into"), std::string::npos) << e.out;
  const run_result listed = run({"list", path("e.kvo")});
  EXPECT_NE(listed.out.find("espanso\\base\tteh\ttext\tadapt-case\tword-end\tthe\n"),
            std::string::npos)
      << listed.out;
  const run_result a = run({"import", "autokey", fixture_path("autokey"), path("a.kvo")});
  EXPECT_NE(a.out.find("imported 3 abbreviations, skipped 3 into"), std::string::npos) << a.out;
}

TEST_F(Import, CtlExportsLibraryAndOneFolder) {
  ASSERT_EQ(run({"import", "shorthand", fixture_path("normal.spf"), path("lib.kvo")}).status, 0);
  // --folder exports only the named folder. Reimporting it gives a library that lists the same as
  // the original.
  run_result r = run({"export", "kvo", path("lib.kvo"), path("folder.kvo"), "--folder", "normal"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "exported folder 'normal' to " + path("folder.kvo") + "\n");
  r = run({"import", "kvo", path("folder.kvo"), path("again.kvo")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run({"list", path("again.kvo")}).out, run({"list", path("lib.kvo")}).out);

  r = run({"export", "html", path("lib.kvo"), path("all.html")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(path("all.html")));
  r = run({"export", "kvo", path("lib.kvo"), path("x.kvo"), "--folder", "nope"});
  // A --folder name that is not found exits with 1.
  EXPECT_EQ(r.status, 1);
  r = run({"export", "kvo", path("lib.kvo"), path("whole.kvo")});
  ASSERT_EQ(r.status, 0);
  bool whole = false;
  std::string err;
  ASSERT_TRUE(import_abbrevs_just_get_folder(path("whole.kvo"), &err, &whole));
  EXPECT_TRUE(whole) << "the whole library is marked as one";
}

}  // namespace
}  // namespace quillo
