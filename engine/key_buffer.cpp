#include "engine/key_buffer.h"

#include <glib.h>

#include <algorithm>
#include <cstring>

namespace quillo {

void key_buffer::resize(std::size_t n) {
  if (n == bytes_.size()) return;
  std::vector<char> fresh(n, '\0');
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
  if (bytes.size() >= n) {
    std::memcpy(bytes_.data(), bytes.data() + (bytes.size() - n), n);
    return;
  }
  std::memmove(bytes_.data(), bytes_.data() + bytes.size(), n - bytes.size());
  std::memcpy(bytes_.data() + (n - bytes.size()), bytes.data(), bytes.size());
}

void key_buffer::remove_last_char() {
  const std::size_t n = bytes_.size();
  if (n == 0 || bytes_[n - 1] == '\0') return;
  std::size_t len = 1;
  for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(bytes_[n - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: the start lies further left
    const char* start = &bytes_[n - back];
    if (g_utf8_get_char_validated(start, static_cast<gssize>(back)) < static_cast<gunichar>(-2) &&
        static_cast<std::size_t>(g_utf8_skip[b]) == back)
      len = back;
    break;
  }
  std::memmove(bytes_.data() + len, bytes_.data(), n - len);
  std::fill(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(len), '\0');
}

}  // namespace quillo
