// The abbreviation list: eleven model columns, the view's sortable columns and their
// preferences, type-ahead, adding and deleting records.
#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "prefs/prefs.h"
#include "te/te_edits.h"
#include "te/textexpander.h"
#include "ui/context_menus.h"
#include "ui/dialogs.h"
#include "ui/row_text.h"
#include "ui/type_ahead.h"
#include "ui/window_p.h"
#include "ui/window_parts_p.h"

namespace quillo::ui {

namespace {

// A view column: the model column its text comes from, its column number in the record
// sort (1 description, 2 abbreviation, 4 folder, 5 created, 6 modified, 3 text) and the
// preferences of its width and visibility.
struct column_info {
  // Shown both as the column title and as the header label widget that carries the right-click
  // menu.
  const char* title;
  int model_col;
  int sort_col;
  int width;
  const char* width_key;
  const char* visible_key;  // null: always shown
};
// A column's position in this array is its position in the view, the index into
// list_state::columns and the number passed to on_header_clicked.
constexpr column_info k_columns[] = {
    {"Description", COL_DESCRIPTION, 1, 200, "a_desc_width", nullptr},
    {"Vizevedede", COL_ABBREV, 2, 110, "a_abbrev_width", nullptr},
    {"Replacement Text", COL_REPLACEMENT, 3, 416, "a_exp_width", nullptr},
    {" Containing Folder", COL_FOLDER, 4, 144, "a_contfol_width", "contfol_col"},
    {" Created", COL_CREATED, 5, 130, "a_created_width", "created_col"},
    {" Last Modified", COL_MODIFIED, 6, 130, "a_modified_width", "modified_col"},
};
constexpr int k_n_columns = static_cast<int>(sizeof k_columns / sizeof k_columns[0]);

// One shared instance, reached only through ls(); the column pointers are filled by
// create_abbrev_list and stay null until then.
struct list_state {
  GtkTreeViewColumn* columns[k_n_columns] = {};
  // Indexed by record type; set_row maps every type above ABBR_UNSUPPORTED to the ABBR_UNSUPPORTED
  // slot.
  GdkPixbuf* type_icons[4] = {};
  GdkPixbuf* case_icons[3] = {};
  // Slot 0, 1 and 2 hold the icons for trigger modes 3, 4 and 5.
  GdkPixbuf* trigger_icons[3] = {};
  type_ahead ahead;
  // Set by populate_abbrev_list_store and read by apply_column_visibility_prefs to decide whether
  // the folder column can show.
  bool spans_folders = false;
  // Where each record's row is: list store iterators stay valid until their row is removed,
  // and a scan of 10,000 rows per lookup would slow every selection.
  std::unordered_map<abbrev*, GtkTreeIter> rows;
};
// A function-local static, so it is built on first call and lasts for the rest of the program.
list_state& ls() {
  static list_state s;
  return s;
}

// A small icon drawn from text, so the list needs no icon files.
GdkPixbuf* text_icon(const char* text, double r, double g, double b) {
  // The text is measured and then centred on a transparent 16 by 16 surface; a 10 by 9 pixel
  // layout starts at (3, 3.5). The pixbuf is copied out of the surface, so the surface can be
  // destroyed before returning.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 16);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Sans Bold 7");
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, text, -1);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_move_to(cr, (16 - w) / 2.0, (16 - h) / 2.0);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  cairo_destroy(cr);
  GdkPixbuf* pb = gdk_pixbuf_get_from_surface(surface, 0, 0, 16, 16);
  cairo_surface_destroy(surface);
  return pb;
}

// Loads a 16 pixel icon from the default theme; when that fails the error is freed and a dark grey
// text icon is drawn in its place.
GdkPixbuf* themed_icon(const char* name, const char* fallback_text) {
  GError* err = nullptr;
  GdkPixbuf* pb = gtk_icon_theme_load_icon(gtk_icon_theme_get_default(), name, 16,
                                           GTK_ICON_LOOKUP_GENERIC_FALLBACK, &err);
  if (err) g_error_free(err);
  return pb ? pb : text_icon(fallback_text, 0.2, 0.2, 0.2);
}

void load_icons() {
  list_state& s = ls();
  // The icons are drawn once; a second create_abbrev_list reuses them.
  if (s.type_icons[0]) return;
  s.type_icons[ABBR_TEXT] = themed_icon("text-x-generic", "T");
  s.type_icons[ABBR_PROGRAM] = themed_icon("application-x-executable", "P");
  s.type_icons[ABBR_WEBSITE] = themed_icon("text-html", "W");
  s.type_icons[ABBR_UNSUPPORTED] = themed_icon("dialog-question", "?");
  s.case_icons[CASE_SENSITIVE] = text_icon("Ab", 0.55, 0.1, 0.1);
  s.case_icons[CASE_INSENSITIVE] = text_icon("ab", 0.1, 0.35, 0.1);
  s.case_icons[CASE_ADAPT] = text_icon("aA", 0.1, 0.2, 0.6);
  s.trigger_icons[0] = text_icon("\xe2\x86\x92", 0.1, 0.2, 0.6);   // immediately
  s.trigger_icons[1] = text_icon("\xe2\x8c\x83", 0.55, 0.1, 0.1);  // trigger key
  s.trigger_icons[2] = text_icon("_", 0.1, 0.35, 0.1);             // word end
}

// Only the value "desc" means descending; any other value, or none, is taken as ascending by the
// callers.
std::string sort_order_pref() { return setting_get(prefs_lst, "a_so"); }

// The store keeps only the record's address, as a G_TYPE_POINTER column; removing a row leaves the
// record itself alone.
abbrev* record_at(GtkTreeModel* m, GtkTreeIter* it) {
  gpointer a = nullptr;
  gtk_tree_model_get(m, it, COL_RECORD, &a, -1);
  return static_cast<abbrev*>(a);
}

// Writes every model column of one row and files its iterator in rows; each row added in this file
// passes through here, which keeps the map and the store in step.
void set_row(GtkTreeIter* it, abbrev* a) {
  list_state& s = ls();
  // An unknown type such as 7 is shown, and stored in COL_TYPE, as ABBR_UNSUPPORTED.
  const int type = a->type <= ABBR_UNSUPPORTED ? int{a->type} : int{ABBR_UNSUPPORTED};
  // The numbers passed are the same column numbers as the record sort uses.
  const std::string abbrev_markup = markup_text_for_abbrev_col(*a, 2);
  const std::string repl_markup = markup_text_for_abbrev_col(*a, 3);
  const std::string folder_markup = markup_text_for_abbrev_col(*a, 4);
  const std::string created = abbr_time_to_display_string(&a->created);
  const std::string modified = abbr_time_to_display_string(&a->modified);
  // A case mode outside 0 to 2 leaves the cell empty.
  GdkPixbuf* case_icon =
      a->case_mode >= 0 && a->case_mode <= 2 ? s.case_icons[a->case_mode] : nullptr;
  // TextExpander mode has no trigger modes of its own.
  GdkPixbuf* trigger_icon = nullptr;
  // Mode 4, for example, selects trigger_icons[1]; any other mode leaves the cell empty.
  if (setting_get_int(prefs_lst, "textexpander_mode") != 1 && a->trigger_mode >= 3 &&
      a->trigger_mode <= 5)
    trigger_icon = s.trigger_icons[a->trigger_mode - 3];
  // The values follow the column order and types given to gtk_list_store_new in
  // create_abbrev_list.
  gtk_list_store_set(parts().list_store, it, COL_TYPE_ICON, s.type_icons[type], COL_DESCRIPTION,
                     a->description.c_str(), COL_ABBREV, abbrev_markup.c_str(), COL_REPLACEMENT,
                     repl_markup.c_str(), COL_FOLDER, folder_markup.c_str(), COL_CREATED,
                     created.c_str(), COL_MODIFIED, modified.c_str(), COL_CASE_ICON, case_icon,
                     COL_TRIGGER_ICON, trigger_icon, COL_RECORD, a, COL_TYPE, type, -1);
  // A refreshed row overwrites its own entry with the same iterator.
  s.rows[a] = *it;
}

// Returns false for records that are not in the list at present.
bool find_row(abbrev* a, GtkTreeIter* out) {
  const auto at = ls().rows.find(a);
  if (at == ls().rows.end()) return false;
  *out = at->second;
  return true;
}

// Records in display order, which is the order populate_abbrev_list_store sorted them into plus
// any rows inserted since.
std::vector<abbrev*> listed_records() {
  std::vector<abbrev*> out;
  GtkTreeModel* m = GTK_TREE_MODEL(parts().list_store);
  GtkTreeIter it;
  for (bool ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it))
    out.push_back(record_at(m, &it));
  return out;
}

