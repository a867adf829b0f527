#include "macros/insertion.h"

#include <wchar.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>

#include "abbr/abbr_case.h"
#include "util/message.h"
#include "util/utf.h"
#include "util/strings.h"
#include "macros/macro_syntax.h"

namespace quillo {

namespace {

constexpr std::string_view kSeparator = "__SEPARATOR__";

constexpr date_time_macro kDateTimeMacros[] = {
    {"%(WeekdayName)", "%A", "_Weekday name (Sunday, Monday...)", false},
    {"%(WeekdayNameShort)", "%a", "Abbreviated w_eekday name (Sun, Mon...)", false},
    {kSeparator, "", "", false},
    {"%(MonthName)", "%B", "_Month name (January, February...)", false},
    {"%(MonthNameShort)", "%b", "Abbreviated m_onth name (Jan, Feb...)", false},
    {kSeparator, "", "", false},
    {"%(Month)", "%m", "Mont_h number (01, 02, ...)", false},
    {"%(#Month)", "%#m", "Month n_umber, no leading zeroes (1, 2...)", false},
    {kSeparator, "", "", false},
    {"%(Day)", "%d", "_Day of the month (01, 02, ...)", false},
    {"%(#Day)", "%#d", "D_ay of the month, no leading zeroes (1, 2, ...)", false},
    {kSeparator, "", "", false},
    {"%(Year)", "%Y", "_Year (2008, 2009)", false},
    {"%(YearShort)", "%y", "Year, no _century (08, 09)", false},
    {kSeparator, "", "", false},
    {"%(#DayOfYear)", "%#j", "Day of _the year (361, 362)", false},
    {kSeparator, "", "", false},
    {"%(#DayOfWeek)", "%#w", "Day of _the week (1, 2) first day is Sunday", false},
    {"%(#DayOfWeekMon)", "%#w", "Day of _the week (1, 2) first day is Monday", false},
    {kSeparator, "", "", false},
    {"%(#WeekOfYear)", "%#U", "Wee_k of the year (48, 49)", false},
    {"%(Hour)", "%I", "_Hour", true},
    {"%(#Hour)", "%#I", "Hour, _no leading zeroes", true},
    {kSeparator, "", "", false},
    {"%(Hour24)", "%H", "Hour, _24-hour format", true},
    {"%(#Hour24)", "%#H", "Hour, 2_4-hour format, no leading zeroes", true},
    {kSeparator, "", "", false},
    {"%(Minute)", "%M", "_Minute", true},
    {"%(#Minute)", "%#M", "M_inute, no leading zeroes", true},
    {kSeparator, "", "", false},
    {"%(Second)", "%S", "_Second", true},
    {"%(#Second)", "%#S", "S_econd, no leading zeroes", true},
    {kSeparator, "", "", false},
    {"%(AMorPM)", "%p", "AM/PM indicato_r (AM, PM)", true},
};

constexpr std::string_view kClipboardMacro = "%(clipboard)";
constexpr std::string_view kCursorMacro = "%(cursor)";

bool is_macro_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool starts_with_nocase(std::string_view s, std::size_t p, std::string_view prefix) {
  return s.size() - p >= prefix.size() && str_iequal(s.substr(p, prefix.size()), prefix);
}

// The escape rule works on the text as the earlier part of the scan left it, which is what
// has been written to out so far: an odd run of "%" right before a macro escapes it.
bool escaped(std::string_view out) {
  std::size_t run = 0;
  while (run < out.size() && out[out.size() - 1 - run] == '%') ++run;
  return run % 2 == 1;
}

std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Made once: newlocale reads LC_ALL, LC_TIME and LANG, so the names follow the user's
// settings even where nobody called setlocale.
locale_t user_time_locale() {
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_TIME_MASK, "", nullptr);
    return l ? l : newlocale(LC_TIME_MASK, "C", nullptr);
  }();
  return loc;
}

