/*
 * Runs the main window's import and export dialogs. Each import picks a file or folder, often
 * starting where a Windows program run under Wine or the Linux tool keeps its data, and hands the
 * file's bytes to a format reader. The resulting import_result then goes through finish_import or
 * finish_folder_import. add_folder places a folder in the sandbox, reruns the te_ reshaping calls
 * and finds the folder again by uid; show_new_folder then expands the root row, selects the folder
 * and marks the window unsaved. ui_install_import_hooks gives the non-UI import code the same
 * path, and export_abbrevs_win can save pending edits before writing a folder or the whole
 * library.
 */
#include "ui/import_ui.h"

#include <glib.h>

#include "prefs/prefs.h"
#include "te/te_mode_switch.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/row_text.h"
#include "ui/window_p.h"
#include "ui/window_parts_p.h"
#include "util/files.h"
#include "util/message.h"
#include "util/strings.h"

namespace quillo {

namespace {

// Null before the main window exists; the dialogs below then open without a transient parent.
GtkWindow* main_gtk_window() {
  GtkWidget* w = ui::main_window_widget();
  return w ? GTK_WINDOW(w) : nullptr;
}

// Callers treat an empty result as a cancelled chooser.
std::string choose_file(const char* title, const char* filter_name, const char* pattern,
                        const std::string& start_dir = {}) {
  GtkWidget* d =
      gtk_file_chooser_dialog_new(title, main_gtk_window(), GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                  GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  ui::set_accessible_name(d, title);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, filter_name);
  gtk_file_filter_add_pattern(filter, pattern);
  // Files from Windows often come with the extension in capitals.
  gchar* upper = g_ascii_strup(pattern, -1);
  gtk_file_filter_add_pattern(filter, upper);
  g_free(upper);
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(d), filter);
  // The start folder is set only when it exists, otherwise the chooser opens where it would by
  // default.
  if (!start_dir.empty() && directory_exists(start_dir))
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), start_dir.c_str());
  return ui_run_file_chooser(d);
}

// Where a Windows program's files live when it ran under Wine.
std::string wine_drive_c() {
  // WINEPREFIX wins; without it the default prefix ~/.wine is used.
  const char* prefix = g_getenv("WINEPREFIX");
  const std::string base = prefix ? prefix : path_join(g_get_home_dir(), ".wine");
  return path_join(base, "drive_c");
}

std::string wine_user_dir() {
  // For example ~/.wine/drive_c/users/<login name>.
  return path_join(path_join(wine_drive_c(), "users"), g_get_user_name());
}

void show_new_folder(folder* f) {
  tell_main_win_we_just_imported_stuff();
  // Path "0" is the first top-level row, the sandbox root, opened so an imported folder under it
  // shows; the tree view may not exist yet.
  if (GtkTreeView* tree = ui::folder_tree_view()) {
    GtkTreePath* root = gtk_tree_path_new_first();
    gtk_tree_view_expand_row(tree, root, FALSE);
    gtk_tree_path_free(root);
  }
  // With a null folder nothing is selected, but the window is still marked unsaved.
  if (f) ui::select_folder(f);
  ui::mark_unsaved();
}

// The folder under the editing copy's root, then the window told and TextExpander mode's
// shape kept.
folder* add_folder(folder_ptr f, int mode = IMPORT_APPEND) {
  folder* placed = import_add_to_sandbox(std::move(f), mode);
  // A uid of 0 stands for nothing placed, so the lookup afterwards is skipped.
  const std::uint32_t uid = placed ? placed->uid : 0;
  te_denestify_if_necessary(ABBR_SANDBOX);
  te_move_abbrevs_from_all_if_necessary(ABBR_SANDBOX);
  // The reshaping may have replaced the folder: it is found again by its uid.
  return uid ? abbr_folder_from_uid(ABBR_SANDBOX, uid) : nullptr;
}

std::string base_name_without(const std::string& path, const char* ext) {
  std::string base = parse_out_filename(path);
  // "/x/Notes.SPF" with ext "spf" gives "Notes", the comparison ignoring case; "/x/Notes.txt"
  // stays "Notes.txt".
  if (str_iequal(extract_file_extension(base), ext)) base = cut_off_file_extension(base);
  return base;
}

