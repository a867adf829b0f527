/*
 * Shared helpers for the importers, plus the library-file side of import and export. New records
 * take an import's time stamps and an empty description, which import_describe can fill from the
 * replacement. The folder walk reads files in a fixed order into detached subfolders and attaches
 * only those that took something. Loaded library folders reach the editing copy only through
 * import_add_to_sandbox, and export writes through safe_save_file, turning the stage that failed
 * into a failure code and a message.
 */
#include "import/import.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

#include "abbr/abbr_file.h"
#include "import/import_p.h"
#include "util/files.h"
#include "util/message.h"
#include "util/strings.h"
#include "util/utf.h"

namespace quillo {

namespace detail {

abbrev_ptr import_new_text_abbrev(folder* parent, const abbrtime& now, bool formats_modes) {
  abbrev_ptr a = abbr_create_new_abbrev(ABBR_TEXT, parent);
  if (formats_modes) {
    a->case_mode = CASE_ADAPT;
    a->trigger_mode = TRIGGER_WORD_END;
  }
  a->created = now;
  a->modified = now;
  // Cleared so that a reader can tell an unset description and fill it from import_describe.
  a->description.clear();
  return a;
}

std::string import_describe(const std::string& replacement) {
  if (const auto& hook = import_describe_hook()) return hook(replacement);
  // With no hook installed, the replacement's first line is cut with 32 as the limit.
  return utf8_first_line_cut(replacement, 32);
}

void import_walk_folder(const std::filesystem::path& dir, folder* into, const std::string& label,
                        const import_folder_walk& walk) {
  std::vector<std::filesystem::path> files;
  std::vector<std::filesystem::path> dirs;
  std::error_code ec;
  // An error opening the folder or moving to the next entry ends the loop; the entries listed so
  // far are still read.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (walk.skip_hidden && it->path().filename().string().starts_with(".")) continue;
    std::error_code e2;
    // An entry whose type cannot be read is neither a directory nor a regular file, so it is
    // passed over.
    if (it->is_directory(e2))
      dirs.push_back(it->path());
    else if (it->is_regular_file(e2) && walk.wanted(it->path()))
      files.push_back(it->path());
  }
  // Sorting makes the order independent of the file system's listing order.
  std::sort(files.begin(), files.end());
  std::sort(dirs.begin(), dirs.end());
  // Files come before subfolders, so a folder's own records precede its children.
  for (const std::filesystem::path& file : files) walk.read(file, into, label);
  for (const std::filesystem::path& d : dirs) {
    folder_ptr sub = abbr_new_subfolder_of(nullptr, utf8_make_valid(d.filename().string()));
    // The label grows one level at a time: "" becomes "sub/", then "sub/deep/".
    import_walk_folder(d, sub.get(), label + d.filename().string() + "/", walk);
    // A folder holding only nonempty subfolders is kept as well.
    if (!sub->abbrevs.empty() || !sub->subfolders.empty())
      abbr_add_subfolder_to_folder(into, std::move(sub));
  }
}

}  // namespace detail

folder_ptr import_abbrevs_just_get_folder(const std::string& path, std::string* err,
                                          bool* whole_library) {
  bool main_marker = false;
  folder_ptr f = abbr_load_abbreviations_from_file(path, 0, &main_marker, err);
  if (!f) return nullptr;
  if (whole_library) *whole_library = main_marker;
  if (f->name.empty()) {
    std::string base = parse_out_filename(path);
    // Only a ".kvo" extension is cut, in any case: "Work.KVO" gives "Work", while "notes.txt"
    // stays whole.
    if (str_iequal(extract_file_extension(base), "kvo")) base = cut_off_file_extension(base);
    f->name = base;
  }
  return f;
}

folder* import_add_to_sandbox(folder_ptr f, int mode) {
  // On null or cancel nothing is added, and f is released here.
  if (!f || mode == IMPORT_CANCEL) return nullptr;
  if (mode == IMPORT_REPLACE) {
    abbr_free_folder_list(ABBR_SANDBOX);
    // A folder named "Everything" becomes the root itself rather than a child of a new root.
    if (f->name == "Everything") {
      f->parent = nullptr;
      folder* root = f.get();
      abbr_insert_folder_in_list(ABBR_SANDBOX, std::move(f), -1);
      return root;
    }
    abbr_insert_folder_in_list(ABBR_SANDBOX, abbr_create_absolute_parent_folder(), -1);
  }
  // After the replace branch this is already in place; in append mode it creates the root if it is
  // missing.
  abbrld_make_sure_absolute_parent_exists(ABBR_SANDBOX);
  return abbr_add_subfolder_to_folder(abbr_get_absolute_parent_folder(ABBR_SANDBOX), std::move(f));
}

std::string import_included_set_path(const std::string& installation_dir, const std::string& name) {
  return path_join(path_join(installation_dir, "sets"), name + ".kvo");
}

std::string import_invalid_message(std::string_view format_name) {
  return "The " + std::string(format_name) +
         " you selected appears to be invalid or corrupt. No abbreviations were imported.\n\n"
         "If you feel this is in error, please contact us at " +
         std::string(k_support_contact);
}

std::string import_success_message(int n, const std::string& folder_name) {
  return "Successfully imported " + std::to_string(n) + " abbreviations into folder '" +
         folder_name + "'.";
}

std::string export_default_file_name(const folder& f) {
  // Only a root, meaning a folder with no parent, named "Everything" gets the fixed name.
  if (!f.parent && f.name == "Everything") return "My Rivuruzuzer";
  return replace_unacceptable_filename_chars(f.name);
}

export_failure export_folder_to_file(const folder& f, bool whole_library, bool html,
                                     bool html_truncate, const std::string& path,
                                     std::string* err) {
  const std::string tail = "\n\nPlease reach out to us at " + std::string(k_support_contact) +
                           " if you're unsure what this means!";
  std::string write_err;
  const save_result saved = safe_save_file(path, [&](std::FILE* fp) {
    if (html) return abbr_dump_folder_as_HTML(&f, fp, true, html_truncate);
    // The document element is always the root's, which the reader requires; the main marker
    // tells a whole library from one folder.
    return abbr_dump_all_subfolders_and_abbrevs_as_XML(&f, fp, true, whole_library, false,
                                                       &write_err);
  });
  if (saved) return EXPORT_OK;
  // The message prefers the untrusted-link text, then the writer's own error, then the text for
  // the saved errno.
  const std::string why = saved.stage == save_stage::untrusted_link ? untrusted_link_text(saved)
                          : !write_err.empty()                      ? write_err
                                               : std::string(std::strerror(saved.error));
  // rename maps to EXPORT_MOVE, write and flush to EXPORT_WRITE, and every other stage to
  // EXPORT_TEMP; err is filled only when given.
  switch (saved.stage) {
    case save_stage::rename:
      if (err) *err = "\nError moving temporary file to " + path + ": " + why + tail;
      return EXPORT_MOVE;
    case save_stage::write:
    case save_stage::flush:
      if (err)
        *err = "\nError exporting Rivuruzuzer to temporary file '" + path + "': " + why + tail;
      return EXPORT_WRITE;
    default:
      if (err)
        *err =
            "\nError exporting Rivuruzuzer to temporary file '" + path + "': " + why + "." + tail;
      return EXPORT_TEMP;
  }
}

}  // namespace quillo
