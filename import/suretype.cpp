// SureType shortcut files: a fixed CSV header, then rows of eleven quoted fields.
#include <cstdlib>

#include "import/import.h"
#include "import/import_p.h"
#include "util/strings.h"

namespace quillo {

namespace {

// Compared without regard to case against the start of the file; the static_assert keeps its
// length tied to the slice taken from the input.
constexpr std::string_view k_header =
    "\"ActivatedMenu\",\"ActivatedShortcut\",\"ActivationText\",\"ShortcutCode\","
    "\"ShortcutScancode\",\"ShortcutCtrlOn\",\"ShortcutShiftOn\",\"ShortcutAltOn\","
    "\"ActionType\",\"ActionString\",\"DateModified\"";
static_assert(k_header.size() == 180);

// Field indexes used below: 2 is the abbreviation, 8 the action type, 9 the action, 10 the
// modification date.
constexpr int k_fields = 11;

std::string remove_chars(std::string_view s, std::string_view chars) {
  std::string out;
  for (const char c : s)
    if (chars.find(c) == std::string_view::npos) out += c;
  return out;
}

// Reads digits at s[i...]; false when there are none.
bool read_number(std::string_view s, std::size_t& i, int* out) {
  std::size_t j = i;
  int v = 0;
  while (j < s.size() && s[j] >= '0' && s[j] <= '9' && j - i < 6) v = v * 10 + (s[j++] - '0');
  if (j == i) return false;
  i = j;
  *out = v;
  return true;
}

}  // namespace

// Pairs of a sample rendering and the macro text that produces it; built once on first call, so
// the returned reference stays valid.
const std::vector<format_choice>& suretype_date_choices() {
  static const std::vector<format_choice> v = {
      {"Sunday, March 14, 2004", "%(WeekdayName), %(MonthName) %(Day), %(Year)"},
      {"March 14, 2004", "%(MonthName) %(Day), %(Year)"},
      {"03/14/2004", "%(Month)/%(Day)/%(Year)"},
      {"03/14/04", "%(Month)/%(Day)/%(YearShort)"},
      {"03/14", "%(Month)/%(Day)"},
      {"3/14/2004", "%(#Month)/%(#Day)/%(Year)"},
      {"3/14/04", "%(#Month)/%(#Day)/%(YearShort)"},
      {"14-Mar-2004", "%(Day)-%(MonthNameShort)-%(Year)"},
      {"14-Mar-04", "%(Day)-%(MonthNameShort)-%(YearShort)"},
      {"14-Mar", "%(Day)-%(MonthNameShort)"},
      {"Mar-14", "%(MonthNameShort)-%(Day)"},
      {"March-14", "%(MonthName)-%(Day)"},
  };
  return v;
}

const std::vector<format_choice>& suretype_time_choices() {
  static const std::vector<format_choice> v = {
      {"09:30 AM", "%(Hour):%(Minute) %(AMorPM)"},
      {"09:30:57 AM", "%(Hour):%(Minute):%(Second) %(AMorPM)"},
      {"9:30 AM", "%(#Hour):%(Minute) %(AMorPM)"},
      {"9:30:57 AM", "%(#Hour):%(Minute):%(Second) %(AMorPM)"},
      {"09:30", "%(Hour24):%(Minute)"},
      {"09:30:57", "%(Hour24):%(Minute):%(Second)"},
      {"9:30", "%(#Hour24):%(Minute)"},
      {"9:30:57", "%(#Hour24):%(Minute):%(Second)"},
  };
  return v;
}

const std::vector<format_choice>& suretype_month_choices() {
  static const std::vector<format_choice> v = {
      {"March", "%(MonthName)"}, {"Mar", "%(MonthNameShort)"}, {"03", "%(Month)"}};
  return v;
}

const std::vector<format_choice>& suretype_year_choices() {
  static const std::vector<format_choice> v = {{"2004", "%(Year)"}, {"04", "%(YearShort)"}};
  return v;
}

// Reads "M/D/Y H:M:S AM" from the start of s into a copy of now, stopping at the first missing
// part; e.g. "3/14/2004 9:30:57 PM" gives 14 March 2004 at 21:30:57, while "3/14" keeps now's year
// and time.
abbrtime suretype_parse_date(std::string_view s, const abbrtime& now) {
  abbrtime t = now;
  std::size_t i = 0;
  int v = 0;
  // Each part as far as present; a value out of range keeps the current one.
  const auto part = [&](char sep_before, auto set) {
    // Every part after the month needs its separator right before its digits.
    if (sep_before && (i >= s.size() || s[i] != sep_before)) return false;
    if (sep_before) ++i;
    if (!read_number(s, i, &v)) return false;
    set(v);
    return true;
  };
  const bool date_ok = part(0,
                            [&](int m) {
                              if (m >= 1 && m <= 12) t.month = m;
                            }) &&
                       part('/',
                            [&](int d) {
                              if (d >= 1 && d <= 31) t.day = d;
                            }) &&
                       part('/', [&](int y) {
                         if (y >= 1 && y <= 65535) t.year = y;
                       });
  if (!date_ok) return t;
  if (!part(' ', [&](int h) {
        if (h <= 23) t.hour = h;
      }))
    return t;
  if (!part(':', [&](int m) {
        if (m <= 59) t.minute = m;
      }))
    return t;
  // Without seconds the function returns here, so an AM or PM after "9:30" is never read and the
  // hour stays as written.
  if (!part(':', [&](int sec) {
        if (sec <= 59) t.second = sec;
      }))
    return t;
  if (i < s.size() && s[i] == ' ') ++i;
  const std::string_view rest = s.substr(i);
  // Turns a 12-hour clock into 24 hours: 1 to 11 PM gain 12 and 12 AM becomes 0; hours 0 and 13 to
  // 23 are left alone.
  if (rest.size() >= 2 && str_iequal(rest.substr(0, 2), "PM") && t.hour >= 1 && t.hour <= 11)
    t.hour += 12;
  else if (rest.size() >= 2 && str_iequal(rest.substr(0, 2), "AM") && t.hour == 12)
    t.hour = 0;
  return t;
}

import_result suretype_shortcuts_to_abbrevs(const std::string& name, std::string_view bytes,
                                            const suretype_formats& formats, const abbrtime& now) {
  import_result r;
  // A file without the exact header yields a result with no folder.
  if (bytes.size() < k_header.size() || !str_iequal(bytes.substr(0, k_header.size()), k_header))
    return r;
  const std::string text = windows_text_to_utf8(bytes.substr(k_header.size()));
  folder_ptr f = abbr_new_subfolder_of(nullptr, name);
  std::size_t pos = 0;
  while (true) {
    std::string_view field[k_fields];
    int quotes = 0;
    std::size_t open = 0;
    // Collects eleven fields as the text between successive pairs of quotes; whatever lies between
    // pairs (commas, line breaks) is skipped, and a field cannot hold a quote itself.
    while (quotes < 2 * k_fields) {
      const std::size_t q = text.find('"', pos);
      if (q == std::string::npos) break;
      if (quotes % 2 == 0)
        open = q + 1;
      else
        field[quotes / 2] = std::string_view(text).substr(open, q - open);
      ++quotes;
      pos = q + 1;
    }
    // No quote left ends the file; a row with fewer than 22 quotes drops the whole import.
    if (quotes == 0) break;
    if (quotes < 2 * k_fields) return import_result{};

    const std::string type(field[8]);
    std::string action = substitute_str(field[9], "\r\n", "\n", true);
    // E-mail rows are counted and noted, not imported.
    if (str_iequal(type, "Email")) {
      r.email_skipped = true;
      ++r.skipped;
      r.notes.push_back("e-mail shortcut '" + remove_chars(field[2], "\r\n") + "' skipped");
      continue;
    }
    std::uint8_t kind = ABBR_TEXT;
    // Any type other than these two is imported as text.
    if (str_iequal(type, "Application/File"))
      kind = ABBR_PROGRAM;
    else if (str_iequal(type, "Web"))
      kind = ABBR_WEBSITE;
    abbrev_ptr a = abbr_create_new_abbrev(kind, f.get());
    a->abbrev_strings.push_back(remove_chars(field[2], "\r\n"));
    // Created and modified both take the row's date, with the parts it lacks taken from now.
    a->created = a->modified = suretype_parse_date(field[10], now);
    a->description.clear();
    if (kind == ABBR_PROGRAM) {
      a->prog.path = action;
    } else if (kind == ABBR_WEBSITE) {
      a->web.url = action;
    } else {
      // The placeholders become the macros of the formats the caller picked.
      action = substitute_str(action, "%date%", formats.date, false);
      action = substitute_str(action, "%time%", formats.time, false);
      action = substitute_str(action, "%month%", formats.month, false);
      action = substitute_str(action, "%year%", formats.year, false);
      a->replacement = action;
    }
    a->description = detail::import_describe(action);
    abbr_add_abbrev_to_folder(f.get(), std::move(a), -1);
    ++r.imported;
  }
  r.ok = true;
  r.folder = std::move(f);
  return r;
}

}  // namespace quillo
