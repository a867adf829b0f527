#pragma once
// What every reader of a foreign format must keep, whatever the bytes: a result that is
// either a whole folder or nothing, counts that match, and text that is UTF-8.

#include <cstdlib>

#include "import/import.h"
#include "util/utf.h"

namespace quillo::fuzz {

inline void check_folder(const folder& f) {
  if (!utf8_is_valid(f.name)) std::abort();
  for (const abbrev_ptr& a : f.abbrevs) {
    for (const std::string& s : a->abbrev_strings)
      if (!utf8_is_valid(s)) std::abort();
    if (!utf8_is_valid(a->replacement) || !utf8_is_valid(a->description)) std::abort();
    if (a->parent != &f) std::abort();
  }
  for (const folder_ptr& sub : f.subfolders) check_folder(*sub);
}

inline void check_result(const import_result& r) {
  if (!r.ok) {
    if (r.folder || r.imported != 0) std::abort();
    return;
  }
  if (!r.folder) std::abort();
  if (static_cast<std::size_t>(r.imported) != r.folder->abbrevs.size()) std::abort();
  check_folder(*r.folder);
}

inline const abbrtime k_now{1, 2, 2003, 4, 5, 6};

}  // namespace quillo::fuzz
