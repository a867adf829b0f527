/*
 * Tests an ordered list of name/value settings that is looked up with ASCII case folding, a quoted
 * text format that serializes and parses it, file loading and saving, and use of one list from
 * several threads. List tests build their input with list_of and compare results as plain pairs,
 * so entry order and name spelling are checked along with values. Text tests pin the escaping
 * order, the accepted layout and the rule that any syntax error empties the list. File tests run
 * in a fresh temporary folder made in SetUp and removed in TearDown, so each case can check
 * exactly which files a load or save left behind.
 */
#include "prefs/settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/prefs/settings_helpers.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode so any CR bytes come back exactly as stored, which the line-end tests
// depend on.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A failing ASSERT here returns only from this helper, not from the calling test, but the test is
// still marked failed.
void write_bytes(const fs::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Sorted so comparisons against expected name lists do not depend on the order of directory
// iteration.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Folding covers only ASCII letters. The two non-ASCII names differ only in a byte above 0x7F, by
// the same 0x20 that separates ASCII cases, so folding applied to every byte would wrongly match
// them. A prefix, a trailing space and the empty name all fail, so the whole name must match.
TEST(SettingListTest, LookupIgnoresAsciiCaseOnly) {
  const setting_list list =
      list_of({{"ui_font", "Segoe UI 9"}, {"Hotkey_Menu", "577"}, {"\xC3\x84rger", "x"}});
  struct lookup {
    const char* query;
    int offset;
  };
  const lookup cases[] = {
      {"ui_font", 0},       {"UI_FONT", 0},     {"Ui_Font", 0},
      {"hotkey_menu", 1},   {"HOTKEY_MENU", 1}, {"\xC3\x84rger", 2},
      {"\xC3\xA4rger", -1},  // no folding beyond ASCII
      {"ui_fon", -1},       {"ui_font ", -1},   {"", -1},
  };
  for (const lookup& c : cases) {
    SCOPED_TRACE(c.query);
    // An offset of -1 marks a miss, and the three lookups must agree: existence means offset >= 0,
    // and setting_get returns the entry at that offset or "".
    EXPECT_EQ(setting_get_offset_by_name(list, c.query), c.offset);
    EXPECT_EQ(setting_does_exist(list, c.query), c.offset >= 0);
    EXPECT_EQ(setting_get(list, c.query), c.offset >= 0 ? list.entries()[c.offset].value : "");
  }
}

// With repeated names, the earliest entry wins for either spelling, so "A" finds offset 0 rather
// than the later "A" entry.
TEST(SettingListTest, FirstOfRepeatedNamesIsFound) {
  const setting_list list = list_of({{"a", "1"}, {"b", "2"}, {"A", "3"}});
  EXPECT_EQ(setting_get(list, "a"), "1");
  EXPECT_EQ(setting_get(list, "A"), "1");
  EXPECT_EQ(setting_get_offset_by_name(list, "A"), 0);
}

// A missing name reads the same whether the list is empty or holds other entries.
TEST(SettingListTest, MissingNameReadsAsEmptyAndZero) {
  const setting_list empty;
  const setting_list list = list_of({{"present", "7"}});
  for (const setting_list* l : {&empty, &list}) {
    EXPECT_EQ(setting_get(*l, "absent"), "");
    EXPECT_EQ(setting_get_int(*l, "absent"), 0);
    EXPECT_FALSE(setting_does_exist(*l, "absent"));
    EXPECT_EQ(setting_get_offset_by_name(*l, "absent"), -1);
  }
}

// Leading blanks and one sign are accepted, and reading stops at the first non-digit. So "12abc"
// gives 12 and "3.9" gives 3. "0x10" gives 0 because reading stops at the x, so hex is not
// recognised. Values outside the int range clamp to INT_MAX or INT_MIN. Storing under "n" and
// reading "N" also exercises the case folding.
TEST(SettingListTest, GetIntReadsTheLeadingNumber) {
  const std::pair<const char*, int> cases[] = {
      {"42", 42},
      {"-17", -17},
      {"+5", 5},
      {"  \t8", 8},
      {"12abc", 12},
      {"3.9", 3},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"0x10", 0},
      {"007", 7},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      // atoi is undefined past the int range; the reading clamps instead of wrapping.
      {"99999999999999999999", INT_MAX},
      {"-99999999999999999999", INT_MIN},
  };
  for (const auto& [text, number] : cases) {
    SCOPED_TRACE(text);
    setting_list list;
    setting_set(list, "n", text);
    EXPECT_EQ(setting_get_int(list, "N"), number);
  }
}