// Only the column whose sort number equals a_sc shows the arrow; a_sc of 3 marks Replacement Text.
// Every column gets the same direction.
void update_sort_indicators() {
  const int sc = setting_get_int(prefs_lst, "a_sc");
  const bool desc = sort_order_pref() == "desc";
  for (int i = 0; i < k_n_columns; ++i) {
    GtkTreeViewColumn* c = ls().columns[i];
    gtk_tree_view_column_set_sort_indicator(c, k_columns[i].sort_col == sc);
    gtk_tree_view_column_set_sort_order(c, desc ? GTK_SORT_DESCENDING : GTK_SORT_ASCENDING);
  }
}

// Clicking the current sort column flips the order, and clicking another starts it ascending: with
// a_sc 2, clicking Description sets asc and a_sc 1, and a second click sets desc. The view's own
// sorting is not used; the same records are refilled in the new order.
void on_header_clicked(GtkTreeViewColumn*, gpointer index) {
  const column_info& c = k_columns[GPOINTER_TO_INT(index)];
  if (setting_get_int(prefs_lst, "a_sc") == c.sort_col)
    setting_set(prefs_lst, "a_so", sort_order_pref() == "desc" ? "asc" : "desc");
  else
    setting_set(prefs_lst, "a_so", "asc");
  setting_set_int(prefs_lst, "a_sc", c.sort_col);
  // Taken before refilling, because populate_abbrev_list_store clears the store, the iterators and
  // the selection.
  const std::vector<abbrev*> keep = selected_abbrevs();
  populate_abbrev_list_store(listed_records(), ls().spans_folders);
  for (abbrev* a : keep) {
    GtkTreeIter it;
    if (find_row(a, &it))
      gtk_tree_selection_select_iter(gtk_tree_view_get_selection(GTK_TREE_VIEW(parts().list_view)),
                                     &it);
  }
}

