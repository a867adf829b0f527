#include "ui/row_text.h"

#include <glib.h>

#include <string_view>

#include "prefs/prefs.h"
#include "util/strings.h"
#include "util/utf.h"

namespace quillo {

namespace {

constexpr std::string_view k_plain_colour = "#313131";
constexpr std::size_t k_desc_chars = 32;

// The marker at s[i], if any: 'b', 'i' or 'u'.
char marker_at(std::string_view s, std::size_t i) {
  if (i + 4 > s.size() || s[i] != '%' || s[i + 1] != '(' || s[i + 3] != ')') return 0;
  const char c = ascii_tolower(s[i + 2]);
  return (c == 'b' || c == 'i' || c == 'u') ? c : 0;
}

bool same_style(const styled_run& a, const styled_run& b) {
  return a.bold == b.bold && a.italic == b.italic && a.underline == b.underline;
}

// Text that holds "%(B)" itself (the markers removed around it can leave one) must not read
// back as a marker: two toggles of the same style, which change nothing, split it.
void append_literal(std::string& out, std::string_view text) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!marker_at(text, i)) continue;
    out.append(text.substr(from, i + 2 - from));
    out += "%(B)%(B)";
    from = i + 2;
  }
  out.append(text.substr(from));
}

// Markup must be valid UTF-8 without NULs, or Pango shows nothing at all.
std::string escape(std::string_view text) {
  std::string s = utf8_make_valid(text);
  std::erase(s, '\0');
  gchar* e = g_markup_escape_text(s.data(), static_cast<gssize>(s.size()));
  std::string out(e);
  g_free(e);
  return out;
}

// A colour from the preferences goes into markup as it stands; one Pango cannot read would
// make the whole cell (or label) fail to show, so such a value is not used.
bool usable_colour(std::string_view c) {
  if (c.empty() || c.size() > 64) return false;
  if (c[0] == '#') {
    if (c.size() != 4 && c.size() != 7 && c.size() != 10 && c.size() != 13) return false;
    for (char ch : c.substr(1))
      if (!g_ascii_isxdigit(ch)) return false;
    return true;
  }
  if (!g_ascii_isalpha(c[0])) return false;
  for (char ch : c)
    if (!g_ascii_isalnum(ch) && ch != ' ') return false;
  return true;
}

bool plain_colours() {
  const std::string a = setting_get(prefs_lst, "a_color");
  return str_iequal(a, k_plain_colour) || !usable_colour(a);
}

// Pango needs tags nested properly, so each run opens and closes its own: toggles that
// overlap ("%(B)a%(I)b%(B)c") or are never closed still give valid markup.
std::string runs_to_markup(const std::vector<styled_run>& runs) {
  std::string out;
  for (const styled_run& r : runs) {
    if (r.bold) out += "<b>";
    if (r.italic) out += "<i>";
    if (r.underline) out += "<u>";
    out += escape(r.text);
    if (r.underline) out += "</u>";
    if (r.italic) out += "</i>";
    if (r.bold) out += "</b>";
  }
  return out;
}

std::string strip_markers(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (marker_at(s, i)) {
      i += 4;
      continue;
    }
    out += s[i++];
  }
  return out;
}

}  // namespace

std::vector<styled_run> formatting_runs_from_text(const std::string& stored) {
  std::vector<styled_run> runs;
  styled_run cur;
  const auto flush = [&] {
    if (cur.text.empty()) return;
    if (!runs.empty() && same_style(runs.back(), cur))
      runs.back().text += cur.text;
    else
      runs.push_back(cur);
    cur.text.clear();
  };
  for (std::size_t i = 0; i < stored.size();) {
    if (const char m = marker_at(stored, i)) {
      flush();
      if (m == 'b') cur.bold = !cur.bold;
      if (m == 'i') cur.italic = !cur.italic;
      if (m == 'u') cur.underline = !cur.underline;
      i += 4;
      continue;
    }
    cur.text += stored[i++];
  }
  flush();
  return runs;
}

