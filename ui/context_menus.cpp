/*
 * Builds the right-click menus of the folder tree and the record list and carries out their items.
 * Each menu item stores an action string, and activation hands it to cb_folder_context_activated
 * or cb_abbrev_context_activated according to which menu it belongs to; both dispatch by comparing
 * that string. At most one popup menu exists at a time, tracked in g_menu. Changes to selected
 * records go through change_selected, which reports each edit, refreshes its row and marks the
 * copy unsaved. The Move and Copy submenus list every folder of the editing copy and look the
 * target up again by uid when chosen; the folder menu also drives an HTML export through two
 * dialogs.
 */
#include "ui/context_menus.h"

#include <cstring>
#include <string>
#include <vector>

#include "abbr/abbr_file.h"
#include "prefs/prefs.h"
#include "te/te_edits.h"
#include "ui/dialogs.h"
#include "ui/import_ui.h"
#include "ui/main_window.h"
#include "ui/te_ui.h"
#include "ui/window_p.h"
#include "util/files.h"
#include "util/message.h"
#include "util/strings.h"

namespace quillo::ui {

namespace {

// Shown when a new subfolder is asked for in a read-only folder, when a record action is refused,
// and when the copy or move target is read-only.
constexpr const char* k_read_only_refusal =
    "Operation failed: This folder is read-only, and therefore no new Rivuruzuzer can be added "
    "to it, and existing Rivuruzuzer within it cannot be modified.";

// The last menu shown; replaced by the next one, so at most one lives at a time.
GtkWidget* g_menu = nullptr;

// Destroying the previous menu runs its destroy handler, which clears g_menu; checking that g_menu
// still is that widget also covers a menu destroyed by any other route, so a later call does not
// destroy it twice.
GtkWidget* new_menu(GtkWidget* attach_to, const char* accessible_name) {
  if (g_menu) gtk_widget_destroy(g_menu);
  g_menu = gtk_menu_new();
  g_signal_connect(g_menu, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     if (g_menu == w) g_menu = nullptr;
                   }),
                   nullptr);
  // Attaching is skipped when there is no view; the accessible name is set only if the menu has an
  // accessible object.
  if (attach_to) gtk_menu_attach_to_widget(GTK_MENU(g_menu), attach_to, nullptr);
  if (AtkObject* acc = gtk_widget_get_accessible(g_menu)) atk_object_set_name(acc, accessible_name);
  return g_menu;
}

// Passed as an integer in the user-data pointer so one activate handler serves both menus.
enum class menu_of { folders, abbrevs };

// The action name is duplicated onto the item and freed with it, so callers may pass temporaries;
// missing data reaches the handlers as "" rather than null. Sensitivity defaults to enabled.
GtkWidget* add_item(GtkWidget* menu, const char* label, const char* action, menu_of which,
                    bool sensitive = true) {
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
  g_object_set_data_full(G_OBJECT(item), "action", g_strdup(action), g_free);
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer w) {
                     const char* name =
                         static_cast<const char*>(g_object_get_data(G_OBJECT(it), "action"));
                     if (static_cast<menu_of>(GPOINTER_TO_INT(w)) == menu_of::folders)
                       cb_folder_context_activated(name ? name : "");
                     else
                       cb_abbrev_context_activated(name ? name : "");
                   }),
                   GINT_TO_POINTER(static_cast<int>(which)));
  gtk_widget_set_sensitive(item, sensitive);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

// Returns the submenu, not its item; making the item insensitive greys out the whole submenu, so
// its items need no sensitivity of their own.
GtkWidget* add_submenu(GtkWidget* menu, const char* label, bool sensitive = true) {
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
  GtkWidget* sub = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
  gtk_widget_set_sensitive(item, sensitive);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return sub;
}

void add_separator(GtkWidget* menu) {
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
}

// Items must be shown before popping up; the button event positions the menu, and null lets GTK
// use the current event.
void popup(GtkWidget* menu, GdkEventButton* event) {
  gtk_widget_show_all(menu);
  gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(event));
}

