/*
 * Builds the GTK main window once and keeps every widget and flag it needs in a single static
 * window_parts reached through parts(), which the builders fill in and the handlers read. Window
 * size, position, maximized state and pane positions are read from prefs_lst while building and
 * written back by signal handlers as the user changes them. Edits go to the editing copy; the
 * unsaved flag drives the Save button, and applying flushes that copy to the main list, writes the
 * library file, then runs the cloud-sync step and a backup. main_window must run before the other
 * calls do anything; main_window_destroy resets the parts so it can build again.
 */
#include "ui/main_window.h"

#include <gtk/gtk.h>

#include <string>
#include <utility>

#include "abbr/abbr.h"
#include "abbr/abbr_file.h"
#include "prefs/prefs.h"
#include "sync/backup.h"
#include "sync/cloud_sync.h"
#include "ui/dialogs.h"
#include "ui/dnd.h"
#include "ui/row_text.h"
#include "ui/window_p.h"
#include "ui/window_parts_p.h"
#include "util/message.h"
#include "util/version.h"

namespace quillo {

namespace ui {

// Function-local static, created on first use; main_window_destroy empties it by assigning a
// default window_parts, which is how the other functions tell that no window exists.
window_parts& parts() {
  static window_parts p;
  return p;
}

GtkWidget* main_window_widget() { return parts().window; }
GtkTreeView* folder_tree_view() {
  // Null before the builders have run, so callers can ask at any time without a cast on a null
  // widget.
  return parts().tree_view ? GTK_TREE_VIEW(parts().tree_view) : nullptr;
}
GtkTreeView* abbrev_list_view() {
  return parts().list_view ? GTK_TREE_VIEW(parts().list_view) : nullptr;
}
folder* listed_folder() { return parts().listed; }
// False while the search entry is not built yet; searching_nothing_atm then decides whether its
// text counts as a search.
bool search_active() { return parts().search_entry && !searching_nothing_atm(); }

void set_accessible_name(GtkWidget* w, const char* name) {
  atk_object_set_name(gtk_widget_get_accessible(w), name);
}

// Scrollbars appear only when the child overflows; the returned scroller holds the child.
GtkWidget* framed_scroller(GtkWidget* child) {
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(scroll), child);
  return scroll;
}

// Destruction waits for an idle callback, so the menu is still alive while GTK finishes the choice
// that closed it; the menu is passed as the callback's data.
void destroy_menu_when_closed(GtkWidget* menu) {
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                     g_idle_add(
                         +[](gpointer w) -> gboolean {
                           gtk_widget_destroy(static_cast<GtkWidget*>(w));
                           return G_SOURCE_REMOVE;
                         },
                         m);
                   }),
                   nullptr);
}

void save_button_update() {
  window_parts& p = parts();
  if (!p.save_button) return;
  // The child is the label made by gtk_button_new_with_label, so markup can be set on it directly.
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(p.save_button));
  if (p.unsaved) {
    // The colour comes from the o_color pref and is escaped into the markup, so quotes or angle
    // brackets in it cannot break the span.
    const std::string colour = setting_get(prefs_lst, "o_color");
    gchar* m =
        g_markup_printf_escaped("<span foreground=\"%s\"><b>Save</b></span>", colour.c_str());
    gtk_label_set_markup(GTK_LABEL(label), m);
    g_free(m);
  } else {
    gtk_label_set_text(GTK_LABEL(label), "Save");
  }
  // Save is clickable only while there are unsaved changes.
  gtk_widget_set_sensitive(p.save_button, p.unsaved);
}

// The flag is cleared only by a successful save or by main_window_reset.
void mark_unsaved() {
  parts().unsaved = true;
  save_button_update();
}

// Whether a notification-area icon is up to bring the window back from.
std::function<bool()> g_has_tray;

