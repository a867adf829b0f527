/*
 * Tests the duplicate and shadowing checks on records built in the sandbox folder list by the
 * AbbrTest helpers. do_dup_detection answers, for one record, with that record followed by every
 * other record holding the first of its strings that any other record shares, each compared under
 * the other record's case mode. find_shadowing reports in two lists which immediate records fire
 * on the start of another record's string before it is typed whole: those this record is shadowed
 * by, and those it shadows. shadow_tooltip and dup_detection_tooltip turn these results into text.
 * Table cases call reset_globals before building their tree, so no record or preference carries
 * over from the previous case.
 */
#include "ui/shadowing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "prefs/prefs.h"
#include "tests/abbr/abbr_fixture.h"

namespace quillo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class DupDetection : public AbbrTest {};

// The edited record sits in the root and the other in a subfolder, so the match crosses folders.
// Only the other record's case mode decides: "ab" against "AB" is a duplicate when the other is
// case-insensitive but not when it is case-sensitive, and case-adapt matches "Ab". "x|ab" is
// parsed into a list of strings.
TEST_F(DupDetection, SameStringFollowingTheOtherRecordsCaseMode) {
  const struct {
    const char* edited;
    const char* other;
    int other_case;
    bool dup;
  } cases[] = {
      {"ab", "ab", CASE_SENSITIVE, true},     {"ab", "AB", CASE_SENSITIVE, false},
      {"ab", "AB", CASE_INSENSITIVE, true},   {"ab", "Ab", CASE_ADAPT, true},
      {"ab", "abc", CASE_INSENSITIVE, false},  // whole strings only
      {"ab", "x|ab", CASE_INSENSITIVE, true},  // any of the other's strings
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.edited) + " / " + c.other);
    reset_globals();
    folder* root = make_root(ABBR_SANDBOX);
    abbrev* edited = make_text(root, abbr_get_lst_of_abbrevs_from_string(c.edited), "edited");
    abbrev* other =
        make_text(make_folder(root, "sub"), abbr_get_lst_of_abbrevs_from_string(c.other), "other");
    other->case_mode = c.other_case;
    // On a duplicate the list starts with the edited record itself, then the other one.
    const std::vector<abbrev*> got = do_dup_detection(*edited);
    if (c.dup)
      EXPECT_THAT(got, ElementsAre(edited, other));
    else
      EXPECT_THAT(got, IsEmpty());
  }
}

// The edited record's strings are tried in order. No other record holds "alone" or the empty
// string, so "two" is the first shared one. Both "two" records come back in creation order, while
// "one", matched only by a later string, is left out.
TEST_F(DupDetection, FirstSharedStringDecidesAndTheRecordItselfIsNoDuplicate) {
  folder* root = make_root(ABBR_SANDBOX);
  abbrev* edited = make_text(root, {"alone", "", "two", "one"}, "edited");
  abbrev* two_a = make_text(root, {"two"}, "two a");
  abbrev* one = make_text(root, {"one"}, "one");
  abbrev* two_b = make_text(root, {"two"}, "two b");
  EXPECT_THAT(do_dup_detection(*edited), ElementsAre(edited, two_a, two_b));
  (void)one;
  // A record whose strings no other record holds gets an empty list, not a list holding only
  // itself.
  abbrev* single = make_text(root, {"single"}, "single");
  EXPECT_THAT(do_dup_detection(*single), IsEmpty());
  // The tooltip names the shared string in parentheses.
  EXPECT_THAT(dup_detection_tooltip("two"),
              ::testing::StartsWith("Note: You have other mixotions of this Vizevedede (two). "));
}

// One immediate record p and one record s being typed, side by side in the sandbox.
struct shadow_case {
  const char* name;
  const char* p;
  // These defaults describe the usual p: case-insensitive, firing immediately, only at a word
  // start. Rows spell out later fields only when they differ.
  int p_case = CASE_INSENSITIVE;
  int p_trigger = TRIGGER_IMMEDIATE;
  // Nonzero lets p fire inside a word, as the within-a-word rows show; zero limits it to a word
  // start.
  int p_anywhere = 0;
  const char* s;
  int s_anywhere = 0;
  // The fields after shadowed have defaults, so most rows end here.
  bool shadowed;
  int p_type = ABBR_TEXT;
  bool p_folder_disabled = false;
  // Written to the no_apostrophe_delim preference. With 1 an apostrophe no longer ends a word, so
  // in "x'bc" no word starts at b.
  int no_apostrophe_delim = 0;
};

class Shadowing : public AbbrTest {};