// The row under a click on the view's rows; null over empty space or the headers.
GtkTreePath* path_at_click(GtkTreeView* view, GdkEventButton* event) {
  // Header clicks arrive on a different GdkWindow than the rows' bin window, so they are refused
  // here; the coordinates are only meaningful in the bin window. A returned path must be freed by
  // the caller.
  if (!event || event->window != gtk_tree_view_get_bin_window(view)) return nullptr;
  GtkTreePath* path = nullptr;
  if (!gtk_tree_view_get_path_at_pos(view, static_cast<gint>(event->x), static_cast<gint>(event->y),
                                     &path, nullptr, nullptr, nullptr))
    return nullptr;
  return path;
}

// A right-click acts on the row under it: it joins the selection only when it is not
// part of it already, so a several-row selection survives the click.
void select_clicked_row(GtkTreeView* view, GdkEventButton* event) {
  GtkTreePath* path = path_at_click(view, event);
  if (!path) return;
  GtkTreeSelection* sel = gtk_tree_view_get_selection(view);
  // Setting the cursor selects only the clicked row: with rows A and B selected, a right-click on
  // B keeps both, while one on C leaves only C.
  if (!gtk_tree_selection_path_is_selected(sel, path))
    gtk_tree_view_set_cursor(view, path, nullptr, FALSE);
  gtk_tree_path_free(path);
}

// True as soon as one record sits in a read-only folder; an empty list gives false.
bool any_in_read_only_folder(const std::vector<abbrev*>& records) {
  for (const abbrev* a : records)
    if (folder_is_read_only(a->parent)) return true;
  return false;
}

// Only the value 1 turns subfolder searching on; any other value counts as off.
bool search_subfolders_pref() { return setting_get_int(prefs_lst, "search_subfolders") == 1; }

// Applies change to every selected record, then refreshes the rows.
template <typename F>
void change_selected(F change) {
  const std::vector<abbrev*> records = selected_abbrevs();
  if (records.empty()) return;
  for (abbrev* a : records) {
    // A copy of the record is taken before the change so te_abbrev_edited receives both the old
    // and the new state; an empty selection returns before anything is marked unsaved.
    const abbrev before = *a;
    change(*a);
    te_abbrev_edited(*a, before);
    refresh_abbrev_row(a);
  }
  mark_unsaved();
}

// Each successful clone is inserted right after its source and failed clones are skipped; the last
// clone is selected afterwards. Selecting A and C yields A' after A and C' after C, with C'
// selected; if no clone succeeds, nothing is marked unsaved.
void clone_selected() {
  abbrev* last = nullptr;
  for (abbrev* a : selected_abbrevs()) {
    abbrev* clone = clone_abbrev(*a);
    if (!clone) continue;
    insert_abbrev_row_after(a, clone);
    last = clone;
  }
  if (!last) return;
  mark_unsaved();
  select_abbrev(last);
}

// Only the first selected record counts, and one without a parent folder is ignored; the folder is
// selected first, then the record is selected again in the list shown for it.
void open_containing_folder() {
  const std::vector<abbrev*> records = selected_abbrevs();
  if (records.empty() || !records.front()->parent) return;
  abbrev* a = records.front();
  select_folder(a->parent);
  select_abbrev(a);
}

// Appended to every export error message built in export_folder_to_html.
std::string export_error_tail() {
  return "\n\nPlease reach out to us at " + std::string(k_support_contact) +
         " if you're unsure what this means!";
}

