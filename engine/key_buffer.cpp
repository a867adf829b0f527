/*
 * Keeps the newest typed bytes right-aligned in a fixed-size window: append shifts older bytes out
 * on the left, resize keeps the rightmost bytes, and remove_last_char shifts right and zero-fills
 * the left.
 */
#include "engine/key_buffer.h"

#include <algorithm>
#include <cstring>

#include "util/utf.h"

namespace quillo {

void key_buffer::resize(std::size_t n) {
  if (n == bytes_.size()) return;
  std::vector<char> fresh(n, '\0');
  // Copies the rightmost keep bytes to the right end, e.g. growing "ab" to size 4 gives "\0\0ab";
  // shrinking "abcd" to 2 gives "cd".
  const std::size_t keep = std::min(n, bytes_.size());
  // The first resize starts from no storage: memcpy from its null data is undefined.
  if (keep > 0)
    std::memcpy(fresh.data() + (n - keep), bytes_.data() + (bytes_.size() - keep), keep);
  bytes_.swap(fresh);
}

void key_buffer::clear() { std::fill(bytes_.begin(), bytes_.end(), '\0'); }

void key_buffer::append(std::string_view bytes) {
  const std::size_t n = bytes_.size();
  if (n == 0 || bytes.empty()) return;
  // Input at least as long as the buffer keeps only its last n bytes: n=4, "abcdef" leaves "cdef".
  if (bytes.size() >= n) {
    std::memcpy(bytes_.data(), bytes.data() + (bytes.size() - n), n);
    return;
  }
  std::memmove(bytes_.data(), bytes_.data() + bytes.size(), n - bytes.size());
  std::memcpy(bytes_.data() + (n - bytes.size()), bytes.data(), bytes.size());
}

void key_buffer::remove_last_char() {
  const std::size_t n = bytes_.size();
  // A zero last byte means nothing was typed, so there is nothing to remove.
  if (n == 0 || bytes_[n - 1] == '\0') return;
  // One byte when no whole character ends the buffer.
  const std::optional<std::size_t> start = utf8_char_start_before(view(), n);
  const std::size_t len = start ? n - *start : 1;
  // A two-byte character at the end shifts everything right by two.
  std::memmove(bytes_.data() + len, bytes_.data(), n - len);
  std::fill(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(len), '\0');
}

}  // namespace quillo