namespace {

// OK and Cancel send the window to the notification area; with no icon there to come back
// through, the window is minimized rather than hidden, so the user can still find it.
void send_away_after_ok_or_cancel() {
  GtkWidget* w = parts().window;
  if (!w) return;
  if (g_has_tray && g_has_tray())
    gtk_widget_hide(w);
  else
    gtk_window_iconify(GTK_WINDOW(w));
}

// Geometry is recorded on every move or resize except while maximized, so the stored values stay
// those of the normal size. FALSE lets GTK go on handling the event.
gboolean on_configure(GtkWidget* w, GdkEventConfigure*, gpointer) {
  if (setting_get_int(prefs_lst, "win_maximized") == 1) return FALSE;
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(w), &x, &y);
  gtk_window_get_size(GTK_WINDOW(w), &width, &height);
  setting_set_int(prefs_lst, "win_x", x);
  setting_set_int(prefs_lst, "win_y", y);
  setting_set_int(prefs_lst, "win_width", width);
  setting_set_int(prefs_lst, "win_height", height);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer) {
  // Only a change of the maximized bit is stored; other state changes leave the pref as it was.
  if (e->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)
    setting_set_int(prefs_lst, "win_maximized",
                    (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) ? 1 : 0);
  return FALSE;
}

void on_pane_moved(GObject* pane, GParamSpec*, gpointer key) {
  // Position changes before the pane is realized are skipped, so layout during building does not
  // overwrite the saved value; key is the pref name given at connect time.
  if (!gtk_widget_get_realized(GTK_WIDGET(pane))) return;
  setting_set_int(prefs_lst, static_cast<const char*>(key),
                  gtk_paned_get_position(GTK_PANED(pane)));
}

void restore_pane(GtkWidget* pane, const char* key, int fallback) {
  // A missing key keeps the fallback. A saved 25 is also replaced, by 219 for the folder pane; 40
  // itself is kept.
  int pos = fallback;
  if (setting_does_exist(prefs_lst, key)) pos = setting_get_int(prefs_lst, key);
  // A position saved on a larger screen or by hand must not hide a side entirely.
  if (pos < 40) pos = fallback;
  gtk_paned_set_position(GTK_PANED(pane), pos);
}

gboolean on_delete(GtkWidget* w, GdkEvent*, gpointer) {
  // With an icon to come back through, closing only hides; without one the user would have
  // no way back, so closing quits, with the save question.
  if (g_has_tray && g_has_tray())
    gtk_widget_hide(w);
  else if (parts().hooks.quit)
    parts().hooks.quit(0);
  // TRUE stops GTK's default destroy in every branch, so with neither tray nor quit hook the close
  // does nothing.
  return TRUE;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* e, gpointer) {
  window_parts& p = parts();
  const bool ctrl = (e->state & GDK_CONTROL_MASK) != 0;
  // Lowercased so Ctrl+F and Ctrl+S still match with Shift or Caps Lock.
  const guint key = gdk_keyval_to_lower(e->keyval);
  if (ctrl && key == GDK_KEY_f) {
    search_entry_focus();
    return TRUE;
  }
  if (ctrl && key == GDK_KEY_s) {
    // TRUE ends the event here, so the Save button's own Ctrl+S accelerator is not triggered as
    // well; with nothing unsaved the save returns at once.
    cb_apply_clicked();
    return TRUE;
  }
  // Escape in the search box clears the search; anywhere else it drops the list selection and
  // empties the editor.
  if (key == GDK_KEY_Escape && !ctrl) {
    if (p.search_entry && gtk_widget_is_focus(p.search_entry)) {
      abbrev_search_box_reset();
      return TRUE;
    }
    gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(p.list_view)));
    editor_load(nullptr, false);
    return TRUE;
  }
  return FALSE;
}

void on_status_toggled(GtkButton*, gpointer) {
  window_parts& p = parts();
  // Without both hooks the button does nothing.
  if (!p.hooks.get_state || !p.hooks.set_state) return;
  // 0 (enabled) becomes 1; any other state becomes 0.
  const int next = p.hooks.get_state() == 0 ? 1 : 0;
  p.hooks.set_state(next);
  // The state is read back rather than taking next, so the button shows the real state even if
  // set_state failed.
  main_win_update_ed(p.hooks.get_state());
}

// Lets the model call back into the window: removing or moving a folder refills the tree, and
// selection is passed by uid, looked up in the editing copy. remove_model_hooks must clear the
// same four members.
void install_model_hooks() {
  abbr_hooks& h = abbr_get_hooks();
  h.ui_remove_folder = [](std::uint32_t) { refill_folder_tree(); };
  h.ui_reparent_folder = [](folder&, folder&) { refill_folder_tree(); };
  h.ui_selected_folder_uid = []() -> std::optional<std::uint32_t> {
    if (folder* f = selected_folder()) return f->uid;
    return std::nullopt;
  };
  h.ui_select_folder = [](std::uint32_t uid) {
    if (folder* f = abbr_folder_from_uid(ABBR_SANDBOX, uid)) select_folder(f);
  };
}

