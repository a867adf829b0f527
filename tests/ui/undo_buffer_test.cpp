/*
 * Tests undo_buffer by replaying scripted editing sessions. play hands each step to
 * undo_buffer_add, undo_buffer_undo, undo_buffer_redo or undo_buffer_clear, then checks the
 * buffer's index and count. Snapshots are stored in the buffer's snapshots setting list under
 * their number, with the cursor under the number plus "_pos". Undo and redo return a stored text
 * together with its cursor.
 */
#include "ui/undo_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillo::test {
namespace {

// One step of an editing session and what the buffer must answer.
struct step {
  enum kind { add, undo, redo, clear } op;
  std::string text;  // add: the snapshot; undo/redo: the text expected back
  int pos = 0;       // add: the cursor; undo/redo: the cursor expected back
  bool ok = true;    // undo/redo: whether a snapshot comes back
  int index = 0;     // the index afterwards
  int count = 0;     // the count afterwards
};

void play(const char* name, const std::vector<step>& steps) {
  undo_buffer b;
  int n = 0;
  for (const step& s : steps) {
    SCOPED_TRACE(std::string(name) + ", step " + std::to_string(++n));
    // Placeholder outputs. They are compared only when s.ok says a snapshot comes back.
    std::string text = "untouched";
    int pos = -7;
    switch (s.op) {
      case step::add:
        undo_buffer_add(b, s.text, s.pos);
        break;
      case step::clear:
        undo_buffer_clear(b);
        EXPECT_EQ(setting_get_count(b.snapshots), 0u);
        break;
      case step::undo:
      case step::redo: {
        const bool ok = s.op == step::undo ? undo_buffer_undo(b, &text, &pos)
                                           : undo_buffer_redo(b, &text, &pos);
        EXPECT_EQ(ok, s.ok);
        if (s.ok) {
          EXPECT_EQ(text, s.text);
          EXPECT_EQ(pos, s.pos);
        }
        break;
      }
    }
    // index and count are checked after every step, including steps that failed.
    EXPECT_EQ(b.index, s.index);
    EXPECT_EQ(b.count, s.count);
  }
}

TEST(UndoBuffer, SessionsOfAddUndoRedo) {
  using S = step;
  // Undo never goes below the first snapshot: with a single snapshot it returns snapshot 0 and
  // leaves index at 1.
  play("nothing to undo restores snapshot 0 and leaves the index at 1",
       {{S::add, "", 0, true, 1, 1}, {S::undo, "", 0, true, 1, 1}, {S::undo, "", 0, true, 1, 1}});
  play("an empty buffer has nothing to give back",
       {{S::undo, "", 0, false, 0, 0}, {S::redo, "", 0, false, 0, 0}});
  // index points one past the snapshot last returned. From index 3, undo returns snapshot 1 ("ab")
  // and sets index 2; at index 1 it keeps returning snapshot 0. Redo returns snapshot index and
  // moves up, and at the top it keeps returning the newest.
  play("undo walks back, redo forward, each with its cursor",
       {{S::add, "a", 1, true, 1, 1},
        {S::add, "ab", 2, true, 2, 2},
        {S::add, "abc", 3, true, 3, 3},
        {S::undo, "ab", 2, true, 2, 3},
        {S::undo, "a", 1, true, 1, 3},
        {S::undo, "a", 1, true, 1, 3},
        {S::redo, "ab", 2, true, 2, 3},
        {S::redo, "abc", 3, true, 3, 3},
        // At the top redo gives the newest snapshot again and stays there.
        {S::redo, "abc", 3, true, 3, 3}});
  // An add after an undo writes at index and cuts count back to index plus one. After undoing to
  // index 2, "abX" becomes snapshot 2 in place of "abc", so "abc" cannot come back.
  play("typing after an undo drops what could have been redone", {{S::add, "a", 1, true, 1, 1},
                                                                  {S::add, "ab", 2, true, 2, 2},
                                                                  {S::add, "abc", 3, true, 3, 3},
                                                                  {S::undo, "ab", 2, true, 2, 3},
                                                                  {S::add, "abX", 3, true, 3, 3},
                                                                  {S::redo, "abX", 3, true, 3, 3},
                                                                  {S::undo, "ab", 2, true, 2, 3},
                                                                  {S::undo, "a", 1, true, 1, 3}});
  // With one snapshot, redo fails without moving index from 1, so the next add becomes snapshot 1
  // instead of overwriting snapshot 0.
  play("redo with a single snapshot keeps the index at 1, so the next add follows it",
       {{S::add, "x", 1, true, 1, 1},
        {S::redo, "", 0, false, 1, 1},
        {S::redo, "", 0, false, 1, 1},
        {S::add, "xy", 2, true, 2, 2},
        {S::undo, "x", 1, true, 1, 2},
        {S::redo, "xy", 2, true, 2, 2}});
  // Clear empties the list and zeroes index and count, so undo finds nothing until the next add.
  play("clear starts over", {{S::add, "old", 3, true, 1, 1},
                             {S::add, "older", 5, true, 2, 2},
                             {S::clear, "", 0, true, 0, 0},
                             {S::undo, "", 0, false, 0, 0},
                             {S::add, "new", 3, true, 1, 1},
                             {S::undo, "new", 3, true, 1, 1}});
}

// Texts are stored as given, newline and quotes included, and cursors as decimal strings. Undo
// accepts null outputs and still moves index from 2 to 1.
TEST(UndoBuffer, SnapshotsAreStoredUnderTheirNumbers) {
  undo_buffer b;
  undo_buffer_add(b, "first\nline \"two\"", 4);
  undo_buffer_add(b, "second", 6);
  EXPECT_EQ(setting_get(b.snapshots, "0"), "first\nline \"two\"");
  EXPECT_EQ(setting_get(b.snapshots, "0_pos"), "4");
  EXPECT_EQ(setting_get(b.snapshots, "1"), "second");
  EXPECT_EQ(setting_get(b.snapshots, "1_pos"), "6");
  // Either output may be left out.
  EXPECT_TRUE(undo_buffer_undo(b, nullptr, nullptr));
  EXPECT_EQ(b.index, 1);
}

}  // namespace
}  // namespace quillo::test
