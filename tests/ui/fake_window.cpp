/*
 * Builds a real GTK window for UI tests and answers the ui:: and quillo:: window calls that the
 * context menus and drag and drop make, so their code runs against live tree views. A tree store
 * mirrors the sandbox folder list, and a list store shows the records of the folder selected in
 * that tree. Both stores keep raw folder and abbrev pointers in a pointer column, which the
 * selection queries read back. All state lives in the one fake_window_state that fake_window()
 * returns; fake_window_build fills it and fake_window_destroy releases and resets it. Operations
 * that would open dialogs are only appended as text to calls, for tests to compare.
 */
#include "tests/ui/fake_window.h"

#include <functional>
#include <set>

#include "ui/context_menus.h"
#include "ui/dnd.h"
#include "ui/import_ui.h"
#include "ui/main_window.h"
#include "ui/move_rules.h"
#include "ui/te_ui.h"
#include "ui/window_p.h"

namespace quillo::test {

namespace {

// Column indices of the two stores. T_N and L_N are the column counts passed to the store
// constructors. T_RECORD and L_RECORD hold the pointers that selected_folder and selected_abbrevs
// read back as columns 1 and 2.
enum { T_NAME, T_RECORD, T_N };
enum { L_ABBREV, L_FOLDER, L_RECORD, L_N };

// Appends f under parent and then recurses depth first, so each row's children keep the order of
// f->subfolders. A folder's row path therefore takes the same index form that folder_view_path
// produces, which select_folder and refill_folder_tree rely on.
void fill_tree(GtkTreeIter* parent, folder* f) {
  GtkTreeIter it;
  gtk_tree_store_append(fake_window().tree_store, &it, parent);
  gtk_tree_store_set(fake_window().tree_store, &it, T_NAME, f->name.c_str(), T_RECORD, f, -1);
  for (const folder_ptr& sub : f->subfolders) fill_tree(&it, sub.get());
}

// A record with no parent gets an empty folder column.
void set_list_row(GtkTreeIter* it, abbrev* a) {
  const std::string strings = abbr_abbrev_lst_to_string(a->abbrev_strings);
  const std::string where = a->parent ? a->parent->name : "";
  gtk_list_store_set(fake_window().list_store, it, L_ABBREV, strings.c_str(), L_FOLDER,
                     where.c_str(), L_RECORD, a, -1);
}

// Linear scan comparing the stored pointer with a. It leaves out on the matching row, and returns
// false when a is not listed.
bool find_row(abbrev* a, GtkTreeIter* out) {
  GtkTreeModel* m = GTK_TREE_MODEL(fake_window().list_store);
  for (bool ok = gtk_tree_model_get_iter_first(m, out); ok; ok = gtk_tree_model_iter_next(m, out)) {
    gpointer p = nullptr;
    gtk_tree_model_get(m, out, L_RECORD, &p, -1);
    if (p == a) return true;
  }
  return false;
}

// Rebuilds the list from scratch for listed; with no listed folder the list stays empty.
void fill_list() {
  fake_window_state& w = fake_window();
  gtk_list_store_clear(w.list_store);
  if (!w.listed) return;
  std::vector<abbrev*> records;
  // A folder below the root shows only its own records. The root, having no parent, shows whatever
  // abbr_get_all_folders_and_abbrevs_from_folder collects from it, with no folder output
  // requested.
  if (w.listed->parent) {
    for (const abbrev_ptr& a : w.listed->abbrevs) records.push_back(a.get());
  } else {
    abbr_get_all_folders_and_abbrevs_from_folder(w.listed, nullptr, &records);
  }
  for (abbrev* a : records) {
    GtkTreeIter it;
    gtk_list_store_append(w.list_store, &it);
    set_list_row(&it, a);
  }
}

// Connected to the tree selection's changed signal, so each new folder selection refills the list.
// refill_folder_tree blocks it while it rebuilds.
void on_folder_selected(GtkTreeSelection*, gpointer) {
  fake_window().listed = ui::selected_folder();
  fill_list();
}

gboolean on_press(GtkWidget* w, GdkEventButton* e, gpointer) {
  // Only a single right-button press opens a menu; double presses and other buttons fall through
  // to the view.
  if (e->type != GDK_BUTTON_PRESS || e->button != 3) return FALSE;
  if (GTK_TREE_VIEW(w) == fake_window().tree)
    ui::folder_context_menu_show(e);
  else
    ui::abbrev_context_menu_show(e);
  // Returning TRUE stops the view's own handling of the press.
  return TRUE;
}

// Makes a one-column text view over model and sets the name of its accessible object. on_press
// later tells the two views apart by comparing the widget with fake_window().tree.
GtkTreeView* make_view(GtkTreeModel* model, const char* title, int text_col, const char* name) {
  GtkTreeView* v = GTK_TREE_VIEW(gtk_tree_view_new_with_model(model));
  gtk_tree_view_append_column(
      v, gtk_tree_view_column_new_with_attributes(title, gtk_cell_renderer_text_new(), "text",
                                                  text_col, nullptr));
  atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(v)), name);
  g_signal_connect(v, "button-press-event", G_CALLBACK(on_press), nullptr);
  return v;
}

}  // namespace