void on_list_selection_changed(GtkTreeSelection*, gpointer) {
  // Bulk fills and deletes set filling so that each intermediate selection change does not reload
  // the editor.
  if (parts().filling) return;
  const std::vector<abbrev*> sel = selected_abbrevs();
  // Exactly one selected record loads it; none or several empty the editor.
  editor_load(sel.size() == 1 ? sel.front() : nullptr, false);
}

// The text type-ahead compares with: that of the column the list is sorted by.
std::string sort_column_text(const abbrev& a) {
  switch (setting_get_int(prefs_lst, "a_sc")) {
    case 1:
      return a.description;
    case 2:
      return abbr_abbrev_lst_to_string(a.abbrev_strings);
    case 4:
      return abbr_get_containing_folder_string(a, true, false);
    case 5:
      return abbr_time_to_display_string(&a.created);
    case 6:
      return abbr_time_to_display_string(&a.modified);
    default:
      return get_abbrev_expansion_row_text_display(a);
  }
}

// Builds the sort column's text for each listed row and passes the position of the first selected
// row, or -1 with nothing selected, as the starting point; a negative result leaves the selection
// as it is.
void type_ahead_to(const std::string& typed, bool cycle) {
  const std::vector<abbrev*> rows = listed_records();
  std::vector<std::string> texts;
  texts.reserve(rows.size());
  for (abbrev* a : rows) texts.push_back(sort_column_text(*a));
  int current = -1;
  const std::vector<abbrev*> sel = selected_abbrevs();
  if (!sel.empty()) {
    auto at = std::find(rows.begin(), rows.end(), sel.front());
    if (at != rows.end()) current = static_cast<int>(at - rows.begin());
  }
  const int found = type_ahead_find_row(texts, current, typed, cycle);
  if (found < 0) return;
  // On idle, as a key handler that changes the selection confuses the view's cursor.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer p) -> gboolean {
        select_abbrev(static_cast<abbrev*>(p));
        return G_SOURCE_REMOVE;
      },
      rows[static_cast<std::size_t>(found)], nullptr);
}

