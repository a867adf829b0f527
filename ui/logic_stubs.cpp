// Placeholders until the window's logic lands; each does the least that keeps callers working.
#include "ui/row_text.h"
#include "ui/search_query.h"
#include "ui/shadowing.h"
#include "ui/type_ahead.h"
#include "ui/undo_buffer.h"

namespace quillo {

// The whole text becomes the only OR term and the NOT list is emptied; either output pointer may
// be null and is then left alone.
void search_get_OR_NOTs(const std::string& text, std::vector<std::string>* or_list_out,
                        std::vector<std::string>* not_list_out) {
  if (or_list_out) *or_list_out = {text};
  if (not_list_out) not_list_out->clear();
}
// Description, abbreviations and replacement are always searched; subfolders are added only when
// there is text, so false yields just those three flags.
unsigned search_flags_from_prefs(bool text_present) {
  return ABBR_SEARCH_DESCRIPTION | ABBR_SEARCH_ABBREVS | ABBR_SEARCH_REPLACEMENT |
         (text_present ? ABBR_SEARCH_RECURSE : 0u);
}
std::vector<abbrev*> search_run_query(folder* f, const std::string& text, unsigned flags) {
  return abbr_find_abbrevs_containing_string(f, text, nullptr, flags);
}

// No step is recorded, so undo and redo always report false and leave their outputs untouched;
// clear resets the buffer to its default state.
void undo_buffer_add(undo_buffer&, const std::string&, int) {}
bool undo_buffer_undo(undo_buffer&, std::string*, int*) { return false; }
bool undo_buffer_redo(undo_buffer&, std::string*, int*) { return false; }
void undo_buffer_clear(undo_buffer& b) { b = {}; }

// The stored text comes back as one run, and the reverse joins runs in order, so a round trip
// returns the same string.
std::vector<styled_run> formatting_runs_from_text(const std::string& stored) {
  return {styled_run{stored}};
}
std::string formatting_runs_to_text(const std::vector<styled_run>& runs) {
  std::string out;
  for (const styled_run& r : runs) out += r.text;
  return out;
}
std::string desc_from_replacement_text(const std::string& text) { return text; }
std::string get_abbrev_expansion_row_text_display(const abbrev& a) { return a.replacement; }
std::string markup_text_for_abbrev_col(const abbrev& a, int) { return abbr_htmlize(a.replacement); }
std::string presses_stat_label_markup(int, long long) { return {}; }

// Empty results mean no duplicates or shadowing are reported and the tooltip stays empty.
std::vector<abbrev*> do_dup_detection(abbrev&) { return {}; }
shadow_report find_shadowing(const abbrev&) { return {}; }
std::string shadow_tooltip(const shadow_report&) { return {}; }

// Only the latest character and its time are kept, so each call returns that character alone and
// never reports a cycle.
std::string type_ahead_feed(type_ahead& t, const std::string& ch, std::int64_t now_ms,
                            bool* cycle) {
  t.text = ch;
  t.last_ms = now_ms;
  if (cycle) *cycle = false;
  return t.text;
}

}  // namespace quillo
