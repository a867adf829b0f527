#pragma once
// TextExpander mode keeps the library in TextExpander's shape: one level of folders under
// the root and no abbreviations in the root itself. These apply that shape to the main list
// (under the library lock, the engine told) or to the editing copy (the window told).
//
// Threads: GUI thread only.

#include <functional>

namespace quillo {

// What the mode asks of the window. Unset hooks do nothing.
struct te_mode_hooks {
  // The editing copy gained a folder: the window shows it; Save keeps its sensitivity.
  std::function<void()> sandbox_reshaped;
};
te_mode_hooks& te_mode_get_hooks();

bool te_mode_enabled();

// For list 0 (the main list) or 1 (the editing copy), only while the mode is on: nested
// folders become top-level folders; the root's abbreviations move into "(Uncategorized)".
void te_denestify_if_necessary(int list);
void te_move_abbrevs_from_all_if_necessary(int list);

// Stores the preference; turning it on reshapes both lists.
void textexpander_mode_set_enabled(bool on, bool update_toggle);

}  // namespace quillo
