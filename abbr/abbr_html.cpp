#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "abbr/abbr_file.h"

namespace quillo {

namespace {

bool put(std::FILE* fp, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), fp) == text.size();
}

// The first 125 bytes and "..." for a text longer than 128 bytes. The cut moves back to a
// character boundary, so that the page stays valid UTF-8.
std::string truncated(std::string text) {
  if (text.size() <= 128) return text;
  std::size_t cut = 125;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += "...";
  return text;
}

}  // namespace

bool abbr_dump_folder_as_HTML(const folder* f, std::FILE* fp, bool recursive, bool truncate) {
  if (!f || !fp) return false;
  std::vector<abbrev*> list;
  if (recursive) {
    // The walk only collects pointers; nothing is changed through them.
    abbr_get_all_folders_and_abbrevs_from_folder(const_cast<folder*>(f), nullptr, &list);
  } else {
    // In the order a copy of the folder's list would have (each inserted at the front),
    // which decides the order of equal keys after the stable sort.
    for (const auto& a : f->abbrevs) list.push_back(a.get());
    std::reverse(list.begin(), list.end());
  }
  if (list.empty()) return true;
  abbr_sort_abbrev_lst(list, 2, 0);

  bool ok = put(fp,
                "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                "charset=UTF-8\"></head><body><table cellspacing=\"5\" cellpadding=\"5\" "
                "width=\"100%\" style=\"table-layout: fixed\"><tr><td width=\"20%\"><big><b>"
                "Vizevedede</b></big></td><td width=\"80%\"><big><b>Replacement Text</b></big>"
                "</td></tr>");
  for (const abbrev* a : list) {
    if (!ok) break;
    std::string replacement =
        a->type == ABBR_TEXT ? a->replacement : abbr_abbrev_exp_to_display_string(*a);
    if (truncate) replacement = truncated(std::move(replacement));
    ok = put(fp, "<tr><td style=\"word-wrap: break-word\"><b>" +
                     abbr_htmlize(abbr_abbrev_lst_to_string(a->abbrev_strings)) +
                     "</b></td><td style=\"word-wrap: break-word\">" + abbr_htmlize(replacement) +
                     "</td></tr>");
  }
  return ok && put(fp, "</table></body></html>");
}

}  // namespace quillo
