// The Backup Manager: the listed backups, newest first, and the restore of one into the
// editing copy. The window is made once and afterwards only hidden and shown.
#include <gtk/gtk.h>

#include <string>

#include "prefs/prefs.h"
#include "sync/backup.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/window_p.h"
#include "ui/window_parts_p.h"
#include "util/files.h"

namespace quillo::ui {

namespace {

// Column indices of the list store; the types given to gtk_list_store_new in
// create_n_pack_backup_tv follow this order (string, string, int), and N_BACKUP_COLS must stay
// last because it is passed as the column count.
enum backup_col : int { BCOL_TIME = 0, BCOL_PATH, BCOL_COUNT, N_BACKUP_COLS };

// Widgets of the single Backup Manager window, filled by create_backup_manager and reset to null
// by backup_manager_destroy; a null store means the window has not been built, and
// backupman_update_tv relies on that.
struct backup_manager {
  GtkWidget* window = nullptr;
  GtkWidget* tree_view = nullptr;
  // Borrowed pointer: the tree view holds the only reference after create_n_pack_backup_tv drops
  // its own, so the store lives exactly as long as the view.
  GtkListStore* store = nullptr;
  // Enabled only while a row is selected (cb_backup_sel_changed), and switched off again after
  // every refill.
  GtkWidget* restore_button = nullptr;
};

// The function-local static is built on first use, so every function here reaches the same state
// without a global initialised at load time.
backup_manager& man() {
  static backup_manager m;
  return m;
}

// Set with gtk_label_set_markup, so the text is parsed as Pango markup: the bold tags work, and
// any literal '<' or '&' added to it would have to be escaped.
constexpr char k_explanation[] =
    "Quillo automatically creates a backup of your Rivuruzuzer after you make changes to them "
    "and click OK or Save (see Preferences). To restore one of these backups, select any one "
    "of them below and click the Restore button.\n\nThe <b>first</b> one in the list is the "
    "latest backup. If your Rivuruzuzer were lost or corrupted by your system, you'll "
    "probably want to restore this one.\n\nThe <b>second</b> one in the list is a backup of "
    "your Rivuruzuzer before you last modified them. If you want to undo any changes you "
    "recently applied (by clicking OK or Save), you'll probably want to restore this one or "
    "any of the ones below it.";

// Returns an empty string when no row is selected or the row holds no path. gtk_tree_model_get
// hands back a newly allocated copy of the string, which is copied into the std::string and then
// released with g_free.
std::string selected_backup_path() {
  GtkTreeModel* model = nullptr;
  GtkTreeIter it;
  GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(man().tree_view));
  if (!gtk_tree_selection_get_selected(sel, &model, &it)) return {};
  gchar* path = nullptr;
  gtk_tree_model_get(model, &it, BCOL_PATH, &path, -1);
  std::string out = path ? path : "";
  g_free(path);
  return out;
}

// Passing null for model and iterator only tests whether a row is selected; this works because the
// selection is in single mode.
void cb_backup_sel_changed(GtkTreeSelection* sel, gpointer) {
  gtk_widget_set_sensitive(man().restore_button,
                           gtk_tree_selection_get_selected(sel, nullptr, nullptr));
}

// An empty path means nothing is selected, so the click does nothing.
void cb_backup_restore_clicked(GtkButton*, gpointer) {
  const std::string path = selected_backup_path();
  if (path.empty()) return;
  // The checks short-circuit left to right: the question is asked only when the configured file
  // exists and there are unsaved changes, and saving is attempted only after a "yes". Answering
  // "no", or a successful save, falls through to the restore; only a failed save stops it.
  if (isfile(setting_get(gvar_lst, "abbreviations_file")) && main_window_has_unsaved_changes() &&
      ui_ask_yes_no("\nYou currently have unsaved changes to your loaded Rivuruzuzer. Save them "
                    "before creating a backup?") == dialog_answer::yes &&
      !main_window_apply_all_changes()) {
    ui_show_error(
        "\nFailed to save the changes as you requested. Therefore, a backup of your existing "
        "Rivuruzuzer was not made, and the selected backup was not restored.\n\nPlease try "
        "again, first manually applying the changes to your Rivuruzuzer (you can skip this "
        "step altogether), and then try restoring the selected backup again.");
    return;
  }
  // The restore runs with whatever is on disk at this point, saved or not.
  backup_restore_from_file(path, false);
}

// Hides rather than destroys, so the widgets and the store stay alive for the next
// show_backup_manager.
void cb_backup_close_clicked(GtkButton*, gpointer) {
  if (man().window) gtk_widget_hide(man().window);
}

// A repaired line whose count is unknown shows none.
void count_cell(GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel* model, GtkTreeIter* it,
                gpointer) {
  // Starts at -1 so that a count below zero renders as blank: a row holding 12 shows "12", and a
  // row holding -1 shows nothing.
  gint count = -1;
  gtk_tree_model_get(model, it, BCOL_COUNT, &count, -1);
  const std::string text = count < 0 ? std::string() : std::to_string(count);
  g_object_set(cell, "text", text.c_str(), nullptr);
}

// Builds the list and its two columns, packs them into box and records the view and store in
// man(); the returned view is the same pointer as man().tree_view.
GtkWidget* create_n_pack_backup_tv(GtkWidget* box) {
  backup_manager& m = man();
  m.store = gtk_list_store_new(N_BACKUP_COLS, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT);
  m.tree_view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(m.store));
  // The tree view took its own reference in gtk_tree_view_new_with_model, so dropping ours makes
  // the view the owner of the store.
  g_object_unref(m.store);
  set_accessible_name(m.tree_view, "Backups");