// The wide form keeps names right in locales whose charset is not UTF-8. "#" is the
// no-leading-zeros flag of the table's formats; "-" is glibc's.
std::string format_tm(const std::tm& t, std::string_view format, locale_t loc) {
  std::wstring wide;
  for (const char c : format) wide += static_cast<wchar_t>(c == '#' ? '-' : c);
  std::array<wchar_t, 522> buf{};
  const std::size_t n = wcsftime_l(buf.data(), buf.size(), wide.c_str(), &t, loc);
  std::string out;
  for (std::size_t i = 0; i < n; ++i) utf8_append(out, static_cast<char32_t>(buf[i]));
  return out;
}

const date_time_macro* date_time_row_at(std::string_view s, std::size_t p) {
  for (const date_time_macro& row : kDateTimeMacros)
    if (row.macro != kSeparator && starts_with_nocase(s, p, row.macro)) return &row;
  return nullptr;
}

std::string format_row(const date_time_macro& row, const std::tm& t, locale_t loc, bool pm_empty) {
  if (row.macro == "%(#DayOfWeek)") return std::to_string(t.tm_wday + 1);
  if (row.macro == "%(#DayOfWeekMon)") return std::to_string(t.tm_wday == 0 ? 7 : t.tm_wday);
  // strftime's %U (weeks begun on a Sunday) plus 1.
  if (row.macro == "%(#WeekOfYear)") return std::to_string((t.tm_yday + 7 - t.tm_wday) / 7 + 1);
  if (row.macro == "%(AMorPM)" && pm_empty) return t.tm_hour < 12 ? "AM" : "PM";
  return format_tm(t, row.format, loc);
}

enum date_unit { YEARS, MONTHS, DAYS, HOURS, MINUTES, SECONDS, N_UNITS };

struct date_arith {
  bool is_macro = false;  // false: a look-alike, to be copied up to end
  std::size_t end = 0;    // just after ")" (or after the digits of a look-alike)
  date_unit unit = DAYS;
  long long amount = 0;  // signed, saturated at the 32-bit range
};

std::optional<date_arith> date_arith_at(std::string_view s, std::size_t p) {
  static constexpr std::pair<std::string_view, int> kPrefixes[] = {
      {"%(Add", 1}, {"%(Subtract", -1}, {"%(Sub", -1}};
  static constexpr std::string_view kUnits[N_UNITS] = {"Years", "Months",  "Days",
                                                       "Hours", "Minutes", "Seconds"};
  for (const auto& [prefix, sign] : kPrefixes) {
    if (!starts_with_nocase(s, p, prefix)) continue;
    const std::size_t u = p + prefix.size();
    for (int unit = 0; unit < N_UNITS; ++unit) {
      if (!starts_with_nocase(s, u, kUnits[unit])) continue;
      date_arith a;
      a.unit = static_cast<date_unit>(unit);
      std::size_t q = u + kUnits[unit].size();
      while (q < s.size() && is_macro_space(s[q])) ++q;
      long long n = 0;
      for (; q < s.size() && is_digit(s[q]); ++q)
        n = std::min<long long>(n * 10 + (s[q] - '0'), INT_MAX);
      a.amount = sign * n;
      a.is_macro = q < s.size() && s[q] == ')';
      a.end = a.is_macro ? q + 1 : q;
      return a;
    }
  }
  return std::nullopt;
}

int clamp_int(long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX)); }

// Where a stage put a macro's text into its output: [begin, end).
struct text_range {
  std::size_t begin;
  std::size_t end;
};

// Where the inserted text opened at p ends (after its closing mark): text an earlier stage
// put into a Launch macro's argument, which later stages copy as it is. 0 when none opens
// at p; the text's end when it is never closed.
std::size_t marked_end_at(std::string_view s, std::size_t p) {
  if (s.substr(p, k_inserted_open.size()) != k_inserted_open) return 0;
  const std::size_t close = s.find(k_inserted_close, p + k_inserted_open.size());
  return close == npos ? s.size() : close + k_inserted_close.size();
}

