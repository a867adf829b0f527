#pragma once
// What the main window's parts share: the folder tree, the abbreviation list, the editor,
// the context menus and drag and drop. Inside ui/ only.
//
// Threads: GUI thread only.

#include <gtk/gtk.h>

#include <vector>

#include "abbr/abbr.h"

namespace quillo::ui {

GtkWidget* main_window_widget();
GtkTreeView* folder_tree_view();
GtkTreeView* abbrev_list_view();

// The folder selected in the tree (the root "Everything" is a folder); null when none.
folder* selected_folder();
std::vector<abbrev*> selected_abbrevs();
// The folder whose abbreviations the list shows (a search may list more than its own).
folder* listed_folder();
bool search_active();

// Save becomes sensitive and its label coloured.
void mark_unsaved();
// List rows, found by their record.
void refresh_abbrev_row(abbrev* a);
void insert_abbrev_row_after(abbrev* source, abbrev* added);
void remove_abbrev_row(abbrev* a, bool select_next);
void select_abbrev(abbrev* a);
void select_folder(folder* f);
// Rebuilds the tree from the sandbox, keeping which folders are expanded and the selection.
void refill_folder_tree();
void refill_abbrev_list();

// The folder editor: f null with new_folder makes a folder inside parent (null: top level).
void open_folder_editor(folder* f, bool new_folder, folder* parent);
// A refresh of the folder with this uid starts or ends: an open folder editor follows it.
void folder_editor_updating(std::uint32_t uid, bool on);
void delete_selected_folders_ask_first();
void delete_selected_abbrevs_ask_first();
// The new-abbreviation button of the type (ABBR_TEXT, ABBR_PROGRAM, ABBR_WEBSITE).
void add_new_abbrev(int type);

// The Backup Manager, made on first use over parent and afterwards shown again.
void show_backup_manager(GtkWidget* parent);
// Refills its rows from the backup list.
void backupman_update_tv();
// Backups reach this window and the Backup Manager through their hooks while the window
// lives; destroying undoes that.
void backupman_install_hooks();
void backup_manager_destroy();

}  // namespace quillo::ui
