// The folder tree: the sandbox's folders under the root "Everything".
#include <gtk/gtk.h>

#include <set>
#include <string>
#include <vector>

#include "prefs/prefs.h"
#include "ui/context_menus.h"
#include "ui/window_p.h"
#include "ui/window_parts_p.h"
#include "util/strings.h"

namespace quillo::ui {

namespace {

// Reads the raw record pointer kept in the row's FCOL_RECORD column; the store does not own it,
// and the result is null when the row holds none.
folder* folder_at(GtkTreeModel* m, GtkTreeIter* it) {
  gpointer f = nullptr;
  gtk_tree_model_get(m, it, FCOL_RECORD, &f, -1);
  return static_cast<folder*>(f);
}

// Walks every row of the store, depth first, until one holds exactly the pointer f, so the cost
// grows with the row count. out may be null when only presence matters.
bool find_iter(folder* f, GtkTreeIter* out) {
  struct search {
    folder* f;
    GtkTreeIter it;
    bool found;
  } s{f, {}, false};
  gtk_tree_model_foreach(
      GTK_TREE_MODEL(parts().tree_store),
      +[](GtkTreeModel* m, GtkTreePath*, GtkTreeIter* it, gpointer data) -> gboolean {
        auto* s = static_cast<search*>(data);
        if (folder_at(m, it) != s->f) return FALSE;
        s->it = *it;
        s->found = true;
        return TRUE;
      },
      &s);
  if (s.found && out) *out = s.it;
  return s.found;
}

void add_folder_rows(folder* f, GtkTreeIter* parent) {
  GtkTreeIter it;
  // The icon tests run in order, so the top-level row keeps its root icon even while updating, and
  // an updating remote folder shows the refresh icon.
  const bool root = f->parent == nullptr && parent == nullptr;
  const char* icon = root                         ? "folder-documents"
                     : f->updating                ? "view-refresh-symbolic"
                     : f->kind != FOLDER_ORDINARY ? "folder-remote"
                                                  : "folder";
  // The suffixes become part of FCOL_NAME, which is also the view's type-ahead search column, so a
  // search sees "(disabled)" and "(updating...)" too.
  std::string name = root && f->name.empty() ? "Everything" : f->name;
  if (f->disabled) name += " (disabled)";
  // Said in words too: a screen reader does not read the icon.
  if (f->updating) name += " (updating...)";
  // Position -1 appends, so rows keep the order of f->subfolders; the recursion puts each child
  // under the row just inserted.
  gtk_tree_store_insert_with_values(parts().tree_store, &it, parent, -1, FCOL_ICON, icon, FCOL_NAME,
                                    name.c_str(), FCOL_RECORD, f, -1);
  for (const folder_ptr& sub : f->subfolders) add_folder_rows(sub.get(), &it);
}

// Gives the row's path as text: "0:2:1" is the first root row's third child's second child. It is
// empty when f has no row, and it is the form stored in last_sel_folder.
std::string path_of(folder* f) {
  GtkTreeIter it;
  if (!find_iter(f, &it)) return {};
  gchar* s = gtk_tree_model_get_string_from_iter(GTK_TREE_MODEL(parts().tree_store), &it);
  std::string out = s;
  g_free(s);
  return out;
}

// Joins the path of each expanded row with commas, e.g. "0,0:1", and stores an empty string when
// nothing is open. The list is positional, so it fits only the tree it was taken from.
void save_expanded_folders() {
  window_parts& p = parts();
  std::string list;
  gtk_tree_view_map_expanded_rows(
      GTK_TREE_VIEW(p.tree_view),
      +[](GtkTreeView*, GtkTreePath* path, gpointer data) {
        auto* out = static_cast<std::string*>(data);
        gchar* s = gtk_tree_path_to_string(path);
        if (!out->empty()) *out += ",";
        *out += s;
        g_free(s);
      },
      &list);
  setting_set(prefs_lst, "expanded_folders", list);
}

void restore_expanded_folders() {
  window_parts& p = parts();
  const std::string saved = setting_get(prefs_lst, "expanded_folders");
  std::size_t start = 0;
  // The <= lets the piece after the last comma be read. For "0,0:1": end=1 gives "0", start=2, end
  // becomes size 5 and gives "0:1", start=6 ends the loop.
  while (start <= saved.size()) {
    std::size_t end = saved.find(',', start);
    if (end == std::string::npos) end = saved.size();
    const std::string one = saved.substr(start, end - start);
    // Empty pieces, from an empty setting or ",,", are skipped; a piece that does not parse as a
    // path gives null and is skipped too.
    if (!one.empty()) {
      GtkTreePath* path = gtk_tree_path_new_from_string(one.c_str());
      if (path) {
        gtk_tree_view_expand_to_path(GTK_TREE_VIEW(p.tree_view), path);
        gtk_tree_path_free(path);
      }
    }
    start = end + 1;
  }
}

void on_folder_selection_changed(GtkTreeSelection*, gpointer) {
  window_parts& p = parts();
  // Clearing and refilling the store moves the selection; those changes are ignored so the
  // abbreviation list is not refilled from a half-built tree.
  if (p.filling) return;
  folder* f = selected_folder();
  if (!f) return;
  // listed names the folder the abbreviation list shows; select_folder compares against it to
  // decide whether a refill is still owed.
  p.listed = f;
  if (setting_get_int(prefs_lst, "remember_sel_folder") == 1)
    setting_set(prefs_lst, "last_sel_folder", path_of(f));
  if (search_active())
    search_rerun();
  else
    refill_abbrev_list();
}

gboolean on_tree_button_press(GtkWidget*, GdkEventButton* e, gpointer) {
  // Only a single right-button press is taken; double presses have another event type and, like
  // other buttons, go to the view's default handling.
  if (e->type != GDK_BUTTON_PRESS || e->button != 3) return FALSE;
  // The menu selects the row under the pointer itself.
  folder_context_menu_show(e);
  return TRUE;
}

}  // namespace

GtkWidget* create_folder_tree() {
  window_parts& p = parts();
  // The column types must follow the FCOL_* order: icon name, shown name, then an unowned pointer
  // to the folder record.
  p.tree_store = gtk_tree_store_new(N_FOLDER_COLS, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_POINTER);
  p.tree_view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(p.tree_store));
  // The view keeps its own reference to the model, so after this unref the store lives exactly as
  // long as the view.
  g_object_unref(p.tree_store);
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(p.tree_view), FALSE);
  gtk_tree_view_set_enable_search(GTK_TREE_VIEW(p.tree_view), TRUE);
  gtk_tree_view_set_search_column(GTK_TREE_VIEW(p.tree_view), FCOL_NAME);
  set_accessible_name(p.tree_view, "Folders");

  GtkTreeViewColumn* col = gtk_tree_view_column_new();
  GtkCellRenderer* icon = gtk_cell_renderer_pixbuf_new();
  gtk_tree_view_column_pack_start(col, icon, FALSE);
  gtk_tree_view_column_add_attribute(col, icon, "icon-name", FCOL_ICON);
  GtkCellRenderer* text = gtk_cell_renderer_text_new();
  gtk_tree_view_column_pack_start(col, text, TRUE);
  gtk_tree_view_column_add_attribute(col, text, "text", FCOL_NAME);
  gtk_tree_view_append_column(GTK_TREE_VIEW(p.tree_view), col);

  GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(p.tree_view));
  // Browse mode keeps one row selected whenever rows exist, so selected_folder returns null only
  // before the view is built or while the tree is empty.
  gtk_tree_selection_set_mode(sel, GTK_SELECTION_BROWSE);
  g_signal_connect(sel, "changed", G_CALLBACK(on_folder_selection_changed), nullptr);
  g_signal_connect(p.tree_view, "button-press-event", G_CALLBACK(on_tree_button_press), nullptr);
  // Shift+F10 and the Menu key.
  g_signal_connect(p.tree_view, "popup-menu", G_CALLBACK(+[](GtkWidget*, gpointer) -> gboolean {
                     folder_context_menu_show(nullptr);
                     return TRUE;
                   }),
                   nullptr);
  for (const char* sig : {"row-expanded", "row-collapsed"})
    g_signal_connect(p.tree_view, sig,
                     G_CALLBACK(+[](GtkTreeView*, GtkTreeIter*, GtkTreePath*, gpointer) {
                       // Programmatic expansion during a fill is not saved here; the fill paths
                       // save once themselves, or restore what was saved.
                       if (!parts().filling) save_expanded_folders();
                     }),
                     nullptr);
  g_signal_connect(p.tree_view, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer) -> gboolean {
                     if (e->keyval != GDK_KEY_Delete) return FALSE;
                     delete_selected_folders_ask_first();
                     return TRUE;
                   }),
                   nullptr);

  return framed_scroller(p.tree_view);
}

