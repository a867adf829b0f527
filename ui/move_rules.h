#pragma once
// The decisions behind the context menus and drag and drop, without GTK: whether a copy or
// a move happens, where a record or folder may be dropped, which actions a read-only folder
// refuses, and what the menus' action names ask for.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "abbr/abbr.h"

namespace quillo {

// A remote folder, or any folder inside one: its next update replaces it, so nothing in it
// may be added, changed or moved out.
bool folder_is_read_only(const folder* f);

enum class copy_move_mode { copy, move, drag };
// True when the record leaves its folder; false when a duplicate goes to the target. A record
// is never taken out of a read-only folder; Alt held at a drop copies.
bool copy_or_move_is_move(copy_move_mode mode, bool source_read_only, bool alt_held);

enum class drop_verdict {
  accept,
  no_target,         // empty space, or a path that names no folder
  same_folder,       // the record is there already
  read_only_target,  // a remote folder takes no new records or folders
  into_itself,       // a folder onto itself or one of its descendants
  read_only_source,  // a folder inside a remote folder cannot leave it
  not_movable,       // the root "Everything"
};
drop_verdict abbrev_drop_verdict(const abbrev& a, const folder* target);
drop_verdict folder_drop_verdict(const folder& dragged, const folder* target);

// The records a Move to or Copy to acts on: those not in the target already. Empty for a
// read-only target.
std::vector<abbrev*> records_to_copy_or_move(const std::vector<abbrev*>& selected,
                                             const folder* target);

// After a record was copied or moved to target, whether the list still shows it (the moved
// row stays with its folder text updated, a copy gets a row): when the root is listed, or a
// search through subfolders runs and target lies in the listed folder. Otherwise a moved
// row leaves the list and a copy gets none.
bool row_stays_listed(const folder* listed, bool search_active, bool search_subfolders,
                      const folder* target);

// The abbreviation menu's actions that a read-only folder still allows: opening the
// containing folder and deleting.
bool abbrev_action_allowed(std::string_view action, bool folder_read_only);

// "CaseSensitive", "CaseInsensitive", "CaseAdapt"; nullopt for any other action.
std::optional<int> case_mode_from_action(std::string_view action);
// "TriggerImmediately", "TriggerKey", "TriggerWordEnding".
std::optional<int> trigger_mode_from_action(std::string_view action);
// "AnywhereModeEnabled" (true), "AnywhereModeDisabled" (false).
std::optional<bool> anywhere_from_action(std::string_view action);

// The library side of a copy or move: moves a (abbr_reparent_abbrev) or appends a duplicate
// to target. Returns the record now in target (a itself after a move); null when the drop
// is refused (abbrev_drop_verdict). moved (optional) tells which happened.
abbrev* copy_or_move_abbrev_to_folder(abbrev& a, folder& target, copy_move_mode mode, bool alt_held,
                                      bool* moved);
// A duplicate of a with new times, appended to a's folder; null when a has no folder.
abbrev* clone_abbrev(abbrev& a);
// Sets the case mode as far as the record's type allows it (launchers never adapt case).
void set_abbrev_case_mode(abbrev& a, int mode);
// Reparents dragged into target when folder_drop_verdict accepts; returns the verdict.
drop_verdict move_folder_to_folder(folder& dragged, folder* target);

// The folder's path in the folder view of list i ("0:2:1"), which
// abbr_get_folder_in_list_from_path reads back; "" when f is not in that list.
std::string folder_view_path(int i, const folder* f);

}  // namespace quillo
