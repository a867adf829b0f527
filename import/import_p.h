#pragma once
// Shared by the readers.
#include <string>

#include "import/import.h"

namespace quillo::detail {

// A new text record with the import's usual modes (adapt case, word-ending trigger).
abbrev_ptr import_new_text_abbrev(folder* parent, const abbrtime& now, bool formats_modes = true);
// The description a record with an empty one gets from its replacement.
std::string import_describe(const std::string& replacement);

}  // namespace quillo::detail
