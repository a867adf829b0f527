/*
 * Gives importing and exporting of .textexpander snippet files their window side: the file
 * choosers, a modal progress window with a pulsing bar, and the hooks handed to the import and
 * mode-switch modules. The import's progress window lives in two file-level handles and is created
 * at most once, then pulsed with the name of the current step. The export instead keeps its window
 * in locals. It copies the folder on the GUI thread and writes the file on a worker thread. The
 * GUI thread polls through te_poll_until_done with a te_progress whose callbacks create, pulse and
 * destroy that window. The worker is joined before the result is shown.
 */
#include "ui/te_ui.h"

#include <atomic>
#include <memory>
#include <thread>

#include "te/te_export.h"
#include "te/te_import.h"
#include "te/te_mode_switch.h"
#include "te/textexpander.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/window_p.h"
#include "ui/window_parts_p.h"
#include "util/files.h"
#include "util/strings.h"

namespace quillo {

namespace {

// The filter name for the export dialog; the import dialog's filter also shows the pattern in its
// name.
constexpr const char* k_filter_name = "TextExpander Snippet Files";

// Null whenever no import progress window exists; the create function returns early while they are
// set.
GtkWidget* g_te_progress_window = nullptr;
GtkWidget* g_te_progress_bar = nullptr;

// Null when the main window does not exist, so the dialogs then open without a parent.
GtkWindow* main_gtk_window() {
  GtkWidget* w = ui::main_window_widget();
  return w ? GTK_WINDOW(w) : nullptr;
}

// True only when the main window exists, is visible and is the active (focused) window.
bool main_window_active() {
  GtkWidget* w = ui::main_window_widget();
  return w && gtk_widget_get_visible(w) && gtk_window_is_active(GTK_WINDOW(w));
}

// The chooser takes the new filter's floating reference, so nothing here frees it.
void add_te_filter(GtkFileChooser* chooser, const char* name) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, name);
  gtk_file_filter_add_pattern(filter, "*.textexpander");
  gtk_file_chooser_add_filter(chooser, filter);
}

std::string choose_te_file() {
  GtkWidget* d = gtk_file_chooser_dialog_new(
      "Import TextExpander Snippets", main_gtk_window(), GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  ui::set_accessible_name(d, "Import TextExpander Snippets");
  add_te_filter(GTK_FILE_CHOOSER(d), "TextExpander Snippet Files (*.textexpander)");
  return ui_run_file_chooser(d);
}

// The export's save dialog; "" when cancelled. GTK asks before a file is overwritten and
// keeps the dialog open with the name when the user declines.
std::string choose_export_target(const std::string& default_name) {
  GtkWidget* d = gtk_file_chooser_dialog_new(
      "Export snippets to...", main_gtk_window(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  ui::set_accessible_name(d, "Export snippets to...");
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), TRUE);
  add_te_filter(GTK_FILE_CHOOSER(d), k_filter_name);
  // The suggested name is cleaned of characters a file name cannot hold and given the extension;
  // for example, a folder named Work becomes Work.textexpander.
  gtk_file_chooser_set_current_name(
      GTK_FILE_CHOOSER(d),
      (replace_unacceptable_filename_chars(default_name) + ".textexpander").c_str());
  std::string path = ui_run_file_chooser(d);
  // A name typed without the extension gets it, as the filter promises.
  if (!path.empty() && parse_out_filename(path).find('.') == std::string::npos)
    path += ".textexpander";
  return path;
}

// What the export worker hands back.
struct export_job {
  // The copy is made on the GUI thread, so the worker never reads the live library.
  folder_ptr copy;  // only the worker touches it
  bool settings_file = false;
  std::string path;
  std::string error;  // the message to show; empty on success
  // Atomic because the worker writes it and the GUI thread's poll reads it.
  std::atomic<bool> done{false};
};

// Runs on the worker thread. The copy is freed there, and done is stored last, so once the poll
// sees done the error text is complete.
void run_export(export_job& job) {
  job.error = te_export_snippets_to_file(*job.copy, job.settings_file, job.path);
  job.copy.reset();
  job.done = true;
}

}  // namespace

// The title serves both as the window title and as its accessible name. Callers pass their own
// handle variables, which receive the new widgets.
void progress_window_create(GtkWidget* parent, GtkWidget** window, GtkWidget** bar,
                            const std::string& title, const std::string& text) {
  *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(*window);
  gtk_window_set_title(w, title.c_str());
  ui::set_accessible_name(*window, title.c_str());
  gtk_window_set_modal(w, TRUE);
  if (parent) gtk_window_set_transient_for(w, GTK_WINDOW(parent));
  gtk_window_set_position(w, GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_window_set_default_size(w, 350, 45);
  gtk_window_set_deletable(w, FALSE);
  // The work behind it cannot be interrupted halfway: closing is not offered.
  g_signal_connect(*window, "delete-event", G_CALLBACK(gtk_true), nullptr);
  *bar = gtk_progress_bar_new();
  gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(*bar), TRUE);
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(*bar), text.c_str());
  ui::set_accessible_name(*bar, "Progress");
  gtk_container_set_border_width(GTK_CONTAINER(*window), 10);
  gtk_container_add(GTK_CONTAINER(*window), *bar);
  gtk_widget_show_all(*window);
}

// Does nothing when either handle is null, so pulsing with no window open is harmless.
void progress_window_pulse(GtkWidget* window, GtkWidget* bar) {
  if (!window || !bar) return;
  gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
}

// Both handles are cleared even when the window was already null, so calling this twice does
// nothing the second time.
void progress_window_destroy(GtkWidget** window, GtkWidget** bar) {
  if (*window) gtk_widget_destroy(*window);
  *window = nullptr;
  *bar = nullptr;
}

