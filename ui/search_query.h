#pragma once
// The search box's query language: terms joined by " AND ", " OR " and " NOT " (capitals,
// a space on each side), run against the sandbox with the fields the preferences choose.
//
// Threads: GUI thread only (reads the sandbox and the preferences).

#include <string>
#include <vector>

#include "abbr/abbr.h"

namespace quillo {

// Splits text into OR alternatives (each still joined by " AND ") and the NOT terms.
void search_get_OR_NOTs(const std::string& text, std::vector<std::string>* or_list_out,
                        std::vector<std::string>* not_list_out);
// The record-search flags for a query from the search preferences.
unsigned search_flags_from_prefs(bool text_present);
// Runs text as a query below f (null: the whole sandbox): each alternative with its AND
// terms and the NOT list, joined, each record once in the order first found.
std::vector<abbrev*> search_run_query(folder* f, const std::string& text, unsigned flags);

}  // namespace quillo