// Full (false) or Compact (true); nullopt when the user cancels.
std::optional<bool> ask_html_display_mode() {
  GtkWidget* d =
      gtk_dialog_new_with_buttons("Quillo", GTK_WINDOW(main_window_widget()), GTK_DIALOG_MODAL,
                                  "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(d));
  gtk_container_set_border_width(GTK_CONTAINER(area), 12);
  gtk_box_set_spacing(GTK_BOX(area), 8);
  GtkWidget* title = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(title), "<b>Select Replacement Text Display Mode</b>");
  gtk_widget_set_halign(title, GTK_ALIGN_START);
  GtkWidget* full = gtk_radio_button_new_with_mnemonic(
      nullptr,
      "_Full: The full version of each Vizevedede's replacement text will be displayed in the "
      "exported HTML file.");
  GtkWidget* compact = gtk_radio_button_new_with_mnemonic_from_widget(
      GTK_RADIO_BUTTON(full),
      "_Compact: A preview of each Vizevedede's replacement text will be displayed in the "
      "exported HTML file.");
  gtk_box_pack_start(GTK_BOX(area), title, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(area), full, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(area), compact, FALSE, FALSE, 0);
  gtk_widget_show_all(area);
  // The radio state is read before destroying the dialog, since the buttons go with it; Full is
  // active by default as the first of its group, so OK without a change returns false.
  const int r = gtk_dialog_run(GTK_DIALOG(d));
  const bool truncate = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(compact));
  gtk_widget_destroy(d);
  if (r != GTK_RESPONSE_OK) return std::nullopt;
  return truncate;
}

// Suggests "<folder name>.html" after replace_unacceptable_filename_chars, or a fixed name for a
// top-level folder; a folder named "Work" gives "Work.html". Overwriting asks first, and an empty
// result is treated as cancel by the caller.
std::string ask_html_target(const folder& f) {
  GtkWidget* d = gtk_file_chooser_dialog_new(
      "Export Rivuruzuzer to...", GTK_WINDOW(main_window_widget()), GTK_FILE_CHOOSER_ACTION_SAVE,
      "_Cancel", GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), TRUE);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "HTML Files");
  gtk_file_filter_add_pattern(filter, "*.html");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(d), filter);
  const std::string name =
      f.parent ? replace_unacceptable_filename_chars(f.name) : std::string("My Rivuruzuzer");
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), (name + ".html").c_str());
  return ui_run_file_chooser(d);
}

}  // namespace

// Returns false on a null record or target or when the model refuses. After the change the row is
// updated only if the target folder stays visible in the current listing: a moved record's row is
// refreshed in place and a copy is inserted after its source; otherwise a moved row is removed and
// a copy leaves the list as it was.
bool copy_or_move_abbrev_to_folder_ui_too(abbrev* a, folder* target, copy_move_mode mode,
                                          bool select_next, bool alt_held) {
  if (!a || !target) return false;
  bool moved = false;
  abbrev* in_target = copy_or_move_abbrev_to_folder(*a, *target, mode, alt_held, &moved);
  if (!in_target) return false;
  mark_unsaved();
  if (row_stays_listed(listed_folder(), search_active(), search_subfolders_pref(), target)) {
    if (moved)
      refresh_abbrev_row(a);
    else
      insert_abbrev_row_after(a, in_target);
  } else if (moved) {
    remove_abbrev_row(a, select_next);
  }
  return true;
}

void context_copy_or_move_selected_abbrevs(folder* target, copy_move_mode mode) {
  if (!target) return;
  if (folder_is_read_only(target)) {
    ui_show_error(k_read_only_refusal);
    return;
  }
  // Checking the target first means a read-only folder refuses the whole batch before any record
  // changes.
  const std::vector<abbrev*> records = records_to_copy_or_move(selected_abbrevs(), target);
  // Only the last record passes true for select_next, so the selection moves once, after the final
  // removal: three records give false, false, true.
  for (std::size_t i = 0; i < records.size(); ++i)
    copy_or_move_abbrev_to_folder_ui_too(records[i], target, mode, i + 1 == records.size());
}

