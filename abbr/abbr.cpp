/*
 * Owns the two folder trees in folder_lst and builds, copies, moves and frees folders and
 * abbreviations inside them. Each record is owned by a unique_ptr in its parent's vector or deque
 * and keeps a borrowed parent pointer, which every insert or move sets again. Editing works on the
 * sandbox: abbr_create_sandbox copies the main list into it, and abbr_flush_sandbox_to_main copies
 * it back. Each replacement or edit of the main list calls abbr_main_list_changed, and
 * replacements swap under the library lock. Copies keep uids, so records on the two sides match.
 */
#include "abbr/abbr.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "abbr/abbr_p.h"
#include "util/hook_msg.h"
#include "prefs/prefs.h"

namespace quillo {

std::array<folder_list, 2> folder_lst;

namespace {

// Import workers make records on their own threads too.
std::atomic<std::uint32_t> g_abbr_uid{0};
// Folders and abbreviations draw from separate counters, so a folder and an abbreviation can share
// a uid value; a uid identifies a record only within its kind.
std::atomic<std::uint32_t> g_folder_uid{0};

// Types other than the three listed, ABBR_UNSUPPORTED included, get an empty description.
std::string_view new_abbrev_description(std::uint8_t type) {
  switch (type) {
    case ABBR_TEXT:
      return "New Vizevedede";
    case ABBR_PROGRAM:
      return "New Launcher";
    case ABBR_WEBSITE:
      return "New Website Launcher";
    default:
      return "";
  }
}

}  // namespace

namespace detail {

// Any index other than 0 or 1 gives null, so callers that take a list index check it here before
// touching folder_lst.
folder_list* folder_list_at(int i) {
  if (i != ABBR_MAIN_LIST && i != ABBR_SANDBOX) return nullptr;
  return &folder_lst[static_cast<std::size_t>(i)];
}

// Scans the top-level entries of both lists; a nested folder or null gives false.
bool is_list_root(const folder* f) {
  if (!f) return false;
  for (const auto& list : folder_lst)
    for (const auto& top : list)
      if (top.get() == f) return true;
  return false;
}

}  // namespace detail

abbr_hooks& abbr_get_hooks() {
  static abbr_hooks hooks;
  return hooks;
}

folder* abbr_get_absolute_parent_folder(int i) {
  folder_list* list = detail::folder_list_at(i);
  // The first top-level folder is taken as the root; an empty list or a bad index gives null.
  return (list && !list->empty()) ? list->front().get() : nullptr;
}

void abbr_insert_folder_in_list(int i, folder_ptr f, int index) {
  folder_list* list = detail::folder_list_at(i);
  if (!list || !f) return;
  // A top-level folder has no parent, so a pointer left from an earlier place is cleared.
  f->parent = nullptr;
  // Any index outside the list appends: with two folders, -1, 2 or 5 all put f at position 2.
  if (index < 0 || static_cast<std::size_t>(index) >= list->size())
    list->push_back(std::move(f));
  else
    list->insert(list->begin() + index, std::move(f));
  if (i == ABBR_MAIN_LIST) abbr_main_list_changed();
}

void abbr_free_folder_list(int i) {
  folder_list* list = detail::folder_list_at(i);
  if (!list) return;
  // The sandbox is not read by the hook thread, so it is cleared without the lock or the
  // generation bump.
  if (i != ABBR_MAIN_LIST) {
    list->clear();
    return;
  }
  // The caret menu points at main-list records, so it goes before they do.
  if (const auto& destroy_menu = abbr_get_hooks().destroy_popup_menu) destroy_menu();
  folder_list old;
  {
    abbr_main_list_guard guard;
    // After the swap the hook thread sees an empty list, never a half-freed tree.
    old.swap(*list);
    abbr_main_list_changed();
  }
  // No reader can reach the detached tree any more; free it without keeping the hook
  // thread waiting.
  old.clear();
}

void abbr_free_all_folder_lists() {
  abbr_free_folder_list(ABBR_MAIN_LIST);
  abbr_free_folder_list(ABBR_SANDBOX);
}

folder_ptr abbr_create_absolute_parent_folder() {
  auto root = std::make_unique<folder>();
  root->name = "Everything";
  root->uid = abbr_folder_get_uid();
  return root;
}

void abbr_create_sandbox() {
  // The old sandbox is freed before the copy is built, so the two copies are never in memory
  // together.
  folder_lst[ABBR_SANDBOX].clear();
  folder_lst[ABBR_SANDBOX] = abbr_folder_list_duplicate(folder_lst[ABBR_MAIN_LIST]);
}

bool abbr_flush_sandbox_to_main() {
  // The copy can take a while on a big library; build it before taking the lock so the
  // hook thread is only held off for the swap.
  folder_list fresh = abbr_folder_list_duplicate(folder_lst[ABBR_SANDBOX]);
  if (const auto& destroy_menu = abbr_get_hooks().destroy_popup_menu) destroy_menu();
  {
    abbr_main_list_guard guard;
    folder_lst[ABBR_MAIN_LIST].swap(fresh);
    abbr_main_list_changed();
  }
  // After the swap, fresh holds the previous main list.
  fresh.clear();  // the old main list
  // Not under the lock: the hook thread takes it while it handles the message.
  const auto& tell = abbr_get_hooks().tell_hook_thread;
  if (!tell) return false;
  const std::optional<int> answer = tell(HOOK_MSG_ADJUST_BUFFER_DROP_WAITING);
  // nullopt or an answer of 0 both give false.
  return answer.has_value() && *answer != 0;
}

folder_list abbr_folder_list_duplicate(const folder_list& list) {
  folder_list copy;
  copy.reserve(list.size());
  for (const auto& top : list)
    if (top) copy.push_back(abbr_duplicate_folder(*top, nullptr));
  return copy;
}

bool abbr_is_launcher(const abbrev& a) { return a.type == ABBR_PROGRAM || a.type == ABBR_WEBSITE; }

void abbr_abbrev_set_case_mode_to_valid_for_type(abbrev& a) {
  // A website launcher with CASE_ADAPT becomes CASE_INSENSITIVE; CASE_SENSITIVE is left as it is.
  if (abbr_is_launcher(a) && a.case_mode == CASE_ADAPT) a.case_mode = CASE_INSENSITIVE;
}

abbrev_ptr abbr_create_new_abbrev(std::uint8_t type, folder* parent) {
  auto a = std::make_unique<abbrev>();
  a->type = type;
  a->description = std::string(new_abbrev_description(type));
  a->case_mode = prefs_get_default_case_mode(type);
  a->trigger_mode = prefs_get_default_trigger_mode();
  // The default from prefs can be CASE_ADAPT even for a launcher, so it is corrected after it is
  // set.
  abbr_abbrev_set_case_mode_to_valid_for_type(*a);
  abbr_set_times_to_current_time(*a);
  a->uid = abbr_get_uid();
  a->parent = parent;
  return a;
}

// f is not linked into parent; parent only supplies the disabled flag to inherit. The caller adds
// f with abbr_add_subfolder_to_folder.
folder_ptr abbr_new_subfolder_of(folder* parent, std::string_view name) {
  auto f = std::make_unique<folder>();
  f->name = name.empty() ? std::string("New Folder") : std::string(name);
  f->uid = abbr_folder_get_uid();
  f->disabled = parent ? parent->disabled : 0;
  return f;
}

folder* abbr_add_subfolder_to_folder(folder* parent, folder_ptr f) {
  if (!parent || !f) return nullptr;
  f->parent = parent;
  parent->subfolders.push_back(std::move(f));
  // The pointer stays valid when the vector grows later, because the folder lives in its own
  // allocation.
  return parent->subfolders.back().get();
}

abbrev* abbr_add_abbrev_to_folder(folder* f, abbrev_ptr a, int index) {
  if (!f || !a) return nullptr;
  a->parent = f;
  // Taken before the move, since a is empty afterwards.
  abbrev* raw = a.get();
  if (index < 0 || static_cast<std::size_t>(index) >= f->abbrevs.size())
    f->abbrevs.push_back(std::move(a));
  else
    f->abbrevs.insert(f->abbrevs.begin() + index, std::move(a));
  return raw;
}

abbrev_ptr abbr_duplicate_abbrev(const abbrev& a, folder* parent, bool keep_uid) {
  // A member-wise copy does it all: kv_slot clones its payload and the icon's shared_ptr
  // takes a reference.
  auto copy = std::make_unique<abbrev>(a);
  copy->parent = parent;
  // With keep_uid the copy matches the original's uid; without it, the copy is a new record.
  if (!keep_uid) copy->uid = abbr_get_uid();
  return copy;
}

abbrev_list abbr_duplicate_abbrev_lst(const abbrev_list& list, folder* parent) {
  abbrev_list copy;
  for (const auto& a : list)
    if (a) copy.push_front(abbr_duplicate_abbrev(*a, parent, true));
  return copy;
}

folder_ptr abbr_duplicate_folder(const folder& f, folder* parent) {
  auto copy = std::make_unique<folder>();
  copy->name = f.name;
  copy->parent = parent;
  // Fields are copied one by one, so a field added to folder needs a line here; updating is not
  // copied and starts at 0.
  copy->uid = f.uid;
  copy->te_group_kv = f.te_group_kv;
  copy->te_groupfile_kv = f.te_groupfile_kv;
  copy->te_folder_specific_kv = f.te_folder_specific_kv;
  copy->from_te_sync = f.from_te_sync;
  copy->disabled = f.disabled;
  copy->acm_hotkey_enabled = f.acm_hotkey_enabled;
  copy->kind = f.kind;
  copy->acm_hotkey = f.acm_hotkey;
  copy->acm_hotkey_id = f.acm_hotkey_id;
  copy->source = f.source;
  copy->update_freq = f.update_freq;
  copy->last_update = f.last_update;
  copy->last_modified = f.last_modified;
  copy->last_checked = f.last_checked;
  copy->last_update_failed = f.last_update_failed;
  copy->subfolders.reserve(f.subfolders.size());
  for (const auto& sub : f.subfolders)
    if (sub) copy->subfolders.push_back(abbr_duplicate_folder(*sub, copy.get()));
  // Each folder copy reverses its abbreviations: A,B,C becomes C,B,A, and a second copy (sandbox,
  // then flush) gives A,B,C again.
  copy->abbrevs = abbr_duplicate_abbrev_lst(f.abbrevs, copy.get());
  return copy;
}

void abbr_delete_subfolder_from_parent(int i, folder* f) {
  if (!f) return;
  // A folder without parent is looked for in list i; i of -1 makes siblings null, and nothing is
  // done.
  folder_list* siblings = f->parent ? &f->parent->subfolders : detail::folder_list_at(i);
  if (!siblings) return;
  auto it = std::find_if(siblings->begin(), siblings->end(),
                         [f](const folder_ptr& p) { return p.get() == f; });
  // Erasing frees f and its whole subtree; f dangles afterwards.
  if (it != siblings->end()) siblings->erase(it);
  // The main list generation moves on even when f was not found.
  if (i == ABBR_MAIN_LIST) abbr_main_list_changed();
}

void abbr_reparent_folder(folder* f, folder* new_parent) {
  // Top-level folders have no parent here and are never moved.
  if (!f || !new_parent || new_parent == f || !f->parent) return;
  // Moving a folder below its own descendant would cut the subtree off the tree.
  if (abbr_folder_is_child_of(new_parent, f)) return;
  auto& siblings = f->parent->subfolders;
  auto it = std::find_if(siblings.begin(), siblings.end(),
                         [f](const folder_ptr& p) { return p.get() == f; });
  if (it == siblings.end()) return;
  // Ownership is moved out before the erase so that erasing the slot does not free the folder.
  folder_ptr owned = std::move(*it);
  siblings.erase(it);
  abbr_add_subfolder_to_folder(new_parent, std::move(owned));
}

void abbr_reparent_abbrev(abbrev* a, folder* f) {
  if (!a || !f || a->parent == f) return;
  folder* old = a->parent;
  if (!old) return;  // no folder owns it, so there is nothing to move
  auto it = std::find_if(old->abbrevs.begin(), old->abbrevs.end(),
                         [a](const abbrev_ptr& p) { return p.get() == a; });
  if (it == old->abbrevs.end()) return;
  // The hook runs before the move, while a->parent is still the old folder.
  if (const auto& tell_te = abbr_get_hooks().te_abbrev_reparenting) tell_te(*a, *f);
  abbrev_ptr owned = std::move(*it);
  old->abbrevs.erase(it);
  owned->parent = f;
  // The moved abbreviation goes to the front of its new folder.
  f->abbrevs.push_front(std::move(owned));
}

void abbr_set_folder_enabled(folder* f, bool enabled, bool recurse) {
  if (!f) return;
  const std::uint8_t disabled = enabled ? 0 : 1;
  // Without recurse only f changes; its subfolders keep their own flags.
  if (!recurse) {
    f->disabled = disabled;
    return;
  }
  detail::walk_preorder(f, [disabled](folder& each) {
    each.disabled = disabled;
    return true;
  });
}

void abbr_set_times_to_current_time(abbrev& a) {
  a.created = abbrtime_now();
  // Copied from created so that both stamps are exactly equal for a new record.
  a.modified = a.created;
}

// Post-increment: the first uid is 0. The atomic gives concurrent callers distinct values until it
// wraps at 2^32.
std::uint32_t abbr_get_uid() { return g_abbr_uid++; }
std::uint32_t abbr_folder_get_uid() { return g_folder_uid++; }
void abbr_reset_abbr_uid_counter() { g_abbr_uid = 0; }
// This resets the folder counter; the abbreviation counter has its own reset above.
void abbr_reset_uid_counter() { g_folder_uid = 0; }

}  // namespace quillo