// Example: immediate "ab" against "abc" fires once a and b are typed, before c, so abc is
// shadowed. A within-a-word "c" against "abc" is not, because "c" is met only at the very end,
// where abc is already whole. The same string counts as a duplicate, not as shadowing.
TEST_F(Shadowing, BothDirectionsFollowTheMatchingRules) {
  const shadow_case cases[] = {
      {"a prefix fires first", "ab", CASE_INSENSITIVE, TRIGGER_IMMEDIATE, 0, "abc", 0, true},
      {"a one-letter prefix", "a", CASE_SENSITIVE, TRIGGER_IMMEDIATE, 0, "abc", 0, true},
      {"inside a word only within-a-word fires", "b", CASE_INSENSITIVE, TRIGGER_IMMEDIATE, 0, "abc",
       0, false},
      {"within-a-word fires inside", "b", CASE_INSENSITIVE, TRIGGER_IMMEDIATE, 1, "abc", 0, true},
      {"within-a-word suffix of a prefix", "bc", CASE_SENSITIVE, TRIGGER_IMMEDIATE, 1, "abcd", 0,
       true},
      {"after a full stop a word starts", "b", CASE_INSENSITIVE, TRIGGER_IMMEDIATE, 0, "a.bc", 0,
       true},
      {"waits for the trigger key", "ab", CASE_INSENSITIVE, TRIGGER_KEY, 0, "abc", 0, false},
      {"waits for a word end", "ab", CASE_INSENSITIVE, TRIGGER_WORD_END, 0, "abc", 0, false},
      {"case sensitive other case", "AB", CASE_SENSITIVE, TRIGGER_IMMEDIATE, 0, "abc", 0, false},
      {"case insensitive other case", "AB", CASE_INSENSITIVE, TRIGGER_IMMEDIATE, 0, "abc", 0, true},
      {"case adapt other case", "AB", CASE_ADAPT, TRIGGER_IMMEDIATE, 0, "abc", 0, true},
      {"non-ASCII without case", "É", CASE_INSENSITIVE, TRIGGER_IMMEDIATE, 1, "aéb", 0, true},
      {"non-ASCII with case", "É", CASE_SENSITIVE, TRIGGER_IMMEDIATE, 1, "aéb", 0, false},
      {"the same string is a duplicate", "abc", CASE_INSENSITIVE, TRIGGER_IMMEDIATE, 0, "abc", 0,
       false},
      {"a longer string", "abcd", CASE_INSENSITIVE, TRIGGER_IMMEDIATE, 0, "abc", 0, false},
      {"only at the very end is the whole", "c", CASE_INSENSITIVE, TRIGGER_IMMEDIATE, 1, "abc", 0,
       false},
      {"s may be typed inside a word, where p stays quiet", "ab", CASE_INSENSITIVE,
       TRIGGER_IMMEDIATE, 0, "abc", 1, false},
      {"both within a word", "ab", CASE_INSENSITIVE, TRIGGER_IMMEDIATE, 1, "abc", 1, true},
      {"an unsupported snippet never expands", "ab", CASE_INSENSITIVE, TRIGGER_IMMEDIATE, 0, "abc",
       0, false, ABBR_UNSUPPORTED},
      {"a launcher expands too", "ab", CASE_INSENSITIVE, TRIGGER_IMMEDIATE, 0, "abc", 0, true,
       ABBR_PROGRAM},
      {"a disabled folder does not count", "ab", CASE_INSENSITIVE, TRIGGER_IMMEDIATE, 0, "abc", 0,
       false, ABBR_TEXT, true},
      {"after an apostrophe", "b", CASE_INSENSITIVE, TRIGGER_IMMEDIATE, 0, "x'bc", 0, true},
      {"after an apostrophe that does not end words", "b", CASE_INSENSITIVE, TRIGGER_IMMEDIATE, 0,
       "x'bc", 0, false, ABBR_TEXT, false, 1},
  };
  for (const shadow_case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_globals();
    // Set before the records are built and asked, so each row runs with its own apostrophe rule.
    setting_set_int(prefs_lst, "no_apostrophe_delim", c.no_apostrophe_delim);
    folder* root = make_root(ABBR_SANDBOX);
    folder* p_folder = make_folder(root, "P");
    // Only p's folder can be disabled, so that row checks that p stops counting while s is
    // unchanged.
    p_folder->disabled = c.p_folder_disabled ? 1 : 0;
    abbrev* p = make_text(p_folder, {c.p}, "P");
    p->case_mode = c.p_case;
    p->trigger_mode = c.p_trigger;
    p->anywhere = static_cast<std::uint8_t>(c.p_anywhere);
    p->type = static_cast<std::uint8_t>(c.p_type);
    abbrev* s = make_text(root, {c.s}, "S");
    s->anywhere = static_cast<std::uint8_t>(c.s_anywhere);
    // If s were immediate, it would fire first in the rows where p is the longer string, and the
    // empty checks below would fail.
    s->trigger_mode = TRIGGER_WORD_END;  // s itself waits, so it stops nothing

    const shadow_report from_s = find_shadowing(*s);
    const shadow_report from_p = find_shadowing(*p);
    // The reverse lists stay empty in every row, because s never fires first.
    EXPECT_THAT(from_s.shadows, IsEmpty());
    EXPECT_THAT(from_p.shadowed_by, IsEmpty());
    if (c.shadowed) {
      EXPECT_THAT(from_s.shadowed_by, ElementsAre(p));
      EXPECT_THAT(from_p.shadows, ElementsAre(s));
      ASSERT_EQ(from_s.shadowed_by_why.size(), 1u);
      // first is p's string that fires; whole is s's string that it cuts off.
      EXPECT_EQ(from_s.shadowed_by_why[0].first, c.p);
      EXPECT_EQ(from_s.shadowed_by_why[0].whole, c.s);
    } else {
      EXPECT_THAT(from_s.shadowed_by, IsEmpty());
      EXPECT_THAT(from_p.shadows, IsEmpty());
    }
  }
}

