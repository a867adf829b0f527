/*
 * Builds type-ahead search strings from timed keystrokes and picks the row to select. Matching is
 * case-insensitive through GLib's Unicode case folding. type_ahead_feed keeps the string and the
 * time of the last key in the caller's struct, and reports a cycle when one character is repeated.
 * type_ahead_find_row then scans the rows, starting after the current row when cycling.
 */
#include "ui/type_ahead.h"

#include <glib.h>

#include "util/utf.h"

namespace quillo {

namespace {

constexpr std::int64_t k_pause_ms = 1000;
constexpr long k_max_chars = 500;

std::string folded(const std::string& text) {
  const std::string s = utf8_make_valid(text);
  gchar* f = g_utf8_casefold(s.data(), static_cast<gssize>(s.size()));
  std::string out(f);
  g_free(f);
  return out;
}

}  // namespace

std::string type_ahead_feed(type_ahead& t, const std::string& ch, std::int64_t now_ms,
                            bool* cycle) {
  if (cycle) *cycle = false;
  if (ch.empty()) return t.text;
  // A clock that went back counts as a pause.
  const bool pause = t.last_ms < 0 || now_ms < t.last_ms || now_ms - t.last_ms >= k_pause_ms;
  t.last_ms = now_ms;
  if (pause) {
    t.text = ch;
    return t.text;
  }
  // The 500 cap counts UTF-8 characters, not bytes.
  if (g_utf8_strlen(t.text.data(), static_cast<gssize>(t.text.size())) < k_max_chars) t.text += ch;
  // One character typed over and over steps through the rows that start with it; the string
  // still grows, so "aar" typed quickly looks for "aar".
  const std::string first = folded(ch);
  const std::string all = folded(t.text);
  // For example, "aa" folded against "a" has a size of 2, a multiple of 1, and every piece
  // matches, so "a" is returned with cycle set.
  bool same = all.size() > first.size() && all.size() % first.size() == 0;
  for (std::size_t i = 0; same && i < all.size(); i += first.size())
    same = all.compare(i, first.size(), first) == 0;
  if (same) {
    if (cycle) *cycle = true;
    return ch;
  }
  return t.text;
}

bool type_ahead_matches(const std::string& row_text, const std::string& search) {
  if (search.empty()) return false;
  const std::string row = folded(row_text);
  const std::string want = folded(search);
  return row.compare(0, want.size(), want) == 0;
}

int type_ahead_find_row(const std::vector<std::string>& rows, int current,
                        const std::string& search, bool cycle) {
  const int n = static_cast<int>(rows.size());
  if (n == 0) return -1;
  // Without a cycle, or with no valid current row, the scan starts at row 0.
  const int from = cycle && current >= 0 && current < n ? current + 1 : 0;
  for (int k = 0; k < n; ++k) {
    const int i = (from + k) % n;
    if (type_ahead_matches(rows[i], search)) return i;
  }
  return -1;
}

}  // namespace quillo
