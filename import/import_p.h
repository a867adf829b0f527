#pragma once
// Shared by the readers.
#include <string>
#include <string_view>

#include "import/import.h"

namespace quillo::detail {

// A new text record with the import's usual modes (adapt case, word-ending trigger).
abbrev_ptr import_new_text_abbrev(folder* parent, const abbrtime& now, bool formats_modes = true);
// The description a record with an empty one gets from its replacement.
std::string import_describe(const std::string& replacement);

// Appends literal text, doubling the "%" of any "%(" so that it is not read as a macro.
inline void import_append_literal(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '(') out += '%';
    out += s[i];
  }
}

}  // namespace quillo::detail
