#pragma once
// The right-click menus of the folder tree and the abbreviation list, and the operations
// behind them. Everything changes the editing copy and marks the window unsaved.
//
// Threads: GUI thread only.

#include <gtk/gtk.h>

#include <string_view>

#include "abbr/abbr.h"
#include "ui/move_rules.h"

namespace quillo::ui {

// Called from the views' button-press handlers with the right-click: selects the row under
// the pointer when it is not selected yet, then pops the menu up.
void folder_context_menu_show(GdkEventButton* event);
void abbrev_context_menu_show(GdkEventButton* event);

// Runs an action of the menus by its name ("Clone", "CaseAdapt", "Disable", ...) on the
// current selection, as choosing the item does.
void cb_abbrev_context_activated(std::string_view action);
void cb_folder_context_activated(std::string_view action);

// Copies or moves a to target and brings the list up to date; false when refused. alt_held
// counts only in drag mode.
bool copy_or_move_abbrev_to_folder_ui_too(abbrev* a, folder* target, copy_move_mode mode,
                                          bool select_next, bool alt_held = false);
// Move to / Copy to: every selected record not in target; refused for a read-only target.
void context_copy_or_move_selected_abbrevs(folder* target, copy_move_mode mode);
// "Sensitive", "Insensitive", "Adapt".
void modify_case_mode_selected_abbrevs(std::string_view which);
// "Immediately", "Key", "WordEnding".
void modify_trigger_mode_selected_abbrevs(std::string_view which);
void modify_anywhere_mode_selected_abbrevs(bool enabled);
// Appends one item per folder of the editing copy; choosing one copies or moves the
// selected records there.
void context_build_menu_with_all_folders(GtkWidget* menu, copy_move_mode mode);

// Asks Full or Compact, then where to write, and writes f's listing as HTML.
void export_folder_to_html(folder* f);

}  // namespace quillo::ui
