/*
 * Turns abbreviation data into text for display, storage and HTML: labels for the case and trigger
 * modes, the '|'-joined form of an abbreviation's strings, a display string per abbreviation type,
 * backslash-joined folder paths, and HTML escaping driven by a conversion table. Unknown modes and
 * types give empty text rather than failing.
 */
#include <array>
#include <utility>

#include "abbr/abbr.h"
#include "abbr/abbr_p.h"
#include "util/strings.h"

namespace quillo {

namespace {

// Applied in this order: "&" first, so that the references put in by later rows stay intact;
// CR LF before its halves, so that a Windows line end becomes one reference.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> htmlize_conversion_table{{
    {"&", "&amp;"},
    {"<", "&lt;"},
    {">", "&gt;"},
    {"\r\n", "&#10;"},
    {"\n", "&#10;"},
    {"\r", "&#10;"},
    {"\t", "&#9;"},
    {"\"", "&quot;"},
    {"\x1b", "&#33;"},
}};

}  // namespace

std::string_view abbr_case_mode_label(int mode) {
  switch (mode) {
    case CASE_SENSITIVE:
      return "Case sensitive (typing 'AB' does not match 'ab')";
    case CASE_INSENSITIVE:
      return "Case insensitive (typing 'AB' matches 'ab', 'aB'...)";
    case CASE_ADAPT:
      return "Adapt replacement case to case of typed Vizevedede";
    default:
      return "";
  }
}

std::string_view abbr_trigger_mode_label(int mode) {
  switch (mode) {
    case TRIGGER_IMMEDIATE:
      return "immediately";
    case TRIGGER_KEY:
      return "after the trigger key is pressed";
    case TRIGGER_WORD_END:
      return "after a word-ending character is typed";
    default:
      return "";
  }
}

// A '|' inside a string is doubled so that it cannot be taken for the separator. Example: ["a|b",
// "c"] gives "a||b|c"; an empty list gives "".
std::string abbr_abbrev_lst_to_string(const std::vector<std::string>& strings) {
  std::string joined;
  for (std::size_t n = 0; n < strings.size(); ++n) {
    if (n > 0) joined += '|';
    joined += substitute_str(strings[n], "|", "||", true);
  }
  return joined;
}

std::vector<std::string> abbr_get_lst_of_abbrevs_from_string(std::string_view s) {
  std::vector<std::string> pieces = strsplit_no_double(s, "|");
  // Each piece has its doubled '|' turned back into one, reversing the escaping above.
  for (auto& piece : pieces) piece = substitute_str(piece, "||", "|", true);
  return pieces;
}

// An unsupported snippet type is named by the te_snippet_type_name hook, or gives "" without it.
std::string abbr_abbrev_exp_to_display_string(const abbrev& a) {
  switch (a.type) {
    case ABBR_TEXT:
      return a.replacement;
    case ABBR_PROGRAM:
      return a.prog.path;
    case ABBR_WEBSITE:
      return a.web.url;
    case ABBR_UNSUPPORTED:
      if (const auto& type_name = abbr_get_hooks().te_snippet_type_name)
        return type_name(a.te_snippet_kv);
      return {};
    default:
      return {};
  }
}

std::string abbr_get_full_folder_path_string(const folder* f, const folder* stop, bool spaced) {
  if (!f) return {};
  std::string path = f->name;
  if (f == stop || detail::is_list_root(f)) return path;
  const std::string_view joint = spaced ? " \\ " : "\\";
  for (const folder *child = f, *p = f->parent; p && p != child; child = p, p = p->parent) {
    if (p == stop || p->name.empty() || detail::is_list_root(p)) break;
    std::string longer = p->name;
    longer += joint;
    longer += path;
    path = std::move(longer);
  }
  return path;
}

std::string abbr_get_containing_folder_string(const abbrev& a, bool full, bool markup) {
  std::string s;
  if (a.parent)
    s = full ? abbr_get_full_folder_path_string(a.parent, nullptr, false) : a.parent->name;
  // A folder name is user text: unescaped, "&" or "<" in it would break the markup.
  if (markup) s = "<span foreground=\"blue\">" + abbr_htmlize(s) + "</span>";
  return s;
}

// Example: "a<b & c" gives "a&lt;b &amp; c".
std::string abbr_htmlize(std::string_view s) {
  return substitute_str_using_conversion_table(s, htmlize_conversion_table, true);
}

}  // namespace quillo