// The arguments of the Launch macros in a stage's input, in order. Macros nested in an
// argument ("%(clipboard)") end at their own ")"; a ")" between double quotes or inside
// inserted text does not end it.
std::vector<text_range> launch_arguments(std::string_view s) {
  static constexpr std::string_view k_launch = "%(Launch";
  std::vector<text_range> out;
  for (std::size_t p = s.find('%'); p != npos; p = s.find('%', p + 1)) {
    if (!starts_with_nocase(s, p, k_launch) || escaped(s.substr(0, p))) continue;
    std::size_t q = p + k_launch.size();
    if (q >= s.size() || !is_macro_space(s[q])) continue;
    while (q < s.size() && is_macro_space(s[q])) ++q;
    const std::size_t begin = q;
    int depth = 0;
    bool quoted = false;
    std::optional<std::size_t> end;
    while (q < s.size() && !end) {
      if (const std::size_t m = marked_end_at(s, q)) {
        q = m;
        continue;
      }
      if (s[q] == '%' && q + 1 < s.size() && s[q + 1] == '(') {
        ++depth;
        q += 2;
        continue;
      }
      if (s[q] == '"' && depth == 0) quoted = !quoted;
      if (s[q] == ')') {
        if (depth > 0)
          --depth;
        else if (!quoted)
          end = q;
      }
      ++q;
    }
    if (!end) break;  // never closed: no macro, here or after
    out.push_back({begin, *end});
    p = *end;
  }
  return out;
}

bool in_launch_argument(const std::vector<text_range>* arguments, std::size_t p) {
  if (!arguments) return false;
  const auto after = std::upper_bound(arguments->begin(), arguments->end(), p,
                                      [](std::size_t x, const text_range& r) { return x < r.begin; });
  return after != arguments->begin() && p < std::prev(after)->end;
}

// A macro's text; inside a Launch macro's argument, between the marks that keep it one
// piece of text there.
void append_inserted(std::string& out, std::string_view text, bool in_launch) {
  if (!in_launch) {
    out += text;
    return;
  }
  out += k_inserted_open;
  out += strip_inserted_marks(text);
  out += k_inserted_close;
}

// Marks outside a Launch macro the typing will act out would be typed: they go.
std::string drop_stray_marks(std::string_view s) {
  if (s.find(k_inserted_open) == npos && s.find(k_inserted_close) == npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t p = 0; p < s.size();) {
    if (s[p] == '%' && starts_with_nocase(s, p, "%(Launch") && !macro_is_escaped(s, p)) {
      const std::optional<parsed_macro> m = keysim_parse_valid_macro(s.substr(p), false);
      if (m && str_iequal(m->name, "Launch")) {
        out += s.substr(p, m->byte_length);
        p += m->byte_length;
        continue;
      }
    }
    if (s.substr(p, k_inserted_open.size()) == k_inserted_open ||
        s.substr(p, k_inserted_close.size()) == k_inserted_close) {
      p += k_inserted_open.size();
      continue;
    }
    out += s[p++];
  }
  return out;
}

// How far one expansion has grown: the bytes the enclosing embedding levels hold so far,
// and whether the bound cut the text. One expansion at a time runs on a thread.
struct growth {
  std::size_t held = 0;
  bool cut = false;
};
thread_local growth t_growth;
// How many insertion_macros_execute calls are running on this thread: 0 outside, 1 in the
// outermost, more inside embedded abbreviations.
thread_local int t_depth = 0;

// What the current level may still add to the text.
std::size_t room_left() {
  return t_growth.held >= k_max_replacement_bytes ? 0 : k_max_replacement_bytes - t_growth.held;
}

// Cuts s to the room left, after the last whole UTF-8 character; true when it cut.
bool keep_within_bound(std::string& s) {
  const std::size_t room = room_left();
  if (s.size() <= room) return false;
  std::size_t n = room;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  t_growth.cut = true;
  return true;
}

void report_cut(const std::vector<std::string>& embed_chain) {
  show_message(message_kind::warning,
               replacement_cut_message(embed_chain.empty() ? std::string_view()
                                                           : std::string_view(embed_chain[0])));
}

// Clipboard text takes part in the macros after it (bold, typed keys), but "%(Launch" would
// start a program named by whatever was copied: such a macro gets one more "%", so typing
// outputs it as text.
void append_clipboard_text(std::string& out, std::string_view clip, bool guard_launch) {
  for (std::size_t i = 0; i < clip.size(); ++i) {
    if (guard_launch && starts_with_nocase(clip, i, "%(Launch") && !escaped(out)) out += '%';
    out += clip[i];
  }
}

