#include "ui/undo_buffer.h"

namespace quillo {

namespace {

std::string text_key(int n) { return std::to_string(n); }
std::string pos_key(int n) { return std::to_string(n) + "_pos"; }

void restore(const undo_buffer& b, int n, std::string* text, int* cursor_offset) {
  if (text) *text = setting_get(b.snapshots, text_key(n));
  if (cursor_offset) *cursor_offset = setting_get_int(b.snapshots, pos_key(n));
}

}  // namespace

void undo_buffer_add(undo_buffer& b, const std::string& text, int cursor_offset) {
  ++b.index;
  b.count = b.index;
  setting_set(b.snapshots, text_key(b.index - 1), text);
  setting_set_int(b.snapshots, pos_key(b.index - 1), cursor_offset);
}

bool undo_buffer_undo(undo_buffer& b, std::string* text, int* cursor_offset) {
  if (b.count <= 0) return false;
  if (b.index - 1 > 0) {
    --b.index;
    restore(b, b.index - 1, text, cursor_offset);
  } else {
    b.index = 1;
    restore(b, 0, text, cursor_offset);
  }
  return true;
}

// The index stays within 1..count once a snapshot exists: an index past the count would make
// the next add leave a gap of snapshots that were never written, which a later undo would
// then restore as empty text.
bool undo_buffer_redo(undo_buffer& b, std::string* text, int* cursor_offset) {
  if (b.count <= 0) return false;
  if (b.index <= 0) {
    b.index = 1;
    if (b.count < 2) return false;
  }
  if (b.index >= b.count) {
    b.index = b.count - 1;
    if (b.count == 1) {
      b.index = 1;
      return false;
    }
  }
  restore(b, b.index, text, cursor_offset);
  ++b.index;
  return true;
}

void undo_buffer_clear(undo_buffer& b) {
  setting_list_clear(b.snapshots);
  b.index = 0;
  b.count = 0;
}

}  // namespace quillo