// A function-local static, so every caller shares one state for the whole process.
fake_window_state& fake_window() {
  static fake_window_state s;
  return s;
}

void fake_window_build() {
  fake_window_state& w = fake_window();
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w.window), "Quillo");
  gtk_window_set_default_size(GTK_WINDOW(w.window), 640, 400);
  gtk_window_move(GTK_WINDOW(w.window), 0, 0);
  // The stores are created before the views that show them; each view takes its own reference to
  // its model.
  w.tree_store = gtk_tree_store_new(T_N, G_TYPE_STRING, G_TYPE_POINTER);
  w.list_store = gtk_list_store_new(L_N, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_POINTER);
  w.tree = make_view(GTK_TREE_MODEL(w.tree_store), "Folders", T_NAME, "Folders");
  w.list = make_view(GTK_TREE_MODEL(w.list_store), "Vizevedede", L_ABBREV, "Rivuruzuzer");
  gtk_tree_view_append_column(
      w.list, gtk_tree_view_column_new_with_attributes(
                  "Containing Folder", gtk_cell_renderer_text_new(), "text", L_FOLDER, nullptr));
  // Multiple selection lets selected_abbrevs return several records at once. The folder tree keeps
  // the default single selection that selected_folder expects.
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(w.list), GTK_SELECTION_MULTIPLE);
  g_signal_connect(gtk_tree_view_get_selection(w.tree), "changed", G_CALLBACK(on_folder_selected),
                   nullptr);
  GtkWidget* pane = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_paned_pack1(GTK_PANED(pane), GTK_WIDGET(w.tree), TRUE, FALSE);
  gtk_paned_pack2(GTK_PANED(pane), GTK_WIDGET(w.list), TRUE, FALSE);
  gtk_paned_set_position(GTK_PANED(pane), 260);
  gtk_container_add(GTK_CONTAINER(w.window), pane);
  // Runs only after w.tree exists, because refill_folder_tree reads and expands that view. With
  // nothing selected yet, the list stays empty.
  ui::refill_folder_tree();
  gtk_tree_view_expand_all(w.tree);
  // Drag and drop is wired only after both views exist and the tree is filled.
  ui::dnd_setup(w.tree, w.list);
  gtk_widget_show_all(w.window);
}

// Each pointer is checked, so a call without a build only resets. w = {} also clears listed, calls
// and unsaved_marks, so the next build starts fresh.
void fake_window_destroy() {
  fake_window_state& w = fake_window();
  if (w.window) gtk_widget_destroy(w.window);
  // Destroying the window drops the views' references to the stores; these unrefs drop the ones
  // taken when the stores were created.
  if (w.tree_store) g_object_unref(w.tree_store);
  if (w.list_store) g_object_unref(w.list_store);
  w = {};
}

}  // namespace quillo::test

