#include "macros/insertion.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "util/message.h"
#include "util/utf.h"
#include "macros/macro_syntax.h"

namespace quillo {
namespace {

// Pins the process's time zone for one test and restores it after.
class tz_scope {
 public:
  explicit tz_scope(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~tz_scope() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

std::time_t local_moment(int y, int mon, int d, int h, int mi, int s) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

struct locale_holder {
  explicit locale_holder(const char* name) : loc(newlocale(LC_ALL_MASK, name, nullptr)) {}
  ~locale_holder() {
    if (loc) freelocale(loc);
  }
  locale_t loc;
};

class InsertionTest : public ::testing::Test {
 protected:
  // Saturday 2026-03-07 09:05:03 unless a test moves it.
  void SetUp() override {
    env.time_locale = c_locale.loc;
    set_clock(2026, 3, 7, 9, 5, 3);
  }

  void set_clock(int y, int mon, int d, int h, int mi, int s) {
    const std::time_t t = local_moment(y, mon, d, h, mi, s);
    env.now = [t] { return t; };
  }

  std::string run(std::string_view text, int* cursor_back = nullptr,
                  std::vector<std::string> chain = {}) {
    int ignored = 0;
    return insertion_macros_execute(text, false, cursor_back ? cursor_back : &ignored, chain, env);
  }

  void set_clipboard(std::optional<std::string> text) {
    env.clipboard_text = [this, text] {
      ++clipboard_reads;
      return text;
    };
  }

  abbrev& add_abbrev(std::string name, std::string replacement, int mode = CASE_SENSITIVE,
                     folder* f = nullptr) {
    auto a = std::make_unique<abbrev>();
    a->abbrev_strings = {std::move(name)};
    a->replacement = std::move(replacement);
    a->case_mode = mode;
    folder* target = f ? f : &root;
    a->parent = target;
    target->abbrevs.push_back(std::move(a));
    return *target->abbrevs.back();
  }

  void use_library() {
    env.find_abbrev = [this](std::string_view name) { return embed_find_abbrev(&root, name); };
  }

  tz_scope tz{"UTC0"};
  locale_holder c_locale{"C"};
  insertion_env env;
  folder root;
  int clipboard_reads = 0;
};

struct text_case {
  const char* text;
  const char* expected;
};

TEST_F(InsertionTest, EveryDateTimeMacroOnASaturdayMorning) {
  const text_case cases[] = {
      {"%(WeekdayName)", "Saturday"},
      {"%(WeekdayNameShort)", "Sat"},
      {"%(MonthName)", "March"},
      {"%(MonthNameShort)", "Mar"},
      {"%(Month)", "03"},
      {"%(#Month)", "3"},
      {"%(Day)", "07"},
      {"%(#Day)", "7"},
      {"%(Year)", "2026"},
      {"%(YearShort)", "26"},
      {"%(#DayOfYear)", "66"},
      {"%(#DayOfWeek)", "7"},
      {"%(#DayOfWeekMon)", "6"},
      {"%(#WeekOfYear)", "10"},
      {"%(Hour)", "09"},
      {"%(#Hour)", "9"},
      {"%(Hour24)", "09"},
      {"%(#Hour24)", "9"},
      {"%(Minute)", "05"},
      {"%(#Minute)", "5"},
      {"%(Second)", "03"},
      {"%(#Second)", "3"},
      {"%(AMorPM)", "AM"},
      // Names compare without case; text around macros stays.
      {"on %(weekdayname), %(DAY).", "on Saturday, 07."},
      {"%(Month)/%(Day)/%(Year) %(#Hour):%(Minute):%(Second) %(AMorPM)", "03/07/2026 9:05:03 AM"},
      {"%(Days) %(Day", "%(Days) %(Day"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.text), c.expected) << c.text;
  EXPECT_EQ(date_time_macros().size(), 34u);
}

TEST_F(InsertionTest, SundayEveningNumbersAndTwelveHourClock) {
  set_clock(2026, 3, 8, 21, 0, 0);
  const text_case cases[] = {
      {"%(#DayOfWeek)", "1"}, {"%(#DayOfWeekMon)", "7"}, {"%(#WeekOfYear)", "11"},
      {"%(Hour)", "09"},      {"%(#Hour)", "9"},         {"%(Hour24)", "21"},
      {"%(AMorPM)", "PM"},    {"%(#Minute)", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.text), c.expected) << c.text;
  // The first days of a year before its first Sunday are week 1.
  set_clock(2026, 1, 3, 12, 0, 0);
  EXPECT_EQ(run("%(#WeekOfYear) %(#DayOfYear)"), "1 3");
  set_clock(2026, 1, 4, 0, 0, 0);
  EXPECT_EQ(run("%(#WeekOfYear) %(Hour) %(AMorPM)"), "2 12 AM");
}

struct locale_row {
  const char* locale;
  int hour;
  const char* text;
  const char* expected;
};

class InsertionLocaleTest : public InsertionTest,
                            public ::testing::WithParamInterface<locale_row> {};

TEST_P(InsertionLocaleTest, NamesFollowTheGivenLocale) {
  const locale_row& r = GetParam();
  locale_holder loc(r.locale);
  // The tests do not install locales; a machine without this one cannot check the row.
  if (!loc.loc) GTEST_SKIP() << "locale " << r.locale << " is not installed";
  env.time_locale = loc.loc;
  set_clock(2026, 3, 7, r.hour, 0, 0);
  EXPECT_EQ(run(r.text), r.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, InsertionLocaleTest,
    ::testing::Values(
        locale_row{"C.UTF-8", 9, "%(WeekdayName) %(MonthNameShort) %(AMorPM)", "Saturday Mar AM"},
        locale_row{"de_DE.UTF-8", 9, "%(WeekdayName) %(MonthName) %(WeekdayNameShort)",
                   "Samstag März Sa"},
        // German has no AM/PM indicator: the hour decides.
        locale_row{"de_DE.UTF-8", 9, "%(AMorPM)", "AM"},
        locale_row{"de_DE.UTF-8", 13, "%(AMorPM)", "PM"}));

TEST_F(InsertionTest, DateArithmetic) {
  const text_case cases[] = {
      {"%(AddDays 1)%(Day)", "08"},
      {"%(Day) %(AddDays 1)%(Day)", "07 08"},
      // Back to back they add up; apart, each starts again from the present moment.
      {"%(AddDays 1)%(AddHours 2)%(Day) %(Hour24)", "08 11"},
      {"%(AddDays 1) %(AddHours 2)%(Day) %(Hour24)", " 07 11"},
      {"%(AddDays 1)%(SubDays 1)%(Day)", "07"},
      {"%(AddDays 2)x%(Day) %(Day)", "x09 09"},
      {"%(AddDays 1)%(Day) %(AddDays 2)%(Day) %(Day)", "08 09 09"},
      {"%(adddays 1)%(DAY)", "08"},
      {"%(SubDays 7)%(Month)-%(Day)", "02-28"},
      {"%(SubtractDays 7)%(Month)-%(Day)", "02-28"},
      {"%(SubtractYears 26)%(Year)", "2000"},
      {"%(AddMonths 10)%(Year)-%(Month)", "2027-01"},
      {"%(AddHours 15)%(Day) %(Hour24)", "08 00"},
      {"%(AddMinutes 55)%(Hour24):%(Minute)", "10:00"},
      {"%(AddSeconds 57)%(Minute):%(Second)", "06:00"},
      {"%(AddDays\t 3)%(Day)", "10"},
      {"%(AddDays)%(Day)", "07"},
      // Not macros: no number, a sign, an unknown unit, no closing parenthesis.
      {"%(AddDays x)%(Day)", "%(AddDays x)07"},
      {"%(AddDays -1)%(Day)", "%(AddDays -1)07"},
      {"%(AddWeeks 1)%(Day)", "%(AddWeeks 1)07"},
      {"%(AddDays 1", "%(AddDays 1"},
      // Escaped: stays for typing, which drops the escaping "%"; the time is not moved.
      {"%%(AddDays 1)%(Day)", "%%(AddDays 1)07"},
      {"%%%(AddDays 1)%(Day)", "%%08"},
      // Too far to represent: the time stays where it was.
      {"%(AddYears 99999999999)%(Year)", "2026"},
      {"%(AddYears 2147483647)%(Year)", "2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.text), c.expected) << c.text;
}

TEST_F(InsertionTest, DateArithmeticAtMonthAndYearEnds) {
  struct row {
    int y, mon, d, h, mi;
    const char* text;
    const char* expected;
  };
  const char* ymd = "%(Year)-%(Month)-%(Day)";
  const row rows[] = {
      // February 31 and 30 normalised into March.
      {2026, 3, 31, 12, 0, "%(SubtractMonths 1)", "2026-03-03"},
      {2024, 3, 31, 12, 0, "%(SubtractMonths 1)", "2024-03-02"},
      {2026, 1, 31, 12, 0, "%(AddMonths 1)", "2026-03-03"},
      {2026, 12, 31, 12, 0, "%(AddDays 1)", "2027-01-01"},
      {2026, 1, 1, 12, 0, "%(SubDays 1)", "2025-12-31"},
      {2026, 1, 15, 12, 0, "%(SubMonths 1)", "2025-12-15"},
      {2024, 2, 28, 12, 0, "%(AddDays 1)", "2024-02-29"},
      {2023, 2, 28, 12, 0, "%(AddDays 1)", "2023-03-01"},
      {2100, 2, 28, 12, 0, "%(AddDays 1)", "2100-03-01"},
      {2000, 2, 28, 12, 0, "%(AddDays 1)", "2000-02-29"},
      {2024, 2, 29, 12, 0, "%(AddYears 1)", "2025-03-01"},
      {2024, 2, 29, 12, 0, "%(AddYears 4)", "2028-02-29"},
      {2026, 12, 31, 23, 30, "%(AddHours 1)", "2027-01-01"},
  };
  for (const row& r : rows) {
    set_clock(r.y, r.mon, r.d, r.h, r.mi, 0);
    EXPECT_EQ(run(std::string(r.text) + ymd), r.expected) << r.text << " " << r.y;
  }
  set_clock(2026, 12, 31, 23, 30, 0);
  EXPECT_EQ(run("%(AddHours 1)%(Hour24):%(Minute)"), "00:30");
  set_clock(2026, 1, 1, 0, 0, 0);
  EXPECT_EQ(run("%(SubSeconds 1)%(Year) %(Hour24):%(Minute):%(Second)"), "2025 23:59:59");
}

TEST_F(InsertionTest, DateArithmeticKeepsTheWallClockAcrossDaylightSavingTime) {
  tz_scope cet("CET-1CEST,M3.5.0,M10.5.0/3");
  struct row {
    int mon, d;
    const char* text;
    const char* expected;
  };
  const row rows[] = {
      {3, 28, "%(AddDays 1)%(Day) %(Hour24)", "29 09"},
      {3, 28, "%(AddHours 24)%(Day) %(Hour24)", "29 09"},
      {10, 24, "%(AddDays 1)%(Day) %(Hour24)", "25 09"},
      {10, 26, "%(SubDays 1)%(Day) %(Hour24)", "25 09"},
  };
  for (const row& r : rows) {
    set_clock(2026, r.mon, r.d, 9, 0, 0);
    EXPECT_EQ(run(r.text), r.expected) << r.text;
  }
}

TEST(AdjustTm, NormalisesAndRestoresOnFailure) {
  tz_scope utc("UTC0");
  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 0;
  t.tm_mday = 31;
  t.tm_hour = 23;
  t.tm_min = 30;
  ASSERT_TRUE(adjust_tm(&t, 0, 1, 0, 1, 0, 0));
  EXPECT_EQ(t.tm_mon, 2);
  EXPECT_EQ(t.tm_mday, 4);
  EXPECT_EQ(t.tm_hour, 0);
  EXPECT_EQ(t.tm_min, 30);
  EXPECT_EQ(t.tm_wday, 3);  // weekday and day of year follow
  EXPECT_EQ(t.tm_yday, 62);

  const std::tm before = t;
  EXPECT_FALSE(adjust_tm(&t, INT_MAX, 0, 0, 0, 0, 0));
  // The fields fit, but the year does not once the months carry into it.
  EXPECT_FALSE(adjust_tm(&t, INT_MAX - t.tm_year, 12, 0, 0, 0, 0));
  EXPECT_EQ(std::mktime(&t), std::mktime(const_cast<std::tm*>(&before)));

  // One second before the epoch is a valid result, not a failure.
  std::tm epoch{};
  epoch.tm_year = 70;
  epoch.tm_mday = 1;
  ASSERT_TRUE(adjust_tm(&epoch, 0, 0, 0, 0, 0, -1));
  EXPECT_EQ(epoch.tm_year, 69);
  EXPECT_EQ(epoch.tm_sec, 59);
}

TEST_F(InsertionTest, ClipboardMacro) {
  set_clipboard("line 1\r\nline 2");
  EXPECT_EQ(run("a%(clipboard)b%(CLIPBOARD)"), "aline 1\nline 2bline 1\nline 2");
  EXPECT_EQ(clipboard_reads, 1);

  clipboard_reads = 0;
  EXPECT_EQ(run("no macro %(clip)"), "no macro %(clip)");
  EXPECT_EQ(run("%%(clipboard) %%(Day)"), "%(clipboard) %%(Day)");
  EXPECT_EQ(clipboard_reads, 0);
  EXPECT_EQ(run("%%%(clipboard)"), "%%line 1\nline 2");

  set_clipboard(std::nullopt);
  EXPECT_EQ(run("[%(clipboard)]"), "[]");
  env.clipboard_text = nullptr;
  EXPECT_EQ(run("[%(clipboard)]"), "[]");
}

TEST_F(InsertionTest, ClipboardTextTakesPartInLaterStagesOnly) {
  const text_case cases[] = {
      // Date macros ran before: they stay text. Bold and the caret run after.
      {"%(Day)", "%(Day)"},
      {"a%(B)b", "a%(Key Ctrl+B)b"},
      {"%(Key Tab)", "%(Key Tab)"},
      // A copied launch macro would start a program: it is escaped so typing shows it.
      {"%(Launch \"xterm\")", "%%(Launch \"xterm\")"},
      {"%(launch x)", "%%(launch x)"},
      {"%%(Launch x)", "%%(Launch x)"},
  };
  for (const auto& c : cases) {
    set_clipboard(c.text);
    EXPECT_EQ(run("%(clipboard)"), c.expected) << c.text;
  }
  // A run of "%" before the macro counts towards the escape.
  set_clipboard("%(Launch x)");
  EXPECT_EQ(run("%%%(clipboard)"), "%%%%(Launch x)");
  int cursor_back = 0;
  set_clipboard("a%(cursor)bc");
  EXPECT_EQ(run("%(clipboard)", &cursor_back), "abc");
  EXPECT_EQ(cursor_back, 2);
}

TEST_F(InsertionTest, FormattingShortcuts) {
  const text_case cases[] = {
      {"%(B)bold%(b) %(I)it%(i) %(U)u%(u)",
       "%(Key Ctrl+B)bold%(Key Ctrl+B) %(Key Ctrl+I)it%(Key Ctrl+I) %(Key Ctrl+U)u%(Key Ctrl+U)"},
      {"%%(B)", "%%(B)"},
      {"%%%(B)", "%%%(Key Ctrl+B)"},
      {"%(Bold) %(B ) %(X)", "%(Bold) %(B ) %(X)"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.text), c.expected) << c.text;
}

TEST_F(InsertionTest, CaretMark) {
  struct row {
    const char* text;
    int passed_in;
    const char* expected;
    int cursor_back;
  };
  const row rows[] = {
      {"ab%(cursor)cd", 0, "abcd", 2},
      {"abcd", 5, "abcd", 5},
      {"%(cursor)", 3, "", 0},
      // Characters, not bytes.
      {"a%(cursor)äö€😀", 0, "aäö€😀", 4},
      // Macros after the mark count with their text; typing corrects for them.
      {"x%(cursor)%(Key Tab)y", 0, "x%(Key Tab)y", 11},
      {"a%(cursor)%(B)", 0, "a%(Key Ctrl+B)", 13},
      {"%(cursor)%(Day)!", 0, "07!", 3},
      // The last mark counts; every mark goes.
      {"a%(cursor)b%(cursor)cd", 0, "abcd", 2},
      {"a%(cursor)b%(CURSOR)cd", 0, "abcd", 2},
      {"a%(Cursor)bc", 0, "abc", 2},
      // Escaped marks lose one "%" and are not marks.
      {"a%(cursor)b%%(cursor)c", 0, "ab%(cursor)c", 11},
      {"%%(cursor)ab", 1, "%(cursor)ab", 1},
      {"ab%%%(cursor)c", 0, "ab%%c", 1},
  };
  for (const row& r : rows) {
    int cursor_back = r.passed_in;
    EXPECT_EQ(run(r.text, &cursor_back), r.expected) << r.text;
    EXPECT_EQ(cursor_back, r.cursor_back) << r.text;
  }
  int cursor_back = 7;
  EXPECT_EQ(insertion_macros_execute("a%(cursor)b%%(cursor)", true, &cursor_back, {}, env),
            "a%(cursor)b%%(cursor)");
  EXPECT_EQ(cursor_back, 7);
}

TEST_F(InsertionTest, EmbeddingExpandsTheNamedAbbreviation) {
  add_abbrev("sig", "Best, Ann");
  add_abbrev("date", "%(Day).%(Month).");
  add_abbrev("outer", "A[%(Abbrev inner)]");
  add_abbrev("inner", "B(%(Abbrev date))");
  add_abbrev("site", "").type = ABBR_WEBSITE;
  const text_case cases[] = {
      {"Hi %(Abbrev sig)!", "Hi Best, Ann!"},
      {"%(Abbreviation sig)|%(Vizevedede sig)|%(ABBREV sig)|%(abbrev\n\tsig)",
       "Best, Ann|Best, Ann|Best, Ann|Best, Ann"},
      {"%(Abbrev outer)", "A[B(07.03.)]"},
      // Not embeds: no argument, no closing parenthesis, an unknown name, a launcher,
      // a longer macro name.
      {"%(Abbrev) %(Abbrev ) %(Abbrev sig", "%(Abbrev) %(Abbrev ) %(Abbrev sig"},
      {"%(Abbrev nobody) %(Abbrev site)", "%(Abbrev nobody) %(Abbrev site)"},
      {"%(Abbrevs sig)", "%(Abbrevs sig)"},
      // This macro has no escape: the "%" before it stays as text.
      {"%%(Abbrev sig)", "%Best, Ann"},
  };
  use_library();
  for (const auto& c : cases) EXPECT_EQ(run(c.text), c.expected) << c.text;
  env.find_abbrev = nullptr;
  EXPECT_EQ(run("%(Abbrev sig)"), "%(Abbrev sig)");
}

TEST_F(InsertionTest, EmbeddingStopsAtLoops) {
  add_abbrev("self", "x%(Abbrev self)");
  add_abbrev("a", "a1 %(Abbrev b)", CASE_INSENSITIVE);
  add_abbrev("b", "b1 %(Abbrev a)", CASE_INSENSITIVE);
  add_abbrev("twice", "%(Abbrev a)+%(Abbrev a)");
  use_library();
  // The chain starts with the typed abbreviation, as the engine passes it.
  EXPECT_EQ(run("x%(Abbrev self)", nullptr, {"self"}), "x%(Abbrev self)");
  EXPECT_EQ(run("a1 %(Abbrev b)", nullptr, {"a"}), "a1 b1 %(Abbrev a)");
  EXPECT_EQ(run("b1 %(Abbrev A)", nullptr, {"b"}), "b1 a1 %(Abbrev b)");
  // Siblings are not a loop: each gets its own chain.
  EXPECT_EQ(run("%(Abbrev twice)", nullptr, {"t"}), "a1 b1 %(Abbrev a)+a1 b1 %(Abbrev a)");
}

TEST_F(InsertionTest, EmbeddingHasABudget) {
  // Each embeds the next twice: 2^40 embeddings without a limit.
  for (int i = 0; i < 40; ++i)
    add_abbrev("n" + std::to_string(i),
               "%(Abbrev n" + std::to_string(i + 1) + ")%(Abbrev n" + std::to_string(i + 1) + ")");
  add_abbrev("n40", "x");
  use_library();
  const std::string out = run("%(Abbrev n0)", nullptr, {"top"});
  // The first k_max_embeds embeddings happen, depth first; the rest stay as macros.
  EXPECT_NE(out.find('x'), std::string::npos);
  EXPECT_NE(out.find("%(Abbrev n"), std::string::npos);
  EXPECT_LT(out.size(), std::size_t{1} << 20);
  // The budget is per replacement: the next one starts afresh.
  EXPECT_EQ(run("%(Abbrev n40)", nullptr, {"top"}), "x");
}

// Embedded abbreviations, the clipboard and the formatting shortcuts all grow a replacement;
// it stops at k_max_replacement_bytes, cut after the last whole character, and says so.
TEST_F(InsertionTest, ReplacementStopsGrowingAtItsBound) {
  std::vector<std::string> messages;
  const message_sink previous = set_message_sink([&](message_kind, const std::string& text) {
    messages.push_back(text);
    return message_answer::ok;
  });
  std::string mb;  // 1 MB (2^20 bytes) of one- and three-byte characters
  for (int i = 0; i < 262144; ++i) mb += "a\u20AC";
  ASSERT_EQ(mb.size(), std::size_t{1} << 20);
  add_abbrev("mb", mb);
  // 1 MB until "%(B)" becomes "%(Key Ctrl+B)".
  add_abbrev("bold", std::string((std::size_t{1} << 20) - 8, 'b') + "%(B)%(B)");
  // Each embeds the next twice: 32 MB, beyond the bound long before the embedding budget.
  for (int i = 0; i < 5; ++i)
    add_abbrev("n" + std::to_string(i),
               "%(Abbrev n" + std::to_string(i + 1) + ")%(Abbrev n" + std::to_string(i + 1) + ")");
  add_abbrev("n5", mb);
  use_library();
  set_clipboard(mb);

  const auto times = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  const std::size_t bound = k_max_replacement_bytes;
  struct row {
    const char* name;
    std::string text;
    std::string whole;  // the text without a bound
    std::size_t size;   // what is left of it
  };
  const row rows[] = {
      // "x" first: the bound falls inside a three-byte character, which goes entirely.
      {"embedded", "x" + times("%(Abbrev mb)", 17), "x" + times(mb, 17), bound - 2},
      {"exactly at the bound", times("%(Abbrev mb)", 16), times(mb, 16), bound},
      {"clipboard", "x" + times("%(clipboard)", 17), "x" + times(mb, 17), bound - 2},
      {"branching embeddings", "x%(Abbrev n0)", "x" + times(mb, 17), bound - 2},
      {"formatting", times("%(Abbrev mb)", 15) + "%(Abbrev bold)",
       times(mb, 15) + std::string((std::size_t{1} << 20) - 8, 'b') + "%(Key Ctrl+B)%(Key Ctrl+B)",
       bound},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    messages.clear();
    const std::string out = run(r.text, nullptr, {"big"});
    EXPECT_EQ(out.size(), r.size);
    EXPECT_TRUE(utf8_is_valid(out));
    EXPECT_TRUE(r.whole.compare(0, out.size(), out) == 0) << "not the start of the whole text";
    const bool cut = r.size < r.whole.size();
    ASSERT_EQ(messages.size(), cut ? 1u : 0u);
    if (cut) {
      EXPECT_EQ(messages[0], replacement_cut_message("big"));
    }
  }
  // The bound belongs to one expansion: the next starts with all of it.
  messages.clear();
  EXPECT_EQ(run("%(Abbrev mb)", nullptr, {"big"}).size(), mb.size());
  EXPECT_TRUE(messages.empty());
  EXPECT_NE(replacement_cut_message("big").find("\"big\" grew beyond 16 MB"), std::string::npos);
  set_message_sink(previous);
}

TEST_F(InsertionTest, EmbeddingCaseRules) {
  add_abbrev("Exact", "exact text", CASE_SENSITIVE);
  add_abbrev("loose", "loose text", CASE_INSENSITIVE);
  add_abbrev("adapt", "adapted text", CASE_ADAPT);
  use_library();
  const text_case cases[] = {
      {"%(Abbrev Exact)", "exact text"},   {"%(Abbrev exact)", "%(Abbrev exact)"},
      {"%(Abbrev LOOSE)", "loose text"},   {"%(Abbrev adapt)", "adapted text"},
      {"%(Abbrev Adapt)", "Adapted text"}, {"%(Abbrev ADAPT)", "ADAPTED TEXT"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.text), c.expected) << c.text;
}

TEST_F(InsertionTest, EmbeddedTextsLeaveMarksAndEscapesToTheOuterText) {
  add_abbrev("in", "1%(cursor)2");
  add_abbrev("esc", "%%(Day) %%(clipboard) %(clipboard)");
  use_library();
  set_clipboard("C");
  int cursor_back = 0;
  EXPECT_EQ(run("x%(Abbrev in)y", &cursor_back), "x12y");
  EXPECT_EQ(cursor_back, 2);
  // Escapes inside the embedded text stay literal through the outer stages.
  EXPECT_EQ(run("%(Abbrev esc)"), "%%(Day) %(clipboard) C");
}

TEST_F(InsertionTest, EmbedFindAbbrevWalksTheLibraryInOrder) {
  auto sub = std::make_unique<folder>();
  folder* s = sub.get();
  root.subfolders.push_back(std::move(sub));
  add_abbrev("deep", "in sub", CASE_SENSITIVE, s);
  add_abbrev("dup", "second", CASE_SENSITIVE, s);
  add_abbrev("dup", "first", CASE_INSENSITIVE);
  abbrev& multi = add_abbrev("m1", "multi");
  multi.abbrev_strings.push_back("m2");
  EXPECT_EQ(embed_find_abbrev(&root, "deep")->replacement, "in sub");
  EXPECT_EQ(embed_find_abbrev(&root, "DUP")->replacement, "first");
  EXPECT_EQ(embed_find_abbrev(&root, "m2")->replacement, "multi");
  EXPECT_EQ(embed_find_abbrev(&root, "Deep"), nullptr);
  EXPECT_EQ(embed_find_abbrev(nullptr, "deep"), nullptr);
}

TEST_F(InsertionTest, DateTimeStageLeavesEscapesForTyping) {
  const text_case cases[] = {
      {"%%(Day) %(Day)", "%%(Day) 07"},
      {"%%%(Day)", "%%07"},
      {"%%%%(Day)", "%%%%(Day)"},
      {"100%(Day)", "10007"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(date_time_insertion_macros_execute(c.text, env), c.expected) << c.text;
}

TEST_F(InsertionTest, LauncherStagesUnescapeWhatNobodyTypes) {
  set_clipboard("q x");
  const text_case cases[] = {
      {"https://e.org/?q=%(clipboard)&y=%(Year)", "https://e.org/?q=q x&y=2026"},
      {"%%(Day) %(Day) %%(AddDays 1) %%(clipboard)", "%(Day) 07 %(AddDays 1) %(clipboard)"},
      {"%(Key Tab) %%(Key Tab) %(B) %(cursor)", "%(Key Tab) %%(Key Tab) %(B) %(cursor)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(launcher_insertion_macros_execute(c.text, env), c.expected) << c.text;
  set_clipboard("%(Launch x)");
  EXPECT_EQ(launcher_insertion_macros_execute("%(clipboard)", env), "%(Launch x)");
  EXPECT_EQ(clipboard_insertion_macro_execute("%(clipboard)%%(clipboard)", env),
            "%(Launch x)%(clipboard)");
}

// The launcher stages keep what the user wrote apart from what the macros put in, so that
// the parameters' quoting never applies to a macro's text.
TEST_F(InsertionTest, LauncherPiecesKeepTheMacrosTextsApart) {
  set_clipboard("x --evil \"two words\"");
  using p = launcher_text_piece;
  struct row {
    const char* text;
    launcher_text pieces;
  };
  const row rows[] = {
      {"-a %(clipboard) -b", {p{"-a ", false}, p{"x --evil \"two words\"", true}, p{" -b", false}}},
      {"\"%(Year)-%(Month)\"", {p{"\"", false}, p{"2026", true}, p{"-", false}, p{"03", true},
                                p{"\"", false}}},
      {"%(Day)%(clipboard)", {p{"07x --evil \"two words\"", true}}},
      {"%%(Day) %%(clipboard) %(Day)", {p{"%(Day) %(clipboard) ", false}, p{"07", true}}},
      {"plain \"text\"", {p{"plain \"text\"", false}}},
      {"", {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    clipboard_reads = 0;
    EXPECT_EQ(launcher_insertion_macros_pieces(r.text, env), r.pieces);
    EXPECT_LE(clipboard_reads, 1);
  }
  // An empty clipboard is still a macro's text: it stands for an argument.
  set_clipboard(std::nullopt);
  EXPECT_EQ(launcher_insertion_macros_pieces("a %(clipboard) b", env),
            (launcher_text{p{"a ", false}, p{"", true}, p{" b", false}}));
  // Reading the clipboard once serves every piece.
  set_clipboard("c");
  clipboard_reads = 0;
  EXPECT_EQ(launcher_insertion_macros_execute("%(clipboard) %(Day) %(clipboard)", env), "c 07 c");
  EXPECT_EQ(clipboard_reads, 1);
}

// Text a macro puts into a Launch macro's argument is marked as inserted, so the macro's
// quoting and its ")" never apply to it; anywhere else nothing is marked.
TEST_F(InsertionTest, MacroTextInsideALaunchMacroIsMarked) {
  set_clipboard("x \"y\") -run-as-admin");
  add_abbrev("sub", "s \"t\" %(clipboard)");
  use_library();
  // "[" and "]" in the expectations stand for the marks.
  const auto shown = [](std::string s) {
    for (const auto& [mark, shown_as] : {std::pair{k_inserted_open, "["}, {k_inserted_close, "]"}})
      for (std::size_t at = s.find(mark); at != std::string::npos; at = s.find(mark))
        s.replace(at, mark.size(), shown_as);
    return s;
  };
  const text_case cases[] = {
      {"%(Launch p -params %(clipboard))", "%(Launch p -params [x \"y\") -run-as-admin])"},
      {"%(launch p -params \"-d %(Day) %(Abbrev sub)\")",
       "%(launch p -params \"-d [07] [s \"t\" x \"y\") -run-as-admin]\")"},
      {"%(Launch %(clipboard))|%(clipboard)",
       "%(Launch [x \"y\") -run-as-admin])|x \"y\") -run-as-admin"},
      // Not Launch macros: escaped, never closed, another name.
      {"%%(Launch p %(Day))", "%%(Launch p 07)"},
      {"%(Launch p %(Day)", "%(Launch p 07"},
      {"%(Launcher p %(Day))", "%(Launcher p 07)"},
      // Marks in the library's own text are not ours.
      {"a\uFDD0b\uFDD1c %(Launch p \uFDD0q\uFDD1)",
       "abc %(Launch p q)"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(run(c.text, nullptr, {"typed"})), c.expected) << c.text;
  // Marks in the copied text are dropped too.
  set_clipboard("a\uFDD1) b");
  EXPECT_EQ(shown(run("%(Launch p %(clipboard))|%(clipboard)")), "%(Launch p [a) b])|a) b");
}

TEST_F(InsertionTest, TextExpanderConversionRunsFirst) {
  env.te_to_native = [](std::string_view t) {
    std::string s(t);
    if (s == "%d") return std::string("%(Day)");
    return s;
  };
  EXPECT_EQ(run("%d"), "07");
}

}  // namespace
}  // namespace quillo