void remove_model_hooks() {
  abbr_hooks& h = abbr_get_hooks();
  h.ui_remove_folder = nullptr;
  h.ui_reparent_folder = nullptr;
  h.ui_selected_folder_uid = nullptr;
  h.ui_select_folder = nullptr;
}

// Shows the saved library again: a fresh editing copy, tree and list refilled.
void main_window_reset() {
  // A fresh editing copy comes first; listed is cleared because it may point into the previous
  // copy, and only then are the editor, tree and labels refreshed from the new one.
  abbr_create_sandbox();
  parts().unsaved = false;
  parts().listed = nullptr;
  editor_load(nullptr, false);
  main_window_populate_folder_tree_store();
  save_button_update();
  presses_stat_label_update();
}

GtkWidget* labelled_bottom_button(const char* text, const char* tooltip, bool mnemonic) {
  GtkWidget* b = mnemonic ? gtk_button_new_with_mnemonic(text) : gtk_button_new_with_label(text);
  gtk_widget_set_tooltip_text(b, tooltip);
  return b;
}

}  // namespace

void cb_apply_clicked() { main_window_apply_all_changes(); }

void cb_ok_clicked() {
  // If the save fails the window stays up with its changes, next to the error message; with
  // nothing unsaved it goes straight to hiding.
  if (parts().unsaved && !main_window_apply_all_changes()) return;
  send_away_after_ok_or_cancel();
  // The cleared selection and focused tree leave a neutral view for the next time the window is
  // shown.
  gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(parts().list_view)));
  gtk_widget_grab_focus(parts().tree_view);
}

void cb_cancel_clicked() {
  // Changes are discarded before the window is hidden.
  main_window_cancel_changes();
  send_away_after_ok_or_cancel();
}

GtkWidget* create_bottom_okca_button_box() {
  window_parts& p = parts();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(box), 4);

  // The starting label says Enabled; main_win_update_ed sets the real state once it is known.
  p.status_button = labelled_bottom_button(
      "_Status: Enabled", "Toggles Quillo on/off depending on the current status.", true);
  set_accessible_name(p.status_button, "Status: Enabled");
  g_signal_connect(p.status_button, "clicked", G_CALLBACK(on_status_toggled), nullptr);
  gtk_box_pack_start(GTK_BOX(box), p.status_button, FALSE, FALSE, 0);

  // Expands to take the space between the status button and the right-hand buttons, and is
  // ellipsized when narrow.
  p.stat_label = gtk_label_new(nullptr);
  gtk_label_set_ellipsize(GTK_LABEL(p.stat_label), PANGO_ELLIPSIZE_END);
  set_accessible_name(p.stat_label, "Statistics");
  gtk_box_pack_start(GTK_BOX(box), p.stat_label, TRUE, TRUE, 0);

  GtkWidget* ok =
      labelled_bottom_button("_OK", "Save all changes and minimize to the system tray.", true);
  set_accessible_name(ok, "OK");
  g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkButton*, gpointer) { cb_ok_clicked(); }),
                   nullptr);
  GtkWidget* cancel = labelled_bottom_button(
      "_Cancel", "Cancel all changes and minimize to the system tray.", true);
  set_accessible_name(cancel, "Cancel");
  g_signal_connect(cancel, "clicked",
                   G_CALLBACK(+[](GtkButton*, gpointer) { cb_cancel_clicked(); }), nullptr);
  p.save_button = labelled_bottom_button("Save", "Save all changes.", false);
  set_accessible_name(p.save_button, "Save");
  gtk_widget_add_accelerator(p.save_button, "clicked", p.accel, GDK_KEY_s, GDK_CONTROL_MASK,
                             GTK_ACCEL_VISIBLE);
  g_signal_connect(p.save_button, "clicked",
                   G_CALLBACK(+[](GtkButton*, gpointer) { cb_apply_clicked(); }), nullptr);
  // pack_end places from the right edge inward: OK is rightmost, then Cancel, then Save.
  gtk_box_pack_end(GTK_BOX(box), ok, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(box), cancel, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(box), p.save_button, FALSE, FALSE, 0);
  return box;
}

}  // namespace ui

