/*
 * Sorts abbreviation and folder lists by a column, and searches folders for abbreviations whose
 * fields hold given text. A sort computes one string key per element, then stable-sorts positions
 * with key_less, so equal keys keep their input order; order 1 sorts descending and any other
 * value ascending. A search tests each abbreviation with record_matches, which combines the terms;
 * record_has picks the fields by flag bits, and text_matches compares.
 */
#include <algorithm>
#include <numeric>

#include "abbr/abbr.h"
#include "abbr/abbr_p.h"
#include "util/strings.h"

namespace quillo {

namespace {

// Columns 0, 3 and any unknown value sort by the display string. Times become zero-padded
// year-first digits, so text order is time order.
std::string abbrev_sort_key(const abbrev& a, int column) {
  switch (column) {
    case 1:
      return a.description;
    case 2:
      return abbr_abbrev_lst_to_string(a.abbrev_strings);
    case 4:
      return abbr_get_containing_folder_string(a, true, false);
    case 5:
      return abbr_time_to_compare_string(a.created);
    case 6:
      return abbr_time_to_compare_string(a.modified);
    default:
      return abbr_abbrev_exp_to_display_string(a);
  }
}

// An empty key counts as missing: after every present key in either order.
bool key_less(const std::string& a, const std::string& b, int order) {
  // Example: keys "b", "", "a" sort ascending to "a", "b", "" and descending to "b", "a", ""; two
  // empty keys compare equal and keep their order.
  if (a.empty() || b.empty()) return !a.empty() && b.empty();
  const int cmp = str_icompare(a, b);
  return order == 1 ? cmp > 0 : cmp < 0;
}

// Keys are computed once per element (a containing-folder key walks the tree), then the
// elements are moved into sorted order.
template <class Container, class KeyOf>
void sort_by_keys(Container& list, int order, KeyOf key_of) {
  std::vector<std::string> keys;
  keys.reserve(list.size());
  for (const auto& element : list) keys.push_back(key_of(*element));
  std::vector<std::size_t> positions(list.size());
  std::iota(positions.begin(), positions.end(), std::size_t{0});
  std::stable_sort(positions.begin(), positions.end(),
                   [&](std::size_t x, std::size_t y) { return key_less(keys[x], keys[y], order); });
  // positions is a permutation, so each element is moved exactly once; this works for raw pointers
  // and owning pointers alike.
  Container sorted;
  for (std::size_t p : positions) sorted.push_back(std::move(list[p]));
  list = std::move(sorted);
}

bool field_has(std::string_view field, std::string_view term, unsigned flags) {
  return detail::text_matches(field, term, (flags & ABBR_SEARCH_WHOLE_FIELD) != 0,
                              (flags & ABBR_SEARCH_CASE_SENSITIVE) != 0);
}

// Whether term is found in at least one of the fields the flags select.
bool record_has(const abbrev& a, std::string_view term, unsigned flags) {
  // Fields are tried as description, abbreviation strings, then replacement; the first hit ends
  // the test.
  if ((flags & ABBR_SEARCH_DESCRIPTION) && field_has(a.description, term, flags)) return true;
  if (flags & ABBR_SEARCH_ABBREVS) {
    // With ABBR_SEARCH_ABBREV_CASE_BY_MODE, abbreviation strings follow each abbreviation's own
    // case_mode; the other fields still follow ABBR_SEARCH_CASE_SENSITIVE.
    const bool case_sensitive = (flags & ABBR_SEARCH_ABBREV_CASE_BY_MODE)
                                    ? a.case_mode == CASE_SENSITIVE
                                    : (flags & ABBR_SEARCH_CASE_SENSITIVE) != 0;
    const bool whole = (flags & ABBR_SEARCH_WHOLE_FIELD) != 0;
    for (const auto& s : a.abbrev_strings)
      if (detail::text_matches(s, term, whole, case_sensitive)) return true;
  }
  // Only text abbreviations have their replacement searched.
  if ((flags & ABBR_SEARCH_REPLACEMENT) && a.type == ABBR_TEXT &&
      field_has(a.replacement, term, flags))
    return true;
  return false;
}

bool record_matches(const abbrev& a, std::string_view text, unsigned flags,
                    const std::vector<std::string>* and_terms,
                    const std::vector<std::string>* not_terms) {
  // A non-empty and_terms replaces text: each term must be found, each in any selected field. Any
  // not_term found then excludes the record.
  if (and_terms && !and_terms->empty()) {
    for (const auto& term : *and_terms)
      if (!record_has(a, term, flags)) return false;
  } else if (!record_has(a, text, flags)) {
    return false;
  }
  if (not_terms)
    for (const auto& term : *not_terms)
      if (record_has(a, term, flags)) return false;
  return true;
}

}  // namespace

namespace detail {

bool text_matches(std::string_view field, std::string_view term, bool whole, bool case_sensitive) {
  // With whole, an empty term matches only an empty field.
  if (whole) return case_sensitive ? field == term : str_iequal(field, term);
  if (term.empty()) return true;  // as strstr: the empty text is in every field
  if (case_sensitive) return field.find(term) != std::string_view::npos;
  return std::search(field.begin(), field.end(), term.begin(), term.end(), [](char x, char y) {
           return ascii_tolower(x) == ascii_tolower(y);
         }) != field.end();
}

}  // namespace detail

void abbr_sort_abbrev_lst(std::vector<abbrev*>& list, int column, int order) {
  sort_by_keys(list, order, [column](const abbrev& a) { return abbrev_sort_key(a, column); });
}

void abbr_sort_abbrev_lst(abbrev_list& list, int column, int order) {
  sort_by_keys(list, order, [column](const abbrev& a) { return abbrev_sort_key(a, column); });
}

// Folders have one sort key whatever the column: their name.
void abbr_sort_folder_lst(std::vector<folder*>& list, int /*column*/, int order) {
  sort_by_keys(list, order, [](const folder& f) { return f.name; });
}

void abbr_sort_folder_lst(std::vector<folder_ptr>& list, int /*column*/, int order) {
  sort_by_keys(list, order, [](const folder& f) { return f.name; });
}

// A null f searches the whole sandbox list whatever ABBR_SEARCH_RECURSE says. A disabled folder
// skipped with ABBR_SEARCH_SKIP_DISABLED still has its subfolders visited. ABBR_SEARCH_FIRST_ONLY
// ends the whole walk at the first match, so at most one result is returned. exclude is never
// returned.
std::vector<abbrev*> abbr_find_abbrevs_containing_string(
    folder* f, std::string_view text, const abbrev* exclude, unsigned flags,
    const std::vector<std::string>* and_terms, const std::vector<std::string>* not_terms) {
  std::vector<abbrev*> found;
  const auto visit = [&](folder& each) {
    if ((flags & ABBR_SEARCH_SKIP_DISABLED) && each.disabled) return true;
    for (auto& a : each.abbrevs) {
      if (a.get() == exclude || !record_matches(*a, text, flags, and_terms, not_terms)) continue;
      found.push_back(a.get());
      if (flags & ABBR_SEARCH_FIRST_ONLY) return false;
    }
    return true;
  };
  if (!f)
    detail::walk_list_preorder(ABBR_SANDBOX, visit);
  else if (flags & ABBR_SEARCH_RECURSE)
    detail::walk_preorder(f, visit);
  else
    visit(*f);
  return found;
}

}  // namespace quillo
