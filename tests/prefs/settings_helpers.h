#pragma once
// Settings lists as plain pairs, for comparing whole lists in tests.

#include <string>
#include <utility>
#include <vector>

#include "prefs/settings.h"

namespace quillo {

using entry_pairs = std::vector<std::pair<std::string, std::string>>;

inline entry_pairs pairs_of(const setting_list& list) {
  entry_pairs out;
  for (const setting& s : list.entries()) out.emplace_back(s.name, s.value);
  return out;
}

inline setting_list list_of(const entry_pairs& entries) {
  setting_list list;
  for (const auto& [name, value] : entries) setting_append(list, name, value);
  return list;
}

}  // namespace quillo