// The parts contract, answered by the stand-in.
namespace quillo::ui {

using test::fake_window;

GtkWidget* main_window_widget() { return fake_window().window; }
GtkTreeView* folder_tree_view() { return fake_window().tree; }
GtkTreeView* abbrev_list_view() { return fake_window().list; }

// Reads the single selected row of the tree, from column 1 (T_RECORD). Returns null when no row is
// selected.
folder* selected_folder() {
  GtkTreeIter it;
  GtkTreeModel* m = nullptr;
  if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(fake_window().tree), &m, &it))
    return nullptr;
  gpointer p = nullptr;
  gtk_tree_model_get(m, &it, 1, &p, -1);
  return static_cast<folder*>(p);
}

// Walks the selected paths of the list and reads column 2 (L_RECORD) from each. Paths that no
// longer resolve are skipped, and the list is freed together with its paths.
std::vector<abbrev*> selected_abbrevs() {
  std::vector<abbrev*> out;
  GtkTreeModel* m = nullptr;
  GList* rows =
      gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(fake_window().list), &m);
  for (GList* l = rows; l; l = l->next) {
    GtkTreeIter it;
    gpointer p = nullptr;
    if (gtk_tree_model_get_iter(m, &it, static_cast<GtkTreePath*>(l->data))) {
      gtk_tree_model_get(m, &it, 2, &p, -1);
      out.push_back(static_cast<abbrev*>(p));
    }
  }
  g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  return out;
}

folder* listed_folder() { return fake_window().listed; }
bool search_active() { return fake_window().searching; }
// Each call adds one mark; main_window_has_unsaved_changes reports true from the first mark on.
void mark_unsaved() { ++fake_window().unsaved_marks; }

// Rewrites the row's text from the record, and only when that record is listed.
void refresh_abbrev_row(abbrev* a) {
  GtkTreeIter it;
  if (test::find_row(a, &it)) test::set_list_row(&it, a);
}

// The new row goes right below source, or at the end when source is not listed.
void insert_abbrev_row_after(abbrev* source, abbrev* added) {
  GtkTreeIter src, it;
  if (test::find_row(source, &src))
    gtk_list_store_insert_after(fake_window().list_store, &it, &src);
  else
    gtk_list_store_append(fake_window().list_store, &it);
  test::set_list_row(&it, added);
}

void remove_abbrev_row(abbrev* a, bool select_next) {
  GtkTreeIter it;
  if (!test::find_row(a, &it)) return;
  // When a following row exists, gtk_list_store_remove leaves it at that row and returns TRUE;
  // that row then becomes the only selection. Removing the last row selects nothing.
  if (gtk_list_store_remove(fake_window().list_store, &it) && select_next) {
    GtkTreeSelection* sel = gtk_tree_view_get_selection(fake_window().list);
    gtk_tree_selection_unselect_all(sel);
    gtk_tree_selection_select_iter(sel, &it);
  }
}

void select_abbrev(abbrev* a) {
  GtkTreeIter it;
  if (!test::find_row(a, &it)) return;
  GtkTreeSelection* sel = gtk_tree_view_get_selection(fake_window().list);
  gtk_tree_selection_unselect_all(sel);
  gtk_tree_selection_select_iter(sel, &it);
}

// Expands the ancestors and moves the cursor to the row, which selects it and so fires
// on_folder_selected to list the folder. For example, R1 at "0:2:0" opens the root and Remote
// first.
void select_folder(folder* f) {
  const std::string path = folder_view_path(ABBR_SANDBOX, f);
  if (GtkTreePath* p = gtk_tree_path_new_from_string(path.c_str())) {
    gtk_tree_view_expand_to_path(fake_window().tree, p);
    gtk_tree_view_set_cursor(fake_window().tree, p, nullptr, FALSE);
    gtk_tree_path_free(p);
  }
}