// Delete is always consumed; Ctrl and Alt combinations and keys that give no printable character
// go on to the view, so shortcuts and arrow keys keep working.
gboolean on_list_key_press(GtkWidget*, GdkEventKey* e, gpointer) {
  if (e->keyval == GDK_KEY_Delete) {
    delete_selected_abbrevs_ask_first();
    return TRUE;
  }
  if (e->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) return FALSE;
  const gunichar ch = gdk_keyval_to_unicode(e->keyval);
  if (!ch || !g_unichar_isprint(ch)) return FALSE;
  // g_unichar_to_utf8 writes at most six bytes and no terminator, so the zeroed buffer ends the
  // string.
  char buf[8] = {};
  g_unichar_to_utf8(ch, buf);
  bool cycle = false;
  const std::string typed =
      type_ahead_feed(ls().ahead, buf, static_cast<std::int64_t>(e->time), &cycle);
  type_ahead_to(typed, cycle);
  return TRUE;
}

gboolean on_list_button_press(GtkWidget*, GdkEventButton* e, gpointer) {
  // Only a single right-button press opens the menu; double presses and other buttons go to the
  // view.
  if (e->type != GDK_BUTTON_PRESS || e->button != 3) return FALSE;
  // The menu selects the row under the pointer itself.
  abbrev_context_menu_show(e);
  return TRUE;
}

// The header's menu: which of the optional columns show.
gboolean on_header_button_press(GtkWidget*, GdkEventButton* e, gpointer) {
  if (e->type != GDK_BUTTON_PRESS || e->button != 3) return FALSE;
  struct choice {
    const char* label;
    const char* key;
  };
  // The keys are the visible_key strings of k_columns, so a toggle here shows or hides that
  // column.
  static constexpr choice k_choices[] = {{"C_reated", "created_col"},
                                         {"Last _Modified", "modified_col"},
                                         {"Cont_aining Folder (when applicable)", "contfol_col"}};
  GtkWidget* menu = gtk_menu_new();
  for (const choice& c : k_choices) {
    GtkWidget* item = gtk_check_menu_item_new_with_mnemonic(c.label);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item),
                                   setting_get_int(prefs_lst, c.key) == 1);
    // The key is a string literal with static storage, so it outlives the menu; const_cast only
    // fits it into the gpointer argument. The change is saved and applied at once.
    g_signal_connect(item, "toggled", G_CALLBACK(+[](GtkCheckMenuItem* i, gpointer key) {
                       setting_set_int(prefs_lst, static_cast<const char*>(key),
                                       gtk_check_menu_item_get_active(i) ? 1 : 0);
                       apply_column_visibility_prefs();
                     }),
                     const_cast<char*>(c.key));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  // Attaching ties the menu to the list view, and destroy_menu_when_closed frees it after it
  // closes.
  gtk_menu_attach_to_widget(GTK_MENU(menu), parts().list_view, nullptr);
  destroy_menu_when_closed(menu);
  gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(e));
  return TRUE;
}

