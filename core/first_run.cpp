#include "core/first_run.h"

#include "abbr/abbr_file.h"
#include "prefs/prefs.h"
#include "util/files.h"
#include "util/message.h"

namespace quillo {

namespace {

constexpr std::string_view k_examples_set = "Examples";

}  // namespace

bool first_run_load_examples() {
  const std::string library = setting_get(gvar_lst, "abbreviations_file");
  // Only a path known to hold nothing means a first run: a file that cannot be examined
  // is still the user's library and must not be replaced by the examples, and a link to a
  // library on a drive not mounted yet is the user's library too.
  const bool missing = !library.empty() && nothing_at(library);
  if (!missing) {
    setting_set_int(prefs_lst, "lddex", 0);
    return false;
  }
  import_included_set(std::string(k_examples_set), false);
  abbr_flush_sandbox_to_main();
  abbr_create_sandbox();
  setting_set(prefs_lst, "expanded_folders", "0");
  setting_set_int(prefs_lst, "lddex", 1);
  // Saved now so that the next start finds a library and is not a first run again. A
  // failure is not reported here: nothing is lost, and the user's first Apply writes the
  // same file and reports why it cannot.
  std::string ignored;
  abbr_dump_main_folder_list_to_file(library, &ignored);
  return true;
}

}  // namespace quillo
