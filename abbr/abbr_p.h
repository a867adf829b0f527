#pragma once
// Internals shared by the abbr sources; not part of the library's interface.

#include <string_view>
#include <vector>

#include "abbr/abbr.h"

namespace quillo::detail {

// Folder list i, or null when i names no list.
folder_list* folder_list_at(int i);

// A top-level folder of the main list or of the sandbox.
bool is_list_root(const folder* f);

// Pre-order walk of f's subtree: fn(folder&) returns false to stop the walk. Iterative, so
// a deeply nested tree cannot exhaust the stack. Returns false when fn stopped it.
template <class Folder, class Fn>
bool walk_preorder(Folder* root, Fn&& fn) {
  if (!root) return true;
  std::vector<Folder*> pending{root};
  while (!pending.empty()) {
    Folder* f = pending.back();
    pending.pop_back();
    if (!fn(*f)) return false;
    for (auto it = f->subfolders.rbegin(); it != f->subfolders.rend(); ++it)
      pending.push_back(it->get());
  }
  return true;
}

// The same over every top-level folder of list i in order.
template <class Fn>
bool walk_list_preorder(int i, Fn&& fn) {
  folder_list* list = folder_list_at(i);
  if (!list) return true;
  for (auto& top : *list)
    if (!walk_preorder(top.get(), fn)) return false;
  return true;
}

// Substring (or, with whole, equality) test; case-insensitive folds ASCII letters only.
bool text_matches(std::string_view field, std::string_view term, bool whole, bool case_sensitive);

}  // namespace quillo::detail
