#pragma once
// The typed-key buffer: the UTF-8 text most recently typed, newest byte at the right end.
// Positions never filled since the last reset hold zero bytes, so a zero byte left of an
// abbreviation means nothing was typed before it.

#include <cstddef>
#include <string_view>
#include <vector>

namespace quillo {

class key_buffer {
 public:
  std::size_t size() const { return bytes_.size(); }
  std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
  // Keeps the newest bytes; positions added on the left are zero. Size 0 frees it, and
  // every operation on an empty buffer does nothing.
  void resize(std::size_t n);
  void clear();
  // Each byte shifts the buffer one to the left; the oldest falls off.
  void append(std::string_view bytes);
  // Removes the bytes of the last UTF-8 character (one byte when none ends the buffer).
  void remove_last_char();

 private:
  std::vector<char> bytes_;
};

// The buffer size for a longest abbreviation string of max_len bytes (0: no buffer).
constexpr std::size_t key_buffer_size_for(std::size_t max_len) {
  return max_len == 0 ? 0 : max_len + 256;
}

}  // namespace quillo
