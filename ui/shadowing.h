#pragma once
// What the editor warns about: other records with the same abbreviation string, and
// abbreviations that can never be typed whole because another one expands first.
//
// Threads: GUI thread only (reads the sandbox).

#include <string>
#include <vector>

#include "abbr/abbr.h"

namespace quillo {

// The first of a's strings that other records share: a first, then the others. Empty when
// no string is shared.
std::vector<abbrev*> do_dup_detection(abbrev& a);
// The duplicate indicator's tooltip for the shared string.
std::string dup_detection_tooltip(const std::string& abbrev_string);

// For one record of a report: the string that expands first and the one never typed whole.
struct shadow_strings {
  std::string first;
  std::string whole;
};

struct shadow_report {
  // Abbreviations that expand before a can be typed whole.
  std::vector<abbrev*> shadowed_by;
  // Abbreviations a stops in the same way.
  std::vector<abbrev*> shadows;
  // Why, entry by entry alongside the two lists above.
  std::vector<shadow_strings> shadowed_by_why;
  std::vector<shadow_strings> shadows_why;
};
// Other records count when they expand: not in a disabled folder, not an unsupported
// snippet. A record that does not expand itself gets an empty report.
shadow_report find_shadowing(const abbrev& a);
// The warning icon's tooltip (plain text); empty when the report is empty.
std::string shadow_tooltip(const shadow_report& r);

}  // namespace quillo