using ui::parts;
using ui::window_parts;

void main_window(const main_window_hooks& hooks, bool start_hidden) {
  window_parts& p = parts();
  p.hooks = hooks;
  // A second call only replaces the hooks and shows the existing window unless start_hidden.
  if (p.window) {
    if (!start_hidden) main_window_show();
    return;
  }
  // An empty main list gets a root folder first, so the editing copy made next has one to show.
  if (folder_lst[ABBR_MAIN_LIST].empty())
    abbr_insert_folder_in_list(ABBR_MAIN_LIST, abbr_create_absolute_parent_folder(), -1);
  abbr_create_sandbox();
  p.unsaved = false;

  p.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(p.window), "Quillo");
  gtk_window_set_icon_name(GTK_WINDOW(p.window), "accessories-text-editor");
  p.accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(p.window), p.accel);

  int width = setting_get_int(prefs_lst, "win_width");
  int height = setting_get_int(prefs_lst, "win_height");
  // Sizes under 400 by 300 fall back to the defaults: a saved width of 350 gives 995.
  gtk_window_set_default_size(GTK_WINDOW(p.window), width >= 400 ? width : 995,
                              height >= 300 ? height : 617);
  // Position is restored only when both coordinates were saved.
  if (setting_does_exist(prefs_lst, "win_x") && setting_does_exist(prefs_lst, "win_y"))
    gtk_window_move(GTK_WINDOW(p.window), setting_get_int(prefs_lst, "win_x"),
                    setting_get_int(prefs_lst, "win_y"));
  if (setting_get_int(prefs_lst, "win_maximized") == 1) gtk_window_maximize(GTK_WINDOW(p.window));

  GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(p.window), vbox);

  GtkWidget* menu_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_box_pack_start(GTK_BOX(menu_row), ui::create_menu_bar(), TRUE, TRUE, 0);
  p.menu_label = gtk_label_new(nullptr);
  const std::string version_markup =
      "<small><span foreground=\"gray\">Quillo " + std::string(quillo_version()) + "</span></small>";
  gtk_label_set_markup(GTK_LABEL(p.menu_label), version_markup.c_str());
  gtk_widget_set_margin_end(p.menu_label, 8);
  gtk_box_pack_end(GTK_BOX(menu_row), p.menu_label, FALSE, FALSE, 0);
  p.syncing_label = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(p.syncing_label), "<b>Syncing…</b>");
  gtk_widget_set_margin_end(p.syncing_label, 8);
  ui::set_accessible_name(p.syncing_label, "Syncing");
  // The label is excluded from gtk_widget_show_all; only show_syncing_now makes it visible.
  gtk_widget_set_no_show_all(p.syncing_label, TRUE);
  gtk_box_pack_end(GTK_BOX(menu_row), p.syncing_label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(vbox), menu_row, FALSE, FALSE, 0);

  p.button_bar = ui::create_main_button_bar();
  gtk_box_pack_start(GTK_BOX(vbox), p.button_bar, FALSE, FALSE, 0);

  p.hpane = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_box_pack_start(GTK_BOX(vbox), p.hpane, TRUE, TRUE, 0);

  GtkWidget* left = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_box_pack_start(GTK_BOX(left), ui::create_folder_tree(), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(left), ui::create_folder_button_box(), FALSE, FALSE, 0);
  // The left side does not take extra width; resizing the window widens the right side.
  gtk_paned_pack1(GTK_PANED(p.hpane), left, FALSE, FALSE);

  // A notebook without tabs: the page the other views of later versions will sit beside.
  GtkWidget* notebook = gtk_notebook_new();
  gtk_notebook_set_show_tabs(GTK_NOTEBOOK(notebook), FALSE);
  gtk_notebook_set_show_border(GTK_NOTEBOOK(notebook), FALSE);
  gtk_paned_pack2(GTK_PANED(p.hpane), notebook, TRUE, FALSE);

  p.vpane = gtk_paned_new(GTK_ORIENTATION_VERTICAL);
  GtkWidget* top = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_box_pack_start(GTK_BOX(top), ui::create_abbrev_search_box(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(top), ui::create_abbrev_list(), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(top), ui::create_abbrev_button_box(), FALSE, FALSE, 0);
  gtk_paned_pack1(GTK_PANED(p.vpane), top, TRUE, FALSE);
  gtk_paned_pack2(GTK_PANED(p.vpane), ui::create_abbrev_editor(), TRUE, TRUE);
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), p.vpane, nullptr);

  // Restored before the notify handlers are connected, so the restored positions are not written
  // straight back.
  ui::restore_pane(p.hpane, "f_pos", 219);
  ui::restore_pane(p.vpane, "a_pos", 178);
  // The key is a string literal with static storage, so the pointer stays valid for the handler's
  // lifetime.
  g_signal_connect(p.hpane, "notify::position", G_CALLBACK(ui::on_pane_moved),
                   const_cast<char*>("f_pos"));
  g_signal_connect(p.vpane, "notify::position", G_CALLBACK(ui::on_pane_moved),
                   const_cast<char*>("a_pos"));

  p.bottom_bar = ui::create_bottom_okca_button_box();
  gtk_box_pack_end(GTK_BOX(vbox), p.bottom_bar, FALSE, FALSE, 0);

  g_signal_connect(p.window, "configure-event", G_CALLBACK(ui::on_configure), nullptr);
  g_signal_connect(p.window, "window-state-event", G_CALLBACK(ui::on_window_state), nullptr);
  g_signal_connect(p.window, "delete-event", G_CALLBACK(ui::on_delete), nullptr);
  g_signal_connect(p.window, "key-press-event", G_CALLBACK(ui::on_key_press), nullptr);

  // Runs after the builders, which set tree_view and list_view in the parts.
  ui::dnd_setup(GTK_TREE_VIEW(p.tree_view), GTK_TREE_VIEW(p.list_view));
  ui::install_model_hooks();
  ui::backupman_install_hooks();
  ui::main_window_populate_folder_tree_store();
  ui::save_button_update();
  presses_stat_label_update();
  if (p.hooks.get_state) main_win_update_ed(p.hooks.get_state());

  // Only the contents are shown, so the window itself stays hidden when start_hidden; the bottom
  // bar is then hidden again unless its pref is 1.
  gtk_widget_show_all(vbox);
  gtk_widget_set_visible(p.bottom_bar, setting_get_int(prefs_lst, "show_bottom_buttons") == 1);
  ui::apply_column_visibility_prefs();
  ui::editor_load(nullptr, false);
  if (!start_hidden) gtk_widget_show(p.window);
}

