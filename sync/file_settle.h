#pragma once
// Telling a file that is still being written from one that is done: a synchronising
// program may write the sync file in pieces, and a reader that catches it halfway would
// take a cut library for the other computer's.

#include <chrono>
#include <cstdint>
#include <string>

namespace quillo {

// What stat says of a file, to the nanosecond: two saves within one second differ, and a
// file replaced by a rename has a new inode even when its size and time match.
struct file_stamp {
  bool exists = false;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;  // since the epoch
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  bool operator==(const file_stamp&) const = default;
};
file_stamp file_stamp_of(const std::string& path);

// A file has settled when its stamp stayed the same for the interval, or when a new stamp
// tells it was last written longer than the interval ago.
class file_settle {
 public:
  using clock = std::chrono::steady_clock;
  explicit file_settle(std::chrono::milliseconds interval) : interval_(interval) {}
  // now_wall_ns: the wall clock, to compare with the file's time.
  bool settled(const file_stamp& s, clock::time_point now, std::int64_t now_wall_ns);
  // How long until the stamp seen last would count as settled.
  std::chrono::milliseconds remaining(clock::time_point now) const;
  void reset() { seen_ = false; }

 private:
  std::chrono::milliseconds interval_;
  bool seen_ = false;
  file_stamp last_;
  clock::time_point since_{};
};

}  // namespace quillo
