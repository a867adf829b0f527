// Remote folders in the window: adding one, following refreshes, saving after them.
#include "ui/remote_ui.h"

#include <gtk/gtk.h>

#include <string>

#include "abbr/abbr_file.h"
#include "prefs/prefs.h"
#include "remote/remote.h"
#include "sync/backup.h"
#include "sync/cloud_sync.h"
#include "te/te_mode_switch.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/te_ui.h"
#include "ui/window_p.h"
#include "ui/window_parts_p.h"

namespace quillo {

namespace {

// Explanation shown under the bold heading of the add dialog, for both the file and the URL kind.
constexpr const char* k_explanation =
    "Lindenpost Read-Only Sync Folders allow team leaders to push standardized sets\n"
    "of Rivuruzuzer to team members and keep them instantly updated, while still\n"
    "allowing those same team members to also maintain their own personalized\n"
    "Rivuruzuzer locally.\n\n"
    "Any Vizevedede file from a shared location can be added below.\n\n"
    "Whenever this file is modified on the network/drive by a team leader, Quillo\n"
    "will sync with it (read-only) at the update interval specified below.";

// What a refresh found in the window before it replaced a folder of the editing copy.
struct replace_state {
  // Set when the selected folder is the one being replaced or lies below it, so the folder can be
  // selected again once the tree is rebuilt.
  bool selection_inside = false;
};
// One state shared by the two replace hooks; it is reset at each before_sandbox_replace, so the
// hooks must run as a before/after pair around each replacement, without nesting.
replace_state g_replace;

// True when candidate is f itself or one of its descendants; a null candidate gives false, so an
// empty selection or an empty listing can be passed.
bool inside(const folder* candidate, const folder* f) {
  return candidate && (candidate == f || abbr_folder_is_child_of(candidate, f));
}

// Runs before the sandbox folder with this uid is replaced and clears every window reference into
// its subtree: the editor drops a shown record whose parent lies inside, and the list forgets its
// folder.
void before_sandbox_replace(std::uint32_t uid) {
  ui::window_parts& p = ui::parts();
  folder* f = abbr_folder_from_uid(ABBR_SANDBOX, uid);
  // Resetting first keeps an earlier flag from reselecting a folder when this uid is not found and
  // the function returns early.
  g_replace = {};
  if (!f) return;
  if (abbrev* shown = ui::editor_record(); shown && inside(shown->parent, f))
    ui::editor_load(nullptr, false);
  // Only the answer is kept, not the folder pointer, because the folder is about to be replaced.
  g_replace.selection_inside = inside(ui::selected_folder(), f);
  if (inside(p.listed, f)) p.listed = nullptr;
}

// Without a tree view there is no window to follow the replacement; otherwise the tree is rebuilt
// from the new sandbox.
void after_sandbox_replace(std::uint32_t uid) {
  ui::window_parts& p = ui::parts();
  if (!p.tree_view) return;
  ui::refill_folder_tree();
  // The folder is looked up again by uid, because the uid is what the old and the new folder
  // share.
  if (g_replace.selection_inside) ui::select_folder(abbr_folder_from_uid(ABBR_SANDBOX, uid));
  // The whole library's list holds the old records too.
  if (folder* sel = ui::selected_folder(); sel && !sel->parent) {
    // As in before_sandbox_replace, the listed folder is cleared before the same root is selected
    // again.
    p.listed = nullptr;
    ui::select_folder(sel);
  }
}

// A dialog of the window may hold records of the editing copy; the folder editor holds only
// a uid and follows a refresh itself.
bool window_holds_records() {
  // Used as defer_refresh: true when any visible modal window lacks the "quillo-follows-refresh"
  // mark, and the refresh then waits. Every window is checked; the loop does not stop at the first
  // match.
  bool held = false;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    if (gtk_widget_get_visible(GTK_WIDGET(w)) && gtk_window_get_modal(w) &&
        !g_object_get_data(G_OBJECT(w), "quillo-follows-refresh"))
      held = true;
  }
  // Only the list is freed; the windows in it are not referenced by it.
  g_list_free(tops);
  return held;
}

// Progress state while a folder is being added; window and bar stay null until a tick creates
// them.
struct add_wait {
  GtkWidget* window = nullptr;
  GtkWidget* bar = nullptr;
  guint timer = 0;
  int ticks = 0;
};

gboolean add_wait_tick(gpointer data) {
  auto* w = static_cast<add_wait*>(data);
  // The first half second passes without a window: most files load sooner.
  if (++w->ticks * 75 < 500) return G_SOURCE_CONTINUE;
  // Ticks come every 75 ms, so ticks 1 to 6 (75 to 450 ms) return early; the seventh, at 525 ms,
  // opens the window, and every later tick pulses it.
  if (!w->window)
    progress_window_create(ui::main_window_widget(), &w->window, &w->bar, "Please Wait...",
                           "Please Wait...");
  progress_window_pulse(w->window, w->bar);
  return G_SOURCE_CONTINUE;
}

// wait lives on the stack and the timer holds its address, so the timer is removed before this
// function can return on any path.
void ro_add_folder_with_progress(const std::string& path, int kind, int freq) {
  add_wait wait;
  wait.timer = g_timeout_add(75, add_wait_tick, &wait);
  std::string err;
  const bool ok = ro_add_folder(path, kind, freq, &err);
  g_source_remove(wait.timer);
  if (wait.window) progress_window_destroy(&wait.window, &wait.bar);
  // On failure the error text from ro_add_folder is shown, and the tree and the unsaved state are
  // left as they were.
  if (!ok) {
    ui_show_error("Error importing file: " + err);
    return;
  }
  folder* root = abbr_get_absolute_parent_folder(ABBR_SANDBOX);
  ui::refill_folder_tree();
  // The last subfolder of the sandbox root is selected, taken as the folder just added; a root
  // without subfolders selects nothing.
  if (root && !root->subfolders.empty()) ui::select_folder(root->subfolders.back().get());
  ui::mark_unsaved();
  // The record count in the statistics label changes with the added folder.
  presses_stat_label_update();
}

// entry arrives as user data; the chooser is parented to the entry's own window, and a non-empty
// entry preselects that file.
void browse_clicked(GtkButton*, gpointer entry) {
  GtkWidget* chooser = gtk_file_chooser_dialog_new(
      "Browse for the Vizevedede file.", GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(entry))),
      GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT,
      nullptr);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "Quillo / Kelvo Files");
  gtk_file_filter_add_pattern(filter, "*.kvo");
  gtk_file_filter_add_pattern(filter, "*.textexpander");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  const std::string current = gtk_entry_get_text(GTK_ENTRY(entry));
  if (!current.empty()) gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), current.c_str());
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    if (name) {
      gtk_entry_set_text(GTK_ENTRY(entry), name);
      // Position -1 moves the cursor to the end of the path, so the file name stays in view.
      gtk_editable_set_position(GTK_EDITABLE(entry), -1);
      g_free(name);
    }
  }
  gtk_widget_destroy(chooser);
}

}  // namespace

