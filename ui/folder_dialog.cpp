// The folder editor (name, caret-menu hotkey; for a remote folder its source, schedule and
// last update) and deleting folders.
#include <gtk/gtk.h>

#include <span>
#include <string>

#include "prefs/prefs.h"
#include "remote/remote.h"
#include "ui/dialogs.h"
#include "ui/window_p.h"
#include "ui/window_parts_p.h"

namespace quillo::ui {

namespace {

// Builds a left-aligned label whose mnemonic focuses field, and gives field's accessible object
// the label's displayed text, which is the text without its mnemonic underscore: "_Name:" gives
// the name "Name:".
GtkWidget* row_label(const char* text, GtkWidget* field) {
  GtkWidget* l = gtk_label_new_with_mnemonic(text);
  gtk_label_set_mnemonic_widget(GTK_LABEL(l), field);
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  atk_object_set_name(gtk_widget_get_accessible(field), gtk_label_get_text(GTK_LABEL(l)));
  return l;
}

// value is a stored update frequency and label is its combo text; add_remote_rows turns value into
// the combo item's id with std::to_string.
struct freq_choice {
  int value;
  const char* label;
};
// The refresh choices, in the order shown; a URL is never followed at every tick.
constexpr freq_choice k_file_freqs[] = {{RO_FREQ_IMMEDIATELY, "Immediately"},
                                        {RO_FREQ_DAILY, "Daily"},
                                        {RO_FREQ_WEEKLY, "Weekly"},
                                        {RO_FREQ_MONTHLY, "Monthly"},
                                        {RO_FREQ_NEVER, "Never"}};
// Never comes first here, so when a URL folder's stored frequency is not in this list,
// add_remote_rows falls back to index 0, which is Never; for a file the same fallback gives
// Immediately.
constexpr freq_choice k_url_freqs[] = {{RO_FREQ_NEVER, "Never"},
                                       {RO_FREQ_DAILY, "Daily"},
                                       {RO_FREQ_WEEKLY, "Weekly"},
                                       {RO_FREQ_MONTHLY, "Monthly"}};

// The open editor of a remote folder: it holds the folder's uid, never the record, as a
// refresh replaces the record while the editor is open.
struct remote_editor {
  // Non-null only while a remote folder's editor is open; remote_editor_fill and
  // folder_editor_updating do nothing while it is null.
  GtkWidget* dialog = nullptr;
  std::uint32_t uid = 0;
  GtkWidget* freq = nullptr;
  GtkWidget* last_updated = nullptr;
  GtkWidget* status = nullptr;
  GtkWidget* status_note = nullptr;
  GtkWidget* update_now = nullptr;
};
// A single shared instance, so at most one remote editor is tracked at a time; open_folder_editor
// clears it when such an editor opens and again when it closes.
remote_editor g_remote;

// Looks the folder up again by uid on each call and returns quietly if the folder is gone or no
// editor is open. The last-updated text is measured against the current time, so calling this
// again brings the text up to date.
void remote_editor_fill() {
  folder* f = abbr_folder_from_uid(ABBR_SANDBOX, g_remote.uid);
  if (!f || !g_remote.dialog) return;
  const std::string when = abbr_time_to_last_updated_string(&f->last_update, abbrtime_now());
  gtk_label_set_text(GTK_LABEL(g_remote.last_updated), when.c_str());
  const bool failed = f->last_update_failed != 0;
  gtk_label_set_markup(GTK_LABEL(g_remote.status),
                       failed ? "<span foreground=\"#c01c28\">Unsuccessfully</span>"
                              : "<span foreground=\"#26a269\">Successfully</span>");
  gtk_label_set_text(GTK_LABEL(g_remote.status_note),
                     failed ? "The last update attempt was unsuccessful. Please make sure that "
                              "the file exists and is valid."
                            : "The last update attempt was successful.");
}

// Expects the widgets from add_remote_rows to exist, and does not check for a dialog. Underlines
// are turned off while the label reads "Updating..." because that text has no mnemonic. The button
// and the frequency combo stay insensitive until this is called with false.
void remote_editor_set_updating(bool on) {
  gtk_button_set_label(GTK_BUTTON(g_remote.update_now), on ? "Updating..." : "_Update Now");
  gtk_button_set_use_underline(GTK_BUTTON(g_remote.update_now), !on);
  gtk_widget_set_tooltip_text(
      g_remote.update_now,
      on ? "Currently updating this folder from its external location, please wait..."
         : "Click to update this folder from its external location now.");
  gtk_widget_set_sensitive(g_remote.update_now, !on);
  gtk_widget_set_sensitive(g_remote.freq, !on);
}

// Selectable, so values such as the source location can be copied out of the dialog.
GtkWidget* info_label(const std::string& text) {
  GtkWidget* l = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  gtk_label_set_selectable(GTK_LABEL(l), TRUE);
  return l;
}

// The remote rows of the editor, from row on; the frequency combo is returned.
GtkWidget* add_remote_rows(GtkWidget* grid, int row, const folder& f) {
  // Any kind other than FOLDER_REMOTE_URL is shown as an external file and gets the file frequency
  // list.
  const bool url = f.kind == FOLDER_REMOTE_URL;
  GtkWidget* kind = info_label(url ? "URL (Read-Only)" : "External File (Read-Only)");
  set_accessible_name(kind, "Kind");
  gtk_grid_attach(GTK_GRID(grid), info_label("Kind:"), 0, row, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), kind, 1, row++, 1, 1);
  GtkWidget* where = info_label(f.source);
  set_accessible_name(where, "Location");
  gtk_grid_attach(GTK_GRID(grid), info_label("Location:"), 0, row, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), where, 1, row++, 1, 1);