void main_window_show() {
  if (GtkWidget* w = parts().window) {
    gtk_widget_show(w);
    // Deiconify and present bring back a minimized window and raise it with focus.
    gtk_window_deiconify(GTK_WINDOW(w));
    gtk_window_present(GTK_WINDOW(w));
  }
}

void main_window_set_has_tray(std::function<bool()> has_tray) {
  ui::g_has_tray = std::move(has_tray);
}

void main_window_send_to_systray() {
  if (GtkWidget* w = parts().window) gtk_widget_hide(w);
}

bool main_win_visible() {
  GtkWidget* w = parts().window;
  return w && gtk_widget_get_visible(w);
}

bool main_window_has_unsaved_changes() { return parts().unsaved; }

bool main_window_apply_all_changes() {
  window_parts& p = parts();
  // Nothing unsaved counts as success.
  if (!p.unsaved) return true;
  // Another computer may have changed the cloud-sync file since it was last read here.
  switch (sync_before_save()) {
    case sync_save_step::go_on:
      break;
    // Returns true without flushing the editing copy or writing the file.
    case sync_save_step::reloaded:
      return true;
    case sync_save_step::stop:
      return false;
  }
  // The flush comes before library_applied, so the hook sees the new main list; the file is
  // written after both.
  abbr_flush_sandbox_to_main();
  if (p.hooks.library_applied) p.hooks.library_applied();
  // The file path is kept in gvar_lst, not in prefs_lst.
  const std::string path = setting_get(gvar_lst, "abbreviations_file");
  std::string err;
  if (!abbr_dump_main_folder_list_to_file(path, &err)) {
    // The editing copy and Save stay as they are; the next successful save writes them.
    ui_show_error("\nUnable to save Rivuruzuzer to file '" + path + "': " + err +
                  ". Please make sure that no other instances of Quillo are running and try "
                  "again (by clicking Apply).\n\nIf you need help, please contact us: " +
                  std::string(k_support_contact));
    return false;
  }
  // Our own write is not taken for another computer's; the TextExpander file follows.
  sync_after_save();
  // Cleared only after the write and the sync step succeeded.
  p.unsaved = false;
  ui::save_button_update();
  presses_stat_label_update();
  // A backup that cannot be made is asked about there; the save itself stands either way.
  backup_create_new(backup_source::saved_file);
  return true;
}

