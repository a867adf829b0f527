/*
 * Tests the list's type-ahead. type_ahead_feed folds timed keystrokes into the search string kept
 * in a type_ahead value and reports whether a key cycles. type_ahead_find_row picks the row that
 * matches that string. A key adds to the current string only when it arrives less than a second
 * after the previous one.
 */
#include "ui/type_ahead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillo::test {
namespace {

struct key {
  const char* ch;
  // Time of the key in milliseconds.
  std::int64_t ms;
  const char* search;  // what the list looks for after this key
  // What type_ahead_feed must report through its cycle output for this key.
  bool cycle = false;
};

TEST(TypeAhead, KeysLessThanASecondApartBuildOneString) {
  const struct {
    const char* name;
    std::vector<key> keys;
  } cases[] = {
      {"quick keys accumulate", {{"a", 0, "a"}, {"b", 500, "ab"}, {"c", 1499, "abc"}}},
      {"a pause of a second starts over",
       {{"a", 0, "a"}, {"b", 999, "ab"}, {"c", 1999, "c"}, {"d", 2000, "cd"}}},
      {"the same first character again cycles",
       {{"a", 0, "a"}, {"a", 100, "a", true}, {"a", 200, "a", true}, {"r", 300, "aaar"}}},
      {"cycling ignores case", {{"A", 0, "A"}, {"a", 100, "a", true}}},
      {"multi-byte characters", {{"é", 0, "é"}, {"É", 50, "É", true}, {"t", 60, "éÉt"}}},
      {"a repeat after another character is a plain character",
       {{"a", 0, "a"}, {"b", 10, "ab"}, {"a", 20, "aba"}}},
      {"a clock that went back starts over", {{"a", 5000, "a"}, {"b", 4000, "b"}}},
      {"nothing typed changes nothing", {{"a", 0, "a"}, {"", 10, "a"}, {"b", 20, "ab"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    type_ahead t;
    for (const key& k : c.keys) {
      // cycle starts opposite to the expected answer, so the check fails unless the call writes
      // it.
      bool cycle = !k.cycle;
      EXPECT_EQ(type_ahead_feed(t, k.ch, k.ms, &cycle), k.search) << k.ch << " at " << k.ms;
      EXPECT_EQ(cycle, k.cycle) << k.ch << " at " << k.ms;
    }
  }
}

TEST(TypeAhead, StringStopsGrowingAt500Characters) {
  type_ahead t;
  std::string last;
  for (int i = 0; i < 600; ++i) last = type_ahead_feed(t, i % 2 ? "ü" : "x", i * 10, nullptr);
  // Only 500 characters are kept. Of the 600 keys, 250 are "x" at one byte each and 250 are "ü" at
  // two bytes each, so 750 bytes. The key after a one-second pause starts over with "q".
  EXPECT_EQ(last.size(), 250u + 250u * 2);  // 250 one-byte and 250 two-byte characters
  EXPECT_EQ(type_ahead_feed(t, "q", 600 * 10 + 1000, nullptr), "q");
}

TEST(TypeAhead, FindsTheRowByPrefixIgnoringCase) {
  const std::vector<std::string> rows = {"apple", "Banana", "avocado", "blueberry", "Ärger"};
  // Without cycling the first match from the top wins: "b" from row 3 gives row 1. Cycling
  // searches after current and wraps: "a" from row 2 gives row 0, and from row 9, past the end,
  // also row 0. An empty search finds nothing.
  const struct {
    const char* search;
    int current;
    bool cycle;
    int want;
  } cases[] = {
      {"a", -1, false, 0},  {"a", 0, true, 2},    {"a", 2, true, 0},   {"b", 3, false, 1},
      {"b", 3, true, 1},    {"BL", -1, false, 3}, {"z", 0, false, -1}, {"", 0, false, -1},
      {"är", -1, false, 4}, {"a", 9, true, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(type_ahead_find_row(rows, c.current, c.search, c.cycle), c.want)
        << c.search << " from " << c.current << (c.cycle ? " cycling" : "");
  EXPECT_EQ(type_ahead_find_row({}, 0, "a", false), -1);
}

}  // namespace
}  // namespace quillo::test