// setting_set overwrites only the first match and keeps that entry's original spelling, "ui_font",
// and its position. The later "UI_FONT" is left alone. Unknown names go to the end, and
// setting_set_int stores decimal text such as "-12".
TEST(SettingListTest, SetReplacesFirstMatchInPlaceOrAppends) {
  setting_list list = list_of({{"ui_font", "old"}, {"b", "2"}, {"UI_FONT", "shadowed"}});
  setting_set(list, "Ui_Font", "new");
  setting_set(list, "c", "3");
  setting_set_int(list, "d", -12);
  EXPECT_EQ(
      pairs_of(list),
      (entry_pairs{
          {"ui_font", "new"}, {"b", "2"}, {"UI_FONT", "shadowed"}, {"c", "3"}, {"d", "-12"}}));
}

// Unlike setting_set, setting_append never looks for an existing name, so case variants of one
// name can pile up.
TEST(SettingListTest, AppendAddsEvenWhenTheNameExists) {
  setting_list list;
  setting_append(list, "a", "1");
  setting_append(list, "A", "2");
  EXPECT_EQ(pairs_of(list), (entry_pairs{{"a", "1"}, {"A", "2"}}));
}

// Deleting an absent name, or deleting from an empty list, is a no-op. Otherwise only the first
// case-insensitive match goes, so deleting "X" removes "x" and keeps "X".
TEST(SettingListTest, DeleteRemovesOnlyTheFirstMatch) {
  setting_list list = list_of({{"x", "1"}, {"a", "2"}, {"X", "3"}});
  setting_delete(list, "absent");
  EXPECT_EQ(setting_get_count(list), 3u);
  setting_delete(list, "X");
  EXPECT_EQ(pairs_of(list), (entry_pairs{{"a", "2"}, {"X", "3"}}));
  setting_delete(list, "x");
  setting_delete(list, "a");
  EXPECT_EQ(setting_get_count(list), 0u);
  setting_delete(list, "a");
  EXPECT_EQ(setting_get_count(list), 0u);
}

TEST(SettingListTest, ClearEmptiesAndTheListStaysUsable) {
  setting_list list = list_of({{"a", "1"}, {"b", "2"}});
  setting_list_clear(list);
  EXPECT_EQ(setting_get_count(list), 0u);
  setting_set(list, "c", "3");
  EXPECT_EQ(pairs_of(list), (entry_pairs{{"c", "3"}}));
}

// Repeated names are merged case-insensitively. Each name keeps the place and spelling of its
// first occurrence but takes the last value. "a" takes "6" from the sixth entry, and "b" takes "5"
// from "B".
TEST(SettingListTest, CopyCollapsesRepeatedNamesToTheLastValueAtTheFirstPlace) {
  const setting_list list =
      list_of({{"a", "1"}, {"b", "2"}, {"A", "3"}, {"c", "4"}, {"B", "5"}, {"a", "6"}});
  const setting_list copy = setting_list_copy(list);
  EXPECT_EQ(pairs_of(copy), (entry_pairs{{"a", "6"}, {"b", "5"}, {"c", "4"}}));
  EXPECT_EQ(setting_get_count(list), 6u) << "the source is left as it was";
}