  GtkWidget* freq = gtk_combo_box_text_new();
  for (const freq_choice& c :
       url ? std::span<const freq_choice>(k_url_freqs) : std::span<const freq_choice>(k_file_freqs))
    gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(freq), std::to_string(c.value).c_str(), c.label);
  // Items are keyed by the decimal string of their value, so a stored 7 matches only the id "7";
  // if no item has that id, the first item is selected instead.
  if (!gtk_combo_box_set_active_id(GTK_COMBO_BOX(freq), std::to_string(f.update_freq).c_str()))
    gtk_combo_box_set_active(GTK_COMBO_BOX(freq), 0);
  gtk_widget_set_tooltip_text(freq,
                              "Choose how often Quillo should automatically update this folder "
                              "from its external location.");
  gtk_grid_attach(GTK_GRID(grid), row_label("_Automatically update:", freq), 0, row, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), freq, 1, row++, 1, 1);

  // These three labels start empty; remote_editor_fill writes their text from the folder record.
  g_remote.last_updated = info_label("");
  set_accessible_name(g_remote.last_updated, "Last updated");
  gtk_grid_attach(GTK_GRID(grid), info_label("Last updated:"), 0, row, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), g_remote.last_updated, 1, row++, 1, 1);
  g_remote.status = info_label("");
  set_accessible_name(g_remote.status, "Status");
  gtk_grid_attach(GTK_GRID(grid), info_label("Status:"), 0, row, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), g_remote.status, 1, row++, 1, 1);
  g_remote.status_note = info_label("");
  gtk_label_set_line_wrap(GTK_LABEL(g_remote.status_note), TRUE);
  set_accessible_name(g_remote.status_note, "Status note");
  gtk_grid_attach(GTK_GRID(grid), g_remote.status_note, 1, row++, 1, 1);

  g_remote.update_now = gtk_button_new_with_mnemonic("_Update Now");
  set_accessible_name(g_remote.update_now, "Update Now");
  // The handler carries no data and reads g_remote.uid when clicked, so it always queues the
  // folder this editor currently shows.
  g_signal_connect(g_remote.update_now, "clicked", G_CALLBACK(+[](GtkButton*, gpointer) {
                     // The refresh itself comes with the next tick of the timer.
                     ro_add_uid_to_manual_update_list(g_remote.uid);
                   }),
                   nullptr);
  gtk_grid_attach(GTK_GRID(grid), g_remote.update_now, 1, row++, 1, 1);
  GtkWidget* note = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(note),
                       "<i>Note: Updates only occur if the file has been modified since the "
                       "last update.</i>");
  gtk_label_set_xalign(GTK_LABEL(note), 0);
  gtk_grid_attach(GTK_GRID(grid), note, 0, row++, 2, 1);
  // HTTPS addresses are fetched; any other address never is, and the note says so.
  if (url && !f.source.starts_with("https://")) {
    GtkWidget* url_note = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(url_note),
                         "<i>Note: Quillo doesn't yet fully support URL folders; as such, this "
                         "folder will not be automatically updated by Quillo (though you can "
                         "still use the snippets within!)</i>");
    gtk_label_set_line_wrap(GTK_LABEL(url_note), TRUE);
    gtk_label_set_xalign(GTK_LABEL(url_note), 0);
    gtk_grid_attach(GTK_GRID(grid), url_note, 0, row++, 2, 1);
  }
  // Kept so remote_editor_set_updating can lock the combo during a refresh.
  g_remote.freq = freq;
  return freq;
}

}  // namespace

