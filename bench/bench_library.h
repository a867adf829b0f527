#pragma once
// The library the benchmarks that read, write and copy it work on.

#include <string>
#include <vector>

#include "abbr/abbr.h"

namespace quillo::bench {

// The main list replaced by n text abbreviations with realistic text spread over 100 folders
// named folder_prefix and a number.
inline void make_main_list(int n, const std::string& folder_prefix = "Folder ") {
  abbr_free_all_folder_lists();
  folder_lst[ABBR_MAIN_LIST].push_back(abbr_create_absolute_parent_folder());
  folder* root = folder_lst[ABBR_MAIN_LIST].front().get();
  std::vector<folder*> folders;
  for (int f = 0; f < 100; ++f)
    folders.push_back(abbr_add_subfolder_to_folder(
        root, abbr_new_subfolder_of(root, folder_prefix + std::to_string(f))));
  for (int i = 0; i < n; ++i) {
    folder* parent = folders[static_cast<std::size_t>(i) % folders.size()];
    abbrev_ptr a = abbr_create_new_abbrev(ABBR_TEXT, parent);
    a->abbrev_strings = {"ab" + std::to_string(i)};
    a->description = "Description <" + std::to_string(i) + ">";
    a->replacement = "Dear \"customer\",\nthank you for your message of " + std::to_string(i) +
                     ". We will answer soon.\n\nBest regards";
    abbr_add_abbrev_to_folder(parent, std::move(a), 0);
  }
}

}  // namespace quillo::bench