std::string formatting_runs_to_text(const std::vector<styled_run>& runs) {
  // Adjacent runs of one style are one stretch of text: a marker-like sequence across their
  // border must be split like one inside a run.
  std::vector<styled_run> merged;
  for (const styled_run& r : runs) {
    if (r.text.empty()) continue;
    if (!merged.empty() && same_style(merged.back(), r))
      merged.back().text += r.text;
    else
      merged.push_back(r);
  }
  std::string out;
  styled_run on;
  const auto switch_to = [&](const styled_run& want) {
    // Ends first, then starts, so the stored text nests like the tags did.
    if (on.underline && !want.underline) out += "%(U)";
    if (on.italic && !want.italic) out += "%(I)";
    if (on.bold && !want.bold) out += "%(B)";
    if (!on.bold && want.bold) out += "%(B)";
    if (!on.italic && want.italic) out += "%(I)";
    if (!on.underline && want.underline) out += "%(U)";
    on.bold = want.bold;
    on.italic = want.italic;
    on.underline = want.underline;
  };
  for (const styled_run& r : merged) {
    switch_to(r);
    append_literal(out, r.text);
  }
  switch_to(styled_run{});
  return out;
}

std::string desc_from_replacement_text(const std::string& text) {
  return strip_markers(utf8_first_line_cut(text, k_desc_chars));
}

std::string description_autofill(const std::string& replacement) {
  std::string desc = desc_from_replacement_text(replacement);
  return desc.empty() ? std::string("New Vizevedede") : desc;
}

std::string get_abbrev_expansion_row_text_display(const abbrev& a) {
  std::string display;
  switch (a.type) {
    case ABBR_TEXT:
      display = read_entire_line_from_string(a.replacement, nullptr, true);
      break;
    case ABBR_PROGRAM:
    case ABBR_WEBSITE:
      display = "Launch " + abbr_abbrev_exp_to_display_string(a);
      break;
    default: {
      const std::string type_name = abbr_abbrev_exp_to_display_string(a);
      display = type_name.empty() ? "(This snippet type is not yet supported in Quillo.)"
                                  : "(" + type_name + " snippets are not yet supported in Quillo.)";
      break;
    }
  }
  display = substitute_str(display, "\r", "", true);
  return substitute_str(display, "\n", "...", true);
}

std::string markup_text_for_abbrev_col(const abbrev& a, int column) {
  const bool plain = plain_colours();
  switch (column) {
    case 2: {
      const std::string strings = escape(abbr_abbrev_lst_to_string(a.abbrev_strings));
      if (plain) return "<b> " + strings + "</b>";
      return "<b> <span foreground=\"" + setting_get(prefs_lst, "a_color") + "\">" + strings +
             "</span></b>";
    }
    case 3: {
      const std::string text =
          runs_to_markup(formatting_runs_from_text(get_abbrev_expansion_row_text_display(a)));
      const std::string colour = setting_get(prefs_lst, "r_color");
      if (plain || !usable_colour(colour)) return " " + text;
      return " <span foreground=\"" + colour + "\">" + text + "</span>";
    }
    case 4:
      return "<span foreground=\"navy\">" +
             escape(abbr_get_containing_folder_string(a, true, false)) + "</span>";
    default:
      return {};
  }
}

std::string presses_stat_label_markup(int n_abbrevs, long long presses) {
  const std::string colour = setting_get(prefs_lst, "o_color");
  const auto number = [&](long long n) {
    const std::string bold = "<b>" + std::to_string(n) + "</b>";
    if (!usable_colour(colour)) return bold;
    return "<span foreground=\"" + colour + "\">" + bold + "</span>";
  };
  return "<small>total number of Rivuruzuzer: " + number(n_abbrevs) +
         "  <span foreground=\"gray\">|</span>  total number of keyboard keys Quillo saved your "
         "fingers from pressing: " +
         number(presses) + "</small>";
}

}  // namespace quillo
