/*
 * Finds abbreviation strings that end the typed buffer, collects them folder by folder, and picks
 * one with a rotation per typed text. mon_collect_matches walks the top-level folders in order. It
 * stops at the first folder whose tree yields any match, taking the folder's own abbreviations and
 * then each subfolder's, recursively. mon_choose_match sorts those matches longest first and steps
 * through them using the caller's cycle_list. mon_key_is_delim classifies the deciding key, and
 * mon_get_typed_abbrev cuts the typed text back out of the buffer.
 */
#include "engine/match.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <random>

#include "util/utf.h"

namespace quillo {

namespace {

// Code points of 0x80 and above are rejected before reaching std::isprint, which is only defined
// for values that fit an unsigned char.
bool c_isprint(gunichar c) { return c < 0x80 && std::isprint(static_cast<int>(c)); }

}  // namespace

int g_utf8_strncasecmp(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // A NUL (nothing typed there) equals nothing, not even a NUL.
    if (a[i] == '\0' || b[i] == '\0') return a[i] == '\0' ? -1 : 1;
    const std::optional<char32_t> ca = utf8_char_at(std::string_view(a, n), i);
    const std::optional<char32_t> cb = utf8_char_at(std::string_view(b, n), i);
    // When one text starts a character at i and the other is mid-character there, they differ; the
    // side starting a character sorts greater.
    if (ca.has_value() != cb.has_value()) return ca ? 1 : -1;
    // Neither starts a character here: these continuation bytes belong to a character already
    // compared.
    if (!ca) continue;
    const gunichar la = g_unichar_tolower(*ca), lb = g_unichar_tolower(*cb);
    if (la != lb) return la < lb ? -1 : 1;
  }
  return 0;
}

bool mon_gunichar_isprint(char32_t c) {
  return c_isprint(c) || g_unichar_isprint(c) || c == U'\n';
}

bool mon_gunichar_isprint_get(std::string_view text) {
  if (text.empty()) return false;
  const std::optional<char32_t> c = utf8_char_at(text, 0);
  return c && mon_gunichar_isprint(*c);
}

bool mon_candidate_matches(std::string_view buf, const std::string& s, const abbrev& a,
                           int no_apostrophe_delim) {
  const std::size_t n = s.size();
  // An empty string never matches, and one longer than the buffer cannot end it.
  if (n == 0 || n > buf.size()) return false;
  const std::size_t p = buf.size() - n;
  // Unless the abbreviation matches anywhere, the character before it must not be alphanumeric; a
  // NUL before it counts as a boundary. With buf "xbtw" and s "btw", 'x' rejects the match.
  if (!a.anywhere && p > 0 && buf[p - 1] != '\0') {
    char32_t before = 0;
    if (utf8_char_start_before(buf, p, &before) && g_unichar_isalnum(before)) return false;
    if (no_apostrophe_delim == 1 && buf[p - 1] == '\'') return false;
  }
  // CASE_ADAPT matches case-insensitively like CASE_INSENSITIVE.
  if (a.case_mode == CASE_INSENSITIVE || a.case_mode == CASE_ADAPT)
    return g_utf8_strncasecmp(buf.data() + p, s.data(), n) == 0;
  return buf.compare(p, n, s) == 0;
}

void mon_walk_through_abbrevs_get_potential_matches(const folder& f, std::string_view buf,
                                                    int no_apostrophe_delim,
                                                    std::vector<abbrev_match>& out) {
  if (f.disabled) return;
  int index = 0;
  for (const abbrev_ptr& a : f.abbrevs) {
    // index advances for unsupported abbreviations too, so it stays the position in f.abbrevs.
    if (a->type != ABBR_UNSUPPORTED)
      for (const std::string& s : a->abbrev_strings)
        if (mon_candidate_matches(buf, s, *a, no_apostrophe_delim))
          out.push_back(abbrev_match{a.get(), &s, index, 0, 0});
    ++index;
  }
}

void mon_walk_through_abbrevs_in_all_folders_get_potential_matches(
    const folder& f, std::string_view buf, int no_apostrophe_delim,
    std::vector<abbrev_match>& out) {
  mon_walk_through_abbrevs_get_potential_matches(f, buf, no_apostrophe_delim, out);
  for (const folder_ptr& sub : f.subfolders)
    mon_walk_through_abbrevs_in_all_folders_get_potential_matches(*sub, buf, no_apostrophe_delim,
                                                                  out);
}

std::vector<abbrev_match> mon_collect_matches(const folder_list& top, std::string_view buf,
                                              int no_apostrophe_delim) {
  std::vector<abbrev_match> out;
  for (const folder_ptr& f : top) {
    mon_walk_through_abbrevs_in_all_folders_get_potential_matches(*f, buf, no_apostrophe_delim,
                                                                  out);
    // Later top-level folders are never searched once one folder matched, even if they hold longer
    // strings.
    if (!out.empty()) break;
  }
  return out;
}

