#pragma once
// The abbreviation sets shipped with the program, and the first start, when the user has
// no library file yet and gets the "Examples" set as a library to begin with. Everything
// here runs on the GUI thread.

#include <functional>
#include <string>

#include "abbr/abbr.h"

namespace quillo {

// Where an import reaches the main window. Unset hooks do nothing.
struct import_hooks {
  // Shows a folder just added under the editing copy's root.
  std::function<void(folder&)> tell_main_win_we_just_imported_stuff;
};
import_hooks& import_get_hooks();

// Adds "<installation_dir>/sets/<name>.kvo" under the editing copy's root, named name when
// the file's root has no name. A file that cannot be loaded is reported; a missing one is
// reported only for "Examples" and only when quiet is off. True when the set was added.
bool import_included_set(const std::string& name, bool quiet);

// When nothing is at the library's path (run-time value abbreviations_file), not even a
// symbolic link, this is the first run: the "Examples" set becomes the library, in both
// copies and in the file, expanded_folders is set to "0" and lddex to 1; returns true.
// Otherwise lddex is set to 0 and nothing else changes; returns false.
bool first_run_load_examples();

}  // namespace quillo