void refill_folder_tree() {
  test::fake_window_state& w = fake_window();
  // Expanded rows and the selection are kept by their folders, whose paths may change.
  std::set<folder*> expanded;
  // The callback is a captureless lambda, so it converts to the plain function pointer GTK
  // expects; data carries the set.
  gtk_tree_view_map_expanded_rows(
      w.tree,
      [](GtkTreeView* v, GtkTreePath* p, gpointer data) {
        GtkTreeIter it;
        gpointer f = nullptr;
        GtkTreeModel* m = gtk_tree_view_get_model(v);
        if (gtk_tree_model_get_iter(m, &it, p)) gtk_tree_model_get(m, &it, 1, &f, -1);
        static_cast<std::set<folder*>*>(data)->insert(static_cast<folder*>(f));
      },
      &expanded);
  // Read before the clear, because clearing the store drops the selection.
  folder* selected = selected_folder();
  GtkTreeSelection* sel = gtk_tree_view_get_selection(w.tree);
  // Blocked so that losing the selection while the store is cleared does not set listed to null
  // and empty the list halfway through the rebuild.
  g_signal_handlers_block_by_func(sel, reinterpret_cast<gpointer>(test::on_folder_selected),
                                  nullptr);
  gtk_tree_store_clear(w.tree_store);
  // Each root of the sandbox list is added at the top level.
  for (const folder_ptr& root : folder_lst[ABBR_SANDBOX]) test::fill_tree(nullptr, root.get());
  // Paths are computed again after the rebuild, so a folder that moved reopens at its new row.
  for (folder* f : expanded) {
    const std::string path = folder_view_path(ABBR_SANDBOX, f);
    if (GtkTreePath* p = gtk_tree_path_new_from_string(path.c_str())) {
      gtk_tree_view_expand_to_path(w.tree, p);
      gtk_tree_path_free(p);
    }
  }
  g_signal_handlers_unblock_by_func(sel, reinterpret_cast<gpointer>(test::on_folder_selected),
                                    nullptr);
  // Reselected after unblocking, so the changed signal lists the folder again. Without an earlier
  // selection, the tree is left unselected.
  if (selected) select_folder(selected);
}

void refill_abbrev_list() { test::fill_list(); }

// For example, a new folder with no f under a parent named A records "folder editor - new in A".
void open_folder_editor(folder* f, bool new_folder, folder* parent) {
  fake_window().calls.push_back(std::string("folder editor ") + (f ? f->name : "-") +
                                (new_folder ? " new in " : " ") + (parent ? parent->name : "-"));
}
void delete_selected_folders_ask_first() { fake_window().calls.push_back("delete folders"); }
void delete_selected_abbrevs_ask_first() { fake_window().calls.push_back("delete abbrevs"); }
// Type 2, for example, records "new 2".
void add_new_abbrev(int type) { fake_window().calls.push_back("new " + std::to_string(type)); }

}  // namespace quillo::ui

namespace quillo {
// True from fake_window_build until fake_window_destroy.
bool main_win_visible() { return test::fake_window().window != nullptr; }
bool main_window_has_unsaved_changes() { return test::fake_window().unsaved_marks > 0; }
// Reports success on every call.
bool main_window_apply_all_changes() { return true; }
// The export's dialogs belong to the real window; here the menu's choice is recorded.
void export_te_snippets(folder* f) {
  test::fake_window().calls.push_back("export TextExpander group " + (f ? f->name : std::string()));
}
// Records "export HTML " or "export " followed by the folder name, or by nothing when f is null;
// the other arguments are ignored.
void export_abbrevs_win(folder* f, bool html, const std::string*, bool, bool) {
  test::fake_window().calls.push_back(std::string(html ? "export HTML " : "export ") +
                                      (f ? f->name : std::string()));
}
}  // namespace quillo
