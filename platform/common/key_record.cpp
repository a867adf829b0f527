/*
 * Turns a key_record into line-based text and back, and keeps that text in one file through
 * key_record_file. Parsing is strict: the header comes first and the display second. Every later
 * line must be a held or bound entry with range-checked numbers, and one bad line rejects the
 * whole text. Writing goes through a temporary file renamed into place, and reading checks the
 * open descriptor before parsing.
 */
#include "platform/common/key_record.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>

namespace quillo {

namespace {

constexpr std::string_view k_header = "quillo key record 1";
// Far above what output can hold (every keycode there is, twice): a bigger file is not ours.
constexpr std::size_t k_max_bytes = 16384;

// X keycodes lie between 8 and 255.
bool keycode_ok(unsigned kc) { return kc >= 8 && kc <= 255; }

// Only the whole of s counts. Hex needs a lowercase "0x" and at least one digit, from_chars takes
// no sign or blank, and a value above 32 bits is out of range; each of these gives nullopt.
std::optional<std::uint32_t> parse_number(std::string_view s, int base) {
  if (base == 16) {
    if (s.size() < 3 || s.substr(0, 2) != "0x") return std::nullopt;
    s.remove_prefix(2);
  }
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Splits at each single space, so a doubled space yields an empty word and the entry's word count
// no longer fits. An empty line gives no words and is refused as unknown.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t p = 0;
  while (p < line.size()) {
    const std::size_t e = line.find(' ', p);
    out.push_back(line.substr(p, e == std::string_view::npos ? std::string_view::npos : e - p));
    if (e == std::string_view::npos) break;
    p = e + 1;
  }
  return out;
}

}  // namespace

std::string key_record_format(const key_record& r) {
  std::string out(k_header);
  out += "\ndisplay " + r.display + "\n";
  for (unsigned kc : r.held) out += "held " + std::to_string(kc) + "\n";
  char sym[16];
  for (const auto& [kc, ks] : r.bound) {
    // 16 bytes hold "0x" plus eight hex digits, and parse_number's base-16 form reads this back.
    std::snprintf(sym, sizeof sym, "0x%x", static_cast<unsigned>(ks));
    out += "bound " + std::to_string(kc) + " " + sym + "\n";
  }
  return out;
}

std::optional<key_record> key_record_parse(std::string_view text, std::string* err) {
  auto fail = [&](int line, const std::string& why) -> std::optional<key_record> {
    if (err) *err = "line " + std::to_string(line) + ": " + why;
    return std::nullopt;
  };
  // A missing final newline means the text was cut short. Requiring it also guarantees that every
  // find below succeeds.
  if (text.empty() || text.back() != '\n') return fail(1, "not a whole record");
  key_record r;
  int n = 0;
  bool display_seen = false;
  for (std::size_t p = 0; p < text.size();) {
    const std::size_t e = text.find('\n', p);
    const std::string_view line = text.substr(p, e - p);
    p = e + 1;
    ++n;
    if (n == 1) {
      if (line != k_header) return fail(n, "not a key record");
      continue;
    }
    const std::vector<std::string_view> w = words(line);
    if (n == 2) {
      if (w.size() != 2 || w[0] != "display" || w[1].empty()) return fail(n, "no display");
      r.display = std::string(w[1]);
      display_seen = true;
      continue;
    }
    if (w.size() == 2 && w[0] == "held") {
      const std::optional<std::uint32_t> kc = parse_number(w[1], 10);
      if (!kc || !keycode_ok(*kc)) return fail(n, "not a keycode");
      r.held.push_back(*kc);
    } else if (w.size() == 3 && w[0] == "bound") {
      const std::optional<std::uint32_t> kc = parse_number(w[1], 10);
      const std::optional<std::uint32_t> ks = parse_number(w[2], 16);
      if (!kc || !keycode_ok(*kc)) return fail(n, "not a keycode");
      // Zero and values wider than 29 bits are refused.
      if (!ks || *ks == 0 || *ks > 0x1fffffff) return fail(n, "not a keysym");
      r.bound.emplace_back(*kc, *ks);
    } else {
      return fail(n, "unknown entry");
    }
  }
  // This is reached when the text holds the header line alone.
  if (!display_seen) return fail(2, "no display");
  return r;
}

bool key_record_file::write(const key_record& r, std::string* err) {
  if (path_.empty()) return true;
  if (r.empty()) {
    remove();
    return true;
  }
  const std::string text = key_record_format(r);
  const std::string tmp = path_ + ".new";
  // If the temporary name is a symbolic link, O_NOFOLLOW makes the open fail with ELOOP.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == ELOOP) {
    // Something put a link where our temporary file goes: it is not followed, only removed.
    ::unlink(tmp.c_str());
    // O_EXCL refuses anything that appeared at the name again since the unlink.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (fd < 0) {
    if (err) *err = tmp + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t k = ::write(fd, text.data() + done, text.size() - done);
    if (k < 0 && errno == EINTR) continue;
    // An error or a zero-byte write ends the loop, and the short count fails the check below.
    if (k <= 0) break;
    done += static_cast<std::size_t>(k);
  }
  const bool ok = ::close(fd) == 0 && done == text.size();
  // The rename replaces the old record in one step. On any failure the temporary file goes and the
  // old record stays.
  if (!ok || ::rename(tmp.c_str(), path_.c_str()) != 0) {
    if (err) *err = path_ + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

std::optional<key_record> key_record_file::read(std::string* err) const {
  if (path_.empty()) return std::nullopt;
  // O_NONBLOCK keeps a FIFO from blocking the open; fstat then refuses it. A missing file is the
  // plain no-record case and sets no err.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT && err) *err = path_ + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  std::string text;
  std::string why;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    why = "belongs to another user";
  } else if (static_cast<std::size_t>(st.st_size) > k_max_bytes) {
    why = "too large for a key record";
  } else {
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t k = ::read(fd, text.data() + done, text.size() - done);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) break;
      done += static_cast<std::size_t>(k);
    }
    // The file can shrink after fstat; a cut record then fails parsing for want of its last
    // newline.
    text.resize(done);
  }
  ::close(fd);
  if (why.empty()) {
    // Parse errors land in why, so err names the path and then the line.
    std::optional<key_record> r = key_record_parse(text, &why);
    if (r) return r;
  }
  if (err) *err = path_ + ": " + why;
  return std::nullopt;
}

void key_record_file::remove() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace quillo