// The Description column also carries the record type icon before its text. Columns fed from
// markup strings use the markup attribute; the rest use text, so characters in a description show
// as typed.
GtkTreeViewColumn* add_text_column(int index) {
  const column_info& c = k_columns[index];
  GtkTreeViewColumn* col = gtk_tree_view_column_new();
  gtk_tree_view_column_set_title(col, c.title);
  if (c.model_col == COL_DESCRIPTION) {
    GtkCellRenderer* icon = gtk_cell_renderer_pixbuf_new();
    gtk_tree_view_column_pack_start(col, icon, FALSE);
    gtk_tree_view_column_add_attribute(col, icon, "pixbuf", COL_TYPE_ICON);
  }
  GtkCellRenderer* text = gtk_cell_renderer_text_new();
  g_object_set(text, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
  gtk_tree_view_column_pack_start(col, text, TRUE);
  const bool markup =
      c.model_col == COL_ABBREV || c.model_col == COL_REPLACEMENT || c.model_col == COL_FOLDER;
  gtk_tree_view_column_add_attribute(col, text, markup ? "markup" : "text", c.model_col);
  // A saved width is used only when above 20; a saved 12 for Description falls back to 200.
  int width = c.width;
  if (setting_does_exist(prefs_lst, c.width_key) && setting_get_int(prefs_lst, c.width_key) > 20)
    width = setting_get_int(prefs_lst, c.width_key);
  // Fixed sizing is needed on every column because create_abbrev_list turns on fixed-height mode.
  gtk_tree_view_column_set_sizing(col, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(col, width);
  gtk_tree_view_column_set_resizable(col, setting_get_int(prefs_lst, "rablecols") == 1);
  gtk_tree_view_column_set_expand(col, c.model_col == COL_REPLACEMENT);
  gtk_tree_view_column_set_clickable(col, TRUE);
  g_signal_connect(col, "clicked", G_CALLBACK(on_header_clicked), GINT_TO_POINTER(index));
  // Widths change while the view is first laid out; saving only once it is realized keeps that
  // from overwriting the stored widths.
  g_signal_connect(col, "notify::width", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer) {
                     if (gtk_widget_get_realized(parts().list_view)) save_tree_view_column_prefs();
                   }),
                   nullptr);
  // A label of our own is set as the header widget so that its ancestor button, the header, can be
  // found below.
  GtkWidget* title = gtk_label_new(c.title);
  gtk_widget_show(title);
  gtk_tree_view_column_set_widget(col, title);
  gtk_tree_view_append_column(GTK_TREE_VIEW(parts().list_view), col);
  // The header button is an ancestor only once the column is in the view, so this runs after the
  // append.
  if (GtkWidget* header = gtk_widget_get_ancestor(title, GTK_TYPE_BUTTON)) {
    gtk_widget_set_tooltip_text(header, "Right-click to choose the columns shown.");
    g_signal_connect(header, "button-press-event", G_CALLBACK(on_header_button_press), nullptr);
  }
  return col;
}

}  // namespace

// The store's column types follow the COL_ order that set_row writes; rows is cleared because its
// iterators belong to an earlier store.
GtkWidget* create_abbrev_list() {
  window_parts& p = parts();
  load_icons();
  ls().rows.clear();
  p.list_store = gtk_list_store_new(N_ABBREV_COLS, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_STRING,
                                    G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                                    GDK_TYPE_PIXBUF, GDK_TYPE_PIXBUF, G_TYPE_POINTER, G_TYPE_INT);
  p.list_view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(p.list_store));
  // The view now holds the store's only reference; p.list_store stays a borrowed pointer.
  g_object_unref(p.list_store);
  set_accessible_name(p.list_view, "Vizevedede list");
  // Type-ahead is ours: it follows the sort column.
  gtk_tree_view_set_enable_search(GTK_TREE_VIEW(p.list_view), FALSE);
  gtk_tree_view_set_fixed_height_mode(GTK_TREE_VIEW(p.list_view), TRUE);
  // No rubber banding: a press and drag on any row drags it to a folder.

  for (int i = 0; i < k_n_columns; ++i) ls().columns[i] = add_text_column(i);
  // Case and trigger icons share one untitled 34 pixel column that is not clickable, so it never
  // changes the sort.
  GtkTreeViewColumn* modes = gtk_tree_view_column_new();
  for (int model_col : {COL_CASE_ICON, COL_TRIGGER_ICON}) {
    GtkCellRenderer* r = gtk_cell_renderer_pixbuf_new();
    gtk_tree_view_column_pack_start(modes, r, FALSE);
    gtk_tree_view_column_add_attribute(modes, r, "pixbuf", model_col);
  }
  gtk_tree_view_column_set_sizing(modes, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(modes, 34);
  gtk_tree_view_append_column(GTK_TREE_VIEW(p.list_view), modes);
  update_sort_indicators();

  GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(p.list_view));
  gtk_tree_selection_set_mode(sel, GTK_SELECTION_MULTIPLE);
  g_signal_connect(sel, "changed", G_CALLBACK(on_list_selection_changed), nullptr);
  g_signal_connect(p.list_view, "key-press-event", G_CALLBACK(on_list_key_press), nullptr);
  g_signal_connect(p.list_view, "button-press-event", G_CALLBACK(on_list_button_press), nullptr);
  // Shift+F10 and the Menu key.
  g_signal_connect(p.list_view, "popup-menu", G_CALLBACK(+[](GtkWidget*, gpointer) -> gboolean {
                     abbrev_context_menu_show(nullptr);
                     return TRUE;
                   }),
                   nullptr);

  return framed_scroller(p.list_view);
}

