/*
 * Exports a folder as a settings or group file. One of the dump functions renders the whole text
 * in memory, dump_data_to_file saves it, and a failed save becomes the message the caller shows,
 * worded by the stage at which it stopped.
 */
#include "te/te_export.h"

#include <cstring>

#include "te/textexpander.h"
#include "util/files.h"

namespace quillo {

std::string te_export_snippets_to_file(const folder& f, bool settings_file,
                                       const std::string& path) {
  std::string text, why;
  const bool dumped = settings_file ? te_dump_textexpander_settings_file(f, &text, &why)
                                    : te_dump_textexpander_group_file(f, &text, &why);
  if (!dumped)
    return "Error exporting snippet file to temporary file '" + path + "': " + why + ".\n";
  const save_result saved = dump_data_to_file(path, text);
  // An empty string is the success signal.
  if (saved) return {};
  const std::string reason = saved.stage == save_stage::untrusted_link
                                 ? untrusted_link_text(saved)
                                 : std::string(std::strerror(saved.error));
  // When the save names no temporary file, the messages name the target path instead.
  const std::string temp = saved.where.empty() ? path : saved.where;
  switch (saved.stage) {
    case save_stage::rename:
      return "Error moving temporary file " + temp + " to " + path + ": " + reason;
    case save_stage::write:
    case save_stage::flush:
      return "Error exporting snippet file to temporary file '" + temp +
             "': Write error: " + reason + ".\n";
    default:
      return "Error exporting snippet file to temporary file '" + temp + "': " + reason + ".";
  }
}

}  // namespace quillo