// The copy constructor, copy assignment and setting_list_copy all give independent lists, so a
// later change to the source does not reach them. Moves leave the source empty but usable, and
// self-assignment keeps the contents.
TEST(SettingListTest, CopiesAreIndependentAndMovesLeaveTheSourceEmpty) {
  setting_list original = list_of({{"a", "1"}});

  setting_list copied(original);
  setting_list assigned;
  assigned = original;
  setting_list deep = setting_list_copy(original);
  setting_set(original, "a", "changed");
  for (const setting_list* l : {&copied, &assigned, &deep}) EXPECT_EQ(setting_get(*l, "a"), "1");

  setting_list moved(std::move(original));
  EXPECT_EQ(setting_get(moved, "a"), "changed");
  EXPECT_EQ(setting_get_count(original), 0u);  // NOLINT(bugprone-use-after-move)
  setting_set(original, "b", "2");             // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(pairs_of(original), (entry_pairs{{"b", "2"}}));

  setting_list move_assigned = list_of({{"old", "x"}});
  move_assigned = std::move(moved);
  EXPECT_EQ(pairs_of(move_assigned), (entry_pairs{{"a", "changed"}}));
  EXPECT_EQ(setting_get_count(moved), 0u);  // NOLINT(bugprone-use-after-move)

  setting_list& self = assigned;
  assigned = self;
  EXPECT_EQ(pairs_of(assigned), (entry_pairs{{"a", "1"}}));
}

// Names are ordered by unsigned byte value. Uppercase letters (0x41 onward) come before '_'
// (0x5F), which comes before lowercase (0x61 onward), and a lead byte of 0xC3 sorts last. Equal
// names must compare false, as std::sort needs a strict ordering.
TEST(SettingListTest, SortComparesNamesAsBytes) {
  std::vector<setting> v = {{"b", ""},        {"a", ""}, {"B", ""},
                            {"\xC3\xA4", ""}, {"A", ""}, {"_", ""}};
  std::sort(v.begin(), v.end(), setting_qsort_compare_asc_func);
  std::vector<std::string> names;
  for (const setting& s : v) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "_", "a", "b", "\xC3\xA4"}));
  EXPECT_FALSE(setting_qsort_compare_asc_func({"a", ""}, {"a", ""}));
}

// Each entry is written as "name"="value" followed by LF, with the name escaped the same way as
// the value and newlines written raw. Take a value of one backslash then one quote. Doubling
// backslashes first gives two backslashes, and escaping the quote then gives three backslashes and
// a quote. In the reverse order the backslash added for the quote would also be doubled, giving
// four backslashes and a quote, which parses back as two backslashes and a bare quote.
TEST(SettingsTextTest, SerializeEscapesBackslashesThenQuotes) {
  const std::pair<setting, std::string> cases[] = {
      {{"ui_font", "Segoe UI 9"}, "\"ui_font\"=\"Segoe UI 9\"\n"},
      {{"q", "a\"b"}, "\"q\"=\"a\\\"b\"\n"},
      {{"path", "C:\\Temp\\"}, "\"path\"=\"C:\\\\Temp\\\\\"\n"},
      // Backslash then quote: the backslash doubled first, then the quote escaped.
      {{"bq", "\\\""}, "\"bq\"=\"\\\\\\\"\"\n"},
      {{"na\"me\\", "v"}, "\"na\\\"me\\\\\"=\"v\"\n"},
      {{"multi", "one\ntwo\n"}, "\"multi\"=\"one\ntwo\n\"\n"},
      {{"", ""}, "\"\"=\"\"\n"},
  };
  for (const auto& [entry, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(settings_serialize(list_of({{entry.name, entry.value}})), text);
  }
  // An empty list serializes to an empty string, with no trailing line end.
  EXPECT_EQ(settings_serialize(setting_list()), "");
}

// Each sample goes through serialize and parse both as a value and as a name, so escapes, embedded
// newlines, CR, '=' and quote patterns must survive in either position. The empty sample's second
// entry uses the name "x".
TEST(SettingsTextTest, TrickyNamesAndValuesRoundTrip) {
  const char* const samples[] = {
      "",         "\\",          "\\\\",     "\"",    "\\\"", "\"\\\"",
      "end\\",    "\\\\\"",      "\"\"\"\"", "a\nb",  "\n",   "line\\\nnext",
      "a\n\nb\n", " padded\t ",  "=",        "\"=\"", "x\ry", "\xE2\x82\xAC \xF0\x9F\x98\x80",
      "\\n\\t",   "\"a\"=\"b\"",
  };
  for (const char* sample : samples) {
    SCOPED_TRACE(testing::PrintToString(std::string(sample)));
    const setting_list list = list_of({{"value", sample}, {sample[0] ? sample : "x", "name"}});
    setting_list back;
    ASSERT_TRUE(settings_parse(settings_serialize(list), back));
    EXPECT_EQ(pairs_of(back), pairs_of(list));
  }
}

// Only LF is written, both between entries and for newlines inside values.
TEST(SettingsTextTest, SerializeWritesLfLineEndsOnly) {
  const std::string text = settings_serialize(list_of({{"a", "x\ny"}, {"b", "z"}}));
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text, "\"a\"=\"x\ny\"\n\"b\"=\"z\"\n");
}

