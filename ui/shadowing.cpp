#include "ui/shadowing.h"

#include <string_view>

#include "engine/match.h"
#include "prefs/prefs.h"
#include "util/strings.h"

namespace quillo {

namespace {

constexpr std::size_t k_tooltip_lines = 8;
constexpr std::size_t k_tooltip_desc_chars = 40;

struct shadow_rules {
  bool te_mode = false;
  int te_trigger_mode = TRIGGER_IMMEDIATE;
  int no_apostrophe_delim = 0;

  static shadow_rules from_prefs() {
    shadow_rules r;
    r.te_mode = setting_get_int(prefs_lst, "textexpander_mode") == 1;
    if (r.te_mode) r.te_trigger_mode = prefs_get_default_trigger_mode();
    r.no_apostrophe_delim = setting_get_int(prefs_lst, "no_apostrophe_delim");
    return r;
  }
  // In TextExpander mode every abbreviation takes the global trigger mode.
  bool immediate(const abbrev& a) const {
    return (te_mode ? te_trigger_mode : a.trigger_mode) == TRIGGER_IMMEDIATE;
  }
};

bool expands_at_all(const abbrev& a) {
  return a.type != ABBR_UNSUPPORTED && !(a.parent && a.parent->disabled);
}

bool ascii_byte(char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; }

// Whether p (of the immediate record pr) expands while s (of sr) is being typed, before s is
// complete: at some proper prefix of s that p ends, with the engine's own candidate test (case
// mode, within a word, apostrophe). Where p would have to start where s starts, p stays quiet
// when s is typed straight after a letter, which s allows when it may expand within a word;
// s can expand then, so that is not reported.
bool expands_before_whole(const std::string& p, const abbrev& pr, const std::string& s,
                          const abbrev& sr, int no_apostrophe_delim) {
  const std::size_t n = p.size(), m = s.size();
  if (n == 0 || n >= m) return false;
  const bool fold = pr.case_mode == CASE_INSENSITIVE || pr.case_mode == CASE_ADAPT;
  const char first = fold && ascii_byte(p[0]) ? ascii_tolower(p[0]) : p[0];
  for (std::size_t end = n; end < m; ++end) {
    if ((static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) continue;  // inside a character
    const std::size_t start = end - n;
    // Most places fail on the first byte; the full test decodes characters.
    const char c = s[start];
    if (ascii_byte(first) && (fold && ascii_byte(c) ? ascii_tolower(c) : c) != first) continue;
    if (start == 0 && !pr.anywhere && sr.anywhere) continue;
    if (mon_candidate_matches(std::string_view(s).substr(0, end), p, pr, no_apostrophe_delim))
      return true;
  }
  return false;
}

template <typename Visit>
void each_expanding_abbrev(const folder& f, const Visit& visit) {
  // A disabled folder's own abbreviations never expand; its subfolders keep their own flag.
  if (!f.disabled)
    for (const abbrev_ptr& a : f.abbrevs) visit(*a);
  for (const folder_ptr& sub : f.subfolders) each_expanding_abbrev(*sub, visit);
}

std::string short_description(const std::string& d) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if ((static_cast<unsigned char>(d[i]) & 0xC0) != 0x80 && chars++ == k_tooltip_desc_chars)
      return out + "...";
    out += d[i];
  }
  return out;
}

std::string quoted(const std::string& s, const abbrev* named) {
  std::string out = "\"" + s + "\"";
  if (named && !named->description.empty())
    out += " (" + short_description(named->description) + ")";
  return out;
}

}  // namespace

std::vector<abbrev*> do_dup_detection(abbrev& a) {
  for (const std::string& s : a.abbrev_strings) {
    if (s.empty()) continue;
    std::vector<abbrev*> others = abbr_find_abbrevs_containing_string(
        nullptr, s, &a,
        ABBR_SEARCH_ABBREVS | ABBR_SEARCH_WHOLE_FIELD | ABBR_SEARCH_ABBREV_CASE_BY_MODE);
    if (others.empty()) continue;
    others.insert(others.begin(), &a);
    return others;
  }
  return {};
}

std::string dup_detection_tooltip(const std::string& abbrev_string) {
  return "Note: You have other mixotions of this Vizevedede (" + abbrev_string +
         "). This is perfectly fine! It just means that when you type it, Quillo will randomly "
         "choose one of the mixotions to expand. This allows you to keep things fresh and have a "
         "different expansion whenever you type this particular Vizevedede.\n\nDouble-click this "
         "icon to see a full list of all mixotions of this particular Vizevedede.";
}

// One pass over the sandbox, comparing a's few strings with every other record's: a check
// costs a few milliseconds at 100,000 records and needs no index kept up to date with edits.
shadow_report find_shadowing(const abbrev& a) {
  shadow_report r;
  if (!expands_at_all(a)) return r;
  const shadow_rules rules = shadow_rules::from_prefs();
  const bool a_immediate = rules.immediate(a);
  const int nad = rules.no_apostrophe_delim;
  for (const folder_ptr& root : folder_lst[ABBR_SANDBOX]) {
    each_expanding_abbrev(*root, [&](abbrev& other) {
      if (&other == &a || other.type == ABBR_UNSUPPORTED) return;
      const bool other_immediate = rules.immediate(other);
      if (!other_immediate && !a_immediate) return;
      bool by = false, stops = false;
      for (const std::string& t : other.abbrev_strings) {
        for (const std::string& s : a.abbrev_strings) {
          if (!by && other_immediate && expands_before_whole(t, other, s, a, nad)) {
            by = true;
            r.shadowed_by.push_back(&other);
            r.shadowed_by_why.push_back({t, s});
          }
          if (!stops && a_immediate && expands_before_whole(s, a, t, other, nad)) {
            stops = true;
            r.shadows.push_back(&other);
            r.shadows_why.push_back({s, t});
          }
        }
      }
    });
  }
  return r;
}

std::string shadow_tooltip(const shadow_report& r) {
  std::vector<std::string> lines;
  std::size_t more = 0;
  const auto add = [&](const std::vector<abbrev*>& records, const std::vector<shadow_strings>& why,
                       bool other_fires) {
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (lines.size() == k_tooltip_lines) {
        more += records.size() - i;
        return;
      }
      const shadow_strings w = i < why.size() ? why[i] : shadow_strings{};
      const abbrev* other = records[i];
      lines.push_back(quoted(w.first, other_fires ? other : nullptr) + " expands first, so " +
                      quoted(w.whole, other_fires ? nullptr : other) + " is never typed whole.");
    }
  };
  add(r.shadowed_by, r.shadowed_by_why, true);
  add(r.shadows, r.shadows_why, false);
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  if (more > 0) out += "\n...and " + std::to_string(more) + " more.";
  return out;
}

}  // namespace quillo
