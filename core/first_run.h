#pragma once
// The first start, when the user has no library file yet and gets the "Examples" set as a
// library to begin with. Everything
// here runs on the GUI thread.

#include <functional>
#include <string>

#include "abbr/abbr.h"
#include "import/import.h"

namespace quillo {

// When nothing is at the library's path (run-time value abbreviations_file), not even a
// symbolic link, this is the first run: the "Examples" set becomes the library, in both
// copies and in the file, expanded_folders is set to "0" and lddex to 1; returns true.
// Otherwise lddex is set to 0 and nothing else changes; returns false.
bool first_run_load_examples();

}  // namespace quillo