// Blank lines and blanks around the quoted parts are skipped, and a missing final line end is
// accepted. CR LF becomes LF even inside a value, while a lone CR is kept. Only the backslash
// pairs for a quote and for a backslash are unescaped, and any other backslash stays literal.
// Repeated names merge like setting_list_copy, so the "A" value "3" lands on the first "a".
TEST(SettingsTextTest, ParsesValidText) {
  struct valid {
    const char* what;
    std::string text;
    entry_pairs expected;
  };
  const valid cases[] = {
      {"empty", "", {}},
      {"only blank lines", "\n \t\n\r\n  ", {}},
      {"no final line end", "\"a\"=\"1\"", {{"a", "1"}}},
      {"white space around", "  \t\"a\" \t= \t\"1\" \t\n", {{"a", "1"}}},
      {"blank lines between", "\n\"a\"=\"1\"\n  \n\t\n\"b\"=\"2\"\n\n", {{"a", "1"}, {"b", "2"}}},
      {"CR LF line ends", "\"a\"=\"1\"\r\n\"b\"=\"x\r\ny\"\r\n", {{"a", "1"}, {"b", "x\ny"}}},
      {"lone CR kept", "\"a\"=\"x\ry\"\n", {{"a", "x\ry"}}},
      {"escapes", "\"q\"=\"a\\\"b\\\\c\"\n", {{"q", "a\"b\\c"}}},
      {"other backslash left alone", "\"p\"=\"C:\\Temp\\n\"\n", {{"p", "C:\\Temp\\n"}}},
      {"empty name and value", "\"\"=\"\"\n", {{"", ""}}},
      {"multi-line with blank line",
       "\"m\"=\"one\n\n  two\"\n\"n\"=\"3\"\n",
       {{"m", "one\n\n  two"}, {"n", "3"}}},
      {"quotes and equals on a continuation line",
       "\"m\"=\"one\n\\\"=\\\" two\"\n",
       {{"m", "one\n\"=\" two"}}},
      {"backslash before a line break", "\"m\"=\"one\\\ntwo\"\n", {{"m", "one\\\ntwo"}}},
      {"repeated name, last wins",
       "\"a\"=\"1\"\n\"b\"=\"2\"\n\"A\"=\"3\"\n",
       {{"a", "3"}, {"b", "2"}}},
  };
  for (const valid& c : cases) {
    SCOPED_TRACE(c.what);
    setting_list list;
    ASSERT_TRUE(settings_parse(c.text, list));
    EXPECT_EQ(pairs_of(list), c.expected);
  }
}

// Any syntax error clears the list and returns false. The cleared content includes entries parsed
// before the bad line and the "given" entry placed there before the call. An escaped closing quote
// counts as text still inside the value.
TEST(SettingsTextTest, SyntaxErrorsEmptyTheWholeList) {
  const std::pair<const char*, std::string> cases[] = {
      {"text after the closing quote", "\"a\"=\"1\"\n\"b\"=\"2\" x\n\"c\"=\"3\"\n"},
      {"quote after the closing quote", "\"a\"=\"1\"\"\n"},
      {"two entries on one line", "\"a\"=\"1\" \"b\"=\"2\"\n"},
      {"ends inside a value", "\"a\"=\"1\"\n\"b\"=\"2\n"},
      {"ends inside a multi-line value", "\"a\"=\"1\nmore\n\nmore\n"},
      {"ends inside a name", "\"a"},
      {"closing quote escaped", "\"a\"=\"1\\\"\n"},
      {"missing equals", "\"a\" \"1\"\n"},
      {"colon for equals", "\"a\":\"1\"\n"},
      {"double equals", "\"a\"==\"1\"\n"},
      {"text before the first quote", "x\"a\"=\"1\"\n"},
      {"text between equals and value", "\"a\"= x\"1\"\n"},
      {"unquoted name", "a=\"1\"\n"},
      {"unquoted value", "\"a\"=1\n"},
      {"stray line", "\"a\"=\"1\"\njunk\n"},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    setting_list list = list_of({{"given", "entry"}});
    EXPECT_FALSE(settings_parse(text, list));
    EXPECT_EQ(setting_get_count(list), 0u);
  }
}

