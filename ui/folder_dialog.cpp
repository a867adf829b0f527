// The folder editor (name, caret-menu hotkey, remote update frequency) and deleting folders.
#include <gtk/gtk.h>

#include <string>

#include "prefs/prefs.h"
#include "ui/dialogs.h"
#include "ui/window_p.h"
#include "ui/window_parts_p.h"

namespace quillo::ui {

namespace {

GtkWidget* row_label(const char* text, GtkWidget* field) {
  GtkWidget* l = gtk_label_new_with_mnemonic(text);
  gtk_label_set_mnemonic_widget(GTK_LABEL(l), field);
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  atk_object_set_name(gtk_widget_get_accessible(field), gtk_label_get_text(GTK_LABEL(l)));
  return l;
}

// The remote folders' refresh choices, in the order of the stored number.
constexpr const char* k_update_freqs[] = {"Never", "Every hour", "Every day", "Every week",
                                          "Every month"};

}  // namespace

void open_folder_editor(folder* f, bool new_folder, folder* parent) {
  window_parts& p = parts();
  if (!new_folder && !f) return;
  GtkWidget* d = gtk_dialog_new_with_buttons(
      new_folder ? "New Folder" : "Edit Folder", GTK_WINDOW(p.window),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), "_Cancel",
      GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 10);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(d))), grid, TRUE, TRUE, 0);

  GtkWidget* name = gtk_entry_new();
  gtk_entry_set_activates_default(GTK_ENTRY(name), TRUE);
  gtk_entry_set_text(GTK_ENTRY(name), f ? f->name.c_str() : "New Folder");
  gtk_widget_set_hexpand(name, TRUE);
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
  gtk_grid_attach(GTK_GRID(grid), enabled, 1, 2, 1, 1);

  GtkWidget* freq = gtk_combo_box_text_new();
  for (const char* c : k_update_freqs) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(freq), c);
  const int current = f && f->update_freq >= 0 && f->update_freq <= 4 ? f->update_freq : 0;
  gtk_combo_box_set_active(GTK_COMBO_BOX(freq), current);
  // Only a remote folder is refreshed.
  gtk_widget_set_sensitive(freq, f && f->kind != FOLDER_ORDINARY);
  gtk_grid_attach(GTK_GRID(grid), row_label("_Update remote folder:", freq), 0, 3, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), freq, 1, 3, 1, 1);

  gtk_widget_show_all(d);
  while (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_OK) {
    std::string new_name = gtk_entry_get_text(GTK_ENTRY(name));
    if (new_name.find_first_not_of(" \t") == std::string::npos) {
      ui_show_error("\nPlease enter a name for the folder.");
      continue;
    }
    folder* target = f;
    if (new_folder) {
      folder* in = parent ? parent : abbr_get_absolute_parent_folder(ABBR_SANDBOX);
      target = abbr_add_subfolder_to_folder(in, abbr_new_subfolder_of(in, new_name));
    }
    target->name = new_name;
    target->acm_hotkey = gtk_entry_get_text(GTK_ENTRY(hotkey));
    target->acm_hotkey_enabled =
        gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(enabled)) && !target->acm_hotkey.empty();
    if (target->kind != FOLDER_ORDINARY)
      target->update_freq = gtk_combo_box_get_active(GTK_COMBO_BOX(freq));
    target->last_modified = abbrtime_now();
    refill_folder_tree();
    select_folder(target);
    mark_unsaved();
    break;
  }
  gtk_widget_destroy(d);
}

void delete_selected_folders_ask_first() {
  folder* f = selected_folder();
  // "Everything" holds the library; it is never deleted.
  if (!f || !f->parent) return;
  if (setting_get_int(prefs_lst, "deletefolderwarning_dsa") != 1) {
    bool dont_show = false;
    const dialog_answer ans = ui_ask_yes_no_dont_show_again(
        "\nAre you sure you want to delete the selected folder(s)?", &dont_show);
    if (dont_show) setting_set_int(prefs_lst, "deletefolderwarning_dsa", 1);
    if (ans != dialog_answer::yes) return;
  }
  folder* parent = f->parent;
  editor_load(nullptr, false);
  parts().listed = nullptr;
  abbr_delete_subfolder_from_parent(ABBR_SANDBOX, f);
  refill_folder_tree();
  select_folder(parent);
  mark_unsaved();
  presses_stat_label_update();
}

}  // namespace quillo::ui
