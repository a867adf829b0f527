#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/key_buffer.h"
#include "engine/match.h"
#include "tests/engine/match_library.h"

namespace quillo::test {
namespace {

using namespace std::string_literals;

// Letters that fold into each other in ways byte lengths do not show (the Kelvin sign is k,
// capital I with dot is i, capital sharp s is sharp s), an apostrophe, word breaks, and two
// texts the hook never types: half a character and a NUL.
const std::vector<std::string> k_letters = {
    "a",      "b",      "A",      "B",      "k",      "K",      "\u212a",
    "i",      "I",      "\u0130", "\u0131", "\u00e4", "\u00c4", "\u00df",
    "\u1e9e", "\u00e9", "\u00c9", "'",      " ",      "(",      "x"};
const std::vector<std::string> k_odd_strings = {"\xa4", "\x84\xaa", "a\xff",
                                                "\xc3", "a\0b"s,    "'\xa4"};
const std::vector<std::string> k_odd_typing = {"\xa4", "\0"s, "\xe2\x84"};

class random_library {
 public:
  explicit random_library(std::uint32_t seed) : rng_(seed) {
    const int tops = pick(1, 3);
    for (int t = 0; t < tops; ++t) fill(add_folder(top), 0);
  }
  folder_list top;
  std::size_t longest = 0;

 private:
  std::mt19937 rng_;
  std::vector<std::string> made_;

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(int percent) { return pick(1, 100) <= percent; }

  std::string new_string() {
    std::string s;
    if (!made_.empty() && chance(30)) {
      // A longer string ending like an earlier one: shared suffixes and nested matches.
      s = k_letters[static_cast<std::size_t>(pick(0, static_cast<int>(k_letters.size()) - 1))] +
          made_[static_cast<std::size_t>(pick(0, static_cast<int>(made_.size()) - 1))];
    } else if (chance(4)) {
      s = k_odd_strings[static_cast<std::size_t>(
          pick(0, static_cast<int>(k_odd_strings.size()) - 1))];
    } else {
      for (int n = pick(1, 4); n > 0; --n)
        s += k_letters[static_cast<std::size_t>(pick(0, static_cast<int>(k_letters.size()) - 1))];
    }
    if (chance(5)) s.clear();  // never matches, but must not upset the index
    made_.push_back(s);
    longest = std::max(longest, s.size());
    return s;
  }

  void fill(folder* f, int depth) {
    f->disabled = chance(15) ? 1 : 0;
    for (int n = pick(0, 6); n > 0; --n) {
      std::vector<std::string> strings;
      for (int k = pick(1, 3); k > 0; --k) strings.push_back(new_string());
      add_abbrev(f, std::move(strings), pick(0, 2), chance(30),
                 static_cast<std::uint8_t>(chance(15) ? int{ABBR_UNSUPPORTED} : pick(0, 2)));
    }
    if (depth < 3)
      for (int n = pick(0, 2); n > 0; --n) fill(add_subfolder(f), depth + 1);
  }
};

// Random typing into the hook's buffer, and into one so short that characters are cut at
// its left edge: after every key the index answers exactly as the plain walk.
TEST(MatchIndex, AnswersLikeThePlainWalk) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    random_library lib(seed);
    match_index index;
    index.rebuild(lib.top, seed);
    EXPECT_EQ(index.generation(), seed);

    key_buffer hook_buf, short_buf;
    hook_buf.resize(key_buffer_size_for(lib.longest));
    short_buf.resize(std::max<std::size_t>(lib.longest, 1));
    std::mt19937 rng(seed * 7919);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int failures = 0;
    for (int step = 0; step < 1500 && failures < 5; ++step) {
      const int action = pick(1, 100);
      if (action <= 80) {
        const std::string& t = pick(1, 100) <= 2
                                   ? k_odd_typing[static_cast<std::size_t>(pick(0, 2))]
                                   : k_letters[static_cast<std::size_t>(
                                         pick(0, static_cast<int>(k_letters.size()) - 1))];
        hook_buf.append(t);
        short_buf.append(t);
      } else if (action <= 97) {
        hook_buf.remove_last_char();
        short_buf.remove_last_char();
      } else {
        hook_buf.clear();
        short_buf.clear();
      }
      for (const key_buffer* b : {&hook_buf, &short_buf})
        for (int nad : {0, 1}) {
          const ::testing::AssertionResult same = same_matches(
              mon_collect_matches(lib.top, b->view(), nad), index.collect(b->view(), nad));
          if (!same) ++failures;
          EXPECT_TRUE(same) << "step " << step << " no_apostrophe_delim " << nad << " buffer "
                            << hex(b->view());
        }
    }
  }
}

TEST(MatchIndex, RebuildFollowsTheLibrary) {
  folder_list top;
  folder* f = add_folder(top);
  abbrev* ab = add_abbrev(f, {"ab"});
  match_index index;
  EXPECT_TRUE(index.collect(" ab", 0).empty()) << "never built: nothing matches";
  index.rebuild(top, 1);
  ASSERT_EQ(index.collect(" ab", 0).size(), 1u);

  ab->abbrev_strings = {"cd"};
  index.rebuild(top, 2);
  EXPECT_TRUE(index.collect(" ab", 0).empty());
  const std::vector<abbrev_match> got = index.collect(" cd", 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].abbrev_string, &ab->abbrev_strings[0]);

  top.clear();
  index.rebuild(top, 3);
  EXPECT_TRUE(index.collect(" cd", 0).empty());
  EXPECT_EQ(index.generation(), 3u);
}

}  // namespace
}  // namespace quillo::test
