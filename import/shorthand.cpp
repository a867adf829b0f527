// Shorthand dictionaries (".spf"): a 216-byte header, then length-prefixed records.
#include <cstdint>

#include "import/import.h"
#include "import/import_p.h"
#include "util/strings.h"

namespace quillo {

namespace {

// Records start after this many header bytes, none of which are read.
constexpr std::size_t k_header = 216;

// Case-insensitive match of what at index i; false when it would run past the end of s.
bool ieq_at(std::string_view s, std::size_t i, std::string_view what) {
  return i + what.size() <= s.size() && str_iequal(s.substr(i, what.size()), what);
}

// Inside one key tag (the text after "{@KEY" up to its "}"): the plus signs that are keys
// become "Plus" so they are not read as the macro's joiner.
std::string fix_key_tag_body(std::string_view body) {
  // A leading DOWN or UP and the blanks after it are copied unchanged, so the first key after them
  // still counts as first.
  std::string out;
  std::size_t i = 0;
  if (ieq_at(body, 0, "DOWN"))
    i = 4;
  else if (ieq_at(body, 0, "UP"))
    i = 2;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t')) ++i;
  out.append(body.substr(0, i));
  bool first = true;
  while (i < body.size()) {
    if (body[i] != '+') {
      out += body[i++];
      first = false;
      continue;
    }
    std::size_t run = 0;
    while (i + run < body.size() && body[i + run] == '+') ++run;
    // A lone plus before any other key is the key itself; a run of two or more alternates joiner
    // and key, e.g. "Ctrl++" becomes "Ctrl+Plus" and "+++" becomes "+Plus+"; a single plus
    // elsewhere stays the joiner.
    if (first && run == 1) {
      out += "Plus";
    } else if (run >= 2) {
      for (std::size_t k = 0; k < run; ++k) out += (k % 2 == 0) ? "+" : "Plus";
    } else {
      out += '+';
    }
    i += run;
    first = false;
  }
  return out;
}

std::string convert_key_tags(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (ieq_at(s, i, "{@KEY")) {
      // The body runs from after the five characters of "{@KEY" to the first "}"; a tag without
      // one is copied as plain text. E.g. "{@KEY Ctrl+C}" becomes "%(KEY Ctrl+C)", its leading
      // space kept.
      const std::size_t close = s.find('}', i + 5);
      if (close != std::string_view::npos) {
        std::string body(s.substr(i + 5, close - i - 5));
        // Done before the plus handling so the plus of Numpad+ is not counted in a run.
        body = substitute_str(body, "Numpad+", "NumpadPlus", false);
        out += "%(KEY";
        out += fix_key_tag_body(body);
        out += ')';
        i = close + 1;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

}  // namespace

std::string shorthand_tags_to_kelvo_macros(std::string_view s) {
  std::string t(s);
  t = substitute_str(t, "{@LONGDATE}", "%(WeekdayName), %(MonthName) %(Day), %(Year)", false);
  t = substitute_str(t, "{@SHORTDATE}", "%(#Month)/%(Day)/%(Year)", false);
  t = substitute_str(t, "{@LONGTIME}", "%(#Hour):%(Minute):%(Second) %(AMorPM)", false);
  t = substitute_str(t, "{@SHORTTIME}", "%(#Hour):%(Minute) %(AMorPM)", false);
  t = convert_key_tags(t);
  // Braces are restored only after key tags are converted, so a literal brace cannot join the text
  // after it into a key tag.
  t = substitute_str(t, "{@LEFTBRACE}", "{", false);
  t = substitute_str(t, "{@RIGHTBRACE}", "}", false);
  t = substitute_str(t, "{@PAUSE", "%(Delay 1s)", false);
  return t;
}

import_result shorthand_dict_to_abbrevs(const std::string& name, std::string_view bytes,
                                        const abbrtime& now) {
  import_result r;
  if (bytes.size() <= k_header) return r;
  folder_ptr f = abbr_new_subfolder_of(nullptr, name);
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::size_t pos = k_header;
  while (pos < bytes.size()) {
    const std::size_t a_len = byte(pos++);
    // Leaves room for the description length byte; any malformed record drops the whole import.
    if (pos + a_len >= bytes.size()) return import_result{};
    const std::string_view abbr = bytes.substr(pos, a_len);
    pos += a_len;
    const std::size_t d_len = byte(pos++);
    // Requires the description and all four replacement length bytes.
    if (pos + d_len + 4 > bytes.size()) return import_result{};
    const std::string_view desc = bytes.substr(pos, d_len);
    pos += d_len;
    // A four-byte little-endian length; the top byte is widened first so the shift by 24 stays
    // unsigned, e.g. 16, 0, 0, 0 gives 16.
    const std::uint32_t r_len = byte(pos) | (byte(pos + 1) << 8) | (byte(pos + 2) << 16) |
                                (static_cast<std::uint32_t>(byte(pos + 3)) << 24);
    pos += 4;
    if (r_len > bytes.size() - pos) return import_result{};
    const std::string_view repl = bytes.substr(pos, r_len);
    pos += r_len;

    abbrev_ptr a = detail::import_new_text_abbrev(f.get(), now);
    a->abbrev_strings.push_back(windows_1252_to_utf8(abbr));
    // Lines end in "\r\n" in the file; the library keeps "\n" alone.
    const std::string replacement = substitute_str(windows_1252_to_utf8(repl), "\r\n", "\n", true);
    a->description = windows_1252_to_utf8(desc);
    // An empty description is taken from the replacement text while it still holds its tags.
    if (a->description.empty())
      a->description = read_entire_line_from_string(replacement, nullptr, false);
    a->replacement = shorthand_tags_to_kelvo_macros(replacement);
    abbr_add_abbrev_to_folder(f.get(), std::move(a), -1);
    ++r.imported;
    // Four bytes nobody reads follow each record; the last record may lack them.
    pos += 4;
  }
  r.ok = true;
  r.folder = std::move(f);
  return r;
}

}  // namespace quillo
