/*
 * Finds folders and abbreviations in the folder lists by uid, hotkey id or index path, collects
 * whole subtrees, and follows the parent links of remote folders. Every search goes through
 * detail::walk_preorder, so a parent comes before its children, siblings come in list order, and
 * the first match in that order is returned. The collecting functions keep one ordering rule:
 * folders in pre-order, and abbreviations in reverse walk order placed ahead of whatever the
 * caller's vector already held.
 */
#include <algorithm>
#include <charconv>

#include "abbr/abbr.h"
#include "abbr/abbr_p.h"

namespace quillo {

namespace {

bool is_remote(const folder* f) {
  return f && (f->kind == FOLDER_REMOTE_FILE || f->kind == FOLDER_REMOTE_URL);
}

// Appends the subtree's folders in pre-order; its abbreviations end up in out_abbrevs as if
// each had been put at the front, i.e. in reverse walk order before what was there.
void collect(folder* f, std::vector<folder*>* out_folders, std::vector<abbrev*>* walked) {
  detail::walk_preorder(f, [&](folder& each) {
    if (out_folders) out_folders->push_back(&each);
    if (walked)
      for (auto& a : each.abbrevs) walked->push_back(a.get());
    return true;
  });
}

// Example: out_abbrevs holding [x] and a walk yielding [a, b, c] ends as [c, b, a, x].
void prepend_reversed(std::vector<abbrev*>* out_abbrevs, std::vector<abbrev*>& walked) {
  if (!out_abbrevs) return;
  std::reverse(walked.begin(), walked.end());
  out_abbrevs->insert(out_abbrevs->begin(), walked.begin(), walked.end());
}

}  // namespace

// The index counts pre-order positions across the whole list from 0. Example: top folders T1, with
// child C, and T2 give C index 1 and T2 index 2.
folder* abbr_folder_from_uid(int i, std::uint32_t uid, int* out_index) {
  folder* found = nullptr;
  int index = 0;
  detail::walk_list_preorder(i, [&](folder& f) {
    if (f.uid == uid) {
      found = &f;
      return false;
    }
    ++index;
    return true;
  });
  if (out_index) *out_index = found ? index : -1;
  return found;
}

// With a uid repeated, the abbreviation in the earliest folder of the walk is returned.
abbrev* abbr_abbrev_from_uid(int i, std::uint32_t uid) {
  abbrev* found = nullptr;
  detail::walk_list_preorder(i, [&](folder& f) {
    for (auto& a : f.abbrevs) {
      if (a->uid == uid) {
        found = a.get();
        return false;
      }
    }
    return true;
  });
  return found;
}

folder* abbr_get_folder_with_acm_hotkey_id(int i, std::int32_t id) {
  folder* found = nullptr;
  detail::walk_list_preorder(i, [&](folder& f) {
    if (f.acm_hotkey_id != id) return true;
    found = &f;
    return false;
  });
  return found;
}

void abbr_get_all_folders_and_abbrevs_from_folder(folder* f, std::vector<folder*>* out_folders,
                                                  std::vector<abbrev*>* out_abbrevs) {
  if (!f) return;
  std::vector<abbrev*> walked;
  // Collecting into a local vector first lets the whole result be reversed once and then
  // prepended.
  collect(f, out_folders, out_abbrevs ? &walked : nullptr);
  prepend_reversed(out_abbrevs, walked);
}

void abbr_get_all_folders_and_abbrevs_from_folder_children(folder* f,
                                                           std::vector<folder*>* out_folders,
                                                           std::vector<abbrev*>* out_abbrevs) {
  if (!f) return;
  std::vector<abbrev*> walked;
  // All children share one walked vector, so the reversal spans them all: the last child's last
  // abbreviation comes first. f's own abbreviations are left out.
  for (auto& sub : f->subfolders) collect(sub.get(), out_folders, out_abbrevs ? &walked : nullptr);
  prepend_reversed(out_abbrevs, walked);
}

void abbr_get_all_folders_and_abbrevs_from_folder_list(int i, std::vector<folder*>* out_folders,
                                                       std::vector<abbrev*>* out_abbrevs) {
  folder_list* list = detail::folder_list_at(i);
  if (!list) return;
  std::vector<abbrev*> walked;
  for (auto& top : *list) collect(top.get(), out_folders, out_abbrevs ? &walked : nullptr);
  prepend_reversed(out_abbrevs, walked);
}

// Counts f and every descendant; a null f gives 0 because the walk returns at once.
int abbr_get_n_abbrevs_in_folder(const folder* f) {
  int n = 0;
  detail::walk_preorder(f, [&n](const folder& each) {
    n += static_cast<int>(each.abbrevs.size());
    return true;
  });
  return n;
}

// Only f's subfolders' subtrees are walked, so f itself is not its own child and gives false.
bool abbr_folder_is_child_of(const folder* candidate, const folder* f) {
  if (!candidate || !f) return false;
  bool found = false;
  for (const auto& sub : f->subfolders) {
    detail::walk_preorder(static_cast<const folder*>(sub.get()), [&](const folder& each) {
      found = &each == candidate;
      return !found;
    });
    if (found) break;
  }
  return found;
}

// The path holds zero-based indices joined by ':', the first into list i's top-level folders, each
// later one into the chosen folder's subfolders. Example: "1:0" is the first subfolder of the
// second top-level folder.
folder* abbr_get_folder_in_list_from_path(int i, std::string_view path) {
  folder_list* list = detail::folder_list_at(i);
  if (!list || path.empty()) return nullptr;
  folder* current = nullptr;
  while (true) {
    const std::size_t colon = path.find(':');
    const std::string_view piece = path.substr(0, colon);
    std::size_t index = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), index);
    // Rejects an empty piece ("1:" or "::"), a sign, and trailing text such as "2a".
    if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size()) return nullptr;
    auto& siblings = current ? current->subfolders : *list;
    // An index past the end gives null rather than a nearer folder.
    if (index >= siblings.size()) return nullptr;
    current = siblings[index].get();
    if (colon == std::string_view::npos) return current;
    path.remove_prefix(colon + 1);
  }
}

// A local or null f is returned as is; otherwise the climb stops at the topmost remote folder or
// at one that is its own parent.
folder* ro_folder_get_abs_ro_parent(folder* f) {
  if (!is_remote(f)) return f;
  folder* top = f;
  while (is_remote(top->parent) && top->parent != top) top = top->parent;
  return top;
}

// Checks f and its remote ancestors up to the first local one; a local f gives false.
bool ro_folder_or_parent_last_update_failed(const folder* f) {
  for (const folder* each = f; is_remote(each); each = each->parent) {
    if (each->last_update_failed) return true;
    if (each->parent == each) break;
  }
  return false;
}

bool abbr_nested_folders_exist_in_list(int i) {
  return abbr_nested_folders_exist_in_abs_folder(abbr_get_absolute_parent_folder(i));
}

// Only root's direct children are checked; any of them having subfolders means nesting.
bool abbr_nested_folders_exist_in_abs_folder(const folder* root) {
  if (!root) return false;
  return std::any_of(root->subfolders.begin(), root->subfolders.end(),
                     [](const folder_ptr& child) { return !child->subfolders.empty(); });
}

}  // namespace quillo
