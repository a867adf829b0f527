/*
 * Implements the shared string helpers on a few private primitives: find_from and rfind_any_case
 * search forward or backward with optional ASCII case folding, and equal_at compares at an offset
 * without running past the end. The splitting, substitution, counting and extraction functions
 * loop over find_from, and an empty find yielding npos is what makes each of those loops end.
 */
#include "util/strings.h"

#include <algorithm>
#include <cstdint>

namespace quillo {

namespace {

// Testing pos against the size first keeps the subtraction from wrapping: for s of 5 bytes, pos 3
// and a 3-byte find, only 2 bytes remain, so the result is false.
bool equal_at(std::string_view s, std::size_t pos, std::string_view find, bool case_sensitive) {
  if (pos > s.size() || s.size() - pos < find.size()) return false;
  const std::string_view candidate = s.substr(pos, find.size());
  return case_sensitive ? candidate == find : str_iequal(candidate, find);
}

// First occurrence of find at or after from; an empty find is never found, so that
// every loop over occurrences ends.
std::size_t find_from(std::string_view s, std::string_view find, std::size_t from,
                      bool case_sensitive) {
  if (find.empty() || from > s.size()) return npos;
  if (case_sensitive) return s.find(find, from);
  const char first = ascii_tolower(find.front());
  for (std::size_t i = from; i + find.size() <= s.size(); ++i) {
    if (ascii_tolower(s[i]) == first && equal_at(s, i, find, false)) return i;
  }
  return npos;
}

std::size_t rfind_any_case(std::string_view s, std::string_view find, bool case_sensitive) {
  if (find.empty() || find.size() > s.size()) return npos;
  if (case_sensitive) return s.rfind(find);
  // i starts one past the last possible start and is decremented before use, so it reaches 0
  // without wrapping: for s of 5 bytes and a 2-byte find, the starts tried are 3, 2, 1 and 0.
  for (std::size_t i = s.size() - find.size() + 1; i-- > 0;) {
    if (equal_at(s, i, find, false)) return i;
  }
  return npos;
}

bool preceded_by_any(std::string_view s, std::size_t pos, std::span<const std::string_view> before,
                     bool case_sensitive) {
  return std::any_of(before.begin(), before.end(), [&](std::string_view b) {
    // An empty marker is skipped because it would match everywhere, and pos >= b.size() keeps the
    // start from underflowing.
    return !b.empty() && pos >= b.size() && equal_at(s, pos - b.size(), b, case_sensitive);
  });
}

bool followed_by_any(std::string_view s, std::size_t pos, std::span<const std::string_view> after,
                     bool case_sensitive) {
  return std::any_of(after.begin(), after.end(), [&](std::string_view a) {
    return !a.empty() && equal_at(s, pos, a, case_sensitive);
  });
}

int to_index(std::size_t pos) { return pos == npos ? -1 : static_cast<int>(pos); }

}  // namespace

// Only A to Z change; every other byte, including those from 0x80 up, is returned as it is.
char ascii_tolower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_tolower(c);
  return out;
}

bool str_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && str_icompare(a, b) == 0;
}

