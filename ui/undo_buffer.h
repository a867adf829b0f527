#pragma once
// Undo and redo of the replacement text editor: whole-text snapshots with the cursor offset.

#include <string>

#include "prefs/settings.h"

namespace quillo {

struct undo_buffer {
  setting_list snapshots;  // "N": text of snapshot N, "N_pos": its cursor offset
  int index = 0;
  int count = 0;
};

void undo_buffer_add(undo_buffer& b, const std::string& text, int cursor_offset);
// False when there is no snapshot to restore; otherwise text and cursor receive it.
bool undo_buffer_undo(undo_buffer& b, std::string* text, int* cursor_offset);
bool undo_buffer_redo(undo_buffer& b, std::string* text, int* cursor_offset);
void undo_buffer_clear(undo_buffer& b);

}  // namespace quillo
