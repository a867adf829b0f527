// The search box and the editor hand the user's text to the query parser and the formatting
// markers as it is typed or loaded: any bytes must come through without a crash, and the
// markers written back must read as the same runs of text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "abbr/abbr.h"
#include "ui/row_text.h"
#include "ui/search_query.h"

namespace {

using namespace quillo;

std::string plain_text(const std::vector<styled_run>& runs) {
  std::string out;
  for (const styled_run& r : runs) out += r.text;
  return out;
}

bool same_runs(const std::vector<styled_run>& a, const std::vector<styled_run>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].text != b[i].text || a[i].bold != b[i].bold || a[i].italic != b[i].italic ||
        a[i].underline != b[i].underline)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> ors, nots;
  search_get_OR_NOTs(text, &ors, &nots);
  if (ors.empty()) __builtin_trap();
  for (const std::string& term : nots)
    if (term.empty()) __builtin_trap();

  const std::vector<styled_run> runs = formatting_runs_from_text(text);
  const std::vector<styled_run> again = formatting_runs_from_text(formatting_runs_to_text(runs));
  if (plain_text(again) != plain_text(runs) || !same_runs(again, runs)) __builtin_trap();

  desc_from_replacement_text(text);
  abbrev a;
  a.abbrev_strings = abbr_get_lst_of_abbrevs_from_string(text);
  a.replacement = text;
  a.description = text;
  for (int column = 1; column <= 4; ++column) markup_text_for_abbrev_col(a, column);
  get_abbrev_expansion_row_text_display(a);

  // The query runs over a one-record sandbox built from the same bytes.
  if (folder_lst[ABBR_SANDBOX].empty())
    abbr_insert_folder_in_list(ABBR_SANDBOX, abbr_create_absolute_parent_folder(), -1);
  folder* root = abbr_get_absolute_parent_folder(ABBR_SANDBOX);
  root->abbrevs.clear();
  abbrev_ptr record = abbr_duplicate_abbrev(a, root, false);
  abbr_add_abbrev_to_folder(root, std::move(record), 0);
  search_run_query(nullptr, text,
                   ABBR_SEARCH_DESCRIPTION | ABBR_SEARCH_ABBREVS | ABBR_SEARCH_REPLACEMENT |
                       ABBR_SEARCH_RECURSE);
  return 0;
}