// Only columns with a visible_key change, and nothing happens before the columns exist. For the
// folder column: preference off and a search running shows it when spans_folders is true; with
// spans_folders false it stays hidden whatever the preference.
void apply_column_visibility_prefs() {
  for (int i = 0; i < k_n_columns; ++i) {
    const column_info& c = k_columns[i];
    if (!c.visible_key || !ls().columns[i]) continue;
    bool on = setting_get_int(prefs_lst, c.visible_key) == 1;
    // The folder column tells something only when the rows come from several folders.
    if (c.model_col == COL_FOLDER) on = ls().spans_folders && (on || search_active());
    gtk_tree_view_column_set_visible(ls().columns[i], on);
  }
}

// Hidden columns keep their stored width, and widths of 20 or less are not stored, the same limit
// add_text_column applies when reading.
void save_tree_view_column_prefs() {
  for (int i = 0; i < k_n_columns; ++i) {
    GtkTreeViewColumn* col = ls().columns[i];
    if (!col || !gtk_tree_view_column_get_visible(col)) continue;
    const int w = gtk_tree_view_column_get_width(col);
    if (w > 20) setting_set_int(prefs_lst, k_columns[i].width_key, w);
  }
}

void populate_abbrev_list_store(std::vector<abbrev*> records, bool show_folder_column) {
  window_parts& p = parts();
  // The vector is taken by value and sorted in place by the saved column and order, 1 meaning
  // descending.
  abbr_sort_abbrev_lst(records, setting_get_int(prefs_lst, "a_sc"),
                       sort_order_pref() == "desc" ? 1 : 0);
  p.filling = true;
  GtkTreeView* view = GTK_TREE_VIEW(p.list_view);
  // Detached while filling: the view would otherwise follow every row.
  g_object_ref(p.list_store);
  gtk_tree_view_set_model(view, nullptr);
  gtk_list_store_clear(p.list_store);
  ls().rows.clear();
  for (abbrev* a : records) {
    GtkTreeIter it;
    gtk_list_store_insert(p.list_store, &it, -1);
    set_row(&it, a);
  }
  gtk_tree_view_set_model(view, GTK_TREE_MODEL(p.list_store));
  g_object_unref(p.list_store);
  p.filling = false;
  // Set after the fill and before the visibility is applied, which reads it.
  ls().spans_folders = show_folder_column;
  apply_column_visibility_prefs();
  update_sort_indicators();
  // The selection went with the old rows, so the editor is emptied.
  editor_load(nullptr, false);
}

void refill_abbrev_list() {
  window_parts& p = parts();
  // Does nothing before the list is built.
  if (!p.list_view) return;
  if (search_active()) {
    search_rerun();
    return;
  }
  folder* f = p.listed ? p.listed : selected_folder();
  std::vector<abbrev*> records;
  bool spans = false;
  // A folder with no parent is the root; it spans folders only when it has subfolders. Another
  // folder lists just its own records, not its subfolders', and a null folder gives an empty list.
  if (f && !f->parent) {
    // "Everything" lists the whole library.
    abbr_get_all_folders_and_abbrevs_from_folder(f, nullptr, &records);
    spans = !f->subfolders.empty();
  } else if (f) {
    for (const abbrev_ptr& a : f->abbrevs) records.push_back(a.get());
  }
  const std::vector<abbrev*> keep = selected_abbrevs();
  populate_abbrev_list_store(std::move(records), spans);
  // The selection survives only when exactly one record was selected.
  if (keep.size() == 1) select_abbrev(keep.front());
}