// Cutting the serialized text at any byte either fails or yields the leading entries unchanged, so
// a truncated value can never load as a shorter complete value. Every cut inside a value leaves
// its quote open, which fails.
TEST(SettingsTextTest, EveryPrefixParsesToLeadingEntriesOrFails) {
  const entry_pairs entries = {{"ui_font", "Segoe UI 9"}, {"sig", "a \"b\"\n\\c\n"}, {"n", "42"}};
  const std::string text = settings_serialize(list_of(entries));
  for (std::size_t len = 0; len <= text.size(); ++len) {
    SCOPED_TRACE(len);
    setting_list list;
    if (!settings_parse(std::string_view(text).substr(0, len), list)) continue;
    const entry_pairs got = pairs_of(list);
    ASSERT_LE(got.size(), entries.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), entries.begin()));
  }
}

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the writable buffer of a local
    // string.
    std::string tmpl = (fs::temp_directory_path() / "quillo_settings_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  // The error_code overload keeps a cleanup failure from throwing out of TearDown.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A working copy, since loading an invalid file writes beside it.
  std::string fixture(const std::string& name) {
    // copy_file with default options throws if the destination exists, so each fixture can be
    // copied only once per test.
    const fs::path to = dir_ / name;
    fs::copy_file(fs::path(QUILLO_TEST_DIR) / "fixtures" / name, to);
    return to.string();
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

// err starts as "stale" to show that a successful load clears it. The file's CR LF line ends,
// including those inside the multi-line signature, come back as LF.
TEST_F(SettingsFileTest, LoadsTheWindowsProgramsCrLfFile) {
  std::string err = "stale";
  const auto list = settings_load_from_file(fixture("windows_crlf.lt"), &err);
  ASSERT_TRUE(list) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(pairs_of(*list), (entry_pairs{{"ui_font", "Segoe UI 9"},
                                          {"signature", "Best regards,\n\nAnna"},
                                          {"quoted", "say \"hi\" from C:\\Temp\\"},
                                          {"autostart", "1"}}));
}

// Because kept starts as "stale", a successful load must reset it to empty. The final count equals
// the number of fixture copies, proving that no load wrote anything beside them.
TEST_F(SettingsFileTest, LoadsFixtures) {
  struct loaded {
    const char* file;
    entry_pairs expected;
  };
  const loaded cases[] = {
      {"multiline_value.lt",
       {{"before", "1"},
        {"letter", "Dear \"Sir\",\n\n  indented = \"kept\"\ntrailing backslash \\\n"},
        {"after", "2"}}},
      {"duplicate_names.lt", {{"ui_font", "last"}, {"other", "x"}}},
      {"whitespace.lt", {{"a", "1"}, {"b", "two words"}, {"c", "3"}}},
      {"empty.lt", {}},
  };
  for (const loaded& c : cases) {
    SCOPED_TRACE(c.file);
    std::string err;
    std::string kept = "stale";
    const auto list = settings_load_from_file(fixture(c.file), &err, nullptr, &kept);
    ASSERT_TRUE(list) << err;
    EXPECT_EQ(pairs_of(*list), c.expected);
    EXPECT_EQ(kept, "");
  }
  EXPECT_EQ(names_in(dir_).size(), std::size(cases)) << "a valid load writes nothing";
}

// The newline in the value is written raw across two lines, with no escape, and loads back as a
// single LF.
TEST_F(SettingsFileTest, MultiLineValueIsSavedAcrossLinesAndLoadsBackWithSingleLf) {
  const std::string file = path("preferences.lt");
  ASSERT_TRUE(settings_dump_to_file(list_of({{"sig", "Regards,\nAnna"}, {"n", "1"}}), file));
  EXPECT_EQ(read_bytes(file), "\"sig\"=\"Regards,\nAnna\"\n\"n\"=\"1\"\n");
  std::string err;
  const auto back = settings_load_from_file(file, &err);
  ASSERT_TRUE(back) << err;
  EXPECT_EQ(setting_get(*back, "sig"), "Regards,\nAnna");
}

TEST_F(SettingsFileTest, EscapedCharactersSurviveSaveAndLoad) {
  const entry_pairs entries = {{"bq", "\\\""},
                               {"tail", "ends with \\"},
                               {"q\"name\\", "\"\""},
                               {"mixed", "\\\\\"\n\\\"\\"},
                               {"lf", "\n\n"}};
  const std::string file = path("preferences.lt");
  ASSERT_TRUE(settings_dump_to_file(list_of(entries), file));
  std::string err;
  const auto back = settings_load_from_file(file, &err);
  ASSERT_TRUE(back) << err;
  EXPECT_EQ(pairs_of(*back), entries);
}

// When nothing exists at the path, the message is exactly the bare constant with no cause. This
// counts as a file that did not exist, mtime is reset to 0 and nothing is written.
TEST_F(SettingsFileTest, MissingFileIsUnopenable) {
  std::string err;
  std::time_t mtime = 12345;
  std::string kept = "stale";
  EXPECT_FALSE(settings_load_from_file(path("absent.lt"), &err, &mtime, &kept));
  EXPECT_EQ(err, k_settings_unopenable);
  EXPECT_FALSE(setting_get_file_existed_from_err_msg(err));
  EXPECT_EQ(mtime, 0);
  EXPECT_EQ(kept, "");
  EXPECT_TRUE(names_in(dir_).empty());
}

// Something at the path that cannot be read is a file the user has: the message says so,
// with the cause, and nothing is written beside it.
TEST_F(SettingsFileTest, SomethingUnreadableAtThePathIsUnopenableWithItsCause) {
  // The read error case links to /proc/self/mem, which the Linux kernel refuses to read at offset
  // 0 with EIO. The other three cases fail before any read, each with its own cause text.
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"a folder", [](const std::string& p) { fs::create_directory(p); },
       "a folder, not a regular file"},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "a FIFO, not a regular file"},
      {"a link to nowhere",
       [](const std::string& p) { fs::create_symlink("/nonexistent/preferences.lt", p); },
       "a symbolic link to '/nonexistent/preferences.lt', which does not exist"},
      {"a read error", [](const std::string& p) { fs::create_symlink("/proc/self/mem", p); },
       std::strerror(EIO)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = path("preferences.lt");
    c.make(file);
    std::string err;
    std::string kept = "stale";
    EXPECT_FALSE(settings_load_from_file(file, &err, nullptr, &kept));
    // These messages are the constant, a space, text ending in the path, ": ", the cause and a
    // period. Unlike the bare constant, such a message counts as a file that existed.
    EXPECT_TRUE(err.starts_with(std::string(k_settings_unopenable) + " ")) << err;
    EXPECT_TRUE(err.ends_with(file + ": " + c.cause + ".")) << err;
    EXPECT_TRUE(setting_get_file_existed_from_err_msg(err));
    EXPECT_EQ(kept, "");
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"preferences.lt"}));
    // remove_all deletes a folder, FIFO or link alike, so the next case can reuse the same path.
    fs::remove_all(file);
  }
}

