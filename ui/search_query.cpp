#include "ui/search_query.h"

#include <string_view>
#include <unordered_set>

#include "prefs/prefs.h"
#include "util/strings.h"

namespace quillo {

namespace {

constexpr std::string_view k_and = " AND ";
constexpr std::string_view k_or = " OR ";
constexpr std::string_view k_not = " NOT ";

// Where the term that starts at from ends: at the next operator, or at the end.
std::size_t term_end(const std::string& text, std::size_t from) {
  std::size_t end = text.size();
  for (std::string_view op : {k_and, k_or, k_not}) {
    const std::size_t at = text.find(op, from);
    if (at != std::string::npos && at < end) end = at;
  }
  return end;
}

}  // namespace

void search_get_OR_NOTs(const std::string& text, std::vector<std::string>* or_list_out,
                        std::vector<std::string>* not_list_out) {
  std::string rest = text;
  std::vector<std::string> nots;
  // Each round removes at least the operator, so this ends.
  for (std::size_t at = rest.find(k_not); at != std::string::npos; at = rest.find(k_not)) {
    const std::size_t from = at + k_not.size();
    const std::size_t end = term_end(rest, from);
    if (end > from) nots.push_back(rest.substr(from, end - from));
    rest.erase(at, end - at);
  }
  // Empty pieces are dropped: "cat OR " while the user is still typing searches cat alone
  // rather than every record.
  std::vector<std::string> ors = strsplit(rest, k_or, true);
  if (ors.empty()) ors.emplace_back();
  if (or_list_out) *or_list_out = std::move(ors);
  if (not_list_out) *not_list_out = std::move(nots);
}

unsigned search_flags_from_prefs(bool text_present) {
  unsigned flags = 0;
  if (setting_get_int(prefs_lst, "dont_search_description") != 1) flags |= ABBR_SEARCH_DESCRIPTION;
  if (setting_get_int(prefs_lst, "dont_search_abbreviation") != 1) flags |= ABBR_SEARCH_ABBREVS;
  if (setting_get_int(prefs_lst, "dont_search_replacement") != 1) flags |= ABBR_SEARCH_REPLACEMENT;
  // A search in no field at all would only ever find nothing; take it as "anywhere".
  if (flags == 0) flags = ABBR_SEARCH_DESCRIPTION | ABBR_SEARCH_ABBREVS | ABBR_SEARCH_REPLACEMENT;
  if (text_present) {
    flags |= ABBR_SEARCH_RECURSE;
    if (setting_get_int(prefs_lst, "dont_search_disabled_folders") == 1)
      flags |= ABBR_SEARCH_SKIP_DISABLED;
  }
  return flags;
}

std::vector<abbrev*> search_run_query(folder* f, const std::string& text, unsigned flags) {
  std::vector<std::string> ors, nots;
  search_get_OR_NOTs(text, &ors, &nots);
  std::vector<abbrev*> found;
  for (const std::string& alternative : ors) {
    std::vector<std::string> terms = strsplit(alternative, k_and, true);
    // An alternative made of operators only ("cat OR  AND ") asks for nothing.
    if (terms.empty() && !alternative.empty()) continue;
    std::vector<abbrev*> part =
        abbr_find_abbrevs_containing_string(f, alternative, nullptr, flags, &terms, &nots);
    found.insert(found.end(), part.begin(), part.end());
  }
  if (ors.size() > 1) {
    std::unordered_set<const abbrev*> seen;
    std::vector<abbrev*> unique;
    unique.reserve(found.size());
    for (abbrev* a : found)
      if (seen.insert(a).second) unique.push_back(a);
    found = std::move(unique);
  }
  return found;
}

}  // namespace quillo