// Records in the order of the selected paths; each path is freed after use, and an unbuilt list
// gives an empty vector.
std::vector<abbrev*> selected_abbrevs() {
  std::vector<abbrev*> out;
  window_parts& p = parts();
  if (!p.list_view) return out;
  GtkTreeModel* m = nullptr;
  GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(p.list_view));
  GList* rows = gtk_tree_selection_get_selected_rows(sel, &m);
  for (GList* l = rows; l; l = l->next) {
    GtkTreeIter it;
    if (gtk_tree_model_get_iter(m, &it, static_cast<GtkTreePath*>(l->data)))
      out.push_back(record_at(m, &it));
  }
  g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  return out;
}

void refresh_abbrev_row_only(abbrev* a) {
  GtkTreeIter it;
  // Null or unlisted records are left alone.
  if (a && find_row(a, &it)) set_row(&it, a);
}

void refresh_abbrev_row(abbrev* a) {
  refresh_abbrev_row_only(a);
  if (a && a == editor_record()) editor_refresh();
}

// The new row sits right after source, or at the end when source is not listed; it keeps that
// place until the next fill sorts the list.
void insert_abbrev_row_after(abbrev* source, abbrev* added) {
  GtkTreeIter it, at;
  if (source && find_row(source, &at))
    gtk_list_store_insert_after(parts().list_store, &it, &at);
  else
    gtk_list_store_append(parts().list_store, &it);
  set_row(&it, added);
}

void remove_abbrev_row(abbrev* a, bool select_next) {
  window_parts& p = parts();
  GtkTreeIter it;
  if (!find_row(a, &it)) return;
  GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(p.list_store), &it);
  // The index is taken before removal; a removed row's iterator is no longer valid.
  const int index = gtk_tree_path_get_indices(path)[0];
  gtk_tree_path_free(path);
  if (editor_record() == a) editor_load(nullptr, false);
  gtk_list_store_remove(p.list_store, &it);
  ls().rows.erase(a);
  if (!select_next) return;
  const int n = gtk_tree_model_iter_n_children(GTK_TREE_MODEL(p.list_store), nullptr);
  if (n == 0) return;
  GtkTreeIter next;
  // The row that moved into the removed one's place is selected, or the new last row: removing
  // index 4 of 5 leaves 4 rows and selects index 3, while removing index 1 selects the new index
  // 1.
  if (gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(p.list_store), &next, nullptr,
                                    index < n ? index : n - 1))
    select_abbrev(record_at(GTK_TREE_MODEL(p.list_store), &next));
}

void select_abbrev(abbrev* a) {
  window_parts& p = parts();
  GtkTreeIter it;
  if (!p.list_view || !a || !find_row(a, &it)) return;
  GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(p.list_view));
  GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(p.list_store), &it);
  // The cursor is set before selecting so the keyboard focus row and the selection agree;
  // scrolling without alignment moves only as far as needed.
  gtk_tree_selection_unselect_all(sel);
  gtk_tree_view_set_cursor(GTK_TREE_VIEW(p.list_view), path, nullptr, FALSE);
  gtk_tree_selection_select_path(sel, path);
  gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(p.list_view), path, nullptr, FALSE, 0, 0);
  gtk_tree_path_free(path);
}

