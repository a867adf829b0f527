#pragma once
// Abbreviations from other programs' files and from library files, and the library (or one
// folder) written out as a library file or an HTML listing. The readers build new folders
// without touching either library copy; placing them in the editing copy is a separate step,
// so the window and quilloctl share the same readers. Nothing here draws a window.
//
// Threads: the readers are pure and may run anywhere; import_add_to_sandbox and the
// included sets touch the editing copy and run on the GUI thread.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "abbr/abbr.h"

namespace quillo {

// What one reader made of one file. ok false: the file is invalid and folder is empty.
struct import_result {
  bool ok = false;
  folder_ptr folder;  // the new folder (with subfolders for some formats)
  int imported = 0;
  int skipped = 0;
  std::vector<std::string> notes;  // why entries were skipped, one line each
  bool email_skipped = false;      // SureType rows of type Email
};

// Text of Windows programs: UTF-16 by its byte-order mark, UTF-8 by its mark, otherwise
// the Windows-1252 code page (never the locale's encoding).
std::string windows_1252_to_utf8(std::string_view bytes);
std::string windows_text_to_utf8(std::string_view bytes);
// Little-endian UTF-16 code units to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16le_to_utf8(std::string_view bytes);

// The description an import gives a record whose own is empty. The window installs the
// editor's rule; the default takes the replacement's first line.
std::function<std::string(const std::string&)>& import_describe_hook();

// Library files. whole_library tells whether the file held a library (a root folder)
// rather than one exported folder; a nameless folder takes the file's base name.
folder_ptr import_abbrevs_just_get_folder(const std::string& path, std::string* err,
                                          bool* whole_library);
enum import_mode : int { IMPORT_CANCEL = 0, IMPORT_REPLACE = 1, IMPORT_APPEND = 2 };
// Puts a loaded folder into the editing copy: replace empties it first (a loaded
// "Everything" becomes the root), append adds the folder under the root. Returns the folder
// as placed (the root itself after a replace with "Everything"); null for IMPORT_CANCEL.
folder* import_add_to_sandbox(folder_ptr f, int mode);
// "installation_dir"/sets/NAME.kvo
std::string import_included_set_path(const std::string& installation_dir, const std::string& name);
// Where an import reaches the main window. Unset hooks do nothing.
struct import_hooks {
  // Shows a folder just added under the editing copy's root.
  std::function<void(folder&)> tell_main_win_we_just_imported_stuff;
};
import_hooks& import_get_hooks();
// Adds run-time value "installation_dir"/sets/NAME.kvo under the editing copy's root, named
// name when the file's root has no name. A file that cannot be loaded is reported; a missing
// one only for "Examples" and only when quiet is off. True when the set was added.
bool import_included_set(const std::string& name, bool quiet);

// The foreign formats. name is the folder's name; now the time stamped on the records.
import_result shorthand_dict_to_abbrevs(const std::string& name, std::string_view bytes,
                                        const abbrtime& now);
std::string shorthand_tags_to_kelvo_macros(std::string_view s);

struct suretype_formats {
  std::string date = "%(WeekdayName), %(MonthName) %(Day), %(Year)";
  std::string time = "%(Hour):%(Minute) %(AMorPM)";
  std::string month = "%(MonthName)";
  std::string year = "%(Year)";
};
// The choices of the date-format questions: shown text and macro text, first the preset.
struct format_choice {
  const char* shown;
  const char* macro;
};
const std::vector<format_choice>& suretype_date_choices();
const std::vector<format_choice>& suretype_time_choices();
const std::vector<format_choice>& suretype_month_choices();
const std::vector<format_choice>& suretype_year_choices();
import_result suretype_shortcuts_to_abbrevs(const std::string& name, std::string_view bytes,
                                            const suretype_formats& formats, const abbrtime& now);
// "DateModified": month/day/year hour:minute:second AM|PM, the missing parts from now.
abbrtime suretype_parse_date(std::string_view s, const abbrtime& now);

import_result texter_to_abbrevs(const std::string& name, std::string_view bytes,
                                const abbrtime& now);

// ShortCut tables. to_char turns a key code into text as the keyboard layout does (shift
// held when marked); null or "" falls back to the raw byte.
using shortcut_key_to_text = std::function<std::string(std::uint8_t code, bool shift)>;
import_result shortcut_table_to_abbrevs(const std::string& name, std::string_view bytes,
                                        const abbrtime& now, const shortcut_key_to_text& to_char);
std::string shortcut_cleanup_replacement(std::string_view bytes,
                                         const shortcut_key_to_text& to_char);
// The US layout: letters, digits and the punctuation keys.
std::string shortcut_us_key_to_text(std::uint8_t code, bool shift);

// Word AutoCorrect lists: entries appended to f; the count read.
int extract_abbrevs_from_acl(std::string_view bytes, folder& f, const abbrtime& now);
// "MSO1033.acl" -> "English - United States"; "" when the name holds no known language.
std::string autocorrect_language_of_file(const std::string& file_name);
// The files, in the folders where Word keeps them (under Wine too), MSO0127.acl left out.
std::vector<std::string> autocorrect_get_all_acl_files(const std::vector<std::string>& dirs);
// One folder for one file, or "MS Word AutoCorrect" with one subfolder per language;
// te_mode gives top-level folders instead. Files without entries are dropped.
std::vector<folder_ptr> autocorrect_files_to_folders(
    const std::vector<std::pair<std::string, std::string>>& name_and_bytes, bool te_mode,
    const abbrtime& now, int* total);

// Rows of a spreadsheet's clipboard text: column A the abbreviations, column B the
// replacement. Tab-separated text from a file (rows ending in "\n") is read the same way.
import_result spreadsheet_text_to_abbrevs(std::string_view text, const abbrtime& now);

// espanso: one match file (YAML), or a configuration folder whose match/ files (searched
// recursively) each become a folder named after the file under one "espanso" folder.
// Matches with forms, images, rich text or commands are skipped with the reason.
import_result espanso_yaml_to_abbrevs(const std::string& name, std::string_view bytes,
                                      const abbrtime& now);
import_result espanso_path_to_abbrevs(const std::string& path, const abbrtime& now);
// A date variable's strftime-like format as our date macros; directives without a macro stay
// as text and are listed in kept.
std::string espanso_date_format_to_macros(std::string_view format, std::vector<std::string>* kept);

// AutoKey phrase folders: NAME.txt with .NAME.json beside it; subfolders become subfolders.
// Phrases without abbreviations are skipped with the reason.
import_result autokey_folder_to_abbrevs(const std::string& path, const abbrtime& now);
// One phrase from its text and JSON; false with why when it cannot be imported.
bool autokey_phrase_to_abbrev(std::string_view text, std::string_view json, abbrev& a,
                              std::string* why);

// The messages of the imports.
std::string import_invalid_message(std::string_view format_name);  // "Shorthand dictionary"
std::string import_success_message(int n, const std::string& folder_name);

// Export. html_truncate shows previews instead of full replacements. False with err (the
// message to show) on failure; the target is then untouched.
enum export_failure { EXPORT_OK, EXPORT_TEMP, EXPORT_WRITE, EXPORT_MOVE };
export_failure export_folder_to_file(const folder& f, bool whole_library, bool html,
                                     bool html_truncate, const std::string& path, std::string* err);
// "My Rivuruzuzer" for the root, else the name made fit for a file name.
std::string export_default_file_name(const folder& f);

}  // namespace quillo