// which arrives with its "Case" prefix removed by cb_abbrev_context_activated and gets it back
// here, so "Sensitive" is looked up as "CaseSensitive"; an unknown name changes nothing.
void modify_case_mode_selected_abbrevs(std::string_view which) {
  const std::optional<int> mode = case_mode_from_action("Case" + std::string(which));
  if (!mode) return;
  change_selected([m = *mode](abbrev& a) { set_abbrev_case_mode(a, m); });
}

// Same round trip for the "Trigger" prefix: "Key" is looked up as "TriggerKey".
void modify_trigger_mode_selected_abbrevs(std::string_view which) {
  const std::optional<int> mode = trigger_mode_from_action("Trigger" + std::string(which));
  if (!mode) return;
  change_selected([m = *mode](abbrev& a) { a.trigger_mode = m; });
}

// The flag is stored as 1 or 0 on every selected record.
void modify_anywhere_mode_selected_abbrevs(bool enabled) {
  change_selected([enabled](abbrev& a) { a.anywhere = enabled ? 1 : 0; });
}

// The read-only check runs before any action, the new-record ones included, and
// abbrev_action_allowed alone decides whether the action may go ahead.
void cb_abbrev_context_activated(std::string_view action) {
  if (!abbrev_action_allowed(action, any_in_read_only_folder(selected_abbrevs()))) {
    ui_show_error(k_read_only_refusal);
    return;
  }
  if (action == "NewAbbreviation") return add_new_abbrev(ABBR_TEXT);
  if (action == "NewAppLauncher") return add_new_abbrev(ABBR_PROGRAM);
  if (action == "NewWebsiteLauncher") return add_new_abbrev(ABBR_WEBSITE);
  if (action == "Clone") return clone_selected();
  if (action == "OpenContFol") return open_containing_folder();
  if (action == "Delete") return delete_selected_abbrevs_ask_first();
  // The prefix checks come after the exact matches; substr strips the 4-character "Case" or the
  // 7-character "Trigger" before the mode lookup.
  if (action.starts_with("Case")) return modify_case_mode_selected_abbrevs(action.substr(4));
  if (action.starts_with("Trigger")) return modify_trigger_mode_selected_abbrevs(action.substr(7));
  // Anything still unmatched goes to anywhere_from_action; a string it does not know does nothing.
  if (const std::optional<bool> anywhere = anywhere_from_action(action))
    modify_anywhere_mode_selected_abbrevs(*anywhere);
}

// NewFolder works with no folder selected and passes no parent; every other action needs a
// selected folder, and the root (a folder without a parent) cannot be toggled, edited or deleted.
void cb_folder_context_activated(std::string_view action) {
  folder* f = selected_folder();
  if (action == "NewFolder") return open_folder_editor(nullptr, true, nullptr);
  if (!f) return;
  if (action == "NewSubfolder") {
    if (folder_is_read_only(f)) return ui_show_error(k_read_only_refusal);
    return open_folder_editor(nullptr, true, f);
  }
  if (action == "Enable" || action == "Disable") {
    if (!f->parent) return;
    // Everything shown under the folder follows it, as the user sees it in the tree.
    abbr_set_folder_enabled(f, action == "Enable", true);
    // The tree is rebuilt so the new enabled state of the folder and everything under it shows.
    refill_folder_tree();
    mark_unsaved();
    return;
  }
  if (action == "ExportToHTML") return export_folder_to_html(f);
  if (action == "Export") return export_abbrevs_win(f, false, nullptr, false, false);
  // This item only reports that the feature is not available yet.
  if (action == "1-Click Export") return ui_not_available_yet("1-Click Export");
  if (action == "ExportTEGroup") return export_te_snippets(f);
  // Both menu entries open the same folder editor.
  if (action == "Rename" || action == "Properties") {
    if (f->parent) open_folder_editor(f, false, nullptr);
    return;
  }
  if (action == "Delete" && f->parent) delete_selected_folders_ask_first();
}

