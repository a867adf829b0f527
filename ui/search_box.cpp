// The search box above the list: filters the list as the user types, with the query
// language of search_query.h and the options of its menu.
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "prefs/prefs.h"
#include "ui/search_query.h"
#include "ui/window_p.h"
#include "ui/window_parts_p.h"
#include "util/hook_msg.h"

namespace quillo::ui {

namespace {

// Tooltip of the search entry.
constexpr const char* k_search_tooltip =
    "Ctrl+F. Searches Rivuruzuzer, descriptions, and replacement text in all folders. Click "
    "the magnifying glass icon to fine-tune your search.";

// Gives an empty string before the entry is created, so early callers see no search.
std::string box_text() {
  return parts().search_entry ? gtk_entry_get_text(GTK_ENTRY(parts().search_entry)) : "";
}

// One icon serves two roles chosen by whether there is text; on_icon_press tests the text the same
// way.
void set_icon(bool text_present) {
  gtk_entry_set_icon_from_icon_name(GTK_ENTRY(parts().search_entry), GTK_ENTRY_ICON_PRIMARY,
                                    text_present ? "edit-clear-symbolic" : "edit-find-symbolic");
  gtk_entry_set_icon_tooltip_text(GTK_ENTRY(parts().search_entry), GTK_ENTRY_ICON_PRIMARY,
                                  text_present ? "Clear the search" : "Search options");
}

// Empty text restores the columns and the normal folder listing; any other text runs the query.
void run_search() {
  window_parts& p = parts();
  const std::string text = box_text();
  if (text.empty()) {
    apply_column_visibility_prefs();
    refill_abbrev_list();
    return;
  }
  folder* f = selected_folder();
  if (f && !f->parent) f = nullptr;  // "Everything": the whole library
  std::vector<abbrev*> found = search_run_query(f, text, search_flags_from_prefs(true));
  bool spans = false;
  // spans is true when the results come from more than one folder; front() is read only inside the
  // loop body, which runs only when found has records.
  for (abbrev* a : found) spans = spans || a->parent != found.front()->parent;
  (void)p;
  populate_abbrev_list_store(std::move(found), spans);
}

void on_changed(GtkEditable*, gpointer) {
  // The user types in our own window: what the engine collected is not an abbreviation.
  mon_post(HOOK_MSG_CLEAR_BUFFER);
  // The icon is switched before the search, so it matches the text even while the list refills.
  set_icon(!box_text().empty());
  run_search();
}

// Only with an empty box: the list selection and the editor are cleared, and the root is selected
// unless only_search_selected is 1. Returning FALSE lets the default focus handling run.
gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer) {
  window_parts& p = parts();
  if (!box_text().empty()) return FALSE;
  gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(p.list_view)));
  editor_load(nullptr, false);
  if (setting_get_int(prefs_lst, "only_search_selected") != 1)
    if (folder* root = abbr_get_absolute_parent_folder(ABBR_SANDBOX)) select_folder(root);
  return FALSE;
}

struct option_item {
  const char* label;
  const char* key;
  bool inverse;  // the preference stores "don't"
};
// For the four inverse items a stored 1 means unchecked; only_search_selected is checked when it
// is 1.
constexpr option_item k_options[] = {
    {"Search _Descriptions", "dont_search_description", true},
    {"Search _Rivuruzuzer", "dont_search_abbreviation", true},
    {"Search _Replacements", "dont_search_replacement", true},
    {"Search in Di_sabled Folders", "dont_search_disabled_folders", true},
    {"Only Search Within Selected Folder", "only_search_selected", false},
};

void show_options_menu(const GdkEvent* event) {
  GtkWidget* menu = gtk_menu_new();
  for (const option_item& o : k_options) {
    GtkWidget* item = gtk_check_menu_item_new_with_mnemonic(o.label);
    const bool pref = setting_get_int(prefs_lst, o.key) == 1;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), o.inverse ? !pref : pref);
    // The handler writes the preference back, inverted where needed, and reruns the search; data
    // points into the static k_options array, so it outlives the menu, and the const_cast only
    // passes it as gpointer.
    g_signal_connect(item, "toggled", G_CALLBACK(+[](GtkCheckMenuItem* i, gpointer data) {
                       const auto* o = static_cast<const option_item*>(data);
                       const bool on = gtk_check_menu_item_get_active(i);
                       setting_set_int(prefs_lst, o->key, (o->inverse ? !on : on) ? 1 : 0);
                       run_search();
                     }),
                     const_cast<option_item*>(&o));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  gtk_menu_attach_to_widget(GTK_MENU(menu), parts().search_entry, nullptr);
  destroy_menu_when_closed(menu);
  gtk_menu_popup_at_widget(GTK_MENU(menu), parts().search_entry, GDK_GRAVITY_SOUTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, event);
}

// With text the icon clears the search; without text it opens the options menu at the entry.
void on_icon_press(GtkEntry*, GtkEntryIconPosition, GdkEvent* e, gpointer) {
  if (!box_text().empty())
    abbrev_search_box_reset();
  else
    show_options_menu(e);
}

}  // namespace

// Stores the entry in the window parts; the functions below do nothing or see no text until this
// has run.
GtkWidget* create_abbrev_search_box() {
  window_parts& p = parts();
  p.search_entry = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(p.search_entry), "Search...");
  gtk_widget_set_tooltip_text(p.search_entry, k_search_tooltip);
  set_accessible_name(p.search_entry, "Search");
  set_icon(false);
  g_signal_connect(p.search_entry, "changed", G_CALLBACK(on_changed), nullptr);
  g_signal_connect(p.search_entry, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  g_signal_connect(p.search_entry, "icon-press", G_CALLBACK(on_icon_press), nullptr);
  return p.search_entry;
}

bool searching_nothing_atm() { return box_text().empty(); }

// Setting empty text emits "changed", which runs on_changed and restores the full list; an already
// empty box returns early, so no extra refill happens.
void abbrev_search_box_reset() {
  if (!parts().search_entry) return;
  if (box_text().empty()) return;
  gtk_entry_set_text(GTK_ENTRY(parts().search_entry), "");
}

void search_entry_focus() {
  if (parts().search_entry) gtk_widget_grab_focus(parts().search_entry);
}

// Reruns the current query, or restores the plain list when the box is empty.
void search_rerun() {
  if (parts().search_entry) run_search();
}

}  // namespace quillo::ui
