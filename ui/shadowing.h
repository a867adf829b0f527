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

struct shadow_report {
  // Abbreviations that expand before a can be typed whole.
  std::vector<abbrev*> shadowed_by;
  // Abbreviations a stops in the same way.
  std::vector<abbrev*> shadows;
};
shadow_report find_shadowing(const abbrev& a);
// The warning icon's tooltip; empty when the report is empty.
std::string shadow_tooltip(const shadow_report& r);

}  // namespace quillo
