#pragma once
// Finding records in the window's editing copy by what a person sees of them.

#include <string>
#include <vector>

#include "abbr/abbr.h"

namespace quillo::test {

inline folder* sandbox_folder(const std::string& name) {
  std::vector<folder*> all;
  abbr_get_all_folders_and_abbrevs_from_folder_list(ABBR_SANDBOX, &all, nullptr);
  for (folder* f : all)
    if (f->name == name) return f;
  return nullptr;
}

inline abbrev* sandbox_abbrev(const std::string& description) {
  std::vector<abbrev*> all;
  abbr_get_all_folders_and_abbrevs_from_folder_list(ABBR_SANDBOX, nullptr, &all);
  for (abbrev* a : all)
    if (a->description == description) return a;
  return nullptr;
}

}  // namespace quillo::test
