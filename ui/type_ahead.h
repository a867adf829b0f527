#pragma once
// Type-ahead in the abbreviation list: keys less than a second apart build one search string.

#include <cstdint>
#include <string>

namespace quillo {

struct type_ahead {
  std::string text;
  std::int64_t last_ms = -1;
};
// Feeds one printable character typed at now_ms; returns the string to look for. *cycle is
// set when the same first character was typed again, to step to the next row starting with it.
std::string type_ahead_feed(type_ahead& t, const std::string& ch, std::int64_t now_ms, bool* cycle);

}  // namespace quillo