void main_window_cancel_changes() {
  // Before the window is built there is nothing to reset.
  if (!parts().window) return;
  ui::main_window_reset();
}

namespace {

// Source id of the pending hide timer; 0 when none is pending.
guint g_syncing_hide = 0;

void show_syncing_now(bool on) {
  window_parts& p = parts();
  if (!p.window) return;
  gtk_window_set_title(GTK_WINDOW(p.window), on ? "Quillo (syncing)" : "Quillo");
  gtk_widget_set_visible(p.syncing_label, on);
}

}  // namespace

void main_window_show_syncing(bool on) {
  // A pending hide is cancelled first, so on after off keeps the indicator up and a second off
  // restarts the 1200 ms delay.
  if (g_syncing_hide != 0) g_source_remove(g_syncing_hide);
  g_syncing_hide = 0;
  if (on) {
    show_syncing_now(true);
    return;
  }
  // A reload takes milliseconds: the indicator stays a moment, so that the user sees that
  // the library changed under the window.
  g_syncing_hide = g_timeout_add(
      1200,
      [](gpointer) -> gboolean {
        // Cleared before acting, since returning G_SOURCE_REMOVE ends the source and its id must
        // not be removed again later.
        g_syncing_hide = 0;
        show_syncing_now(false);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void main_window_library_reloaded() {
  if (!parts().window) return;
  ui::main_window_reset();
  GtkTreeView* tree = GTK_TREE_VIEW(parts().tree_view);
  GtkTreePath* root = gtk_tree_path_new_first();
  // Expands the first top-level row by one level only (FALSE does not open every descendant).
  gtk_tree_view_expand_row(tree, root, FALSE);
  gtk_tree_path_free(root);
}

void main_win_update_ed(int state) {
  window_parts& p = parts();
  if (!p.status_button) return;
  gtk_button_set_label(GTK_BUTTON(p.status_button),
                       state == 0 ? "_Status: Enabled" : "_Status: Disabled");
  // The name is what a screen reader says: it carries the state, as the label does.
  ui::set_accessible_name(p.status_button, state == 0 ? "Status: Enabled" : "Status: Disabled");
}

void tell_main_win_we_just_imported_stuff() {
  if (!parts().window) return;
  ui::refill_folder_tree();
  ui::refill_abbrev_list();
  presses_stat_label_update();
}

void presses_stat_label_update() {
  window_parts& p = parts();
  if (!p.stat_label) return;
  int n = 0;
  // Counts the editing copy, so unsaved additions and deletions show at once.
  for (const folder_ptr& root : folder_lst[ABBR_SANDBOX])
    n += abbr_get_n_abbrevs_in_folder(root.get());
  // The count is stored as text; atoll gives 0 for an empty or non-numeric value.
  const long long presses = std::atoll(setting_get(prefs_lst, "presses").c_str());
  gtk_label_set_markup(GTK_LABEL(p.stat_label), presses_stat_label_markup(n, presses).c_str());
}

void main_window_destroy() {
  window_parts& p = parts();
  if (!p.window) return;
  // The hide timer goes first, so it cannot fire after teardown.
  if (g_syncing_hide != 0) g_source_remove(g_syncing_hide);
  g_syncing_hide = 0;
  ui::quick_add_stop();
  // Model hooks are removed before the widgets they refill are destroyed.
  ui::remove_model_hooks();
  ui::backup_manager_destroy();
  gtk_widget_destroy(p.window);
  g_object_unref(p.accel);
  // The hooks move to a local and are destroyed at the end of the call, after the parts have been
  // reset.
  main_window_hooks hooks = std::move(p.hooks);
  // A default window_parts leaves window null, so the next main_window call builds everything
  // again.
  p = window_parts{};
  (void)hooks;
}

}  // namespace quillo
