#pragma once
// Writing a library or one folder as a TextExpander file, for the export commands. Runs on
// any thread on a copy nobody else holds.

#include <string>

#include "abbr/abbr.h"

namespace quillo {

// The whole tree under root as a settings file, or f (its subtree's abbreviations gathered
// into one group) as a group file, written through a temporary file beside path. Empty on
// success, else the message to show.
std::string te_export_snippets_to_file(const folder& f, bool settings_file,
                                       const std::string& path);

}  // namespace quillo
