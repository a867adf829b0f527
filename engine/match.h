#pragma once
// Matching typed text against the library: the candidate test, the search order over the
// folders, the choice among several matches with its rotation, the word-ending test and the
// decision whether (and when) the text just typed expands.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "abbr/abbr.h"
#include "platform/keys.h"

namespace quillo {

struct abbrev_match {
  const quillo::abbrev* abbrev = nullptr;      // borrowed from the main list
  const std::string* abbrev_string = nullptr;  // the string that matched (borrowed)
  int index_in_folder = 0;
  int delim_printable = 0;  // the deciding key typed a printable character or a line feed
  int delim_nbytes = 0;     // that character's length in UTF-8
};

// The case-insensitive compare of n bytes: at each byte position both texts must start
// equal characters after lower-casing (never NUL), or both be no character start. 0 equal.
int g_utf8_strncasecmp(const char* a, const char* b, std::size_t n);
// Printable as the engine means it: C-library printable, Unicode printable, or line feed.
bool mon_gunichar_isprint(char32_t c);
// The same for the first character of a UTF-8 text; false for invalid text.
bool mon_gunichar_isprint_get(std::string_view text);

// Whether the abbreviation string s of a ends the buffer as typed, with the within-a-word
// and apostrophe rules and the abbreviation's case mode.
bool mon_candidate_matches(std::string_view buf, const std::string& s, const abbrev& a,
                           int no_apostrophe_delim);

// The matches of one folder's own abbreviations (none when it is disabled), in list order.
void mon_walk_through_abbrevs_get_potential_matches(const folder& f, std::string_view buf,
                                                    int no_apostrophe_delim,
                                                    std::vector<abbrev_match>& out);
// The folder's own matches followed by each subfolder's, recursively.
void mon_walk_through_abbrevs_in_all_folders_get_potential_matches(
    const folder& f, std::string_view buf, int no_apostrophe_delim,
    std::vector<abbrev_match>& out);
// The plain search: the matches of the first top-level folder whose tree has any.
std::vector<abbrev_match> mon_collect_matches(const folder_list& top, std::string_view buf,
                                              int no_apostrophe_delim);

// The same search answered from an index by the typed text's end, so the cost of a key does
// not grow with the library. Rebuilt from the main list when its generation changes; the
// pointers it hands out are valid while the library lock is held.
class match_index {
 public:
  match_index();
  ~match_index();
  match_index(const match_index&) = delete;
  match_index& operator=(const match_index&) = delete;

  // Call with the library lock held.
  void rebuild(const folder_list& top, std::uint64_t generation);
  std::uint64_t generation() const { return generation_; }
  std::vector<abbrev_match> collect(std::string_view buf, int no_apostrophe_delim) const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
  std::uint64_t generation_ = 0;
};

// Which match of the same text was chosen last, by the joined abbreviation strings.
using cycle_list = std::map<std::string, int, std::less<>>;

// Longest matched string first (stable); then, as long as the same text is typed again, the
// next match each time. seed: the current time in seconds.
std::optional<abbrev_match> mon_choose_match(std::vector<abbrev_match> matches, cycle_list& cycle,
                                             std::uint32_t seed);

// The word-ending test: 0 a word-ending character, 1 not, 2 a Shift key.
struct delim_answer {
  int d = 1;
  int printable = 0;
  int nbytes = 1;
};
delim_answer mon_key_is_delim(vk_code vk, std::string_view typed, std::u32string_view delim_chars,
                              bool textexpander_mode);
// delim_chars as stored, lower-cased; invalid characters skipped.
std::u32string mon_parse_delim_chars(std::string_view stored);
// The trigger-key preference: the first number of a space-separated list.
std::vector<int> trigger_hotkey_pref_string_to_int_plist(std::string_view text);

// The text the user actually typed for a match (its own case), taken from the buffer's end,
// or delim_nbytes earlier when a printable deciding character already follows it.
std::string mon_get_typed_abbrev(std::string_view buf, const abbrev_match& m, int mode);

}  // namespace quillo