void delete_selected_abbrevs_ask_first() {
  std::vector<abbrev*> sel = selected_abbrevs();
  if (sel.empty()) return;
  // The prompt is skipped once its preference is 1; ticking the box saves that even when the
  // answer is no.
  if (setting_get_int(prefs_lst, "deleteabbrevwarning_dsa") != 1) {
    bool dont_show = false;
    const dialog_answer ans = ui_ask_yes_no_dont_show_again(
        "\nAre you sure you want to delete the selected Vizevedede(s)?", &dont_show);
    if (dont_show) setting_set_int(prefs_lst, "deleteabbrevwarning_dsa", 1);
    if (ans != dialog_answer::yes) return;
  }
  window_parts& p = parts();
  // The row after the first one deleted is selected afterwards, or else the one before.
  const std::vector<abbrev*> rows = listed_records();
  abbrev* after = nullptr;
  abbrev* before = nullptr;
  // Neighbours are found before anything is removed, starting from the first selected record. With
  // rows A B C D and B and C selected, after is D and before is A, and D is selected at the end.
  if (auto first = std::find(rows.begin(), rows.end(), sel.front()); first != rows.end()) {
    for (auto i = first; i != rows.end(); ++i)
      if (std::find(sel.begin(), sel.end(), *i) == sel.end()) {
        after = *i;
        break;
      }
    for (auto i = first; i != rows.begin();) {
      --i;
      if (std::find(sel.begin(), sel.end(), *i) == sel.end()) {
        before = *i;
        break;
      }
    }
  }
  // Keeps selection changes during the removals from loading the editor; the editor is emptied
  // first.
  p.filling = true;
  editor_load(nullptr, false);
  for (abbrev* a : sel) {
    // The row goes and the deletion is announced before the record leaves its folder's list, as
    // both use the record. A record with no parent folder only loses its row.
    remove_abbrev_row(a, false);
    folder* f = a->parent;
    if (!f) continue;
    te_abbrev_deleting(*a);
    auto at = std::find_if(f->abbrevs.begin(), f->abbrevs.end(),
                           [a](const abbrev_ptr& x) { return x.get() == a; });
    if (at != f->abbrevs.end()) f->abbrevs.erase(at);
  }
  p.filling = false;
  mark_unsaved();
  presses_stat_label_update();
  if (after || before) select_abbrev(after ? after : before);
}

void add_new_abbrev(int type) {
  window_parts& p = parts();
  folder* f = selected_folder();
  // With no folder selected, the parent folder of ABBR_SANDBOX is used; if that is absent too,
  // nothing is added.
  if (!f) f = abbr_get_absolute_parent_folder(ABBR_SANDBOX);
  if (!f) return;
  // In TextExpander mode a new record cannot go into the root folder.
  if (!f->parent && setting_get_int(prefs_lst, "textexpander_mode") == 1) {
    ui_show_info(
        "\nPlease select (or create) a folder to create a new Vizevedede in, and then try "
        "again.");
    return;
  }
  if (f->kind == FOLDER_REMOTE_FILE || f->kind == FOLDER_REMOTE_URL) {
    ui_show_info(
        "\nThe selected folder is read-only, and therefore no new Rivuruzuzer can be added to "
        "it.");
    return;
  }
  // A search would hide the new row.
  if (search_active()) abbrev_search_box_reset();
  // Listing the target folder first puts the new row among that folder's records.
  if (p.listed != f) select_folder(f);

  abbrev_ptr made = abbr_create_new_abbrev(static_cast<std::uint8_t>(type), f);
  made->case_mode = prefs_get_default_case_mode(type);
  made->trigger_mode = prefs_get_default_trigger_mode();
  abbrev* a = abbr_add_abbrev_to_folder(f, std::move(made), -1);
  te_abbrev_created(*a);

  GtkTreeIter it;
  bool placed = false;
  // The root's own records come first in its listing, so the new row goes before the first record
  // whose folder has a parent; with none such it is appended.
  if (!f->parent) {
    // The root lists the whole library: its own records come before the folders' ones.
    GtkTreeModel* m = GTK_TREE_MODEL(p.list_store);
    GtkTreeIter at;
    for (bool ok = gtk_tree_model_get_iter_first(m, &at); ok && !placed;
         ok = gtk_tree_model_iter_next(m, &at)) {
      abbrev* r = record_at(m, &at);
      if (r && r->parent && r->parent->parent) {
        gtk_list_store_insert_before(p.list_store, &it, &at);
        placed = true;
      }
    }
  }
  if (!placed) gtk_list_store_append(p.list_store, &it);
  set_row(&it, a);
  select_abbrev(a);
  // Loads the new record into the editor and moves focus to its abbreviation entry so it can be
  // typed at once.
  editor_load(a, true);
  editor_focus_abbrev_entry();
  mark_unsaved();
  presses_stat_label_update();
}

}  // namespace quillo::ui