TEST_F(SettingsFileTest, ReportsTheModificationTime) {
  const std::string file = fixture("whitespace.lt");
  const std::time_t when = 1'500'000'000;
  // Both access and modification times are set to the same value, with the flag 0 following
  // symlinks.
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  std::time_t mtime = 0;
  std::string err;
  ASSERT_TRUE(settings_load_from_file(file, &err, &mtime));
  EXPECT_EQ(mtime, when);
}

// An invalid file yields the bare invalid message and still reports a nonzero mtime. A
// byte-identical copy is written at the path plus ".invalid", and the file itself is not touched.
TEST_F(SettingsFileTest, InvalidFileIsCopiedAsideAndYieldsNoList) {
  for (const char* name : {"invalid_trailing_text.lt", "invalid_ends_in_value.lt"}) {
    SCOPED_TRACE(name);
    const std::string file = fixture(name);
    const std::string original = read_bytes(file);
    std::string err;
    std::string kept;
    std::time_t mtime = 0;
    EXPECT_FALSE(settings_load_from_file(file, &err, &mtime, &kept));
    EXPECT_EQ(err, k_settings_invalid);
    EXPECT_TRUE(setting_get_file_existed_from_err_msg(err));
    EXPECT_NE(mtime, 0);
    EXPECT_EQ(kept, file + ".invalid");
    EXPECT_EQ(read_bytes(kept), original);
    EXPECT_EQ(read_bytes(file), original) << "the original stays in place";
  }
}

