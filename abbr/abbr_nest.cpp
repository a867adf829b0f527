/*
 * Flattens folder trees so that folders hang directly under a list's absolute parent folder. A
 * local nested folder is lifted out one at a time: it is renamed to its full path from the root,
 * announced through the hooks, then reparented to the root. A remote folder instead has every
 * descendant's abbreviations pulled into it, and then its subfolders are deleted. After each move
 * the loops scan again from the root for the first child that still has subfolders, so they depend
 * on the reparent call taking the moved folder out of its old parent's list.
 */
#include <algorithm>

#include "abbr/abbr.h"
#include "abbr/abbr_p.h"

namespace quillo {

namespace {

bool is_remote(const folder& f) {
  return f.kind == FOLDER_REMOTE_FILE || f.kind == FOLDER_REMOTE_URL;
}

// Null when no direct child of root has subfolders; it is called afresh on each pass because every
// move changes root->subfolders.
folder* first_child_with_subfolders(folder* root) {
  auto it = std::find_if(root->subfolders.begin(), root->subfolders.end(),
                         [](const folder_ptr& child) { return !child->subfolders.empty(); });
  return it == root->subfolders.end() ? nullptr : it->get();
}

// A subfolder whose parent link is broken cannot be moved; the loops stop rather than spin.
bool moved_out(const folder* from, const folder* sub) {
  return from->subfolders.empty() || from->subfolders.front().get() != sub;
}

}  // namespace

// Only i == ABBR_SANDBOX tells the view; the -1 passed by
// abbr_consolidate_subfolders_in_abs_parent skips it.
void abbr_consolidate_subfolders(int i, folder* f) {
  if (!f) return;
  std::vector<folder*> descendants;
  std::vector<abbrev*> abbrevs;
  abbr_get_all_folders_and_abbrevs_from_folder_children(f, &descendants, &abbrevs);
  // Done before the clear below, which frees the descendant folders these abbreviations were in.
  for (abbrev* a : abbrevs) abbr_reparent_abbrev(a, f);
  if (i == ABBR_SANDBOX) {
    // Deepest first, so that each row is still in the view when its uid is looked up.
    if (const auto& remove_from_ui = abbr_get_hooks().ui_remove_folder)
      for (auto it = descendants.rbegin(); it != descendants.rend(); ++it)
        remove_from_ui((*it)->uid);
  }
  // Freeing the children frees every deeper folder with them.
  f->subfolders.clear();
}

void abbr_consolidate_subfolders_in_abs_parent(folder* root) {
  if (!root) return;
  // Local nested children are left as they are here; only remote ones are consolidated, without UI
  // updates.
  for (auto& child : root->subfolders)
    if (is_remote(*child) && !child->subfolders.empty())
      abbr_consolidate_subfolders(-1, child.get());
}

std::string abbr_get_new_name_for_denestified_folder(const folder* f, const folder* root) {
  return abbr_get_full_folder_path_string(f, root, true);
}

void abbr_denestify_subfolders_of_folder(folder* f, folder* root, bool update_ui) {
  if (!f || !root) return;
  // The name must be computed before the reparent: afterwards the parent is root and the path
  // would be the bare name.
  f->name = abbr_get_new_name_for_denestified_folder(f, root);
  const abbr_hooks& hooks = abbr_get_hooks();
  if (hooks.te_folder_modified) hooks.te_folder_modified(*f);
  if (update_ui && hooks.ui_reparent_folder) hooks.ui_reparent_folder(*f, *root);
  // The hooks above see f already renamed but still under its old parent.
  abbr_reparent_folder(f, root);
}

void abbr_denestify_folders_in_abs_parent(folder* root) {
  if (!root) return;
  // A lifted folder keeps its own subfolders, so it comes back as a root child with subfolders
  // until every level has been lifted.
  while (folder* nested = first_child_with_subfolders(root)) {
    folder* sub = nested->subfolders.front().get();
    abbr_denestify_subfolders_of_folder(sub, root, false);
    if (!moved_out(nested, sub)) return;
  }
}

// The sandbox alone gets view updates and keeps its selection.
void abbr_denestify_folders_in_list(int i) {
  folder* root = abbr_get_absolute_parent_folder(i);
  if (!root) return;
  const abbr_hooks& hooks = abbr_get_hooks();
  const bool sandbox = i == ABBR_SANDBOX;
  std::optional<std::uint32_t> selected;
  if (sandbox && hooks.ui_selected_folder_uid) selected = hooks.ui_selected_folder_uid();
  while (folder* nested = first_child_with_subfolders(root)) {
    if (is_remote(*nested)) {
      // Consolidation empties nested's subfolders, so the next pass finds another folder; no
      // moved_out check is needed.
      abbr_consolidate_subfolders(i, nested);
      continue;
    }
    folder* sub = nested->subfolders.front().get();
    abbr_denestify_subfolders_of_folder(sub, root, sandbox);
    if (!moved_out(nested, sub)) break;
  }
  // A consolidation may have deleted the folder that was selected.
  if (selected && hooks.ui_select_folder && abbr_folder_from_uid(i, *selected))
    hooks.ui_select_folder(*selected);
}

}  // namespace quillo