bool read_import_file(const std::string& path, std::string* bytes, const char* cannot_open) {
  std::string err;
  // The reader's error text is dropped; the user sees only the fixed cannot_open message.
  if (!read_entire_file(path, bytes, &err)) {
    ui_show_error(cannot_open);
    return false;
  }
  return true;
}

// The common end of the binary and CSV formats.
void finish_import(import_result r, const char* format_name, const char* empty_message,
                   const std::string& extra = {}) {
  if (!r.ok) return ui_show_error(import_invalid_message(format_name));
  if (r.imported == 0) {
    // A SureType file of e-mail rows only keeps its empty folder.
    if (r.email_skipped && r.folder) show_new_folder(add_folder(std::move(r.folder)));
    return ui_show_info(empty_message);
  }
  // The name is copied first because r.folder is moved into add_folder on the next line.
  const std::string name = r.folder->name;
  show_new_folder(add_folder(std::move(r.folder)));
  ui_show_info(import_success_message(r.imported, name) + extra);
}

// What the folder readers took and left: the success or nothing-found message and the notes.
void finish_folder_import(import_result r, const char* format_name, const char* empty_message) {
  if (!r.ok) {
    std::string text = import_invalid_message(format_name);
    for (const std::string& note : r.notes) text += "\n" + note;
    return ui_show_error(text);
  }
  std::string notes;
  constexpr std::size_t k_shown = 12;  // a long list would not fit the message box
  for (std::size_t i = 0; i < r.notes.size() && i < k_shown; ++i) notes += "\n" + r.notes[i];
  // With 15 notes, the first 12 are listed followed by "(3 more)"; a failed read lists all notes
  // uncapped.
  if (r.notes.size() > k_shown)
    notes += "\n(" + std::to_string(r.notes.size() - k_shown) + " more)";
  if (!notes.empty()) notes = "\n\nNotes:" + notes;
  // An empty result adds no folder even when notes were produced, and the notes are still shown.
  if (r.imported == 0) return ui_show_info(empty_message + notes);
  const std::string name = r.folder->name;
  show_new_folder(add_folder(std::move(r.folder)));
  ui_show_info(import_success_message(r.imported, name) + notes);
}

}  // namespace

void import_espanso_matches() {
  constexpr const char* title = "Import espanso Matches";
  // A positive response id cannot collide with GTK's predefined responses, which are negative.
  constexpr int k_whole_folder = 1;
  GtkWidget* d = gtk_file_chooser_dialog_new(title, main_gtk_window(), GTK_FILE_CHOOSER_ACTION_OPEN,
                                             "_Cancel", GTK_RESPONSE_CANCEL, "Whole _Folder",
                                             k_whole_folder, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  ui::set_accessible_name(d, title);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "espanso Match Files (*.yml)");
  gtk_file_filter_add_pattern(filter, "*.yml");
  gtk_file_filter_add_pattern(filter, "*.yaml");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(d), filter);
  const std::string config = path_join(g_get_user_config_dir(), "espanso");
  if (directory_exists(config))
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), config.c_str());
  const int response = gtk_dialog_run(GTK_DIALOG(d));
  char* chosen = nullptr;
  if (response == GTK_RESPONSE_ACCEPT)
    chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
  else if (response == k_whole_folder)
    chosen = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(d));
  // The names were copied out before the dialog is destroyed; a cancel or close leaves chosen
  // null.
  gtk_widget_destroy(d);
  if (!chosen) return;
  const std::string path = chosen;
  g_free(chosen);
  finish_folder_import(espanso_path_to_abbrevs(path, abbrtime_now()), "espanso match file",
                       "No matches that could be imported were found.");
}

