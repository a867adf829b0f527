#pragma once
// Shared by the readers.
#include <filesystem>
#include <functional>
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

// What a folder walk asks of its reader.
struct import_folder_walk {
  // The files of a folder it reads; the others are passed over.
  std::function<bool(const std::filesystem::path& file)> wanted;
  // Reads one file into into; label is its folder's place ("" or "sub/dir/"), for notes.
  std::function<void(const std::filesystem::path& file, folder* into, const std::string& label)>
      read;
  // Names that start with "." are passed over, folders included.
  bool skip_hidden = false;
};

// Reads dir's wanted files in name order, then each subfolder in name order into a subfolder
// of into named after it; a subfolder that took nothing is dropped. An unreadable folder
// reads as empty.
void import_walk_folder(const std::filesystem::path& dir, folder* into, const std::string& label,
                        const import_folder_walk& walk);

}  // namespace quillo::detail