// Bytes are compared as unsigned after folding, so bytes from 0x80 up sort after all ASCII; a
// prefix sorts first, so "abc" against "ABCD" gives -1.
int str_icompare(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(ascii_tolower(a[i]));
    const auto cb = static_cast<unsigned char>(ascii_tolower(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int bytes_to_string(std::string_view s, std::string_view find, bool case_sensitive) {
  return to_index(find_from(s, find, 0, case_sensitive));
}

std::vector<std::string> strsplit(std::string_view s, std::string_view delim,
                                  bool case_sensitive) {
  std::vector<std::string> pieces;
  // A delimiter that can never be found leaves s whole, as a single piece unless s is empty.
  if (delim.empty()) {
    if (!s.empty()) pieces.emplace_back(s);
    return pieces;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t pos = find_from(s, delim, start, case_sensitive);
    const std::size_t end = pos == npos ? s.size() : pos;
    // Empty spans are skipped, so "a,,b" split on "," gives "a" and "b", and leading or trailing
    // delimiters add nothing.
    if (end > start) pieces.emplace_back(s.substr(start, end - start));
    if (pos == npos) return pieces;
    start = pos + delim.size();
  }
}

// Always case-sensitive. For "a||b|c" on "|", the pair at 1 is copied into the piece and the lone
// "|" at 4 splits, giving "a||b" and "c"; "a|||b" gives "a||" and "b".
std::vector<std::string> strsplit_no_double(std::string_view s, std::string_view delim) {
  std::vector<std::string> pieces;
  if (delim.empty()) {
    if (!s.empty()) pieces.emplace_back(s);
    return pieces;
  }
  std::string piece;
  std::size_t i = 0;
  while (i < s.size()) {
    if (!equal_at(s, i, delim, true)) {
      piece += s[i++];
    } else if (equal_at(s, i + delim.size(), delim, true)) {
      piece.append(s.substr(i, 2 * delim.size()));
      i += 2 * delim.size();
    } else {
      if (!piece.empty()) pieces.push_back(std::move(piece));
      piece.clear();
      i += delim.size();
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

// copied marks where the unwritten input begins, so a skipped occurrence stays in that span and is
// copied verbatim later. For "a\$b$" with find "$", replace "X" and skip_escaped, the "$" at 2 is
// skipped and the result is "a\$bX".
std::string substitute_str(std::string_view s, std::string_view find, std::string_view replace,
                           bool case_sensitive, bool skip_escaped) {
  std::string out;
  out.reserve(s.size());
  std::size_t copied = 0;
  std::size_t from = 0;
  for (;;) {
    const std::size_t pos = find_from(s, find, from, case_sensitive);
    if (pos == npos) break;
    // from moves past a skipped occurrence too, so its bytes are not searched again.
    from = pos + find.size();
    if (skip_escaped && pos > 0 && s[pos - 1] == '\\') continue;
    out.append(s.substr(copied, pos - copied));
    out.append(replace);
    copied = from;
  }
  out.append(s.substr(copied));
  return out;
}

// Always case-sensitive. With honour_backslash, find "$" and replace "X", "\$$" becomes "\$X",
// because the backslash pair is copied before the second "$" is reached.
std::string substitute_str_no_look_back(std::string_view s, std::string_view find,
                                        std::string_view replace, bool honour_backslash) {
  if (find.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (honour_backslash && s[i] == '\\') {
      const std::size_t n = std::min<std::size_t>(2, s.size() - i);
      out.append(s.substr(i, n));
      i += n;
    } else if (equal_at(s, i, find, true)) {
      out.append(replace);
      i += find.size();
    } else {
      out += s[i++];
    }
  }
  return out;
}

// Case sensitivity applies to the markers too. For find "aa" in "aaa" with after {"a"}, the match
// at 0 is followed by "a" and refused, the search resumes at 1, and the match there gives offsets
// {1}.
std::vector<std::size_t> offsets_of_str_ignore_befaft(std::string_view s, std::string_view find,
                                                      std::span<const std::string_view> before,
                                                      std::span<const std::string_view> after,
                                                      bool case_sensitive) {
  std::vector<std::size_t> offsets;
  std::size_t from = 0;
  for (;;) {
    const std::size_t pos = find_from(s, find, from, case_sensitive);
    if (pos == npos) return offsets;
    if (preceded_by_any(s, pos, before, case_sensitive) ||
        followed_by_any(s, pos + find.size(), after, case_sensitive)) {
      // A refused occurrence is plain text: one overlapping it may still count.
      from = pos + 1;
    } else {
      offsets.push_back(pos);
      from = pos + find.size();
    }
  }
}

std::string substitute_str_ignore_befaft(std::string_view s, std::string_view find,
                                         std::string_view replace,
                                         std::span<const std::string_view> before,
                                         std::span<const std::string_view> after,
                                         bool case_sensitive) {
  std::string out;
  out.reserve(s.size());
  std::size_t copied = 0;
  for (std::size_t pos : offsets_of_str_ignore_befaft(s, find, before, after, case_sensitive)) {
    out.append(s.substr(copied, pos - copied));
    out.append(replace);
    copied = pos + find.size();
  }
  out.append(s.substr(copied));
  return out;
}

std::string substitute_str_using_conversion_table(std::string_view s, conversion_table table,
                                                  bool case_sensitive) {
  std::string out(s);
  // Each pair rewrites the output of the pairs before it, so ("a","b") followed by ("b","c") turns
  // "a" into "c".
  for (const auto& [find, replace] : table) out = substitute_str(out, find, replace, case_sensitive);
  return out;
}

std::string escape_string(std::string_view s, char c) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    if (ch == c) out += '\\';
    out += ch;
  }
  return out;
}

std::string unescape_string(std::string_view s, char c) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Only a backslash directly before c is dropped; one before any other byte, or at the very
    // end, is kept.
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == c) ++i;
    out += s[i];
  }
  return out;
}

// Always case-sensitive. The scan resumes after each end marker, so pieces never overlap: "[[x]"
// with "[" and "]" gives "[x", and in "[a][b" the unterminated "[" ends the scan after "a".
std::vector<std::string> string_extract(std::string_view s, std::string_view start,
                                        std::string_view end, bool include_markers) {
  std::vector<std::string> pieces;
  if (start.empty() || end.empty()) return pieces;
  std::size_t from = 0;
  for (;;) {
    const std::size_t open = s.find(start, from);
    if (open == npos) return pieces;
    const std::size_t inner = open + start.size();
    const std::size_t close = s.find(end, inner);
    if (close == npos) return pieces;
    if (include_markers) {
      pieces.emplace_back(s.substr(open, close + end.size() - open));
    } else {
      pieces.emplace_back(s.substr(inner, close - inner));
    }
    from = close + end.size();
  }
}

std::size_t strcasestr(std::string_view s, std::string_view find) {
  return find_from(s, find, 0, false);
}

std::size_t strrstr(std::string_view s, std::string_view find) {
  return rfind_any_case(s, find, true);
}

std::size_t strrcasestr(std::string_view s, std::string_view find) {
  return rfind_any_case(s, find, false);
}

int last_index_of_string(std::string_view s, std::string_view find, bool case_sensitive) {
  return to_index(rfind_any_case(s, find, case_sensitive));
}

std::size_t strcount(std::string_view s, std::string_view find, bool case_sensitive) {
  std::size_t count = 0;
  // Restarting past each match keeps the counts non-overlapping: "aaaa" holds "aa" twice.
  for (std::size_t pos = find_from(s, find, 0, case_sensitive); pos != npos;
       pos = find_from(s, find, pos + find.size(), case_sensitive)) {
    ++count;
  }
  return count;
}

std::size_t charcount(std::string_view s, char c) {
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), c));
}