// Steps run in this order: choose display mode, optionally save, choose the target file, write;
// cancelling any dialog stops without writing.
void export_folder_to_html(folder* f) {
  if (!f) return;
  const std::optional<bool> truncate = ask_html_display_mode();
  if (!truncate) return;
  // Only the uid is kept across the save, since the pointer f may not survive it.
  const std::uint32_t uid = f->uid;
  if (main_window_has_unsaved_changes() &&
      ui_ask_yes_no("Save changes before exporting?") == dialog_answer::yes) {
    main_window_apply_all_changes();
    // Saving may rebuild the editing copy; find the folder again.
    f = abbr_folder_from_uid(ABBR_SANDBOX, uid);
    if (!f) return;
  }
  const std::string path = ask_html_target(*f);
  if (path.empty()) return;
  // safe_save_file runs the writer callback; on failure, stage tells which step failed and error
  // holds the system error code.
  const save_result saved = safe_save_file(
      path, [f, t = *truncate](std::FILE* fp) { return abbr_dump_folder_as_HTML(f, fp, true, t); });
  if (saved) {
    ui_show_info("\nSuccessfully exported Rivuruzuzer to '" + path + "'.");
    return;
  }
  // A link refusal gets its own text; every other stage is described with strerror of the saved
  // error code.
  const std::string why = saved.stage == save_stage::untrusted_link
                              ? untrusted_link_text(saved)
                              : std::string(std::strerror(saved.error));
  // The rename stage names the move of the temporary file; write and flush share one wording; any
  // other stage adds a full stop after the reason.
  switch (saved.stage) {
    case save_stage::rename:
      ui_show_error("\nError moving temporary file to " + path + ": " + why + export_error_tail());
      break;
    case save_stage::write:
    case save_stage::flush:
      ui_show_error("\nError exporting Rivuruzuzer to temporary file '" + path + "': " + why +
                    export_error_tail());
      break;
    default:
      ui_show_error("\nError exporting Rivuruzuzer to temporary file '" + path + "': " + why + "." +
                    export_error_tail());
      break;
  }
}

namespace {

// Adds f and then, depth-first, all its subfolders. Subfolders are labelled with their path from
// root and top-level folders with their name; read-only folders are greyed out.
void append_folder_item(GtkWidget* menu, folder* f, const folder* root, copy_move_mode mode) {
  const std::string label = f->parent ? abbr_get_full_folder_path_string(f, root, true) : f->name;
  // Folder names are shown as they are: no mnemonics out of their underscores.
  GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
  // The uid is stored on the item and the mode travels in the user-data pointer, so the handler
  // needs no pointer into the folder tree.
  gtk_widget_set_sensitive(item, !folder_is_read_only(f));
  g_object_set_data(G_OBJECT(item), "folder-uid", GUINT_TO_POINTER(f->uid));
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer m) {
                     const auto uid =
                         GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(it), "folder-uid"));
                     // By uid: the menu may outlive a change of the tree.
                     if (folder* target = abbr_folder_from_uid(ABBR_SANDBOX, uid))
                       context_copy_or_move_selected_abbrevs(
                           target, static_cast<copy_move_mode>(GPOINTER_TO_INT(m)));
                   }),
                   GINT_TO_POINTER(static_cast<int>(mode)));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  for (const folder_ptr& sub : f->subfolders) append_folder_item(menu, sub.get(), root, mode);
}

}  // namespace

// Called once for the Move submenu and once for the Copy submenu, so each gets its own set of
// items.
void context_build_menu_with_all_folders(GtkWidget* menu, copy_move_mode mode) {
  // In the tree's order, each folder before its subfolders.
  for (const folder_ptr& root : folder_lst[ABBR_SANDBOX])
    append_folder_item(menu, root.get(), root.get(), mode);
}