// Each invalid load picks the first free copy name: ".invalid", then ".invalid1", then
// ".invalid2". The first two versions have trailing text and the third ends inside a value.
TEST_F(SettingsFileTest, LaterInvalidLoadsNeverOverwriteAnEarlierCopy) {
  const std::string file = path("preferences.lt");
  const std::string versions[] = {"\"a\"=\"1\" one\n", "\"a\"=\"2\" two\n", "\"a\"=\"3\n"};
  const std::string expected_copies[] = {file + ".invalid", file + ".invalid1", file + ".invalid2"};
  for (std::size_t i = 0; i < std::size(versions); ++i) {
    write_bytes(file, versions[i]);
    std::string err;
    std::string kept;
    EXPECT_FALSE(settings_load_from_file(file, &err, nullptr, &kept));
    EXPECT_EQ(kept, expected_copies[i]);
  }
  for (std::size_t i = 0; i < std::size(versions); ++i) {
    EXPECT_EQ(read_bytes(expected_copies[i]), versions[i]);
  }

  // What the copy is for: the caller falls back to defaults and saves over the file.
  ASSERT_TRUE(settings_dump_to_file(list_of({{"a", "default"}}), file));
  // A later save over the file must not touch the first copy.
  EXPECT_EQ(read_bytes(file + ".invalid"), versions[0]);
}

// Loading into a filled list merges. The existing "ui_font" entry keeps its place and takes the
// file's last value, "keep" stays, and new names are appended.
TEST_F(SettingsFileTest, LoadIntoAGivenListOverwritesRepeatedNames) {
  setting_list list = list_of({{"keep", "1"}, {"ui_font", "old"}});
  std::string err;
  ASSERT_TRUE(settings_load_from_file_lst_given(fixture("duplicate_names.lt"), list, &err));
  EXPECT_EQ(pairs_of(list), (entry_pairs{{"keep", "1"}, {"ui_font", "last"}, {"other", "x"}}));
}

TEST_F(SettingsFileTest, FailedLoadIntoAGivenListLeavesItEmpty) {
  // Whether the file is invalid or missing, the given list is emptied, not left with its old
  // entries.
  for (const std::string& file : {fixture("invalid_ends_in_value.lt"), path("absent.lt")}) {
    SCOPED_TRACE(file);
    setting_list list = list_of({{"keep", "1"}});
    std::string err;
    EXPECT_FALSE(settings_load_from_file_lst_given(file, list, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(setting_get_count(list), 0u);
  }
}

TEST(SettingsErrorTest, FileExistedOnlyForTheInvalidMessage) {
  EXPECT_TRUE(setting_get_file_existed_from_err_msg(k_settings_invalid));
  EXPECT_FALSE(setting_get_file_existed_from_err_msg(k_settings_unopenable));
  EXPECT_FALSE(setting_get_file_existed_from_err_msg(""));
  // The exact message texts are pinned here, along with which of them counts as a file that
  // existed.
  EXPECT_EQ(k_settings_invalid, "Invalid setting file.");
  EXPECT_EQ(k_settings_unopenable, "Unable to open setting file for reading.");
}

TEST_F(SettingsFileTest, SaveCreatesMissingFoldersAndReplacesTheWholeFile) {
  const std::string file = path("deep/er/preferences.lt");
  // The second, shorter save must replace the whole file. No tail of the 1000-character value may
  // remain, and no temporary file may be left in the folder.
  ASSERT_TRUE(settings_dump_to_file(list_of({{"long", std::string(1000, 'x')}, {"b", "2"}}), file));
  ASSERT_TRUE(settings_dump_to_file(list_of({{"a", "1"}}), file));
  EXPECT_EQ(read_bytes(file), "\"a\"=\"1\"\n");
  EXPECT_EQ(names_in(dir_ / "deep/er"), (std::vector<std::string>{"preferences.lt"}));
}

TEST_F(SettingsFileTest, SaveFailsWhenTheFolderPathIsAFile) {
  // A regular file stands where a parent folder is needed, so the save must fail without changing
  // it or creating anything else.
  write_bytes(dir_ / "blocker", "not a folder");
  EXPECT_FALSE(settings_dump_to_file(list_of({{"a", "1"}}), path("blocker/preferences.lt")));
  EXPECT_EQ(read_bytes(dir_ / "blocker"), "not a folder");
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"blocker"}));
}

