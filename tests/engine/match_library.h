#pragma once
// Libraries for the matcher tests, built in memory without the model's global lists, and a
// readable comparison of match vectors.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "abbr/abbr.h"
#include "engine/match.h"

namespace quillo::test {

inline folder* add_folder(folder_list& top) {
  top.push_back(std::make_unique<folder>());
  return top.back().get();
}

inline folder* add_subfolder(folder* parent) {
  auto f = std::make_unique<folder>();
  f->parent = parent;
  parent->subfolders.push_back(std::move(f));
  return parent->subfolders.back().get();
}

// Appended, so a folder lists its abbreviations in the order the test wrote them.
inline abbrev* add_abbrev(folder* f, std::vector<std::string> strings, int case_mode = CASE_ADAPT,
                          bool anywhere = false, std::uint8_t type = ABBR_TEXT) {
  auto a = std::make_unique<abbrev>();
  a->abbrev_strings = std::move(strings);
  a->case_mode = case_mode;
  a->anywhere = anywhere ? 1 : 0;
  a->type = type;
  a->parent = f;
  f->abbrevs.push_back(std::move(a));
  return f->abbrevs.back().get();
}

inline std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    if (b >= 0x20 && b < 0x7f && b != '\\') {
      out += static_cast<char>(b);
    } else {
      out += "\\x";
      out += digits[b >> 4];
      out += digits[b & 15];
    }
  }
  return out;
}

inline std::string describe(const std::vector<abbrev_match>& ms) {
  std::string out = "[";
  for (const abbrev_match& m : ms) {
    out += " \"" + (m.abbrev_string ? hex(*m.abbrev_string) : "(null)") + "\"#" +
           std::to_string(m.index_in_folder);
  }
  return out + " ]";
}

// The same records and strings (by address), positions and deciding-key fields, in order.
inline ::testing::AssertionResult same_matches(const std::vector<abbrev_match>& want,
                                               const std::vector<abbrev_match>& got) {
  bool same = want.size() == got.size();
  for (std::size_t i = 0; same && i < want.size(); ++i)
    same = want[i].abbrev == got[i].abbrev && want[i].abbrev_string == got[i].abbrev_string &&
           want[i].index_in_folder == got[i].index_in_folder &&
           want[i].delim_printable == got[i].delim_printable &&
           want[i].delim_nbytes == got[i].delim_nbytes;
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "want " << describe(want) << "\n got  " << describe(got);
}

}  // namespace quillo::test