void import_autokey_phrases() {
  constexpr const char* title = "Import AutoKey Phrases";
  GtkWidget* d = gtk_file_chooser_dialog_new(
      title, main_gtk_window(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  ui::set_accessible_name(d, title);
  // Opens at the AutoKey data folder under the user config directory when it exists.
  const std::string data = path_join(g_get_user_config_dir(), "autokey/data");
  if (directory_exists(data))
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), data.c_str());
  const std::string path = ui_run_file_chooser(d);
  if (path.empty()) return;
  finish_folder_import(autokey_folder_to_abbrevs(path, abbrtime_now()), "AutoKey phrase folder",
                       "No phrases with abbreviations were found in the selected folder.");
}

namespace {

gboolean import_abbrevs_idle(gpointer data) {
  // Takes ownership of the string made in import_abbrevs_non_ui and frees it when done;
  // G_SOURCE_REMOVE makes the idle run only once.
  std::unique_ptr<std::string> path(static_cast<std::string*>(data));
  import_abbrevs(path.get());
  return G_SOURCE_REMOVE;
}

// The first choice starts active. The accessible name drops the mnemonic underscore and the colon,
// so "_Date:" becomes "Date".
GtkWidget* labelled_combo(GtkWidget* grid, int row, const char* label,
                          const std::vector<format_choice>& choices) {
  GtkWidget* l = gtk_label_new_with_mnemonic(label);
  gtk_widget_set_halign(l, GTK_ALIGN_END);
  GtkWidget* combo = gtk_combo_box_text_new();
  for (const format_choice& c : choices)
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), c.shown);
  gtk_combo_box_set_active(GTK_COMBO_BOX(combo), 0);
  gtk_label_set_mnemonic_widget(GTK_LABEL(l), combo);
  std::string name(label);
  std::erase(name, '_');
  std::erase(name, ':');
  ui::set_accessible_name(combo, name.c_str());
  gtk_grid_attach(GTK_GRID(grid), l, 0, row, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), combo, 1, row, 1, 1);
  return combo;
}

std::string chosen(GtkWidget* combo, const std::vector<format_choice>& choices) {
  const int i = gtk_combo_box_get_active(GTK_COMBO_BOX(combo));
  // No active item (-1) or an index past the list falls back to item 0, so choices must not be
  // empty. Active 2 of 3 returns choices[2].macro, not the shown text.
  return choices[i >= 0 && static_cast<std::size_t>(i) < choices.size() ? i : 0].macro;
}

}  // namespace

void ui_install_import_hooks() {
  // Assignment replaces any hooks set earlier, so a second call leaves one set, not two.
  import_describe_hook() = [](const std::string& text) { return desc_from_replacement_text(text); };
  import_get_hooks().tell_main_win_we_just_imported_stuff = [](folder& f) {
    te_denestify_if_necessary(ABBR_SANDBOX);
    te_move_abbrevs_from_all_if_necessary(ABBR_SANDBOX);
    // The reshaping may have replaced the folder: it is selected only while it is there.
    show_new_folder(abbr_folder_from_uid(ABBR_SANDBOX, f.uid));
  };
}

