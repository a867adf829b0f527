#include "abbr/abbr_case.h"

#include <glib.h>

#include <cstddef>

#include "util/utf.h"

namespace quillo {

namespace {

// The byte offset of the first alphanumeric character, s.size() when there is none.
std::size_t first_alnum_offset(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = utf8_char_at(s, i);
    if (c && g_unichar_isalnum(*c)) return i;
  }
  return s.size();
}

// Typed in capitals: at least one character and more than one letter, every letter upper case,
// and no digit before the first upper-case letter.
bool typed_all_capitals(std::string_view s) {
  int chars = 0;
  int letters = 0;
  bool upper_seen = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = utf8_char_at(s, i);
    if (!c) continue;
    ++chars;
    if (g_unichar_isdigit(*c)) {
      if (!upper_seen) return false;
    } else if (g_unichar_isalpha(*c)) {
      ++letters;
      if (!g_unichar_isupper(*c)) return false;
      upper_seen = true;
    }
  }
  return chars > 0 && letters > 1;
}

// g_utf8_strup over the whole text. It expects valid UTF-8, so each valid run is converted
// on its own and any byte that is not part of one (an invalid byte or a nul) is kept as it is.
std::string utf8_strup(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const gchar* end = nullptr;
    g_utf8_validate_len(s.data() + i, s.size() - i, &end);
    const auto run = static_cast<std::size_t>(end - (s.data() + i));
    if (run > 0) {
      gchar* up = g_utf8_strup(s.data() + i, static_cast<gssize>(run));
      out += up;
      g_free(up);
      i += run;
    }
    if (i < s.size()) out += s[i++];
  }
  return out;
}

}  // namespace

std::optional<std::string> abbr_convert_exp_to_correct_case(const std::string* replacement,
                                                            const abbrev* a,
                                                            const std::string* typed,
                                                            int* capitalize_first) {
  if (!replacement || !a || !typed || a->type != ABBR_TEXT) return std::nullopt;
  if (a->case_mode != CASE_ADAPT) return *replacement;
  const std::string_view t = *typed;
  if (t.empty()) return *replacement;
  const std::size_t first = first_alnum_offset(t);
  if (typed_all_capitals(t)) return utf8_strup(*replacement);
  if (capitalize_first && first < t.size()) {
    const auto c = utf8_char_at(t, first);
    if (c && g_unichar_isalpha(*c) && g_unichar_isupper(*c)) *capitalize_first = 1;
  }
  return *replacement;
}

char32_t abbr_unichar_toupper(char32_t c) {
  return static_cast<char32_t>(g_unichar_toupper(static_cast<gunichar>(c)));
}

std::string abbr_capitalize_first_utf8(std::string_view text) {
  if (text.empty()) return std::string(text);
  const auto c = utf8_char_at(text, 0);
  if (!c) return std::string(text);
  const auto len = static_cast<std::size_t>(g_utf8_skip[static_cast<guchar>(text[0])]);
  gchar buf[8] = {};
  const gint n = g_unichar_to_utf8(static_cast<gunichar>(abbr_unichar_toupper(*c)), buf);
  std::string out(buf, static_cast<std::size_t>(n));
  out.append(text.substr(len));
  return out;
}

}  // namespace quillo
