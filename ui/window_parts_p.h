#pragma once
// How the main window's files reach each other: the widgets they share and the builders of
// each part. Inside ui/ only.
//
// Threads: GUI thread only.

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "abbr/abbr.h"
#include "ui/main_window.h"

namespace quillo::ui {

// The list store's columns.
enum abbrev_col : int {
  COL_TYPE_ICON = 0,
  COL_DESCRIPTION,
  COL_ABBREV,
  COL_REPLACEMENT,
  COL_FOLDER,
  COL_CREATED,
  COL_MODIFIED,
  COL_CASE_ICON,
  COL_TRIGGER_ICON,
  COL_RECORD,
  COL_TYPE,
  N_ABBREV_COLS
};

// The tree store's columns.
enum folder_col : int { FCOL_ICON = 0, FCOL_NAME, FCOL_RECORD, N_FOLDER_COLS };

struct window_parts {
  main_window_hooks hooks;
  GtkWidget* window = nullptr;
  GtkAccelGroup* accel = nullptr;
  GtkWidget* menu_label = nullptr;
  GtkWidget* button_bar = nullptr;
  GtkWidget* hpane = nullptr;
  GtkWidget* vpane = nullptr;
  GtkWidget* tree_view = nullptr;
  GtkTreeStore* tree_store = nullptr;
  GtkWidget* list_view = nullptr;
  GtkListStore* list_store = nullptr;
  GtkWidget* editor_frame = nullptr;
  GtkWidget* search_entry = nullptr;
  GtkWidget* bottom_bar = nullptr;
  GtkWidget* status_button = nullptr;
  GtkWidget* stat_label = nullptr;
  GtkWidget* save_button = nullptr;
  // Shown while the library is reloaded from the cloud-sync file.
  GtkWidget* syncing_label = nullptr;
  bool unsaved = false;
  // The folder whose own abbreviations the list shows, or the search's scope.
  folder* listed = nullptr;
  // Set while the window itself changes the tree selection or the list.
  bool filling = false;
};
window_parts& parts();

// Builders, one per file.
GtkWidget* create_menu_bar();
GtkWidget* create_main_button_bar();
GtkWidget* create_folder_button_box();
GtkWidget* create_abbrev_button_box();
GtkWidget* create_bottom_okca_button_box();
GtkWidget* create_folder_tree();
GtkWidget* create_abbrev_list();
GtkWidget* create_abbrev_editor();
GtkWidget* create_abbrev_search_box();

// Folder tree.
void main_window_populate_folder_tree_store();
// Abbreviation list: fills the rows from records, sorted by the preferences' column.
void populate_abbrev_list_store(std::vector<abbrev*> records, bool show_folder_column);
void save_tree_view_column_prefs();
// The row only; refresh_abbrev_row also fills the editor again.
void refresh_abbrev_row_only(abbrev* a);
void apply_column_visibility_prefs();

// Editor: shows the record (null: hides the editor, insensitive).
void editor_load(abbrev* a, bool is_new);
abbrev* editor_record();
// Fills the fields again from the record being edited (changed by another part).
void editor_refresh();
void editor_focus_abbrev_entry();
// The description follows the replacement text until the user types one.
void editor_set_new_state(bool is_new);
// Replaces the text of the text abbreviation being edited, as a change of the user's would.
void editor_set_replacement_text(const std::string& text);

// Ends a quick-add press still running (the window goes).
void quick_add_stop();

// Search box.
bool searching_nothing_atm();
void abbrev_search_box_reset();
void search_entry_focus();
// Runs the box's query again (after an edit changed what matches).
void search_rerun();

// Saving.
void cb_apply_clicked();
void cb_ok_clicked();
void cb_cancel_clicked();
void save_button_update();

// Help pages from the installation's data folder, opened with the desktop's opener.
void open_help_page(const char* page);
void show_about_box();
void cb_m_activate_action(const std::string& action);

// A widget's accessible name, read by screen readers and by the tests.
void set_accessible_name(GtkWidget* w, const char* name);
// child in a scrolled window with a sunken frame, scroll bars shown when needed.
GtkWidget* framed_scroller(GtkWidget* child);
// A pop-up menu built for one showing is destroyed once it closes (after its item ran).
void destroy_menu_when_closed(GtkWidget* menu);

}  // namespace quillo::ui