// The sync flag overrides the state. Any state other than loading or verifying, including 2, gives
// the importing text.
std::string te_progress_text(int state, bool sync) {
  if (sync) return "Syncing with TextExpander snippets via Dropbox...";
  switch (state) {
    case TE_IMPORT_LOADING:
      return "Loading TextExpander Data...";
    case TE_IMPORT_VERIFYING:
      return "Verifying TextExpander Data...";
    default:
      return "Importing TextExpander Snippets...";
  }
}

// A second call while the window exists does nothing; the bar starts with the text for state 0.
void te_create_progress_window() {
  if (g_te_progress_window) return;
  progress_window_create(ui::main_window_widget(), &g_te_progress_window, &g_te_progress_bar,
                         "Importing TextExpander Snippets...", te_progress_text(0, false));
}

// The text is set only when it differs from the bar's current text, then the bar pulses. Without a
// window the call does nothing.
void te_pulse_progress_window(int state, bool sync) {
  if (!g_te_progress_bar) return;
  const std::string text = te_progress_text(state, sync);
  if (text != gtk_progress_bar_get_text(GTK_PROGRESS_BAR(g_te_progress_bar)))
    gtk_progress_bar_set_text(GTK_PROGRESS_BAR(g_te_progress_bar), text.c_str());
  progress_window_pulse(g_te_progress_window, g_te_progress_bar);
}

void te_destroy_progress_window() {
  progress_window_destroy(&g_te_progress_window, &g_te_progress_bar);
}

// Fills the import's hook table. ask_yes_no turns the dialog's answer into a bool, where anything
// but yes is false. Creating the progress window immediately sets its text to the loading step, or
// to the sync text when sync is true.
void ui_te_install_import_hooks(std::function<bool()> stopping) {
  te_import_ui& ui = te_import_get_ui();
  ui.choose_file = choose_te_file;
  ui.show_info = ui_show_info;
  ui.show_error = ui_show_error;
  ui.ask_yes_no = [](const std::string& q) { return ui_ask_yes_no(q) == dialog_answer::yes; };
  // There is no choice between replacing and adding yet: an import adds.
  ui.ask_replace = nullptr;
  ui.sandbox_emptied = tell_main_win_we_just_imported_stuff;
  ui.main_window_active = main_window_active;
  ui.progress_create = [](bool sync) {
    te_create_progress_window();
    te_pulse_progress_window(TE_IMPORT_LOADING, sync);
  };
  ui.progress_pulse = te_pulse_progress_window;
  ui.progress_destroy = te_destroy_progress_window;
  ui.folder_added = nullptr;
  ui.imported = [] {
    tell_main_win_we_just_imported_stuff();
    // The new folders stand under the root: it is opened so they are seen.
    if (GtkTreeView* tree = ui::folder_tree_view()) {
      GtkTreePath* root = gtk_tree_path_new_first();
      gtk_tree_view_expand_row(tree, root, FALSE);
      gtk_tree_path_free(root);
    }
    // The imported folders then count as changes the user has not yet applied.
    ui::mark_unsaved();
  };
  ui.stopping = std::move(stopping);
  // Only the tree and list are refilled: the reshaping is no edit of the user's.
  te_mode_get_hooks().sandbox_reshaped = tell_main_win_we_just_imported_stuff;
}

// A folder with no parent is the root and gets the fixed default name; any other folder suggests
// its own name.
void export_te_snippets(folder* f) {
  auto job = std::make_unique<export_job>();
  std::string default_name;
  if (f) {
    default_name = f->parent ? f->name : "My Kelvo Abbreviations";
    job->copy = abbr_duplicate_folder(*f, nullptr);
  } else {
    // The unsaved changes are applied only if the user answers yes. Otherwise the export writes
    // the main list as it was last applied.
    if (main_window_has_unsaved_changes() &&
        ui_ask_yes_no("Save changes before exporting?") == dialog_answer::yes)
      main_window_apply_all_changes();
    default_name = "Settings";
    job->settings_file = true;
    // The guard is held while the main list's root is read and duplicated, and is released when
    // the else block ends, before the save dialog runs.
    const abbr_main_list_guard lock;
    if (const folder* root = abbr_get_absolute_parent_folder(ABBR_MAIN_LIST))
      job->copy = abbr_duplicate_folder(*root, nullptr);
  }
  // An empty copy is reported before any file dialog is shown.
  if (!job->copy) {
    ui_show_error("Folder is blank.");
    return;
  }
  job->path = choose_export_target(default_name);
  if (job->path.empty()) return;

  GtkWidget* window = nullptr;
  GtkWidget* bar = nullptr;
  // The callbacks capture window and bar by reference. That is valid because te_poll_until_done
  // returns before this function does.
  te_progress p;
  p.may_show = [] { return main_win_visible(); };
  p.show = [&] {
    progress_window_create(ui::main_window_widget(), &window, &bar,
                           "Exporting TextExpander snippets...",
                           "Exporting TextExpander snippets...");
  };
  p.pulse = [&] { progress_window_pulse(window, bar); };
  p.hide = [&] { progress_window_destroy(&window, &bar); };
  // The worker gets a raw pointer; the unique_ptr keeps the job alive until after the join below.
  std::thread worker([j = job.get()] { run_export(*j); });
  te_poll_until_done([j = job.get()] { return j->done.load(); }, p);
  // The join comes after the poll saw done, so reading job->error afterwards does not race with
  // the worker.
  worker.join();
  if (job->error.empty())
    ui_show_info("Successfully exported abbreviations to '" + job->path + "'.");
  else
    ui_show_error(job->error);
}

}  // namespace quillo