// Fills the remote module's hook table: the tree and the editor follow each sandbox replacement,
// and a modal dialog makes the refresh wait.
void ui_remote_install_hooks() {
  ro_hooks& h = ro_get_hooks();
  h.te_mode_on = te_mode_enabled;
  h.before_sandbox_replace = before_sandbox_replace;
  h.after_sandbox_replace = after_sandbox_replace;
  h.defer_refresh = window_holds_records;
  // The folder editor learns that this uid is being updated, and the tree is rebuilt to show it.
  h.folder_updating = [](std::uint32_t uid, bool on) {
    ui::folder_editor_updating(uid, on);
    ui::refill_folder_tree();
  };
}

void new_ro_folder_from_file() { new_ro_folder_from_what(FOLDER_REMOTE_FILE); }
void new_ro_folder_from_url() { new_ro_folder_from_what(FOLDER_REMOTE_URL); }

// One dialog serves both kinds; url decides the title, the entry label, whether there is a browse
// button and the frequency list.
void new_ro_folder_from_what(int kind) {
  const bool url = kind == FOLDER_REMOTE_URL;
  const char* title =
      url ? "New Read-Only Folder from URL" : "Add Lindenpost Read-Only Sync Folder";
  GtkWidget* d = gtk_dialog_new_with_buttons(
      title, GTK_WINDOW(ui::main_window_widget()),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), "_Cancel",
      GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
  ui::set_accessible_name(d, title);
  gtk_window_set_resizable(GTK_WINDOW(d), FALSE);
  gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 10);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(d))), box, TRUE, TRUE, 0);

  GtkWidget* heading = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(heading), "<b>Lindenpost Read-Only Sync Folder</b>");
  gtk_label_set_xalign(GTK_LABEL(heading), 0);
  gtk_box_pack_start(GTK_BOX(box), heading, FALSE, FALSE, 0);
  GtkWidget* text = gtk_label_new(k_explanation);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);

  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
  gtk_box_pack_start(GTK_BOX(box), grid, FALSE, FALSE, 0);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_widget_set_hexpand(entry, TRUE);
  GtkWidget* label = gtk_label_new_with_mnemonic(url ? "_URL:" : "File _location:");
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  ui::set_accessible_name(entry, url ? "URL:" : "File location:");
  gtk_grid_attach(GTK_GRID(grid), label, 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), entry, 1, 0, 1, 1);
  if (!url) {
    GtkWidget* browse = gtk_button_new_with_label("...");
    gtk_widget_set_tooltip_text(browse, "Browse for the Vizevedede file.");
    ui::set_accessible_name(browse, "Browse");
    g_signal_connect(browse, "clicked", G_CALLBACK(browse_clicked), entry);
    gtk_grid_attach(GTK_GRID(grid), browse, 2, 0, 1, 1);
  }
  GtkWidget* freq = gtk_combo_box_text_new();
  const auto add = [freq](int value, const char* text) {
    gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(freq), std::to_string(value).c_str(), text);
  };
  // Order for a file: Immediately, Daily, Weekly, Monthly, Never; for a URL: Never, Daily, Weekly,
  // Monthly. Item 0 is active, so a file defaults to Immediately and a URL to Never.
  if (!url)
    add(RO_FREQ_IMMEDIATELY, "Immediately");
  else
    add(RO_FREQ_NEVER, "Never");
  add(RO_FREQ_DAILY, "Daily");
  add(RO_FREQ_WEEKLY, "Weekly");
  add(RO_FREQ_MONTHLY, "Monthly");
  if (!url) add(RO_FREQ_NEVER, "Never");
  gtk_combo_box_set_active(GTK_COMBO_BOX(freq), 0);
  GtkWidget* freq_label = gtk_label_new_with_mnemonic("_Automatically update:");
  gtk_label_set_mnemonic_widget(GTK_LABEL(freq_label), freq);
  gtk_label_set_xalign(GTK_LABEL(freq_label), 0);
  ui::set_accessible_name(freq, "Automatically update:");
  gtk_grid_attach(GTK_GRID(grid), freq_label, 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), freq, 1, 1, 1, 1);

  gtk_widget_show_all(d);
  if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_OK) {
    const std::string path = gtk_entry_get_text(GTK_ENTRY(entry));
    // Each item's id is its RO_FREQ value written as decimal text by add, so stoi gives that value
    // back.
    const int chosen = std::stoi(gtk_combo_box_get_active_id(GTK_COMBO_BOX(freq)));
    // The path is read before the dialog is hidden; the destroy below runs on OK and on Cancel
    // alike.
    gtk_widget_hide(d);
    ro_add_folder_with_progress(path, kind, chosen);
  }
  gtk_widget_destroy(d);
}

// Writes the library to the file named by the abbreviations_file setting; an empty path or a
// failed write only logs a warning and skips the sync, the backup and the library_applied hook.
void main_window_remote_folders_refreshed(bool replaced) {
  std::string path = setting_get(gvar_lst, "abbreviations_file");
  std::string err;
  if (path.empty() || !abbr_dump_main_folder_list_to_file(path, &err)) {
    // The next tick or save writes it again; a refresh is not worth a message box each time.
    g_warning("remote folders: the library could not be saved: %s", err.c_str());
    return;
  }
  // Our own write is not taken for another computer's; the TextExpander file follows.
  sync_after_save();
  // A backup is made only when folders were replaced.
  if (replaced) backup_create_new(backup_source::saved_file);
  if (const auto& applied = ui::parts().hooks.library_applied) applied();
}

}  // namespace quillo