TEST_F(SettingsFileTest, SaveThatCannotReplaceTheTargetLeavesItAndNoTemporary) {
  // A folder standing at the target path: the final rename fails after the temporary
  // file was written in full.
  const fs::path target = dir_ / "preferences.lt";
  // The folder holds a file so the checks can see that the user data inside it survives.
  fs::create_directory(target);
  write_bytes(target / "inside", "user data");
  EXPECT_FALSE(settings_dump_to_file(list_of({{"a", "1"}}), target.string()));
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(read_bytes(target / "inside"), "user data");
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"preferences.lt"}));
}

// The engine threads read while the GUI thread writes. Without the list's lock the
// writer's reallocations free storage under the readers, which ASan reports.
TEST(SettingListThreadTest, ReadersAndAWriterShareAList) {
  // Each reader thread counts any value that is not empty and does not start with 'v', and any
  // entry with an empty name. The writer only stores names and values of those shapes, so such a
  // read means it saw a half-updated list.
  setting_list list = list_of({{"ui_font", "v0"}});
  std::atomic<bool> stop{false};
  std::atomic<int> bad_reads{0};

  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const std::string v = setting_get(list, "UI_FONT");
        if (!v.empty() && v[0] != 'v') ++bad_reads;
        (void)setting_get_int(list, "n5");
        for (const setting& s : list.entries()) {
          if (s.name.empty()) ++bad_reads;
        }
        const setting_list copy(list);
        (void)setting_get_count(setting_list_copy(copy));
        (void)settings_serialize(list);
      }
    });
  }

  std::thread writer([&] {
    // The writer grows the list with appends and uses every mutating call: set, set_int, append,
    // delete, clear and whole-list assignment. This makes readers overlap with reallocation,
    // shrinking and replacement.
    for (int i = 0; i < 3000; ++i) {
      setting_set(list, "ui_font", "v" + std::to_string(i));
      setting_set_int(list, "n" + std::to_string(i % 64), i);
      setting_append(list, "extra", std::string(static_cast<std::size_t>(i % 100), 'x'));
      if (i % 97 == 0) setting_delete(list, "ui_font");
      if (i % 500 == 499) {
        setting_list_clear(list);
      } else if (i % 250 == 0) {
        list = list_of({{"ui_font", "v-reset"}});
      }
    }
    // stop is set only after all writes are done, so each reader keeps running until the writer
    // finishes.
    stop.store(true);
  });

  writer.join();
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad_reads.load(), 0);
}

TEST(SettingListThreadTest, CrosswiseAssignmentsDoNotDeadlock) {
  // Each assignment touches both lists at once, in opposite directions in the two threads. The
  // test can only finish if two such assignments running together never wait on each other
  // forever.
  setting_list a = list_of({{"a", "1"}});
  setting_list b = list_of({{"b", "2"}});
  std::thread t1([&] {
    for (int i = 0; i < 2000; ++i) a = b;
  });
  std::thread t2([&] {
    for (int i = 0; i < 2000; ++i) b = a;
  });
  t1.join();
  t2.join();
  // Each list always holds exactly one entry, and an assignment copies one entry, so both counts
  // stay 1 whatever the interleaving.
  EXPECT_EQ(setting_get_count(a), 1u);
  EXPECT_EQ(setting_get_count(b), 1u);
}

}  // namespace
}  // namespace quillo