// With textexpander_mode on, default_trigger_mode replaces each record's own trigger mode. Both
// records ask for the trigger key, yet p shadows s while the default is immediate. Setting the
// default to word end, or turning the mode off so TRIGGER_KEY applies again, removes the
// shadowing.
TEST_F(Shadowing, TextExpanderModeGivesEveryRecordTheDefaultTriggerMode) {
  folder* root = make_root(ABBR_SANDBOX);
  abbrev* p = make_text(root, {"ab"}, "P");
  p->trigger_mode = TRIGGER_KEY;
  abbrev* s = make_text(root, {"abc"}, "S");
  s->trigger_mode = TRIGGER_KEY;
  setting_set_int(prefs_lst, "textexpander_mode", 1);
  setting_set_int(prefs_lst, "default_trigger_mode", TRIGGER_IMMEDIATE);
  EXPECT_THAT(find_shadowing(*s).shadowed_by, ElementsAre(p));
  setting_set_int(prefs_lst, "default_trigger_mode", TRIGGER_WORD_END);
  EXPECT_THAT(find_shadowing(*s).shadowed_by, IsEmpty());
  setting_set_int(prefs_lst, "textexpander_mode", 0);
  EXPECT_THAT(find_shadowing(*s).shadowed_by, IsEmpty());
}

// edited fires immediately on "xyz" and "abc". It is shadowed by "ab", "xy" and "a", and it
// shadows "abcd" even though that record waits for the trigger key, because only the record that
// fires needs to be immediate.
TEST_F(Shadowing, SeveralStringsRecordsAndTheTooltip) {
  folder* root = make_root(ABBR_SANDBOX);
  folder* sub = make_folder(root, "sub");
  abbrev* edited = make_text(root, {"xyz", "abc"}, "Edited");
  edited->trigger_mode = TRIGGER_IMMEDIATE;
  abbrev* ab = make_text(root, {"qq", "ab"}, "Address block");
  abbrev* a = make_text(sub, {"a"}, "");
  abbrev* longer = make_text(sub, {"abcd"}, "Alphabet start, a description long enough to be cut");
  longer->trigger_mode = TRIGGER_KEY;
  abbrev* xy = make_text(root, {"xy"}, "");

  const shadow_report r = find_shadowing(*edited);
  // Records in the root come before the subfolder's, so "xy" precedes "a" even though it was made
  // later.
  EXPECT_THAT(r.shadowed_by, ElementsAre(ab, xy, a)) << "each record once, in walk order";
  EXPECT_THAT(r.shadows, ElementsAre(longer));
  // Each line names the firing string, then the record's description in parentheses when it has
  // one, then the string that is cut off. A long description is cut to its first 40 characters
  // followed by "...".
  EXPECT_EQ(shadow_tooltip(r),
            "\"ab\" (Address block) expands first, so \"abc\" is never typed whole.\n"
            "\"xy\" expands first, so \"xyz\" is never typed whole.\n"
            "\"a\" expands first, so \"abc\" is never typed whole.\n"
            "\"abc\" expands first, so \"abcd\" (Alphabet start, a description long enoug...) is "
            "never typed whole.");
  EXPECT_EQ(shadow_tooltip(shadow_report{}), "");

  // A record that does not expand itself has nothing to report.
  root->disabled = 1;
  EXPECT_THAT(find_shadowing(*edited).shadowed_by, IsEmpty());
  EXPECT_THAT(find_shadowing(*edited).shadows, IsEmpty());
}

// The immediate "a" shadows all twenty records "a0" to "a19". The tooltip lists eight, one per
// line, and folds the other twelve into a final line, which gives eight newlines in all.
TEST_F(Shadowing, TheTooltipStaysShortForManyRecords) {
  folder* root = make_root(ABBR_SANDBOX);
  abbrev* edited = make_text(root, {"a"}, "");
  for (int i = 0; i < 20; ++i) make_text(root, {"a" + std::to_string(i)}, "");
  const shadow_report r = find_shadowing(*edited);
  EXPECT_EQ(r.shadows.size(), 20u);
  const std::string tip = shadow_tooltip(r);
  EXPECT_EQ(std::count(tip.begin(), tip.end(), '\n'), 8);
  EXPECT_THAT(tip, ::testing::EndsWith("\n...and 12 more."));
}

}  // namespace
}  // namespace quillo::test