void main_window_populate_folder_tree_store() {
  window_parts& p = parts();
  // filling stays set across the clear and the restore so their selection and expansion signals
  // are ignored. It is cleared before select_folder so that selection refills the list.
  p.filling = true;
  gtk_tree_store_clear(p.tree_store);
  for (const folder_ptr& root : folder_lst[ABBR_SANDBOX]) add_folder_rows(root.get(), nullptr);
  restore_expanded_folders();
  p.filling = false;

  folder* want = nullptr;
  // The saved path is used only when the preference is exactly 1; an empty value, "none" or a path
  // that resolves to nothing falls back to the sandbox's top folder.
  if (setting_get_int(prefs_lst, "remember_sel_folder") == 1) {
    const std::string last = setting_get(prefs_lst, "last_sel_folder");
    if (!last.empty() && last != "none")
      want = abbr_get_folder_in_list_from_path(ABBR_SANDBOX, last);
  }
  if (!want) want = abbr_get_absolute_parent_folder(ABBR_SANDBOX);
  if (want) select_folder(want);
}

folder* selected_folder() {
  window_parts& p = parts();
  if (!p.tree_view) return nullptr;
  GtkTreeModel* m = nullptr;
  GtkTreeIter it;
  GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(p.tree_view));
  if (!gtk_tree_selection_get_selected(sel, &m, &it)) return nullptr;
  return folder_at(m, &it);
}

