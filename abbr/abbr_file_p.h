#pragma once
// Internals shared by the library file's reader and writer.

#include <string>
#include <string_view>

namespace quillo::detail {

// Copies content, read from the file at path, to a new file beside it named as
// abbr_backup_abbrev_file_in_dir names its backups (for "abbreviations.kvo":
// "abbreviations_backup<N><time>.kvo"), never replacing a file. kept_as receives the
// copy's path; error the errno of a failure. A copy kept earlier with the same content is
// named instead of making another.
bool keep_file_aside(const std::string& path, std::string_view content, std::string* kept_as,
                     int* error);

// Files the main list could not be loaded from and that could not be kept aside yet: the
// writer must not replace them before they are.
void mark_unsafe_to_overwrite(const std::string& path);
void clear_unsafe_to_overwrite(const std::string& path);
bool is_unsafe_to_overwrite(const std::string& path);

}  // namespace quillo::detail