int import_ask_user_for_import_mode(bool no_cancel) {
  GtkWidget* d = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(d), "Select Import Mode");
  ui::set_accessible_name(d, "Select Import Mode");
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  if (GtkWindow* parent = main_gtk_window()) gtk_window_set_transient_for(GTK_WINDOW(d), parent);
  GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(d), "OK", GTK_RESPONSE_OK);
  ui::set_accessible_name(ok, "OK");
  if (!no_cancel) {
    GtkWidget* cancel = gtk_dialog_add_button(GTK_DIALOG(d), "Cancel", GTK_RESPONSE_CANCEL);
    ui::set_accessible_name(cancel, "Cancel");
  } else {
    gtk_window_set_deletable(GTK_WINDOW(d), FALSE);
    // With no_cancel set, the title-bar close is swallowed by gtk_true, leaving OK as the expected
    // answer.
    g_signal_connect(d, "delete-event", G_CALLBACK(gtk_true), nullptr);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(d));
  gtk_container_set_border_width(GTK_CONTAINER(area), 12);
  gtk_box_set_spacing(GTK_BOX(area), 6);
  GtkWidget* heading = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(heading), "<b>Select Import Mode</b>");
  gtk_widget_set_halign(heading, GTK_ALIGN_START);
  gtk_box_pack_start(GTK_BOX(area), heading, FALSE, FALSE, 0);
  GtkWidget* replace = gtk_radio_button_new_with_mnemonic(
      nullptr,
      "_Replace: Clears all existing Rivuruzuzer and replaces them with the ones currently "
      "being imported.");
  ui::set_accessible_name(replace, "Replace");
  GtkWidget* replace_note = gtk_label_new(
      "Recommended if you are restoring a backup or you are importing all of your exported\n"
      "Rivuruzuzer from another computer and would like everything to be exactly the same\n"
      "on this computer as it was on the other computer.");
  GtkWidget* append = gtk_radio_button_new_with_mnemonic_from_widget(
      GTK_RADIO_BUTTON(replace),
      "_Append: Appends the imported Rivuruzuzer to your existing Rivuruzuzer in a separate "
      "folder.");
  ui::set_accessible_name(append, "Append");
  GtkWidget* append_note = gtk_label_new(
      "Recommended if you'd like to use the Rivuruzuzer you're currently importing alongside "
      "your existing\nRivuruzuzer.");
  for (GtkWidget* note : {replace_note, append_note}) {
    gtk_widget_set_halign(note, GTK_ALIGN_START);
    gtk_widget_set_margin_start(note, 24);
  }
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(replace), TRUE);
  for (GtkWidget* w : {replace, replace_note, append, append_note})
    gtk_box_pack_start(GTK_BOX(area), w, FALSE, FALSE, 0);
  gtk_widget_show_all(d);
  const int response = gtk_dialog_run(GTK_DIALOG(d));
  // The radio state is read before destroy; any response other than OK, including a closed window,
  // gives IMPORT_CANCEL.
  const bool is_replace = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(replace));
  gtk_widget_destroy(d);
  if (response != GTK_RESPONSE_OK) return IMPORT_CANCEL;
  return is_replace ? IMPORT_REPLACE : IMPORT_APPEND;
}

void import_abbrevs(const std::string* path) {
  // A given path skips the file chooser entirely.
  std::string chosen_path =
      path ? *path : choose_file("Import Rivuruzuzer", "Quillo/Kelvo Vizevedede Files", "*.kvo");
  if (chosen_path.empty()) return;
  std::string err;
  bool whole = false;
  // whole is set by the reader; only then is the user asked whether to replace or append, and
  // otherwise the folder is appended.
  folder_ptr f = import_abbrevs_just_get_folder(chosen_path, &err, &whole);
  if (!f) {
    ui_show_error("Error attempting to load the Rivuruzuzer from the selected file: " + err);
    return;
  }
  int mode = IMPORT_APPEND;
  if (whole) {
    mode = import_ask_user_for_import_mode(false);
    if (mode == IMPORT_CANCEL) return;
  }
  folder* placed = add_folder(std::move(f), mode);
  // A placed folder with no parent, the sandbox root itself, is not selected; the window is still
  // marked unsaved.
  show_new_folder(placed && placed->parent ? placed : nullptr);
}

void import_abbrevs_non_ui(const std::string& path) {
  // Defers the import to the main loop; the heap copy of the path is freed by import_abbrevs_idle.
  g_idle_add(import_abbrevs_idle, new std::string(path));
}

void import_shorthand_files() {
  const std::string path = choose_file("Import Shorthand Dictionary",
                                       "Shorthand Dictionaries (*.spf)", "*.spf", wine_drive_c());
  if (path.empty()) return;
  std::string bytes;
  if (!read_import_file(path, &bytes, "Unable to open Shorthand dictionary file for reading."))
    return;
  // The new folder is named after the file name without its .spf extension.
  finish_import(shorthand_dict_to_abbrevs(base_name_without(path, "spf"), bytes, abbrtime_now()),
                "Shorthand dictionary file",
                "No abbreviations were detected in the selected dictionary file.");
}

