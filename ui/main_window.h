#pragma once
// The main window: folder tree, abbreviation list, editor, search and the bars around them.
// All edits go to the editing copy of the library; nothing reaches the engine until Save.
//
// Threads: GUI thread only (GTK).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quillo {

// What the window asks of the program's core, which sits above it.
struct main_window_hooks {
  // Orderly shutdown; 123 restarts. Returns when the user cancels the save question.
  std::function<void(int code)> quit;
  // 0 enables expansion, 1 disables it; false when the keyboard watch could not be changed.
  std::function<bool(int state)> set_state;
  // 0 enabled, 1 disabled.
  std::function<int()> get_state;
  // The editing copy just became the live library (Save, OK): the folders' pop-up hotkeys
  // follow it.
  std::function<void()> library_applied;
};

// Builds the window once; shown unless start_hidden. The hooks are kept for the run.
void main_window(const main_window_hooks& hooks, bool start_hidden);
void main_window_show();
// Asked when the window is closed: true hides it to the notification-area icon, false (or
// unset) quits, as there would be no way back to the window.
void main_window_set_has_tray(std::function<bool()> has_tray);
// Hides the window (to the tray, where there is one).
void main_window_send_to_systray();
bool main_win_visible();
// True while Save is sensitive: the editing copy holds changes not saved yet.
bool main_window_has_unsaved_changes();
// Flushes the editing copy to the main list and writes the library file. False with the
// message shown when the file could not be written (Save stays sensitive).
bool main_window_apply_all_changes();
// Discards the editing copy's changes and shows the saved library again.
void main_window_cancel_changes();
// Follows the run state (0 enabled, 1 disabled) in the status switch.
void main_win_update_ed(int state);
// Refills tree and list after the library changed underneath (an import, a reload).
void tell_main_win_we_just_imported_stuff();
// The cloud-sync indicator: while on, the title says " (syncing)" and a label shows it.
void main_window_show_syncing(bool on);
// The main list was reloaded from the sync file: a fresh editing copy, the tree and list
// refilled with the root opened.
void main_window_library_reloaded();
// Refreshes the statistics label.
void presses_stat_label_update();
// Destroys the window (shutdown); a later call of main_window builds it again.
void main_window_destroy();

// The edit-last-typed hotkey: shows the window, selects the folder with this uid in the
// editing copy (the tree opened down to it) and there the abbreviation with this uid, so the
// editor shows it. False, quietly, where one of them is not found.
bool main_window_show_abbrev(std::uint32_t folder_uid, std::uint32_t abbrev_uid);
// The quick-add hotkeys, from the selected text (hotkey: the string of the keys pressed,
// released before the copy) and from the clipboard; a press while one runs is ignored.
void main_window_quick_add_from_selection(const std::string& hotkey);
void main_window_quick_add_from_clipboard();
// Their common part: shows the window, selects the "Added via Hotkey" folder directly under
// the root (made there when missing) and presses New Abbreviation in it. The new record's
// uid; nullopt when the folder refused it.
std::optional<std::uint32_t> main_window_new_quickadd_abbrev();
// Gives a text abbreviation of the editing copy its replacement text, through the editor
// when it shows it (the description follows the text of a new one).
void main_window_set_replacement_text(std::uint32_t abbrev_uid, const std::string& text);

}  // namespace quillo
