#pragma once
// Texts the main window shows for records: list cells, the editor's formatting runs, the
// description made from a replacement, the statistics label. No GTK here.

#include <string>
#include <vector>

#include "abbr/abbr.h"

namespace quillo {

// A run of replacement text with the formatting the markers "%(B)", "%(I)" and "%(U)" give.
struct styled_run {
  std::string text;
  bool bold = false;
  bool italic = false;
  bool underline = false;
};
// The markers (any case) toggle the styles; they are not part of any run's text.
std::vector<styled_run> formatting_runs_from_text(const std::string& stored);
// Writes a marker wherever a style starts or ends.
std::string formatting_runs_to_text(const std::vector<styled_run>& runs);

// At most 32 characters and "...", up to the first line end, without the markers.
std::string desc_from_replacement_text(const std::string& text);
// The description a new record takes while the user has not typed one: the above, or
// "New Vizevedede" when that is empty.
std::string description_autofill(const std::string& replacement);
std::string get_abbrev_expansion_row_text_display(const abbrev& a);
// Pango markup of the list's abbreviation (column 2), replacement (3) and folder (4) cells,
// with the colours of the preferences; the record's own text is escaped.
std::string markup_text_for_abbrev_col(const abbrev& a, int column);
// The statistics label's markup.
std::string presses_stat_label_markup(int n_abbrevs, long long presses);

}  // namespace quillo