suretype_formats suretype_get_date_formats_from_user() {
  GtkWidget* d = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(d), "Special Shortcuts Preferences");
  // Wide enough for the title to be read whole.
  gtk_window_set_default_size(GTK_WINDOW(d), 360, -1);
  ui::set_accessible_name(d, "Special Shortcuts Preferences");
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  if (GtkWindow* parent = main_gtk_window()) gtk_window_set_transient_for(GTK_WINDOW(d), parent);
  ui::set_accessible_name(gtk_dialog_add_button(GTK_DIALOG(d), "OK", GTK_RESPONSE_OK), "OK");
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(d));
  gtk_container_set_border_width(GTK_CONTAINER(area), 12);
  gtk_box_set_spacing(GTK_BOX(area), 8);
  GtkWidget* heading = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(heading), "<b>Special Shortcuts Preferences</b>");
  gtk_widget_set_halign(heading, GTK_ALIGN_START);
  gtk_box_pack_start(GTK_BOX(area), heading, FALSE, FALSE, 0);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
  GtkWidget* date = labelled_combo(grid, 0, "_Date:", suretype_date_choices());
  GtkWidget* time = labelled_combo(grid, 1, "_Time:", suretype_time_choices());
  GtkWidget* month = labelled_combo(grid, 2, "_Month:", suretype_month_choices());
  GtkWidget* year = labelled_combo(grid, 3, "_Year:", suretype_year_choices());
  gtk_box_pack_start(GTK_BOX(area), grid, FALSE, FALSE, 0);
  gtk_widget_show_all(d);
  gtk_dialog_run(GTK_DIALOG(d));
  suretype_formats f;
  f.date = chosen(date, suretype_date_choices());
  f.time = chosen(time, suretype_time_choices());
  f.month = chosen(month, suretype_month_choices());
  f.year = chosen(year, suretype_year_choices());
  gtk_widget_destroy(d);
  return f;
}

void import_suretype_shortcuts() {
  const std::string path = choose_file("Import SureType Shortcuts",
                                       "SureType Shortcut Files (*.csv)", "*.csv", wine_drive_c());
  if (path.empty()) return;
  // The formats are asked before the file is read, so the dialog appears even when the read then
  // fails.
  const suretype_formats formats = suretype_get_date_formats_from_user();
  std::string bytes;
  if (!read_import_file(path, &bytes, "Unable to open SureType shortcut file for reading.")) return;
  import_result r =
      suretype_shortcuts_to_abbrevs(base_name_without(path, "csv"), bytes, formats, abbrtime_now());
  // Passed as the extra text, it follows the success message only when e-mail rows were skipped.
  const std::string note =
      r.email_skipped
          ? "\n\nPlease note that your e-mail shortcuts could not be imported as Kelvo currently "
            "does not support e-mail launching abbreviations."
          : "";
  finish_import(std::move(r), "SureType shortcut file",
                "No shortcuts were detected in the selected file.", note);
}

void import_texter_abbreviations() {
  const std::string path =
      choose_file("Import Texter File", "Texter Files (*.texter)", "*.texter", wine_drive_c());
  if (path.empty()) return;
  std::string bytes;
  std::string err;
  // An unreadable file leaves its folder empty, as an empty file does.
  read_entire_file(path, &bytes, &err);
  import_result r = texter_to_abbrevs(base_name_without(path, "texter"), bytes, abbrtime_now());
  // The result's ok flag and count are not examined: a folder is added and shown with no message,
  // whatever was read.
  show_new_folder(add_folder(std::move(r.folder)));
}

void import_shortcut_files() {
  const std::string path =
      choose_file("Import ShortCut Table", "ShortCut Tables (*.sc)", "*.sc", wine_drive_c());
  if (path.empty()) return;
  std::string bytes;
  if (!read_import_file(path, &bytes, "Unable to open ShortCut dictionary file for reading."))
    return;
  finish_import(shortcut_table_to_abbrevs(base_name_without(path, "sc"), bytes, abbrtime_now(),
                                          shortcut_us_key_to_text),
                "ShortCut Table file",
                "No abbreviations were detected in the selected ShortCut Table file.");
}

