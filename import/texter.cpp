// Texter files: a first line of its own, then abbreviation and replacement lines in pairs.
#include "import/import.h"
#include "import/import_p.h"
#include "util/strings.h"

namespace quillo {

import_result texter_to_abbrevs(const std::string& name, std::string_view bytes,
                                const abbrtime& now) {
  import_result r;
  r.ok = true;
  // An empty name falls back to "Texter".
  r.folder = abbr_new_subfolder_of(nullptr, name.empty() ? std::string("Texter") : name);
  const std::string text = windows_text_to_utf8(bytes);
  std::vector<std::string> lines;
  std::size_t pos = 0;
  // Splits the text into lines, stopping when no more text can be read.
  while (pos < text.size()) {
    std::size_t len = 0;
    lines.push_back(read_entire_line_from_string(std::string_view(text).substr(pos), &len, false));
    if (len == 0) break;
    pos += len;
  }
  // Skips the first line, then reads lines in pairs; a last line without a partner is dropped, and
  // a line containing "Triggers" where an abbreviation is expected ends the list.
  for (std::size_t i = 1; i + 1 < lines.size(); i += 2) {
    if (lines[i].find("Triggers") != std::string::npos) break;
    std::string abbr;
    for (const char c : lines[i])
      if (c != '\r' && c != '\n') abbr += c;
    std::string repl;
    for (const char c : lines[i + 1])
      if (c != '\r' && c != '\n') repl += c;
    // "%bundlebreak" stands for a line break within the one-line replacement.
    repl = substitute_str(repl, "%bundlebreak", "\n", true);
    abbrev_ptr a = detail::import_new_text_abbrev(r.folder.get(), now);
    a->abbrev_strings.push_back(std::move(abbr));
    a->description = detail::import_describe(repl);
    a->replacement = std::move(repl);
    abbr_add_abbrev_to_folder(r.folder.get(), std::move(a), -1);
    ++r.imported;
  }
  return r;
}

}  // namespace quillo
