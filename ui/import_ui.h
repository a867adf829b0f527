#pragma once
// The window side of imports and export: file dialogs, the import-mode and date-format
// questions, the spreadsheet paste window, messages, and placing what was read in the
// editing copy.
//
// Threads: GUI thread only.

#include <string>

#include "abbr/abbr.h"
#include "import/import.h"

namespace quillo {

// Installs the editor's description rule for imported records.
void ui_install_import_hooks();

// 0 cancelled, 1 replace, 2 append. no_cancel: no Cancel button, the frame cannot close it.
int import_ask_user_for_import_mode(bool no_cancel);
// A library file into the editing copy; without a path the user chooses one.
void import_abbrevs(const std::string* path);
// The same once the main loop is idle (a file named at start or by a second instance).
void import_abbrevs_non_ui(const std::string& path);

void import_shorthand_files();
void import_suretype_shortcuts();
void import_texter_abbreviations();
void import_shortcut_files();
void import_autocorrect_files();
void import_from_spreadsheet();
// A match file, or with "Whole Folder" the configuration folder shown in the chooser.
void import_espanso_matches();
// A phrase folder with its subfolders.
void import_autokey_phrases();
// Asks the four formats; the presets when the dialog is closed.
suretype_formats suretype_get_date_formats_from_user();

// f null: the library. With directory the file goes there under its default name without a
// dialog; quiet shows no success message.
void export_abbrevs_win(folder* f, bool html, const std::string* directory, bool quiet,
                        bool html_truncate);

}  // namespace quillo
