/*
 * Builds a scratch quillo home under dir: config, data and run folders, a library file written
 * through the abbr library's own XML writer, and a preferences file. It then returns the
 * environment entries that point HOME and the XDG folders there. If either file cannot be written,
 * the result is an empty list with err set.
 */
#include "tests/support/quillo_home.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "abbr/abbr.h"
#include "abbr/abbr_file.h"

namespace quillo::test {
namespace {

// Each entry becomes a text abbreviation in one folder named Test, its '|'-separated abbrevs
// turned into a list by the abbr library first.
bool write_library(const std::string& path, const std::vector<library_entry>& library) {
  folder root;
  root.name = "Test";
  for (const library_entry& e : library) {
    abbrev_ptr a = abbr_create_new_abbrev(ABBR_TEXT, &root);
    a->abbrev_strings = abbr_get_lst_of_abbrevs_from_string(e.abbrevs);
    a->replacement = e.replacement;
    a->case_mode = e.case_mode;
    a->trigger_mode = e.trigger_mode;
    abbr_add_abbrev_to_folder(&root, std::move(a), -1);
  }
  std::FILE* fp = std::fopen(path.c_str(), "wb");
  if (!fp) return false;
  const bool written =
      abbr_dump_all_subfolders_and_abbrevs_as_XML(&root, fp, true, true, false, nullptr);
  // The file is closed even when the dump failed, and a failed close also counts as a failed
  // write.
  return std::fclose(fp) == 0 && written;
}

}  // namespace

std::vector<std::string> prepare_quillo_home(const std::string& dir,
                                             const std::vector<library_entry>& library,
                                             const std::string& preferences, std::string* err,
                                             bool accessible) {
  const std::string config = dir + "/config", data = dir + "/data", run = dir + "/run";
  // Errors from create_directories land in ec and are not checked here; a folder that could not be
  // made surfaces as the library or preferences write failing.
  std::error_code ec;
  std::filesystem::create_directories(config + "/quillo", ec);
  std::filesystem::create_directories(data, ec);
  std::filesystem::create_directories(run, ec);
  ::chmod(run.c_str(), 0700);  // the runtime folder must be private
  if (!write_library(config + "/quillo/abbreviations.kvo", library)) {
    *err = "the library could not be written in " + config;
    return {};
  }
  std::ofstream prefs(config + "/quillo/preferences.lt", std::ios::binary);
  prefs << preferences;
  // The automatic update check would reach the network from every test; a test of the
  // check sets it itself.
  if (preferences.find("\"uc_check\"") == std::string::npos) prefs << "\n\"uc_check\" = \"0\"\n";
  if (!prefs.flush()) {
    *err = "the preferences could not be written in " + config;
    return {};
  }
  std::vector<std::string> env{"HOME=" + dir, "XDG_CONFIG_HOME=" + config, "XDG_DATA_HOME=" + data,
                               "XDG_CACHE_HOME=" + dir + "/cache", "XDG_RUNTIME_DIR=" + run};
  if (!accessible) env.push_back("NO_AT_BRIDGE=1");
  return env;
}

}  // namespace quillo::test
