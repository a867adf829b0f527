#pragma once
// Type-ahead in the abbreviation list: keys less than a second apart build one search string.

#include <cstdint>
#include <string>
#include <vector>

namespace quillo {

struct type_ahead {
  std::string text;
  std::int64_t last_ms = -1;
};
// Feeds one printable character typed at now_ms; returns the string to look for. *cycle is
// set when the same first character was typed again, to step to the next row starting with it.
std::string type_ahead_feed(type_ahead& t, const std::string& ch, std::int64_t now_ms, bool* cycle);
// Whether a row's text (of the sort column) starts with the search string, case ignored.
bool type_ahead_matches(const std::string& row_text, const std::string& search);
// The row to select: the first that matches, or with cycle the next one after current,
// wrapping around; -1 when none matches.
int type_ahead_find_row(const std::vector<std::string>& rows, int current,
                        const std::string& search, bool cycle);

}  // namespace quillo