std::string clipboard_stage(std::string_view text, const insertion_env& env, bool unescape,
                            bool guard_launch, std::vector<text_range>* inserted = nullptr,
                            bool mark_launch = false) {
  if (strcasestr(text, kClipboardMacro) == npos) return std::string(text);
  std::optional<std::string> clip;
  std::vector<text_range> launches;
  if (mark_launch) launches = launch_arguments(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t p = 0; p < text.size();) {
    if (const std::size_t m = marked_end_at(text, p)) {
      out += text.substr(p, m - p);
      p = m;
      continue;
    }
    if (text[p] == '%' && starts_with_nocase(text, p, kClipboardMacro)) {
      if (escaped(out)) {
        if (unescape) out.pop_back();
        out += text.substr(p, kClipboardMacro.size());
      } else {
        if (!clip) {
          const std::optional<std::string> raw =
              env.clipboard_text ? env.clipboard_text() : std::nullopt;
          clip = strip_inserted_marks(substitute_str(raw.value_or(""), "\r\n", "\n", true));
        }
        const std::size_t begin = out.size();
        if (in_launch_argument(mark_launch ? &launches : nullptr, p))
          append_inserted(out, *clip, true);
        else
          append_clipboard_text(out, *clip, guard_launch);
        if (inserted) inserted->push_back({begin, out.size()});
        // Past the bound the rest of the text would be cut anyway.
        if (out.size() > room_left()) break;
      }
      p += kClipboardMacro.size();
      continue;
    }
    out += text[p++];
  }
  return out;
}

std::string formatting_stage(std::string_view text) {
  if (text.find('%') == npos) return std::string(text);
  static constexpr std::pair<std::string_view, std::string_view> kShortcuts[] = {
      {"%(B)", "%(Key Ctrl+B)"}, {"%(I)", "%(Key Ctrl+I)"}, {"%(U)", "%(Key Ctrl+U)"}};
  std::string out;
  out.reserve(text.size());
  for (std::size_t p = 0; p < text.size();) {
    if (const std::size_t m = marked_end_at(text, p)) {
      out += text.substr(p, m - p);
      p = m;
      continue;
    }
    bool done = false;
    if (text[p] == '%' && !escaped(out)) {
      for (const auto& [macro, keys] : kShortcuts) {
        if (!starts_with_nocase(text, p, macro)) continue;
        out += keys;
        p += macro.size();
        done = true;
        break;
      }
    }
    if (!done) out += text[p++];
  }
  return out;
}

// The mark is found without regard to case like every other macro name, so a mark that
// is removed also places the caret.
std::string caret_stage(std::string_view text, int* cursor_back) {
  if (text.find('%') == npos) return std::string(text);
  std::optional<std::size_t> mark;
  std::string out;
  out.reserve(text.size());
  for (std::size_t p = 0; p < text.size();) {
    if (const std::size_t m = marked_end_at(text, p)) {
      out += text.substr(p, m - p);
      p = m;
      continue;
    }
    if (text[p] == '%' && starts_with_nocase(text, p, kCursorMacro)) {
      if (escaped(out)) {
        out.pop_back();
        out += text.substr(p, kCursorMacro.size());
      } else {
        mark = out.size();
      }
      p += kCursorMacro.size();
      continue;
    }
    out += text[p++];
  }
  if (mark && cursor_back)
    *cursor_back = static_cast<int>(
        std::min<std::size_t>(utf8_length(std::string_view(out).substr(*mark)), INT_MAX));
  return out;
}

