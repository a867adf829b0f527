#include "sync/file_settle.h"

#include <sys/stat.h>

namespace quillo {

file_stamp file_stamp_of(const std::string& path) {
  file_stamp s;
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.size = static_cast<std::int64_t>(st.st_size);
  s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  s.inode = static_cast<std::uint64_t>(st.st_ino);
  s.device = static_cast<std::uint64_t>(st.st_dev);
  return s;
}

bool file_settle::settled(const file_stamp& s, clock::time_point now, std::int64_t now_wall_ns) {
  if (!seen_ || !(s == last_)) {
    seen_ = true;
    last_ = s;
    since_ = now;
    // Last written long enough ago: nobody is writing it now (a file moved into place
    // whole may carry an old time).
    return now_wall_ns - s.mtime_ns >= std::chrono::nanoseconds(interval_).count();
  }
  return now - since_ >= interval_;
}

std::chrono::milliseconds file_settle::remaining(clock::time_point now) const {
  if (!seen_) return interval_;
  const auto left = interval_ - std::chrono::duration_cast<std::chrono::milliseconds>(now - since_);
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

}  // namespace quillo