std::size_t consec_strcount_bef(std::string_view s, std::size_t pos, std::string_view find) {
  if (find.empty()) return 0;
  // pos is clamped to the end of s, and the comparison is case-sensitive. For the bytes a,
  // backslash, backslash, quote, with pos 3 and find "\", the count is 2.
  pos = std::min(pos, s.size());
  std::size_t count = 0;
  while (pos >= find.size() && s.substr(pos - find.size(), find.size()) == find) {
    ++count;
    pos -= find.size();
  }
  return count;
}

bool strtobool(std::string_view s) { return str_iequal(s, "true"); }

std::string read_entire_line_from_string(std::string_view s, std::size_t* length_out,
                                         bool keep_newline) {
  // A carriage return is dropped only right before the line feed: "ab\r\ncd" gives "ab" with 4
  // bytes consumed. Without a line feed, all of s is the line.
  const std::size_t lf = s.find('\n');
  const std::size_t consumed = lf == npos ? s.size() : lf + 1;
  if (length_out != nullptr) *length_out = consumed;
  std::string_view line = s.substr(0, consumed);
  if (!keep_newline && lf != npos) {
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return std::string(line);
}

std::string urlencode(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Encodes byte by byte with uppercase hex, so a space becomes "%20" and the UTF-8 bytes C3 A9
  // become "%C3%A9".
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

bool is_email_address(std::string_view s) {
  const std::size_t at = s.find('@');
  if (at == npos || s.find('@', at + 1) != npos) return false;
  const std::string_view local = s.substr(0, at);
  const std::string_view domain = s.substr(at + 1);

  // Bytes from 0x80 up are allowed on both sides for internationalised addresses.
  auto is_wide = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
  auto is_alnum = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  };
  constexpr std::string_view local_specials = "!#$%&'*+/=?^_`{|}~-.";

  if (local.empty() || local.front() == '.' || local.back() == '.' ||
      local.find("..") != npos) {
    return false;
  }
  for (char c : local) {
    if (!is_alnum(c) && !is_wide(c) && local_specials.find(c) == npos) return false;
  }

  std::size_t labels = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = domain.find('.', start);
    const std::string_view label =
        domain.substr(start, dot == npos ? npos : dot - start);
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!is_alnum(c) && !is_wide(c) && c != '-') return false;
    }
    ++labels;
    if (dot == npos) break;
    start = dot + 1;
  }
  return labels >= 2;
}

