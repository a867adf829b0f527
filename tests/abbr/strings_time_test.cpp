/*
 * Exercises the abbreviation module's string and time-stamp helpers on the AbbrTest fixture. The
 * string tests cover a bar-joined list that must split back exactly, the text shown for each
 * abbreviation type, folder paths walked up through parents, folder names wrapped in markup, and
 * the HTML escape table. The time tests cover the 14-character hex form, a sortable compare
 * string, the 12-hour display form and conversions through epoch seconds. scoped_tz fixes the time
 * zone during a test and puts the earlier one back, so results that depend on the zone can be
 * repeated.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "abbr/abbr.h"
#include "tests/abbr/abbr_fixture.h"

namespace quillo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

using StringsTest = AbbrTest;

// Each case is checked both ways: a bar inside a string is doubled and a single bar separates
// strings, so {"a|b", "c"} joins to "a||b|c" and splits back to the same two strings. An empty
// list matches the empty string.
TEST_F(StringsTest, AbbrevStringsJoinWithDoubledBarsAndSplitBack) {
  const struct {
    std::vector<std::string> strings;
    const char* joined;
  } cases[] = {
      {{"a|b", "c"}, "a||b|c"},
      {{}, ""},
      {{"solo"}, "solo"},
      {{"x", "y", "z"}, "x|y|z"},
      {{"|"}, "||"},
      {{"a||b"}, "a||||b"},
      {{"a|", "b"}, "a|||b"},
      {{"päß", "ü|ö"}, "päß|ü||ö"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(abbr_abbrev_lst_to_string(c.strings), c.joined);
    EXPECT_EQ(abbr_get_lst_of_abbrevs_from_string(c.joined), c.strings) << c.joined;
  }
}

// When splitting, "||" reads as a literal bar and empty pieces are dropped. In "|a||b|" the
// leading and trailing bars leave empty pieces, so only "a|b" is left. In "a|||" the first pair
// gives "a|", and the last bar splits off an empty piece that is dropped.
TEST_F(StringsTest, SplittingDropsEmptyPieces) {
  EXPECT_THAT(abbr_get_lst_of_abbrevs_from_string("|a||b|"), ElementsAre("a|b"));
  EXPECT_THAT(abbr_get_lst_of_abbrevs_from_string("a|||"), ElementsAre("a|"));
  EXPECT_THAT(abbr_get_lst_of_abbrevs_from_string("a|b"), ElementsAre("a", "b"));
}

// Values outside the named constants give an empty label: 3 for the case mode and 0 for the
// trigger mode.
TEST_F(StringsTest, EnumerationLabels) {
  EXPECT_EQ(abbr_case_mode_label(CASE_SENSITIVE),
            "Case sensitive (typing 'AB' does not match 'ab')");
  EXPECT_EQ(abbr_case_mode_label(CASE_INSENSITIVE),
            "Case insensitive (typing 'AB' matches 'ab', 'aB'...)");
  EXPECT_EQ(abbr_case_mode_label(CASE_ADAPT), "Adapt replacement case to case of typed Vizevedede");
  EXPECT_EQ(abbr_case_mode_label(3), "");
  EXPECT_EQ(abbr_trigger_mode_label(TRIGGER_IMMEDIATE), "immediately");
  EXPECT_EQ(abbr_trigger_mode_label(TRIGGER_KEY), "after the trigger key is pressed");
  EXPECT_EQ(abbr_trigger_mode_label(TRIGGER_WORD_END), "after a word-ending character is typed");
  EXPECT_EQ(abbr_trigger_mode_label(0), "");
}

// All expansion fields are set on one record, so only the type decides which field is shown. Type
// 9 is outside the known types and shows nothing.
TEST_F(StringsTest, DisplayStringFollowsTheType) {
  abbrev a;
  a.replacement = "text";
  a.prog.path = "/usr/bin/gedit";
  a.web.url = "https://example.invalid";
  a.te_snippet_kv = make_slot("shell script");
  const struct {
    std::uint8_t type;
    const char* shown;
  } cases[] = {
      {ABBR_TEXT, "text"},
      {ABBR_PROGRAM, "/usr/bin/gedit"},
      {ABBR_WEBSITE, "https://example.invalid"},
      {ABBR_UNSUPPORTED, ""},  // no TextExpander module to name the snippet type
      {9, ""},
  };
  for (const auto& c : cases) {
    a.type = c.type;
    EXPECT_EQ(abbr_abbrev_exp_to_display_string(a), c.shown) << "type " << int{c.type};
  }
  // Once the hook is installed, an unsupported snippet is shown through the hook, which here
  // returns the value stored in te_snippet_kv.
  abbr_get_hooks().te_snippet_type_name = [](const kv_slot& slot) { return slot_value(slot); };
  a.type = ABBR_UNSUPPORTED;
  EXPECT_EQ(abbr_abbrev_exp_to_display_string(a), "shell script");
}

// The tree holds a sandbox root with a three-level chain, a nameless folder and a main-list root,
// plus stack folders with no root and one whose parent is itself. The cases show that a root's
// name appears only when the root itself is asked for. The stop folder and everything above it are
// left out, but the folder itself always appears, so child stopped at child is still "Child". A
// nameless ancestor or a self-parent ends the walk, and null gives "".
TEST_F(StringsTest, FullFolderPathStopsAtRootsStopNamelessAndSelfParents) {
  folder* root = make_root(ABBR_SANDBOX);
  folder* parent = make_folder(root, "Parent");
  folder* child = make_folder(parent, "Child");
  folder* grandchild = make_folder(child, "Grand");
  folder* nameless = make_folder(root, "");
  nameless->name.clear();  // a new folder is never nameless; a loaded one can be
  folder* below_nameless = make_folder(nameless, "Below");
  folder* main_root = make_root(ABBR_MAIN_LIST);
  folder* in_main = make_folder(main_root, "InMain");

  folder detached_top;
  detached_top.name = "Top";
  folder detached_child;
  detached_child.name = "Kid";
  detached_child.parent = &detached_top;
  folder loop;
  loop.name = "Loop";
  loop.parent = &loop;

  const struct {
    const folder* f;
    const folder* stop;
    bool spaced;
    const char* path;
  } cases[] = {
      {grandchild, nullptr, true, "Parent \\ Child \\ Grand"},
      {grandchild, nullptr, false, "Parent\\Child\\Grand"},
      {child, nullptr, false, "Parent\\Child"},
      {parent, nullptr, true, "Parent"},
      {root, nullptr, true, "Everything"},
      {main_root, nullptr, false, "Everything"},
      {in_main, nullptr, true, "InMain"},
      {grandchild, child, true, "Grand"},
      {grandchild, parent, true, "Child \\ Grand"},
      {child, child, true, "Child"},
      {below_nameless, nullptr, true, "Below"},
      {&detached_child, nullptr, true, "Top \\ Kid"},
      {&loop, nullptr, true, "Loop"},
      {nullptr, nullptr, true, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(abbr_get_full_folder_path_string(c.f, c.stop, c.spaced), c.path);
}

// The second argument picks the full path over the last folder only, and the third wraps the
// result in a blue span. A record with no folder gives "".
TEST_F(StringsTest, ContainingFolderStringPlainFullAndMarkup) {
  folder* root = make_root(ABBR_SANDBOX);
  folder* parent = make_folder(root, "Parent");
  folder* child = make_folder(parent, "Child");
  abbrev* a = make_text(child, {"x"}, "x");
  EXPECT_EQ(abbr_get_containing_folder_string(*a, false, false), "Child");
  EXPECT_EQ(abbr_get_containing_folder_string(*a, true, false), "Parent\\Child");
  EXPECT_EQ(abbr_get_containing_folder_string(*a, false, true),
            "<span foreground=\"blue\">Child</span>");
  EXPECT_EQ(abbr_get_containing_folder_string(*a, true, true),
            "<span foreground=\"blue\">Parent\\Child</span>");
  abbrev orphan;
  EXPECT_EQ(abbr_get_containing_folder_string(orphan, true, false), "");
  // Markup must stay well formed whatever the user named the folder.
  abbrev* b = make_text(make_folder(root, "R&D <x>"), {"y"}, "y");
  EXPECT_EQ(abbr_get_containing_folder_string(*b, false, true),
            "<span foreground=\"blue\">R&amp;D &lt;x&gt;</span>");
  EXPECT_EQ(abbr_get_containing_folder_string(*b, false, false), "R&D <x>");
}

// Expected results show "&" is escaped before the other entries, so the "&amp;" put in earlier is
// never touched again. "\r\n" collapses to a single &#10;, while a lone CR, a lone LF, or LF
// followed by CR each give their own.
TEST_F(StringsTest, HtmlizeAppliesTheEscapeTableInOrder) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a & b", "a &amp; b"},
      {"<x>", "&lt;x&gt;"},
      {"one\r\ntwo", "one&#10;two"},
      {"one\ntwo\rthree", "one&#10;two&#10;three"},
      {"\n\r", "&#10;&#10;"},  // LF CR is two line ends, not one
      {"tab\there", "tab&#9;here"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"esc\x1b", "esc&#33;"},
      {"it's", "it's"},
      {"&amp;", "&amp;amp;"},
      {"&\n", "&amp;&#10;"},  // the reference put in for the line end is not escaped again
      {"", ""},
      {"plain ü", "plain ü"},
  };
  for (const auto& c : cases) EXPECT_EQ(abbr_htmlize(c.in), c.out) << c.in;
}

// Time stamps.

// Sets TZ for one test and puts the previous zone back.
class scoped_tz {
 public:
  // The old value is saved before it is overwritten. tzset() makes the C library read the new TZ,
  // so later conversions use it.
  explicit scoped_tz(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Either the saved zone is put back or TZ is removed, then tzset() again, so the next test sees
  // the zone it started with.
  ~scoped_tz() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  scoped_tz(const scoped_tz&) = delete;
  scoped_tz& operator=(const scoped_tz&) = delete;

 private:
  // Empty when TZ was unset at construction, so the destructor unsets it rather than setting a
  // value.
  std::optional<std::string> old_;
};

using TimeTest = AbbrTest;

// The field order is month, day, year, hour, minute, second, each as two lowercase hex digits
// except the year, which takes four. So 3,5,2024,14,7,9 gives "03" "05" "07e8" "0e" "07" "09". The
// year 65535 is the largest that fits in four digits.
TEST_F(TimeTest, HexStringRoundTrip) {
  const abbrtime t{3, 5, 2024, 14, 7, 9};
  EXPECT_EQ(abbr_time_to_hex_string(t), "030507e80e0709");
  EXPECT_EQ(abbr_time_str_to_abbrtime("030507e80e0709"), t);
  EXPECT_EQ(abbr_time_str_to_abbrtime("030507E80E0709"), t) << "upper case reads too";
  const abbrtime edges{12, 31, 65535, 23, 59, 59};
  EXPECT_EQ(abbr_time_str_to_abbrtime(abbr_time_to_hex_string(edges)), edges);
  const abbrtime zero{};
  EXPECT_EQ(abbr_time_to_hex_string(zero), "00000000000000");
}

// Each field reads as much valid hex as it starts with. Month "0g" gives 0, year "zz0e" has no
// valid prefix and gives 0, and the hour "0e" still reads as 14.
TEST_F(TimeTest, HexFieldsThatAreNotHexReadAsTheirValidPrefix) {
  const abbrtime t = abbr_time_str_to_abbrtime("0g05zz0e0e0709");
  EXPECT_EQ(t.month, 0);
  EXPECT_EQ(t.day, 5);
  EXPECT_EQ(t.year, 0);
  EXPECT_EQ(t.hour, 0x0e);
}

// Any length other than 14 falls back to the current time, so the result must fall between two
// readings of the clock taken just before and just after.
TEST_F(TimeTest, TimeStringOfAnyOtherLengthGivesNow) {
  for (const char* s : {"030507e80e070", "030507e80e07090", "", "0305"}) {
    const std::string before = abbr_time_to_compare_string(abbrtime_now());
    const std::string got = abbr_time_to_compare_string(abbr_time_str_to_abbrtime(s));
    const std::string after = abbr_time_to_compare_string(abbrtime_now());
    EXPECT_GE(got, before) << '"' << s << '"';
    EXPECT_LE(got, after) << '"' << s << '"';
  }
}

// The year is four zero-padded decimal digits, followed by two digits each for month, day, hour,
// minute and second. Plain string order therefore matches time order, and 999 becomes "0999".
TEST_F(TimeTest, CompareStringSortsInTimeOrder) {
  EXPECT_EQ(abbr_time_to_compare_string({3, 5, 2024, 14, 7, 9}), "20240305140709");
  EXPECT_EQ(abbr_time_to_compare_string({12, 1, 999, 0, 0, 0}), "09991201000000");
  const abbrtime ordered[] = {
      {12, 31, 2023, 23, 59, 59}, {1, 1, 2024, 0, 0, 0}, {1, 1, 2024, 0, 0, 1},
      {1, 2, 2024, 0, 0, 0},      {2, 1, 2024, 0, 0, 0}, {2, 1, 2024, 10, 0, 0},
  };
  for (std::size_t n = 1; n < std::size(ordered); ++n)
    EXPECT_LT(abbr_time_to_compare_string(ordered[n - 1]), abbr_time_to_compare_string(ordered[n]));
}

// Hour 0 shows as 12AM, 12 as 12PM and 13 as 1PM. Month, day and hour have no leading zero, while
// minutes and seconds always take two digits. A null time formats the current time, so only its
// shape is checked.
TEST_F(TimeTest, DisplayStringUsesTwelveHourClock) {
  const struct {
    abbrtime t;
    const char* shown;
  } cases[] = {
      {{3, 5, 2024, 0, 5, 9}, "3/5/2024 12:05:09AM"},
      {{3, 5, 2024, 1, 0, 0}, "3/5/2024 1:00:00AM"},
      {{3, 5, 2024, 11, 59, 59}, "3/5/2024 11:59:59AM"},
      {{3, 5, 2024, 12, 0, 0}, "3/5/2024 12:00:00PM"},
      {{3, 5, 2024, 13, 30, 0}, "3/5/2024 1:30:00PM"},
      {{12, 31, 1999, 23, 0, 7}, "12/31/1999 11:00:07PM"},
  };
  for (const auto& c : cases) EXPECT_EQ(abbr_time_to_display_string(&c.t), c.shown);
  EXPECT_THAT(abbr_time_to_display_string(nullptr),
              MatchesRegex("[0-9]+/[0-9]+/[0-9]+ [0-9]+:[0-9][0-9]:[0-9][0-9][AP]M"));
}

// In UTC, midnight of 2 January 1970 is 86400 seconds, and 3661 more is 1:01:01. In a POSIX TZ
// string the offset sign is reversed, so "XST-2" is UTC+2. Thus 01:30 on 1 March 2024 local is
// 23:30 on 29 February UTC. Converting noon to epoch seconds and back in the same zone must return
// it unchanged. A null time means now, so it is bracketed by two calls to std::time.
TEST_F(TimeTest, EpochSecondsAndZoneConversions) {
  {
    // Scoped to its own block, so UTC is put back before the +2 zone is set.
    scoped_tz utc("UTC0");
    const abbrtime t{1, 2, 1970, 0, 0, 0};
    EXPECT_EQ(abbr_time_to_epoch_seconds(&t), 86400);
    EXPECT_EQ(abbrtime_from_epoch_seconds(86400 + 3661), (abbrtime{1, 2, 1970, 1, 1, 1}));
  }
  scoped_tz plus_two("XST-2");  // two hours east of UTC, no daylight saving
  abbrtime t{3, 1, 2024, 1, 30, 0};
  abbrtime_local_to_utc(t);
  EXPECT_EQ(t, (abbrtime{2, 29, 2024, 23, 30, 0})) << "crosses the leap day backwards";
  abbrtime_utc_to_local(t);
  EXPECT_EQ(t, (abbrtime{3, 1, 2024, 1, 30, 0}));
  const abbrtime noon{6, 1, 2024, 12, 0, 0};
  EXPECT_EQ(abbrtime_from_epoch_seconds(abbr_time_to_epoch_seconds(&noon)), noon);

  const std::time_t before = std::time(nullptr);
  const std::time_t now = abbr_time_to_epoch_seconds(nullptr);
  EXPECT_GE(now, before);
  EXPECT_LE(now, std::time(nullptr));
}

}  // namespace
}  // namespace quillo::test