// An embed macro at p: its name and where it ends. The name must be one of the three
// exactly; whitespace and a non-empty argument before ")" are required.
std::optional<std::pair<std::string, std::size_t>> embed_macro_at(std::string_view s,
                                                                  std::size_t p) {
  if (!starts_with_nocase(s, p, "%(")) return std::nullopt;
  std::size_t q = p + 2;
  const std::size_t name_start = q;
  while (q < s.size() && !is_macro_space(s[q]) && s[q] != ')') ++q;
  const std::string_view name = s.substr(name_start, q - name_start);
  if (!str_iequal(name, "Abbrev") && !str_iequal(name, "Abbreviation") &&
      !str_iequal(name, "Vizevedede"))
    return std::nullopt;
  if (q == s.size() || !is_macro_space(s[q])) return std::nullopt;
  while (q < s.size() && is_macro_space(s[q])) ++q;
  const std::size_t close = s.find(')', q);
  if (close == npos || close == q) return std::nullopt;
  return std::pair{std::string(s.substr(q, close - q)), close + 1};
}

bool in_chain(const std::vector<std::string>& chain, std::string_view name) {
  for (const std::string& n : chain)
    if (str_iequal(n, name)) return true;
  return false;
}

const abbrev* find_in_folder(const folder& f, std::string_view name) {
  for (const abbrev_ptr& a : f.abbrevs)
    for (const std::string& s : a->abbrev_strings)
      if (a->case_mode == CASE_SENSITIVE ? s == name : str_iequal(s, name)) return a.get();
  for (const auto& sub : f.subfolders)
    if (const abbrev* a = find_in_folder(*sub, name)) return a;
  return nullptr;
}

// Length of an escapable date/time or arithmetic macro at p, 0 when none stands there.
std::size_t date_macro_length_at(std::string_view s, std::size_t p) {
  if (const date_time_macro* row = date_time_row_at(s, p)) return row->macro.size();
  if (const std::optional<date_arith> a = date_arith_at(s, p); a && a->is_macro) return a->end - p;
  return 0;
}

}  // namespace

std::span<const date_time_macro> date_time_macros() { return kDateTimeMacros; }

bool adjust_tm(std::tm* t, int years, int months, int days, int hours, int minutes, int seconds) {
  std::tm n = *t;
  bool fits = true;
  const auto add = [&fits](int& field, int amount) {
    const long long v = static_cast<long long>(field) + amount;
    if (v < INT_MIN || v > INT_MAX)
      fits = false;
    else
      field = static_cast<int>(v);
  };
  add(n.tm_year, years);
  add(n.tm_mon, months);
  add(n.tm_mday, days);
  add(n.tm_hour, hours);
  add(n.tm_min, minutes);
  add(n.tm_sec, seconds);
  if (!fits) return false;
  n.tm_isdst = -1;
  errno = 0;
  // -1 is also a valid moment (one second before the epoch); only errno tells them apart.
  if (std::mktime(&n) == static_cast<std::time_t>(-1) && errno != 0) return false;
  *t = n;
  return true;
}

const abbrev* embed_find_abbrev(const folder* root, std::string_view name) {
  return root ? find_in_folder(*root, name) : nullptr;
}

namespace {

std::string date_stage(std::string_view text, const insertion_env& env,
                       std::vector<text_range>* inserted, bool mark_launch = false) {
  const std::time_t now = env.now ? env.now() : std::time(nullptr);
  std::tm base{};
  if (text.find('%') == npos || !localtime_r(&now, &base)) return std::string(text);
  const locale_t loc = env.time_locale ? env.time_locale : user_time_locale();
  const bool pm_empty = format_tm(base, "%p", loc).empty();
  std::tm t = base;
  std::array<long long, N_UNITS> pending{};
  std::vector<text_range> launches;
  if (mark_launch) launches = launch_arguments(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t p = 0; p < text.size();) {
    if (const std::size_t m = marked_end_at(text, p)) {
      out += text.substr(p, m - p);
      p = m;
      continue;
    }
    if (text[p] == '%') {
      if (const std::optional<date_arith> a = date_arith_at(text, p)) {
        if (a->is_macro && !escaped(out)) {
          // Counted from the present moment; back-to-back macros add up in pending.
          t = base;
          pending[a->unit] = std::clamp<long long>(pending[a->unit] + a->amount, INT_MIN, INT_MAX);
        } else {
          out += text.substr(p, a->end - p);
        }
        p = a->end;
        continue;
      }
    }
    if (pending != std::array<long long, N_UNITS>{}) {
      adjust_tm(&t, clamp_int(pending[YEARS]), clamp_int(pending[MONTHS]), clamp_int(pending[DAYS]),
                clamp_int(pending[HOURS]), clamp_int(pending[MINUTES]),
                clamp_int(pending[SECONDS]));
      pending = {};
    }
    if (text[p] == '%') {
      if (const date_time_macro* row = date_time_row_at(text, p)) {
        if (escaped(out)) {
          out += text.substr(p, row->macro.size());
        } else {
          const std::size_t begin = out.size();
          append_inserted(out, format_row(*row, t, loc, pm_empty),
                          in_launch_argument(mark_launch ? &launches : nullptr, p));
          if (inserted) inserted->push_back({begin, out.size()});
        }
        p += row->macro.size();
        continue;
      }
    }
    out += text[p++];
  }
  return out;
}

// The launcher's last pass: escaped date and clipboard macros lose their escaping "%".
std::string unescape_launcher_macros(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t p = 0; p < s.size();) {
    const std::size_t n = s[p] == '%' && escaped(out) ? date_macro_length_at(s, p) : 0;
    if (n > 0) {
      out.pop_back();
      out += s.substr(p, n);
      p += n;
      continue;
    }
    out += s[p++];
  }
  return out;
}

}  // namespace

