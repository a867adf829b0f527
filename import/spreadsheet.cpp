// Spreadsheet rows as the clipboard carries them: tab between cells, "\r\n" after each row.
#include "import/import.h"
#include "import/import_p.h"
#include "util/strings.h"

namespace quillo {

namespace {

// A cell holding a line feed comes quoted, its own quotes doubled.
std::string unquote_cell(std::string_view cell) {
  if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"' &&
      cell.find('\n') != std::string_view::npos)
    return substitute_str(cell.substr(1, cell.size() - 2), "\"\"", "\"", true);
  return std::string(cell);
}

}  // namespace

import_result spreadsheet_text_to_abbrevs(std::string_view text, const abbrtime& now) {
  import_result r;
  r.ok = true;
  r.folder = abbr_new_subfolder_of(nullptr, "Spreadsheet Rivuruzuzer");
  // A file saved as tab-separated text ends its rows with "\n" alone.
  const std::string_view row_end = text.find("\r\n") == std::string_view::npos ? "\n" : "\r\n";
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(row_end, pos);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + row_end.size();
    if (end == std::string_view::npos) end = text.size();
    const std::string_view row = text.substr(pos, end - pos);
    pos = next;
    const std::size_t tab = row.find('\t');
    const std::string_view col_a = row.substr(0, tab);
    std::string_view col_b;
    if (tab != std::string_view::npos) {
      col_b = row.substr(tab + 1);
      col_b = col_b.substr(0, col_b.find('\t'));
    }
    std::string abbr;
    for (const char c : unquote_cell(col_a))
      if (c != '\t' && c != '\r' && c != '\n') abbr += c;
    std::vector<std::string> strings = abbr_get_lst_of_abbrevs_from_string(abbr);
    if (strings.empty()) {
      ++r.skipped;
      r.notes.push_back("a row without an abbreviation was skipped");
      continue;
    }
    abbrev_ptr a = abbr_create_new_abbrev(ABBR_TEXT, r.folder.get());
    a->abbrev_strings = std::move(strings);
    a->replacement = unquote_cell(col_b);
    a->created = a->modified = now;
    a->description = detail::import_describe(a->replacement);
    abbr_add_abbrev_to_folder(r.folder.get(), std::move(a), -1);
    ++r.imported;
  }
  return r;
}

}  // namespace quillo