void import_autocorrect_files() {
  // Searched in order: the stored appdata folder when set, then the two Wine profile layouts.
  std::vector<std::string> dirs;
  const std::string appdata = setting_get(gvar_lst, "current_appdata_dir_vanilla");
  if (!appdata.empty()) dirs.push_back(path_join(appdata, "Microsoft/Office"));
  dirs.push_back(path_join(wine_user_dir(), "AppData/Roaming/Microsoft/Office"));
  dirs.push_back(path_join(wine_user_dir(), "Application Data/Microsoft/Office"));
  const std::vector<std::string> files = autocorrect_get_all_acl_files(dirs);
  if (files.empty())
    return ui_show_info(
        "\nNo Microsoft Word AutoCorrect files were found.\n\nIf you know for a fact that you do "
        "indeed have AutoCorrections installed in Word, please contact us at " +
        std::string(k_support_contact) + " and we'll do our best to help as soon as we can!");
  std::vector<std::pair<std::string, std::string>> contents;
  for (const std::string& f : files) {
    std::string bytes;
    std::string err;
    // Files that cannot be read are skipped without a message.
    if (read_entire_file(f, &bytes, &err)) contents.emplace_back(f, std::move(bytes));
  }
  int total = 0;
  std::vector<folder_ptr> folders = autocorrect_files_to_folders(
      contents, setting_get_int(prefs_lst, "textexpander_mode") == 1, abbrtime_now(), &total);
  folder* last = nullptr;
  // Every folder is added, but only the last one placed is selected afterwards.
  for (folder_ptr& f : folders) last = add_folder(std::move(f));
  if (total > 0) {
    show_new_folder(last);
    ui_show_info("\nSuccessfully imported " + std::to_string(total) +
                 " AutoCorrections from Microsoft Word.\n\nIt is now recommended that you "
                 "manually turn off AutoCorrect in Microsoft Word if you haven't done so already.");
  } else {
    ui_show_info(
        "\nNo Microsoft Word AutoCorrections were imported.\n\nIf you know for a fact that you "
        "do indeed have AutoCorrections installed in Word, please contact us" +
        std::string(k_support_contact));
  }
}

void import_from_spreadsheet() {
  GtkWidget* d = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(d), "Import from Excel / Spreadsheet");
  ui::set_accessible_name(d, "Import from Excel / Spreadsheet");
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  if (GtkWindow* parent = main_gtk_window()) gtk_window_set_transient_for(GTK_WINDOW(d), parent);
  gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_window_set_default_size(GTK_WINDOW(d), 400, 400);
  GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(d), "OK", GTK_RESPONSE_OK);
  ui::set_accessible_name(ok, "OK");
  ui::set_accessible_name(gtk_dialog_add_button(GTK_DIALOG(d), "Cancel", GTK_RESPONSE_CANCEL),
                          "Cancel");
  // OK starts disabled; the buffer's changed handler enables it once the box holds any character.
  gtk_widget_set_sensitive(ok, FALSE);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(d));
  gtk_container_set_border_width(GTK_CONTAINER(area), 10);
  gtk_box_set_spacing(GTK_BOX(area), 8);
  GtkWidget* text = gtk_label_new(nullptr);
  gtk_label_set_markup(
      GTK_LABEL(text),
      "To import Rivuruzuzer from a spreadsheet, simply:\n\n<b>1)</b> Create your Rivuruzuzer "
      "in a spreadsheet. (Rivuruzuzer should be in <i>Column A</i>\nand each Vizevedede's "
      "respective Replacement Text should be in <i>Column B</i>.)\n\n<b>2)</b> Select and copy "
      "all of the columns and rows in the spreadsheet. You can do this by\npressing "
      "<i>Ctrl+A</i>, then <i>Ctrl+C</i>.\n\n<b>3)</b> In the text box below, press "
      "<i>Ctrl+V</i>, then click OK and you're done!");
  gtk_widget_set_halign(text, GTK_ALIGN_START);
  gtk_box_pack_start(GTK_BOX(area), text, FALSE, FALSE, 0);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  ui::set_accessible_name(view, "Spreadsheet text");
  gtk_container_add(GTK_CONTAINER(scroll), view);
  gtk_box_pack_start(GTK_BOX(area), scroll, TRUE, TRUE, 0);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  g_signal_connect(buffer, "changed", G_CALLBACK(+[](GtkTextBuffer* b, gpointer button) {
                     gtk_widget_set_sensitive(GTK_WIDGET(button),
                                              gtk_text_buffer_get_char_count(b) > 0);
                   }),
                   ok);
  // The box takes no typing: only a paste, which replaces its whole text.
  g_signal_connect(
      view, "key-press-event", G_CALLBACK(+[](GtkWidget* w, GdkEventKey* e, gpointer) {
        if ((e->state & GDK_CONTROL_MASK) && (e->keyval == GDK_KEY_v || e->keyval == GDK_KEY_V)) {
          GtkClipboard* cb = gtk_widget_get_clipboard(w, GDK_SELECTION_CLIPBOARD);
          // Waits for the clipboard owner to answer while running a nested main loop; null means
          // no text was offered, leaving the box as it was.
          if (gchar* t = gtk_clipboard_wait_for_text(cb)) {
            gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(w)), t, -1);
            g_free(t);
          }
        }
        return TRUE;
      }),
      nullptr);
  gtk_widget_show_all(d);
  const int response = gtk_dialog_run(GTK_DIALOG(d));
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* t = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  const std::string content = t ? t : "";
  g_free(t);
  gtk_widget_destroy(d);
  // Cancel, a closed window or an empty box imports nothing.
  if (response != GTK_RESPONSE_OK || content.empty()) return;
  import_result r = spreadsheet_text_to_abbrevs(content, abbrtime_now());
  show_new_folder(add_folder(std::move(r.folder)));
}