// Called with the uid of a folder whose refresh starts (on true) or ends (on false). For the shown
// folder the button is toggled, and at the end the labels are refilled from the new record.
void folder_editor_updating(std::uint32_t uid, bool on) {
  if (!g_remote.dialog) return;
  if (uid == g_remote.uid) {
    remote_editor_set_updating(on);
    if (!on) remote_editor_fill();
    return;
  }
  // A folder inside the one refreshed is replaced with it: its editor closes.
  folder* shown = abbr_folder_from_uid(ABBR_SANDBOX, g_remote.uid);
  folder* refreshed = abbr_folder_from_uid(ABBR_SANDBOX, uid);
  // Only the start of a refresh of an enclosing folder closes the editor. The cancel response
  // makes gtk_dialog_run in open_folder_editor return, so nothing is saved.
  if (on && shown && refreshed && abbr_folder_is_child_of(shown, refreshed))
    gtk_dialog_response(GTK_DIALOG(g_remote.dialog), GTK_RESPONSE_CANCEL);
}

// An existing folder needs f; a new folder may have f null, and then it is treated as ordinary.
// parent is used only for a new folder, and the library's top folder is used when parent is null.
void open_folder_editor(folder* f, bool new_folder, folder* parent) {
  window_parts& p = parts();
  if (!new_folder && !f) return;
  const bool remote = f && f->kind != FOLDER_ORDINARY;
  // The source's own folder carries the remote details; folders inside it only its kind.
  const bool remote_top = remote && !f->source.empty();
  // The remote title takes precedence over the new-folder title.
  const char* title = remote_top   ? "Edit LindenPost Folder Details"
                      : new_folder ? "New Folder"
                                   : "Edit Folder";
  GtkWidget* d = gtk_dialog_new_with_buttons(
      title, GTK_WINDOW(p.window),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), "_Cancel",
      GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
  set_accessible_name(d, title);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 10);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(d))), grid, TRUE, TRUE, 0);

  GtkWidget* name = gtk_entry_new();
  gtk_entry_set_activates_default(GTK_ENTRY(name), TRUE);
  // A new folder's name field starts with "New Folder".
  gtk_entry_set_text(GTK_ENTRY(name), f ? f->name.c_str() : "New Folder");
  gtk_widget_set_hexpand(name, TRUE);
  // The next refresh names a remote folder after its source again.
  gtk_widget_set_sensitive(name, !remote);
  gtk_grid_attach(GTK_GRID(grid), row_label("_Name:", name), 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), name, 1, 0, 1, 1);

  GtkWidget* hotkey = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(hotkey), "for example Ctrl+Alt+M");
  gtk_widget_set_tooltip_text(hotkey,
                              "Pressing this key combination shows this folder's Rivuruzuzer "
                              "in a menu at the caret.");
  if (f) gtk_entry_set_text(GTK_ENTRY(hotkey), f->acm_hotkey.c_str());
  gtk_grid_attach(GTK_GRID(grid), row_label("Caret menu _hotkey:", hotkey), 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), hotkey, 1, 1, 1, 1);
  GtkWidget* enabled = gtk_check_button_new_with_mnemonic("_Enable the caret menu hotkey");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(enabled), f && f->acm_hotkey_enabled);
  set_accessible_name(enabled, "Enable the caret menu hotkey");
  gtk_grid_attach(GTK_GRID(grid), enabled, 1, 2, 1, 1);

  // freq stays null unless remote details are shown, so only that case writes update_freq back.
  // The remote rows start at 3, under the name, hotkey and checkbox rows 0 to 2.
  GtkWidget* freq = nullptr;
  const std::uint32_t uid = f ? f->uid : 0;
  if (remote_top) {
    g_remote = {};
    g_remote.dialog = d;
    g_remote.uid = uid;
    // This editor re-reads its folder by uid: a refresh need not wait for it to close.
    g_object_set_data(G_OBJECT(d), "quillo-follows-refresh", GINT_TO_POINTER(1));
    freq = add_remote_rows(grid, 3, *f);
    remote_editor_fill();
    remote_editor_set_updating(false);
  }

  gtk_widget_show_all(d);
  // A blank name shows an error and runs the dialog again with the fields kept. Any response other
  // than OK ends the loop without saving.
  while (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_OK) {
    std::string new_name = gtk_entry_get_text(GTK_ENTRY(name));
    // Only spaces and tabs count as blank, so "  " is refused but any other character is accepted.
    if (new_name.find_first_not_of(" \t") == std::string::npos) {
      ui_show_error("\nPlease enter a name for the folder.");
      continue;
    }
    folder* target = f;
    if (new_folder) {
      folder* in = parent ? parent : abbr_get_absolute_parent_folder(ABBR_SANDBOX);
      // The new folder is created only once OK is pressed with a valid name, so cancelling never
      // adds a folder.
      target = abbr_add_subfolder_to_folder(in, abbr_new_subfolder_of(in, new_name));
    } else if (remote_top) {
      // A refresh may have replaced the record while the editor was open.
      target = abbr_folder_from_uid(ABBR_SANDBOX, uid);
      // The folder vanished while the editor was open: nothing is written.
      if (!target) break;
    }
    if (!remote) target->name = new_name;
    target->acm_hotkey = gtk_entry_get_text(GTK_ENTRY(hotkey));
    // An empty hotkey is stored as disabled even when the box is ticked.
    target->acm_hotkey_enabled =
        gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(enabled)) && !target->acm_hotkey.empty();
    if (freq)
      if (const gchar* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(freq)))
        target->update_freq = std::stoi(id);
    // Remote folders keep their timestamp because their name is not edited here.
    if (!remote) target->last_modified = abbrtime_now();
    // The tree is refilled before target is selected, so the selection is made in the rebuilt
    // tree.
    refill_folder_tree();
    select_folder(target);
    mark_unsaved();
    break;
  }
  // Cleared before the dialog is destroyed, so later refresh notices find no editor open.
  if (remote_top) g_remote = {};
  gtk_widget_destroy(d);
}

void delete_selected_folders_ask_first() {
  folder* f = selected_folder();
  // "Everything" holds the library; it is never deleted.
  if (!f || !f->parent) return;
  // The question is skipped only when the setting is exactly 1. Ticking the option stores 1 even
  // when the answer is no.
  if (setting_get_int(prefs_lst, "deletefolderwarning_dsa") != 1) {
    bool dont_show = false;
    const dialog_answer ans = ui_ask_yes_no_dont_show_again(
        "\nAre you sure you want to delete the selected folder(s)?", &dont_show);
    if (dont_show) setting_set_int(prefs_lst, "deletefolderwarning_dsa", 1);
    if (ans != dialog_answer::yes) return;
  }
  // Read before deletion, so the parent can be selected afterwards.
  folder* parent = f->parent;
  // The editor and the listed folder are cleared before the folder is removed, so neither still
  // holds the removed folder.
  editor_load(nullptr, false);
  parts().listed = nullptr;
  abbr_delete_subfolder_from_parent(ABBR_SANDBOX, f);
  refill_folder_tree();
  select_folder(parent);
  mark_unsaved();
  // Refreshed after the deletion and after the folder tree is rebuilt.
  presses_stat_label_update();
}

}  // namespace quillo::ui