std::string date_time_insertion_macros_execute(std::string_view text, const insertion_env& env) {
  return date_stage(text, env, nullptr);
}

std::string clipboard_insertion_macro_execute(std::string_view text, const insertion_env& env) {
  return clipboard_stage(text, env, true, false);
}

std::string embed_insertion_macros_execute(std::string_view text,
                                           const std::vector<std::string>& embed_chain,
                                           const insertion_env& env) {
  if (!env.find_abbrev) return std::string(text);
  // Loops end at the chain, but a library can still branch: a chain of abbreviations each
  // embedding the next twice doubles the work at every step. One expansion embeds at most
  // k_max_embeds abbreviations; the macros after that stay as text.
  thread_local int budget = 0;
  if (t_depth <= 1) budget = k_max_embeds;
  if (t_depth == 0) t_growth = {};
  const std::vector<text_range> launches = launch_arguments(text);
  std::string out;
  out.reserve(std::min(text.size(), room_left()));
  for (std::size_t p = 0; p < text.size();) {
    // Past the bound, or cut inside an embedded text: nothing after this point is typed.
    if (t_growth.cut || out.size() > room_left()) break;
    if (text[p] != '%') {
      // Up to the next macro in one piece, as far as the bound leaves room.
      const std::size_t next = std::min(text.find('%', p), text.size());
      const std::size_t room = room_left() - std::min(room_left(), out.size());
      const std::size_t n = std::min(next - p, room + 1);
      out.append(text, p, n);
      p += n;
      continue;
    }
    const auto macro = embed_macro_at(text, p);
    if (!macro) {
      out += text[p++];
      continue;
    }
    const auto& [name, end] = *macro;
    const abbrev* a =
        in_chain(embed_chain, name) || budget <= 0 ? nullptr : env.find_abbrev(name);
    if (a && a->type == ABBR_TEXT) --budget;
    if (!a || a->type != ABBR_TEXT) {
      // Left as text: a loop, an unknown name or a launcher.
      out += text.substr(p, end - p);
    } else {
      std::vector<std::string> chain = embed_chain;
      chain.push_back(name);
      int ignored = 0;
      // The embedded text may fill only what this level left of the bound.
      t_growth.held += out.size();
      std::string inner = insertion_macros_execute(a->replacement, true, &ignored, chain, env);
      t_growth.held -= out.size();
      int capitalize_first = 0;
      if (std::optional<std::string> adapted =
              abbr_convert_exp_to_correct_case(&inner, a, &name, &capitalize_first))
        inner = std::move(*adapted);
      if (capitalize_first == 1) inner = abbr_capitalize_first_utf8(inner);
      append_inserted(out, inner, in_launch_argument(&launches, p));
    }
    p = end;
  }
  keep_within_bound(out);
  return out;
}