void export_abbrevs_win(folder* f, bool html, const std::string* directory, bool quiet,
                        bool html_truncate) {
  // The uid is kept because saving may replace the folder record, leaving f dangling.
  const std::uint32_t uid = f ? f->uid : 0;
  if (main_window_has_unsaved_changes() &&
      ui_ask_yes_no("Save changes before exporting?") == dialog_answer::yes) {
    main_window_apply_all_changes();
    // Saving may rebuild the editing copy; find the folder again.
    if (f) f = abbr_folder_from_uid(ABBR_SANDBOX, uid);
    // A named folder that no longer exists after saving ends the export silently; a null folder
    // means the whole library.
    if (uid && !f) return;
  }
  if (!f) f = abbr_get_absolute_parent_folder(ABBR_SANDBOX);
  if (!f) return ui_show_error("Folder is blank.");
  // The top folder has no parent, so exporting it writes the whole library.
  const bool whole_library = !f->parent;
  const std::string name = export_default_file_name(*f);
  const char* ext = html ? "html" : "kvo";
  std::string path;
  if (directory) {
    // With a directory given, the default name is used with no chooser and no overwrite
    // confirmation.
    path = path_join(*directory, name + "." + ext);
  } else {
    GtkWidget* d = gtk_file_chooser_dialog_new(
        "Export Rivuruzuzer to...", main_gtk_window(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
        GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    ui::set_accessible_name(d, "Export Rivuruzuzer to...");
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), TRUE);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, html ? "HTML Files" : "Vizevedede Files");
    gtk_file_filter_add_pattern(filter, html ? "*.html" : "*.kvo");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(d), filter);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), (name + "." + ext).c_str());
    path = ui_run_file_chooser(d);
    if (path.empty()) return;
    // An extension is added only when the file name has no dot: "backup" becomes "backup.kvo",
    // while "backup.v2" is kept as typed.
    if (parse_out_filename(path).find('.') == std::string::npos) path += std::string(".") + ext;
  }
  std::string err;
  if (export_folder_to_file(*f, whole_library, html, html_truncate, path, &err) != EXPORT_OK)
    return ui_show_error(err);
  // quiet hides only the success message; errors are still shown.
  if (!quiet) ui_show_info("\nSuccessfully exported Rivuruzuzer to '" + path + "'.");
}

}  // namespace quillo