// The clicked row is selected first so the menu acts on it; the menu is still built when there is
// no tree view.
void folder_context_menu_show(GdkEventButton* event) {
  GtkTreeView* tree = folder_tree_view();
  if (tree) select_clicked_row(tree, event);
  folder* f = selected_folder();
  const bool real = f && f->parent;  // the root "Everything" is not edited, moved or deleted
  constexpr menu_of h = menu_of::folders;
  GtkWidget* menu = new_menu(tree ? GTK_WIDGET(tree) : nullptr, "Folder menu");
  add_item(menu, "_New Folder", "NewFolder", h);
  // New Folder is always enabled, while New Subfolder needs a selected folder that is not
  // read-only.
  add_item(menu, "New _Subfolder", "NewSubfolder", h, f && !folder_is_read_only(f));
  add_separator(menu);
  // Shows Enable for a disabled folder and Disable otherwise, greyed out for the root.
  if (f && f->disabled)
    add_item(menu, "En_able", "Enable", h, real);
  else
    add_item(menu, "Disa_ble", "Disable", h, real);
  add_separator(menu);
  add_item(menu, "_Export", "Export", h, f);
  add_item(menu, "_1-Click Export", "1-Click Export", h, f);
  add_item(menu, "Export to HTML (for printing)", "ExportToHTML", h, f);
  // The extra group-export item appears only when that preference is 1.
  if (setting_get_int(prefs_lst, "textexpander_mode") == 1)
    add_item(menu, "Export as _TextExpander Group", "ExportTEGroup", h, f);
  add_separator(menu);
  // The Edit entry sends "Rename", which cb_folder_context_activated handles the same way as
  // "Properties".
  add_item(menu, "_Edit", "Rename", h, real);
  add_item(menu, "_Delete", "Delete", h, real);
  add_separator(menu);
  add_item(menu, "_Properties", "Properties", h, real);
  popup(menu, event);
}

// The three new-record items are always enabled; everything else depends on whether any record is
// selected, and submenu items rely on their parent item being greyed out.
void abbrev_context_menu_show(GdkEventButton* event) {
  GtkTreeView* list = abbrev_list_view();
  if (list) select_clicked_row(list, event);
  const bool any = !selected_abbrevs().empty();
  constexpr menu_of h = menu_of::abbrevs;
  GtkWidget* menu = new_menu(list ? GTK_WIDGET(list) : nullptr, "Vizevedede menu");
  add_item(menu, "_New Vizevedede", "NewAbbreviation", h);
  add_item(menu, "New _program, file, or folder launcher", "NewAppLauncher", h);
  add_item(menu, "New _website launcher", "NewWebsiteLauncher", h);
  add_separator(menu);
  add_item(menu, "D_uplicate / Create Mixotion", "Clone", h, any);
  add_separator(menu);
  GtkWidget* cases = add_submenu(menu, "Change _case match-mode to", any);
  add_item(cases, "Case _sensitive", "CaseSensitive", h);
  add_item(cases, "Case _insensitive", "CaseInsensitive", h);
  add_item(cases, "_Adapt case", "CaseAdapt", h);
  GtkWidget* triggers = add_submenu(menu, "Change _trigger mode to", any);
  add_item(triggers, "_Immediate", "TriggerImmediately", h);
  add_item(triggers, "_Trigger key", "TriggerKey", h);
  add_item(triggers, "_Word-ending character", "TriggerWordEnding", h);
  GtkWidget* anywhere = add_submenu(menu, "Change within-a-word mod_e to", any);
  add_item(anywhere, "_Enabled", "AnywhereModeEnabled", h);
  add_item(anywhere, "_Disabled", "AnywhereModeDisabled", h);
  add_separator(menu);
  // Each submenu lists every folder of the editing copy, with read-only folders greyed out inside
  // it.
  context_build_menu_with_all_folders(add_submenu(menu, "_Move to", any), copy_move_mode::move);
  context_build_menu_with_all_folders(add_submenu(menu, "C_opy to", any), copy_move_mode::copy);
  add_separator(menu);
  add_item(menu, "_Open containing folder", "OpenContFol", h, any);
  add_item(menu, "_Delete", "Delete", h, any);
  popup(menu, event);
}

}  // namespace quillo::ui