std::optional<abbrev_match> mon_choose_match(std::vector<abbrev_match> matches, cycle_list& cycle,
                                             std::uint32_t seed) {
  if (matches.empty()) return std::nullopt;
  // Entries without a string go last, longer strings go first, and stability keeps walk order
  // among equal lengths.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const abbrev_match& a, const abbrev_match& b) {
                     const std::size_t la = a.abbrev_string ? a.abbrev_string->size() : 0;
                     const std::size_t lb = b.abbrev_string ? b.abbrev_string->size() : 0;
                     if (!a.abbrev_string || !b.abbrev_string)
                       return a.abbrev_string != nullptr && b.abbrev_string == nullptr;
                     return la > lb;
                   });
  const int k = static_cast<int>(matches.size());
  int r = 0;
  // With three or more matches the start is random in [0, k-2], never the last; with one or two it
  // is 0.
  if (k > 2) {
    std::mt19937 gen(seed);
    r = std::uniform_int_distribution<int>(0, k - 2)(gen);
  }
  const std::string key = abbr_abbrev_lst_to_string(matches[r].abbrev->abbrev_strings);
  int i = r;
  // If the same text was typed before, this advances from the stored choice and wraps: with k=3
  // and stored 2, i becomes 3 and then 0.
  if (auto it = cycle.find(key); it != cycle.end()) {
    i = it->second + 1;
    if (i >= k || i < 0) i = 0;
  }
  // The choice is stored so the next identical text moves on to the following match.
  cycle[key] = i;
  return matches[i];
}

std::u32string mon_parse_delim_chars(std::string_view stored) {
  std::u32string out;
  std::size_t i = 0;
  while (i < stored.size()) {
    const std::optional<char32_t> c = utf8_char_at(stored, i);
    if (!c) {
      // An undecodable byte is dropped one byte at a time.
      ++i;  // skipped
      continue;
    }
    out.push_back(g_unichar_tolower(*c));
    i += g_utf8_skip[static_cast<unsigned char>(stored[i])];
  }
  return out;
}

delim_answer mon_key_is_delim(vk_code vk, std::string_view typed, std::u32string_view delim_chars,
                              bool textexpander_mode) {
  delim_answer ans;
  // A Shift key answers 2 before the typed text is looked at.
  if (vk == VK_LSHIFT || vk == VK_RSHIFT) {
    ans.d = 2;
    return ans;
  }
  gunichar c = 0;
  if (!typed.empty())
    if (const std::optional<char32_t> first = utf8_char_at(typed, 0))
      c = g_unichar_tolower(*first);
  // CR is folded to LF, so a '\n' in delim_chars covers both.
  if (c == '\r') c = '\n';
  if (vk == VK_ESCAPE) c = 27;
  // Nothing typed (c == 0) never counts as a delimiter.
  const bool hit = c != 0 && delim_chars.find(static_cast<char32_t>(c)) != std::u32string::npos;
  ans.d = hit ? 0 : 1;
  const bool uni = g_unichar_isprint(c) || c == '\n';
  if (hit && textexpander_mode)
    ans.printable = (c_isprint(c) || uni) ? 1 : 0;
  else
    ans.printable = c_isprint(c) ? 1 : (uni ? 1 : 0);
  char tmp[6];
  // nbytes is at least 1, so stepping back over the deciding character always moves.
  ans.nbytes = std::max(1, g_unichar_to_utf8(c, tmp));
  return ans;
}

std::vector<int> trigger_hotkey_pref_string_to_int_plist(std::string_view text) {
  std::vector<int> out;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  // An empty or all-space preference gives an empty list.
  if (i == text.size()) return out;
  // When there is no further space, end is npos and substr takes the rest.
  const std::size_t end = text.find(' ', i);
  // atoi: leading digits count, anything else reads as 0.
  out.push_back(std::atoi(std::string(text.substr(i, end - i)).c_str()));
  return out;
}

std::string mon_get_typed_abbrev(std::string_view buf, const abbrev_match& m, int mode) {
  const std::size_t n = m.abbrev_string ? m.abbrev_string->size() : 0;
  std::size_t end = buf.size();
  // For word-end and key triggers, a printable deciding character already sits at the buffer's
  // end. With buf "btw ", a 1-byte delimiter and n=3, end drops to 3 and the result is "btw".
  if ((mode == TRIGGER_WORD_END || mode == TRIGGER_KEY) && m.delim_printable)
    end = end >= static_cast<std::size_t>(m.delim_nbytes) ? end - m.delim_nbytes : 0;
  // A string longer than what remains yields the whole remaining prefix.
  if (n > end) return std::string(buf.substr(0, end));
  return std::string(buf.substr(end - n, n));
}

}  // namespace quillo