std::string strip_out_invalid_xml_chars(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // A surrogate encoded on its own as three bytes (ED A0..BF xx); value 0 when the
  // bytes at i are not one.
  auto surrogate_at = [&](std::size_t i) -> std::uint32_t {
    // Only the lead byte ED and a second byte from A0 to BF are tested; ED A0 80 gives D800 and ED
    // BF BF gives DFFF.
    if (i + 2 >= s.size() || byte(i) != 0xED || byte(i + 1) < 0xA0 || byte(i + 1) > 0xBF) {
      return 0;
    }
    return 0xD000u | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
  };

  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = byte(i);
    if (c < 0x20) {
      if (c == '\t' || c == '\n' || c == '\r') out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (const std::uint32_t high = surrogate_at(i); high != 0) {
      const std::uint32_t low = surrogate_at(i + 3);
      // low is 0 unless a surrogate follows, so it must be a low surrogate. ED A0 BD ED B8 80
      // gives D83D and DE00, which is code point 1F600, written as F0 9F 98 80. A lone surrogate
      // drops just its three bytes.
      if (high <= 0xDBFF && low >= 0xDC00) {
        // A pair split over two three-byte sequences (as UTF-16 text converted byte by
        // byte gives) still names a valid character: write its proper four-byte form.
        const std::uint32_t cp = 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
        i += 6;
      } else {
        i += 3;
      }
      continue;
    }
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
    if (c == 0xEF && i + 2 < s.size() && byte(i + 1) == 0xBF &&
        (byte(i + 2) == 0xBE || byte(i + 2) == 0xBF)) {
      i += 3;
      continue;
    }
    out += static_cast<char>(c);
    ++i;
  }
  return out;
}

std::string replace_unacceptable_filename_chars(std::string_view s, char replacement) {
  // The characters Windows refuses as well as the POSIX separator: library files travel
  // through shared cloud folders to other systems.
  constexpr std::string_view unacceptable = "/\\:*?\"<>|";
  std::string out(s);
  for (char& c : out) {
    // Bytes below 0x20 are replaced as well, one for one, so "a/b:c" becomes "a_b_c" and the
    // length never changes.
    if (static_cast<unsigned char>(c) < 0x20 || unacceptable.find(c) != npos) c = replacement;
  }
  return out;
}

std::string asciify(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // The range test drops bytes from 0x80 up whether char is signed or not, and also drops tab,
    // line ends and DEL.
    if (c >= 0x20 && c <= 0x7E) out += c;
  }
  return out;
}

void xml_append_text(std::string& out, std::string_view s) {
  // When none of the four bytes occurs, s is appended in one step. Quotes pass through unescaped,
  // so the result suits element text rather than attribute values.
  if (s.find_first_of("&<>\r") == std::string_view::npos) {
    out += s;
    return;
  }
  for (const char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace quillo
