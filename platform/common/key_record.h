#pragma once
// The keys our output holds down and the keycodes it bound to characters, written down in
// the runtime folder while they last, so that a start after a killed instance can give them
// back: a key left down would stay down for every program, a bound keycode would stay
// taken. The file is small text:
//
//   quillo key record 1
//   display :0
//   held 50
//   bound 93 0x20ac
//
// Only a regular file of this user, read through a descriptor that refuses symbolic links,
// is believed; anything else in it is refused whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillo {

struct key_record {
  std::string display;                                    // the X display they belong to
  std::vector<unsigned> held;                             // keycodes pressed, not released
  std::vector<std::pair<unsigned, std::uint32_t>> bound;  // keycode, keysym we bound there
  bool empty() const { return held.empty() && bound.empty(); }
  bool operator==(const key_record&) const = default;
};

std::string key_record_format(const key_record& r);
// nullopt, with err saying which line, when the text is not a record we wrote.
std::optional<key_record> key_record_parse(std::string_view text, std::string* err);

class key_record_file {
 public:
  // path empty: nothing is kept (every call succeeds and reads nothing).
  explicit key_record_file(std::string path) : path_(std::move(path)) {}

  // Replaces the file with r (a temporary file renamed over it, so a reader never sees
  // half of it); an empty r removes it. No fsync: it has to survive the process, not the
  // machine, and the X server it describes does not outlive the machine either.
  bool write(const key_record& r, std::string* err);
  // What is on disk; nullopt when there is no file, or (err set) when it is not ours or
  // not a record.
  std::optional<key_record> read(std::string* err) const;
  void remove();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace quillo