std::string insertion_macros_execute(std::string_view text, bool skip_caret, int* cursor_back,
                                     const std::vector<std::string>& embed_chain,
                                     const insertion_env& env) {
  const bool outermost = t_depth == 0;
  if (outermost) t_growth = {};
  struct level {
    level() { ++t_depth; }
    ~level() { --t_depth; }
  } in_level;
  // The marks are ours alone: none may come from the library.
  std::string s = text.find(k_inserted_open) == npos && text.find(k_inserted_close) == npos
                      ? std::string(text)
                      : strip_inserted_marks(text);
  // Every macro starts with "%": a long plain text needs no pass.
  if (s.find('%') == npos) {
    keep_within_bound(s);
    if (outermost && t_growth.cut) report_cut(embed_chain);
    return s;
  }
  if (env.te_to_native) s = env.te_to_native(s);
  s = embed_insertion_macros_execute(s, embed_chain, env);
  s = date_stage(s, env, nullptr, true);
  keep_within_bound(s);
  // An embedded text keeps "%%(clipboard)" escaped, or the outer pass would insert the
  // clipboard where the inner one had unescaped it.
  s = clipboard_stage(s, env, !skip_caret, true, nullptr, true);
  keep_within_bound(s);
  s = formatting_stage(s);
  keep_within_bound(s);
  if (outermost) s = drop_stray_marks(s);
  if (!skip_caret) s = caret_stage(s, cursor_back);
  if (outermost && t_growth.cut) report_cut(embed_chain);
  return s;
}

bool replacement_cut_to_bound(std::string& text) {
  if (text.size() <= k_max_replacement_bytes) return false;
  std::size_t n = k_max_replacement_bytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
  return true;
}

std::string replacement_cut_message(std::string_view abbreviation) {
  const std::string which =
      abbreviation.empty() ? "A replacement" : "The replacement of \"" + std::string(abbreviation) + "\"";
  return which +
         " grew beyond 16 MB (through embedded abbreviations, the clipboard, dates or capitals);"
         " it was cut there, and only its first 16 MB are typed.";
}

std::string launcher_insertion_macros_execute(std::string_view text, const insertion_env& env) {
  std::string out;
  for (const launcher_text_piece& piece : launcher_insertion_macros_pieces(text, env))
    out += piece.text;
  return out;
}

launcher_text launcher_insertion_macros_pieces(std::string_view text, const insertion_env& env) {
  launcher_text out;
  std::size_t size = 0;
  // Pieces of a kind run together; a macro's text stays a piece even when empty, since it
  // still stands for an argument.
  const auto add = [&](std::string_view s, bool inserted) {
    s = s.substr(0, std::min(s.size(), k_max_replacement_bytes - size));
    size += s.size();
    if (!out.empty() && out.back().inserted == inserted)
      out.back().text += s;
    else if (inserted || !s.empty())
      out.push_back({std::string(s), inserted});
  };
  // The clipboard is read once for the whole text, however many pieces hold the macro.
  std::optional<std::optional<std::string>> clip;
  insertion_env once = env;
  once.clipboard_text = [&]() -> std::optional<std::string> {
    if (!clip) clip = env.clipboard_text ? env.clipboard_text() : std::nullopt;
    return *clip;
  };
  const auto user_part = [&](std::string_view part) {
    std::vector<text_range> clips;
    const std::string c = clipboard_stage(part, once, true, false, &clips);
    std::size_t at = 0;
    for (const text_range& r : clips) {
      add(unescape_launcher_macros(std::string_view(c).substr(at, r.begin - at)), false);
      add(std::string_view(c).substr(r.begin, r.end - r.begin), true);
      at = r.end;
    }
    add(unescape_launcher_macros(std::string_view(c).substr(at)), false);
  };
  std::vector<text_range> dates;
  const std::string dated = date_stage(text, env, &dates);
  std::size_t at = 0;
  for (const text_range& r : dates) {
    user_part(std::string_view(dated).substr(at, r.begin - at));
    add(std::string_view(dated).substr(r.begin, r.end - r.begin), true);
    at = r.end;
  }
  user_part(std::string_view(dated).substr(at));
  return out;
}

}  // namespace quillo