  GtkCellRenderer* time_cell = gtk_cell_renderer_text_new();
  // With ellipsizing and an expanding, resizable column, long time strings are cut with an
  // ellipsis instead of widening the window.
  g_object_set(time_cell, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
  GtkTreeViewColumn* time_col = gtk_tree_view_column_new_with_attributes(
      " Backup Creation Time", time_cell, "text", BCOL_TIME, nullptr);
  gtk_tree_view_column_set_expand(time_col, TRUE);
  gtk_tree_view_column_set_resizable(time_col, TRUE);
  gtk_tree_view_append_column(GTK_TREE_VIEW(m.tree_view), time_col);

  GtkCellRenderer* count_renderer = gtk_cell_renderer_text_new();
  GtkTreeViewColumn* count_col = gtk_tree_view_column_new();
  gtk_tree_view_column_set_title(count_col, " Rivuruzuzer");
  gtk_tree_view_column_pack_start(count_col, count_renderer, TRUE);
  // A data function is used instead of a "text" attribute so that the integer column can show
  // blank for negative counts (see count_cell).
  gtk_tree_view_column_set_cell_data_func(count_col, count_renderer, count_cell, nullptr, nullptr);
  gtk_tree_view_append_column(GTK_TREE_VIEW(m.tree_view), count_col);

  GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(m.tree_view));
  // gtk_tree_selection_get_selected, used by selected_backup_path and the changed handler, only
  // works in single or browse mode, so this mode must not become multiple.
  gtk_tree_selection_set_mode(sel, GTK_SELECTION_SINGLE);
  g_signal_connect(sel, "changed", G_CALLBACK(cb_backup_sel_changed), nullptr);
  // Expand and fill are TRUE so the list takes the window's spare height while the labels and
  // buttons keep their natural size.
  gtk_box_pack_start(GTK_BOX(box), framed_scroller(m.tree_view), TRUE, TRUE, 0);
  return m.tree_view;
}

// Builds a mnemonic push button with tooltip and accessible name; the callback gets null user
// data, so handlers read state through man().
GtkWidget* button(const char* mnemonic, const char* name, const char* tooltip, GCallback cb) {
  GtkWidget* b = gtk_button_new_with_mnemonic(mnemonic);
  gtk_widget_set_tooltip_text(b, tooltip);
  set_accessible_name(b, name);
  g_signal_connect(b, "clicked", cb, nullptr);
  return b;
}

// Builds the window once; parent is optional and only used to keep the window above it and centred
// on it.
void create_backup_manager(GtkWidget* parent) {
  backup_manager& m = man();
  m.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(m.window), "Backup Manager");
  set_accessible_name(m.window, "Backup Manager");
  gtk_window_set_default_size(GTK_WINDOW(m.window), 425, 475);
  if (parent) gtk_window_set_transient_for(GTK_WINDOW(m.window), GTK_WINDOW(parent));
  gtk_window_set_position(GTK_WINDOW(m.window), GTK_WIN_POS_CENTER_ON_PARENT);
  // gtk_widget_hide_on_delete turns the window manager's close into a hide, so man().window stays
  // valid and show_backup_manager does not rebuild the window.
  g_signal_connect(m.window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);

  GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(vbox), 10);
  gtk_container_add(GTK_CONTAINER(m.window), vbox);

  GtkWidget* heading = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(heading), "<b>Backup Manager</b>");
  gtk_widget_set_halign(heading, GTK_ALIGN_START);
  set_accessible_name(heading, "Backup Manager");
  gtk_box_pack_start(GTK_BOX(vbox), heading, FALSE, FALSE, 0);

  GtkWidget* explanation = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(explanation), k_explanation);
  gtk_label_set_line_wrap(GTK_LABEL(explanation), TRUE);
  // Caps wrapping at about 50 characters so the explanation keeps the width of the default-size
  // window instead of stretching it.
  gtk_label_set_max_width_chars(GTK_LABEL(explanation), 50);
  gtk_label_set_xalign(GTK_LABEL(explanation), 0.0f);
  set_accessible_name(explanation, "Explanation");
  gtk_box_pack_start(GTK_BOX(vbox), explanation, FALSE, FALSE, 0);

  create_n_pack_backup_tv(vbox);

  GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
  gtk_box_set_spacing(GTK_BOX(buttons), 6);
  m.restore_button = button("_Restore Selected Backup", "Restore Selected Backup",
                            "Restores the selected backup.", G_CALLBACK(cb_backup_restore_clicked));
  // Starts insensitive because the list starts with nothing selected.
  gtk_widget_set_sensitive(m.restore_button, FALSE);
  GtkWidget* close =
      button("_Close", "Close", "Closes the Backup Manager.", G_CALLBACK(cb_backup_close_clicked));
  gtk_container_add(GTK_CONTAINER(buttons), m.restore_button);
  gtk_container_add(GTK_CONTAINER(buttons), close);
  gtk_box_pack_start(GTK_BOX(vbox), buttons, FALSE, FALSE, 0);
  // Only the contents are shown here; the window itself appears when show_backup_manager calls
  // gtk_window_present.
  gtk_widget_show_all(vbox);
}

}  // namespace

