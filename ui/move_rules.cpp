/*
 * Holds the GTK-free rules behind copying, moving and dropping records and folders on the
 * library's folder tree. Read-only status comes from climbing parent pointers to the root. The
 * verdict functions test one refusal at a time in a fixed order, and the two functions that change
 * the tree consult them before calling the abbr_ library. Action names map to modes through one
 * shared linear table search. folder_view_path turns a folder into the index path of a folder
 * list.
 */
#include "ui/move_rules.h"

#include <algorithm>
#include <array>
#include <utility>

#include "te/te_edits.h"

namespace quillo {

// Climbs from f through each parent and returns true as soon as any folder on the way has a kind
// other than FOLDER_ORDINARY. An ordinary folder inside a remote folder is therefore read-only,
// and a null f gives false.
bool folder_is_read_only(const folder* f) {
  for (const folder* each = f; each; each = each->parent) {
    if (each->kind != FOLDER_ORDINARY) return true;
    // A folder that is its own parent ends the climb after it has been checked; without this break
    // the loop would never end.
    if (each->parent == each) break;
  }
  return false;
}

// Traced through the two tests: copy gives false; move from an ordinary folder gives true; drag
// gives true, or false when Alt is held. Any mode from a read-only source gives false.
bool copy_or_move_is_move(copy_move_mode mode, bool source_read_only, bool alt_held) {
  if (mode == copy_move_mode::copy || source_read_only) return false;
  return !(mode == copy_move_mode::drag && alt_held);
}

drop_verdict abbrev_drop_verdict(const abbrev& a, const folder* target) {
  if (!target) return drop_verdict::no_target;
  if (a.parent == target) return drop_verdict::same_folder;
  if (folder_is_read_only(target)) return drop_verdict::read_only_target;
  return drop_verdict::accept;
}

// The order of the tests decides which verdict is reported. The root is refused before the target
// is even looked at. into_itself comes before both read-only tests, so dropping a folder onto its
// own descendant inside a remote folder reports into_itself. same_folder is tested last.
drop_verdict folder_drop_verdict(const folder& dragged, const folder* target) {
  if (!dragged.parent || dragged.parent == &dragged) return drop_verdict::not_movable;
  if (!target) return drop_verdict::no_target;
  if (target == &dragged || abbr_folder_is_child_of(target, &dragged))
    return drop_verdict::into_itself;
  if (folder_is_read_only(target)) return drop_verdict::read_only_target;
  if (folder_is_read_only(dragged.parent)) return drop_verdict::read_only_source;
  if (dragged.parent == target) return drop_verdict::same_folder;
  return drop_verdict::accept;
}

abbrev* copy_or_move_abbrev_to_folder(abbrev& a, folder& target, copy_move_mode mode, bool alt_held,
                                      bool* moved) {
  if (moved) *moved = false;
  // The verdict is checked before anything changes, so a refused drop leaves a untouched and moved
  // false.
  if (abbrev_drop_verdict(a, &target) != drop_verdict::accept) return nullptr;
  if (copy_or_move_is_move(mode, folder_is_read_only(a.parent), alt_held)) {
    abbr_reparent_abbrev(&a, &target);
    // If reparenting did not take, a is still in its old folder; the function returns null and
    // moved stays false.
    if (a.parent != &target) return nullptr;
    if (moved) *moved = true;
    return &a;
  }
  // te_abbrev_copied must see the duplicate before std::move hands it to the folder, since copy is
  // empty after the move. Unlike clone_abbrev, this copy keeps a's times.
  abbrev_ptr copy = abbr_duplicate_abbrev(a, &target, false);
  te_abbrev_copied(*copy);
  return abbr_add_abbrev_to_folder(&target, std::move(copy), -1);
}

abbrev* clone_abbrev(abbrev& a) {
  if (!a.parent) return nullptr;
  abbrev_ptr copy = abbr_duplicate_abbrev(a, a.parent, false);
  // The clone gets the current time, so it is told apart from its source.
  abbr_set_times_to_current_time(*copy);
  te_abbrev_copied(*copy);
  return abbr_add_abbrev_to_folder(a.parent, std::move(copy), -1);
}

void set_abbrev_case_mode(abbrev& a, int mode) {
  a.case_mode = mode;
  // The validation runs after the assignment, so a mode the record's type does not allow is
  // replaced.
  abbr_abbrev_set_case_mode_to_valid_for_type(a);
}

drop_verdict move_folder_to_folder(folder& dragged, folder* target) {
  const drop_verdict v = folder_drop_verdict(dragged, target);
  if (v == drop_verdict::accept) abbr_reparent_folder(&dragged, target);
  return v;
}

std::vector<abbrev*> records_to_copy_or_move(const std::vector<abbrev*>& selected,
                                             const folder* target) {
  std::vector<abbrev*> out;
  if (!target || folder_is_read_only(target)) return out;
  // Null entries and records already in target are skipped, and the selection's order is kept.
  // Duplicates in selected are not removed.
  for (abbrev* a : selected)
    if (a && a->parent != target) out.push_back(a);
  return out;
}

bool row_stays_listed(const folder* listed, bool search_active, bool search_subfolders,
                      const folder* target) {
  // A listed folder with no parent is the root, which shows every record, so the row always stays.
  // Otherwise it stays only during an active search through subfolders, when target is the listed
  // folder or lies below it.
  if (listed && !listed->parent) return true;
  if (!search_active || !search_subfolders || !listed || !target) return false;
  return target == listed || abbr_folder_is_child_of(target, listed);
}

bool abbrev_action_allowed(std::string_view action, bool folder_read_only) {
  // When the folder is not read-only, every action is allowed; otherwise only the two names below
  // are.
  return !folder_read_only || action == "OpenContFol" || action == "Delete";
}

namespace {

// Scans the table in order and returns the value of the first row whose name equals action, or
// nullopt when none does.
template <typename T, std::size_t N>
std::optional<T> lookup(std::string_view action,
                        const std::array<std::pair<std::string_view, T>, N>& table) {
  const auto it = std::find_if(table.begin(), table.end(),
                               [action](const auto& row) { return row.first == action; });
  if (it == table.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::optional<int> case_mode_from_action(std::string_view action) {
  static constexpr std::array<std::pair<std::string_view, int>, 3> k_table{{
      {"CaseSensitive", CASE_SENSITIVE},
      {"CaseInsensitive", CASE_INSENSITIVE},
      {"CaseAdapt", CASE_ADAPT},
  }};
  return lookup(action, k_table);
}

std::optional<int> trigger_mode_from_action(std::string_view action) {
  static constexpr std::array<std::pair<std::string_view, int>, 3> k_table{{
      {"TriggerImmediately", TRIGGER_IMMEDIATE},
      {"TriggerKey", TRIGGER_KEY},
      {"TriggerWordEnding", TRIGGER_WORD_END},
  }};
  return lookup(action, k_table);
}

std::optional<bool> anywhere_from_action(std::string_view action) {
  static constexpr std::array<std::pair<std::string_view, bool>, 2> k_table{{
      {"AnywhereModeEnabled", true},
      {"AnywhereModeDisabled", false},
  }};
  return lookup(action, k_table);
}

// Climbs from f, recording its index among its parent's subfolders at each step. It then finds the
// topmost folder in folder_lst[i] and joins the indices top first. Example: a top folder at index
// 0, its child at 2 and f at 1 collect indices [1, 2]; reversed, they give "0:2:1". An
// out-of-range i, a null f or any folder not found gives "".
std::string folder_view_path(int i, const folder* f) {
  if (i < 0 || i >= static_cast<int>(folder_lst.size()) || !f) return {};
  std::vector<std::size_t> indices;
  const folder* each = f;
  // Bounded by the tree's depth; a folder that is its own parent ends the climb.
  while (each->parent && each->parent != each) {
    const auto& siblings = each->parent->subfolders;
    const auto it = std::find_if(siblings.begin(), siblings.end(),
                                 [each](const folder_ptr& p) { return p.get() == each; });
    // A folder missing from its parent's subfolders cannot be given a path, so the result is "".
    if (it == siblings.end()) return {};
    indices.push_back(static_cast<std::size_t>(it - siblings.begin()));
    each = each->parent;
  }
  const folder_list& tops = folder_lst[static_cast<std::size_t>(i)];
  const auto top = std::find_if(tops.begin(), tops.end(),
                                [each](const folder_ptr& p) { return p.get() == each; });
  if (top == tops.end()) return {};
  std::string path = std::to_string(top - tops.begin());
  for (auto it = indices.rbegin(); it != indices.rend(); ++it) path += ":" + std::to_string(*it);
  return path;
}

}  // namespace quillo