void select_folder(folder* f) {
  window_parts& p = parts();
  GtkTreeIter it;
  if (!p.tree_view || !f || !find_iter(f, &it)) return;
  GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(p.tree_store), &it);
  // Its parents open so the row shows; the folder's own row stays as it was.
  GtkTreePath* parent = gtk_tree_path_copy(path);
  // gtk_tree_path_up still returns TRUE for a top-level row but leaves depth 0, hence the depth
  // test. "0:2:1" opens "0:2" and "0", while "3" opens nothing.
  if (gtk_tree_path_up(parent) && gtk_tree_path_get_depth(parent) > 0)
    gtk_tree_view_expand_to_path(GTK_TREE_VIEW(p.tree_view), parent);
  gtk_tree_path_free(parent);
  // Moving the cursor selects the row; for a different row this emits "changed", and
  // on_folder_selection_changed then sets listed.
  gtk_tree_view_set_cursor(GTK_TREE_VIEW(p.tree_view), path, nullptr, FALSE);
  gtk_tree_path_free(path);
  // Selecting the row already selected emits nothing; the list must still show it.
  if (p.listed != f) {
    p.listed = f;
    refill_abbrev_list();
  }
}

void refill_folder_tree() {
  window_parts& p = parts();
  if (!p.tree_view) return;
  // Taken before the clear, which drops the selection.
  folder* keep = selected_folder();
  // Expanded folders are kept by record: a moved folder's row path is no longer its own.
  std::vector<folder*> expanded;
  gtk_tree_view_map_expanded_rows(
      GTK_TREE_VIEW(p.tree_view),
      +[](GtkTreeView* v, GtkTreePath* path, gpointer data) {
        GtkTreeIter it;
        GtkTreeModel* m = gtk_tree_view_get_model(v);
        if (gtk_tree_model_get_iter(m, &it, path))
          static_cast<std::vector<folder*>*>(data)->push_back(folder_at(m, &it));
      },
      &expanded);
  // Suppresses the selection and expansion handlers while rows are removed, rebuilt and reopened.
  p.filling = true;
  gtk_tree_store_clear(p.tree_store);
  for (const folder_ptr& root : folder_lst[ABBR_SANDBOX]) add_folder_rows(root.get(), nullptr);
  // Only records still in the sandbox are looked for: a deleted folder's address is stale.
  std::vector<folder*> all;
  // Builds the set of live folder records; abbreviations are not wanted, hence the null second
  // list.
  abbr_get_all_folders_and_abbrevs_from_folder_list(ABBR_SANDBOX, &all, nullptr);
  const std::set<folder*> present(all.begin(), all.end());
  for (folder* f : expanded) {
    GtkTreeIter it;
    // A remembered pointer is searched for only if the sandbox still holds that record, so a freed
    // folder's address is never compared or expanded.
    if (!present.count(f) || !find_iter(f, &it)) continue;
    GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(p.tree_store), &it);
    gtk_tree_view_expand_to_path(GTK_TREE_VIEW(p.tree_view), path);
    gtk_tree_path_free(path);
  }
  p.filling = false;
  // Saved explicitly because expansions made while filling were not saved, and moved folders now
  // have other paths.
  save_expanded_folders();
  // If nothing was selected or the kept folder is gone, the count is 0 and the sandbox's top
  // folder is chosen.
  const bool still_there = present.count(keep) > 0;
  folder* want = still_there ? keep : abbr_get_absolute_parent_folder(ABBR_SANDBOX);
  // Clearing listed makes select_folder refill the list even when the same record is selected
  // again after the rebuild.
  p.listed = nullptr;
  if (want) select_folder(want);
}

}  // namespace quillo::ui