// Refills the list from backup_get_file_list in the order that list gives; before the window
// exists the store is null and the call does nothing.
void backupman_update_tv() {
  backup_manager& m = man();
  if (!m.store) return;
  gtk_list_store_clear(m.store);
  for (const backup_record& r : backup_get_file_list()) {
    GtkTreeIter it;
    // Position -1 appends, so rows keep the list's order; the list store copies string values, so
    // the temporary from the time formatter only needs to live through the call.
    gtk_list_store_insert_with_values(m.store, &it, -1, BCOL_TIME,
                                      abbr_time_to_backup_time_string(r.created).c_str(), BCOL_PATH,
                                      r.path.c_str(), BCOL_COUNT, r.count, -1);
  }
  // After a refill no row is selected, so the button is switched off to match.
  gtk_widget_set_sensitive(m.restore_button, FALSE);
}

// Creates the window on the first call only; the parent passed on later calls is ignored.
void show_backup_manager(GtkWidget* parent) {
  backup_manager& m = man();
  if (!m.window) create_backup_manager(parent);
  // Lines whose file went meanwhile are dropped before they are offered; that refills.
  backups_remove_non_existing();
  // gtk_window_present shows a hidden window and raises one that is already shown.
  gtk_window_present(GTK_WINDOW(m.window));
}

// Registers four callbacks in the shared hook table; all are captureless and reach their state
// through man() or parts(), and backup_manager_destroy clears them again.
void backupman_install_hooks() {
  backup_hooks& h = backup_get_hooks();
  // Can fire before the window is built; backupman_update_tv returns early while the store is
  // null.
  h.list_changed = backupman_update_tv;
  // The window lets go of the records before the editing copy's folders are freed.
  h.sandbox_replacing = [] {
    // Does nothing when the main window has not been built.
    window_parts& p = parts();
    if (!p.window) return;
    // The selection is cleared, the editor is loaded with null and both stores are emptied while
    // filling is raised, and listed is dropped because the folder it points to is about to be
    // freed.
    p.filling = true;
    gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(p.list_view)));
    editor_load(nullptr, false);
    gtk_list_store_clear(p.list_store);
    gtk_tree_store_clear(p.tree_store);
    p.listed = nullptr;
    p.filling = false;
  };
  // Rebuilds the folder tree from the restored copy, opens its first row, resets the search box,
  // marks the copy unsaved and updates the statistics label.
  h.sandbox_restored = [] {
    window_parts& p = parts();
    if (!p.window) return;
    main_window_populate_folder_tree_store();
    // The path of the first top-level row; expand_row with FALSE opens only that level, not its
    // descendants.
    GtkTreePath* root = gtk_tree_path_new_first();
    gtk_tree_view_expand_row(GTK_TREE_VIEW(p.tree_view), root, FALSE);
    gtk_tree_path_free(root);
    abbrev_search_box_reset();
    // The restored contents count as unsaved changes to the editing copy.
    mark_unsaved();
    presses_stat_label_update();
  };
  // Hides the Backup Manager once a restore has finished, if it was ever built.
  h.restore_done = [] {
    if (man().window) gtk_widget_hide(man().window);
  };
}

// Clears the hooks before destroying the window so none of them runs against widgets being torn
// down; destroying the window also releases the tree view and with it the last reference to the
// store.
void backup_manager_destroy() {
  backup_manager& m = man();
  backup_hooks& h = backup_get_hooks();
  h.list_changed = nullptr;
  h.sandbox_replacing = nullptr;
  h.sandbox_restored = nullptr;
  h.restore_done = nullptr;
  if (m.window) gtk_widget_destroy(m.window);
  // Resetting to null pointers lets a later show_backup_manager build the window afresh and makes
  // backupman_update_tv return early until then.
  m = backup_manager{};
}

}  // namespace quillo::ui
