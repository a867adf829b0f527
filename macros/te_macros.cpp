/*
 * Converts replacement text between TextExpander codes and "%(...)" macros, in either direction,
 * in one left-to-right scan. At each "%" the scan tries the open-ended table first and then, when
 * asked, the fixed table. Both tables are searched in row order, so from TextExpander "%fill%"
 * always becomes "%(Fill)", while "%(Input)" still converts back to "%fill%". Text that matches no
 * row is copied unchanged.
 */
#include "macros/te_macros.h"

#include "util/strings.h"

namespace quillo {

// The first matching row wins. The date rows are case sensitive because "%m" (Month) and "%M"
// (Minute) differ only in case.
const std::array<te_macro_conv, 38> teMacroConvTable = {{
    {"%fill%", "%(Fill)", false},
    {"%fill:%", "%(Fill)", false},
    {"%fill%", "%(Input)", false},
    {"%fill:%", "%(Input)", false},
    {"%snippet%", "%(Abbreviation)", false},
    {"%snippet%", "%(Abbrev)", false},
    {"%key:tab%", "%(Key Tab)", false},
    {"%key:return%", "%(Key Enter)", false},
    {"%key:enter%", "%(Key Enter)", false},
    {"%key:esc%", "%(Key Escape)", false},
    {"%key:escape%", "%(Key Escape)", false},
    {"%clipboard", "%(clipboard)", false},
    {"%\\", "%(Key Home)%(Key Shift+End)", false},
    {"%e", "%(#Day)", true},
    {"%d", "%(Day)", true},
    {"%a", "%(WeekdayNameShort)", true},
    {"%A", "%(WeekdayName)", true},
    {"%1m", "%(#Month)", true},
    {"%m", "%(Month)", true},
    {"%b", "%(MonthNameShort)", true},
    {"%B", "%(MonthName)", true},
    {"%y", "%(YearShort)", true},
    {"%Y", "%(Year)", true},
    {"%p", "%(AMorPM)", true},
    {"%1S", "%(#Second)", true},
    {"%S", "%(Second)", true},
    {"%1M", "%(#Minute)", true},
    {"%M", "%(Minute)", true},
    {"%1I", "%(#Hour)", true},
    {"%1H", "%(#Hour24)", true},
    {"%I", "%(Hour)", true},
    {"%H", "%(Hour24)", true},
    {"%w", "%(#DayOfWeekMon)", true},
    {"%|", "%(cursor)", false},
    {"%<", "%(Key Left)", false},
    {"%>", "%(Key Right)", false},
    {"%^", "%(Key Up)", false},
    {"%v", "%(Key Down)", false},
}};

// For date math, te_suffix is the unit letter after the digits and ")" is the native suffix, so
// "%@+3D" pairs with "%(AddDays 3)". The Subtract rows come before the Sub rows, so "%@-2h"
// becomes "%(SubtractHours 2)", while "%(SubHours 2)" still converts to "%@-2h".
const std::array<te_oe_macro_conv, 22> teOEMacroConvTable = {{
    {"%fill:", "%", "%(Fill ", ")", false, false},
    {"%fill:", "%", "%(Input ", ")", false, false},
    {"%snippet:", "%", "%(Abbreviation ", ")", false, false},
    {"%snippet:", "%", "%(Abbrev ", ")", false, false},
    {"%@+", "Y", "%(AddYears ", ")", true, true},
    {"%@+", "M", "%(AddMonths ", ")", true, true},
    {"%@+", "D", "%(AddDays ", ")", true, true},
    {"%@+", "h", "%(AddHours ", ")", true, true},
    {"%@+", "m", "%(AddMinutes ", ")", true, true},
    {"%@+", "s", "%(AddSeconds ", ")", true, true},
    {"%@-", "Y", "%(SubtractYears ", ")", true, true},
    {"%@-", "M", "%(SubtractMonths ", ")", true, true},
    {"%@-", "D", "%(SubtractDays ", ")", true, true},
    {"%@-", "h", "%(SubtractHours ", ")", true, true},
    {"%@-", "m", "%(SubtractMinutes ", ")", true, true},
    {"%@-", "s", "%(SubtractSeconds ", ")", true, true},
    {"%@-", "Y", "%(SubYears ", ")", true, true},
    {"%@-", "M", "%(SubMonths ", ")", true, true},
    {"%@-", "D", "%(SubDays ", ")", true, true},
    {"%@-", "h", "%(SubHours ", ")", true, true},
    {"%@-", "m", "%(SubMinutes ", ")", true, true},
    {"%@-", "s", "%(SubSeconds ", ")", true, true},
}};

namespace {

bool match_at(std::string_view s, std::size_t i, std::string_view what, bool case_sensitive) {
  // The size test comes first so that a code that would run past the end of s never matches.
  if (s.size() - i < what.size()) return false;
  const std::string_view here = s.substr(i, what.size());
  return case_sensitive ? here == what : str_iequal(here, what);
}

// An open-ended code at i: appends its other form to out and returns the bytes it took, 0
// when none starts there.
std::size_t open_ended_at(std::string_view s, std::size_t i, te_direction d, std::string& out) {
  const bool from_te = d == te_direction::from_te;
  for (const te_oe_macro_conv& row : teOEMacroConvTable) {
    const std::string_view prefix = from_te ? row.te_prefix : row.native_prefix;
    const std::string_view suffix = from_te ? row.te_suffix : row.native_suffix;
    if (!match_at(s, i, prefix, row.case_sensitive)) continue;
    const std::size_t body = i + prefix.size();
    std::size_t j = body;
    // The variable part is blanks followed by at least one digit. The blanks are copied with the
    // digits, so "%@+ 3D" gives "%(AddDays  3)".
    if (row.date_math) {
      while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
      const std::size_t digits = j;
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
      if (j == digits) continue;
    } else {
      // The name runs to the first suffix after the prefix. An empty name, as in "%fill:%", is
      // left for the fixed table.
      j = s.find(suffix, body);
      if (j == std::string_view::npos || j == body) continue;
      // A "%" in the name would end the TextExpander code early.
      if (!from_te && s.substr(body, j - body).find('%') != std::string_view::npos) continue;
    }
    // For date rows this checks the unit letter, and a mismatch lets a later row try: "%@+3M"
    // fails the Y row and matches the M row.
    if (!match_at(s, j, suffix, row.case_sensitive)) continue;
    out += from_te ? row.native_prefix : row.te_prefix;
    out += s.substr(body, j - body);
    out += from_te ? row.native_suffix : row.te_suffix;
    return j + suffix.size() - i;
  }
  return 0;
}

const te_macro_conv* fixed_at(std::string_view s, std::size_t i, te_direction d) {
  for (const te_macro_conv& row : teMacroConvTable)
    if (match_at(s, i, d == te_direction::from_te ? row.te : row.native, row.case_sensitive))
      return &row;
  return nullptr;
}

// One pass from left to right: a code that was converted is never looked at again, so the
// "%" that closes one code cannot start another ("%fill:x%d" is a field, then "d").
std::string convert(std::string_view s, te_direction d, bool fixed_codes) {
  const bool from_te = d == te_direction::from_te;
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    // When writing TextExpander codes, a "%" directly after another "%" is text, so in "%%(Key
    // Tab)" no macro matches and both signs stay.
    if (s[i] != '%' || (!from_te && i > 0 && s[i - 1] == '%')) {
      out += s[i++];
      continue;
    }
    // Open-ended codes are tried even when fixed_codes is false; that is how
    // convert_open_ended_macros_from_to_te leaves the fixed codes untouched.
    if (const std::size_t n = open_ended_at(s, i, d, out)) {
      i += n;
      continue;
    }
    if (fixed_codes) {
      // From TextExpander, "%%d" drops its first "%" and copies "%d" unconverted. An open-ended
      // code after "%%" is not treated this way: its code is converted on the next step.
      if (from_te && i + 1 < s.size() && s[i + 1] == '%') {
        if (const te_macro_conv* row = fixed_at(s, i + 1, d)) {
          out += s.substr(i + 1, row->te.size());
          i += 1 + row->te.size();
          continue;
        }
      }
      if (const te_macro_conv* row = fixed_at(s, i, d)) {
        out += from_te ? row->native : row->te;
        // The input advances by the matched side's length, not by what was appended: "%key:tab%"
        // takes 9 bytes and writes the 10 of "%(Key Tab)".
        i += from_te ? row->te.size() : row->native.size();
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

}  // namespace

std::string convert_open_ended_macros_from_to_te(std::string_view text, te_direction direction) {
  return convert(text, direction, false);
}

std::string te_macros_to_kelvo_macros(std::string_view text) {
  return convert(text, te_direction::from_te, true);
}

std::string kelvo_macros_to_te_macros(std::string_view text) {
  return convert(text, te_direction::to_te, true);
}

}  // namespace quillo
