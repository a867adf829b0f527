#include "util/files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "util/random.h"

namespace quillo {

namespace {

constexpr std::size_t not_found = std::string_view::npos;

std::optional<struct stat> stat_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// Removes the temporary file of a save on every early return.
class temp_file_guard {
 public:
  explicit temp_file_guard(std::string path) : path_(std::move(path)) {}
  temp_file_guard(const temp_file_guard&) = delete;
  temp_file_guard& operator=(const temp_file_guard&) = delete;
  ~temp_file_guard() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  void release() { path_.clear(); }

 private:
  std::string path_;
};

save_result failed(save_stage stage, int error) { return {stage, error, {}}; }

// What a file of this kind is called in a message.
const char* kind_name(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

void refuse_kind(mode_t mode, std::string* why) {
  if (why != nullptr) *why = std::string(kind_name(mode)) + ", not a regular file";
  errno = S_ISDIR(mode) ? EISDIR : EINVAL;
}

std::optional<std::string> link_target(const std::string& path) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// Why stat failed, in words; a link that points nowhere (a drive not mounted yet) is told
// apart from a missing file.
std::string stat_failure(const std::string& path, int error) {
  struct stat st {};
  if (error == ENOENT && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    const std::optional<std::string> target = link_target(path);
    return "a symbolic link to '" + target.value_or("?") + "', which does not exist";
  }
  return std::strerror(error);
}

// Links are replaced by what they point to, one component at a time, so that each one is
// seen before it is followed: in a folder others can write to (a shared sticky folder)
// anyone can plant a link, and following it would let them choose which of the user's
// files a save replaces. A link of the user's or root's own is followed. The result is
// path itself when no link was met. nullopt with untrusted set when a link was refused,
// with errno ELOOP for a loop.
std::optional<std::string> resolve_save_target(const std::string& path, std::string* untrusted,
                                               bool* followed) {
  *followed = false;
  std::deque<std::string> rest;
  const auto push_components = [&rest](std::string_view p) {
    std::deque<std::string> comps;
    std::size_t start = 0;
    while (start <= p.size()) {
      const std::size_t slash = std::min(p.find(path_separator, start), p.size());
      if (slash > start) comps.emplace_back(p.substr(start, slash - start));
      start = slash + 1;
    }
    rest.insert(rest.begin(), comps.begin(), comps.end());
  };
  std::string resolved = !path.empty() && path.front() == path_separator ? "/" : "";
  push_components(path);
  const uid_t me = ::geteuid();
  int hops = 0;
  while (!rest.empty()) {
    const std::string current = resolved.empty() ? rest.front() : path_join(resolved, rest.front());
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) break;  // the rest is yet to be created
    rest.pop_front();
    if (!S_ISLNK(st.st_mode)) {
      resolved = current;
      continue;
    }
    if (st.st_uid != me && st.st_uid != 0) {
      *untrusted = current;
      errno = EPERM;
      return std::nullopt;
    }
    const std::optional<std::string> target = link_target(current);
    if (!target || ++hops > 40) {
      *untrusted = current;
      errno = target ? ELOOP : errno;
      return std::nullopt;
    }
    *followed = true;
    if (!target->empty() && target->front() == path_separator) resolved = "/";
    push_components(*target);
  }
  if (!*followed) return path;
  for (const std::string& c : rest) resolved = resolved.empty() ? c : path_join(resolved, c);
  return resolved.empty() ? std::string(".") : resolved;
}

bool is_temp_name(std::string_view name) {
  if (name.size() != 9 || !name.starts_with("kvo")) return false;
  for (const char c : name.substr(3))
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// A save killed before its rename (a crash, a power cut, a kill) leaves its temporary file,
// as large as the library; many of them fill the disk. A file still being written changes
// at least every few seconds, so one untouched for a minute is nobody's. Only our own
// regular files are touched, never another user's in a shared folder.
void remove_stale_temp_files(const std::string& dir) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return;
  const int fd = ::dirfd(d);
  const std::time_t stale_before = std::time(nullptr) - 60;
  const uid_t me = ::geteuid();
  while (const dirent* e = ::readdir(d)) {
    if (!is_temp_name(e->d_name)) continue;
    struct stat st {};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && st.st_uid == me && st.st_mtime < stale_before)
      ::unlinkat(fd, e->d_name, 0);
  }
  ::closedir(d);
}

// A write past the file size limit (ulimit -f) raises SIGXFSZ, which by default ends the
// process with the temporary file left behind; ignored, the write fails with EFBIG and the
// save is abandoned like any other failed write. A handler someone installed is left alone.
void ignore_file_size_limit_signal() {
  struct sigaction current {};
  if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
    std::signal(SIGXFSZ, SIG_IGN);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Strips trailing separators, but leaves the root "/" as it is.
std::string_view without_trailing_separators(std::string_view path) {
  const std::size_t last = path.find_last_not_of(path_separator);
  if (last == not_found) return path.empty() ? path : path.substr(0, 1);
  return path.substr(0, last + 1);
}

// Where the extension's dot is in the last component; not_found when there is none. A dot
// that starts the name (".profile") does not start an extension.
std::size_t extension_dot(std::string_view path) {
  const std::size_t slash = path.rfind(path_separator);
  const std::size_t name_start = slash == not_found ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  if (dot == not_found || dot <= name_start) return not_found;
  return dot;
}

}  // namespace

void file_closer::operator()(std::FILE* f) const {
  if (f != nullptr) std::fclose(f);
}

bool isfile(const std::string& path) {
  const auto st = stat_of(path);
  return st && S_ISREG(st->st_mode);
}

bool directory_exists(const std::string& path) {
  const auto st = stat_of(path);
  return st && S_ISDIR(st->st_mode);
}

std::int64_t file_size_get(const std::string& path) {
  const auto st = stat_of(path);
  return st ? static_cast<std::int64_t>(st->st_size) : -1;
}

std::optional<std::time_t> get_last_file_time(const std::string& path) {
  const auto st = stat_of(path);
  if (!st) return std::nullopt;
  return st->st_mtime;
}

bool nothing_at(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

unique_file open_for_reading(const std::string& path, std::string* why) {
  // The kind is checked before open(): opening a FIFO blocks until a writer comes, and
  // opening a device can act on it.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int error = errno;
    if (why != nullptr) *why = stat_failure(path, error);
    errno = error;
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    refuse_kind(st.st_mode, why);
    return nullptr;
  }
  // Non-blocking and checked again: the name may have been given to a FIFO in between.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (why != nullptr) *why = std::strerror(error);
    errno = error;
    return nullptr;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = errno;
    ::close(fd);
    if (S_ISREG(st.st_mode)) {
      if (why != nullptr) *why = std::strerror(error);
      errno = error;
    } else {
      refuse_kind(st.st_mode, why);
    }
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  unique_file fp(::fdopen(fd, "rb"));
  if (!fp) {
    const int error = errno;
    ::close(fd);
    if (why != nullptr) *why = std::strerror(error);
    errno = error;
  }
  return fp;
}

bool read_entire_file(const std::string& path, std::string* out, std::string* err, int* error) {
  out->clear();
  std::string why;
  unique_file fp = open_for_reading(path, &why);
  if (!fp) {
    if (error != nullptr) *error = errno;
    if (err != nullptr) *err = "Could not open " + path + ": " + why;
    return false;
  }
  char buffer[65536];
  std::size_t n = 0;
  errno = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, fp.get())) > 0) out->append(buffer, n);
  if (std::ferror(fp.get())) {
    const int e = errno != 0 ? errno : EIO;
    if (error != nullptr) *error = e;
    if (err != nullptr) *err = "Could not read " + path + ": " + std::strerror(e);
    out->clear();
    return false;
  }
  return true;
}

bool read_entire_line(std::FILE* fp, std::string* line) {
  line->clear();
  ::flockfile(fp);
  int c = 0;
  while ((c = ::getc_unlocked(fp)) != EOF) {
    line->push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  ::funlockfile(fp);
  return !line->empty();
}

bool mkdir_p(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  // The search starts at 1 so that the root of an absolute path is never created.
  std::size_t pos = 0;
  do {
    pos = path.find(path_separator, pos + 1);
    const std::string prefix = path.substr(0, pos);
    if (prefix.back() == path_separator) continue;
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      // An existing directory may still refuse mkdir (read-only file system, no write
      // permission on its parent); it is there all the same.
      const int error = errno;
      if (!directory_exists(prefix)) {
        errno = error;
        return false;
      }
    }
  } while (pos != not_found);
  if (!directory_exists(path)) {
    errno = EEXIST;  // something that is not a directory has the name
    return false;
  }
  return true;
}

unique_file secure_open_temp_file(const std::string& dir, int tries, std::string* path_out) {
  const std::string folder = dir.empty() ? "." : dir;
  for (int i = 0; i < tries; ++i) {
    std::string candidate = path_join(folder, generate_random_string(8));
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      return nullptr;  // another name will not help
    }
    unique_file fp(::fdopen(fd, "wb"));
    if (!fp) {
      const int error = errno;
      ::close(fd);
      ::unlink(candidate.c_str());
      errno = error;
      return nullptr;
    }
    if (path_out != nullptr) *path_out = std::move(candidate);
    return fp;
  }
  return nullptr;
}

std::optional<std::string> temp_filename_get(const std::string& path, bool is_file) {
  const std::string dir = is_file ? parse_out_directory(path) : path;
  for (int i = 0; i < 512; ++i) {
    std::string candidate = path_join(dir, "kvo" + generate_random_string(6));
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

save_result safe_save_file(const std::string& path,
                           const std::function<bool(std::FILE*)>& write) {
  // A crash or full disk at any step must leave the old file whole: the new content goes
  // to a temporary file in the same folder (so rename is atomic), reaches the disk, and
  // only then replaces the target.
  ignore_file_size_limit_signal();
  std::string untrusted;
  bool followed = false;
  const std::optional<std::string> resolved = resolve_save_target(path, &untrusted, &followed);
  if (!resolved) {
    save_result refused = failed(save_stage::untrusted_link, errno);
    refused.where = untrusted;
    return refused;
  }
  const std::string& target = *resolved;
  const std::string dir = parse_out_directory(target);
  // Folders are made for the path the caller named, not for where a link leads: a link to
  // a drive that is not mounted must not get a folder made in its mount point.
  if (followed && !dir.empty() && !directory_exists(dir))
    return failed(save_stage::make_dir, ENOENT);
  if (!dir.empty() && !mkdir_p(dir)) return failed(save_stage::make_dir, errno);
  remove_stale_temp_files(dir);

  const std::optional<std::string> temp = temp_filename_get(target, true);
  if (!temp) return failed(save_stage::create_temp, errno);
  temp_file_guard guard(*temp);

  const int fd = ::open(temp->c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failed(save_stage::create_temp, errno);
  unique_file fp(::fdopen(fd, "wb"));
  if (!fp) {
    const int error = errno;
    ::close(fd);
    return failed(save_stage::create_temp, error);
  }
  // Keep the permissions of the file being replaced; a new file stays owner-only.
  if (const auto st = stat_of(target); st && S_ISREG(st->st_mode)) {
    ::fchmod(fd, st->st_mode & 07777);
  }

  errno = 0;
  if (!write(fp.get())) return failed(save_stage::write, errno);
  if (std::ferror(fp.get())) return failed(save_stage::write, errno != 0 ? errno : EIO);
  if (std::fflush(fp.get()) != 0 || ::fsync(fd) != 0) return failed(save_stage::flush, errno);
  // fclose can report a deferred write error (network file systems).
  if (std::fclose(fp.release()) != 0) return failed(save_stage::flush, errno);

  if (std::rename(temp->c_str(), target.c_str()) != 0) return failed(save_stage::rename, errno);
  guard.release();
  sync_directory(dir);
  return {};
}

std::string untrusted_link_text(const save_result& r) {
  if (r.error == EPERM)
    return "the symbolic link '" + r.where +
           "' belongs to another user, who could point it at any file of yours; it is not "
           "followed";
  return "the symbolic link '" + r.where + "' cannot be followed: " + std::strerror(r.error);
}

save_result dump_data_to_file(const std::string& path, std::string_view data) {
  return safe_save_file(path, [data](std::FILE* fp) {
    return std::fwrite(data.data(), 1, data.size(), fp) == data.size();
  });
}

std::string parse_out_filename(std::string_view path) {
  const std::size_t slash = path.rfind(path_separator);
  return std::string(slash == not_found ? path : path.substr(slash + 1));
}

std::string parse_out_directory(std::string_view path) {
  const std::size_t slash = path.rfind(path_separator);
  if (slash == not_found) return {};
  if (slash == 0) return std::string(1, path_separator);
  return std::string(path.substr(0, slash));
}

std::string parse_out_trailing_char(std::string_view s, char c) {
  const std::size_t last = s.find_last_not_of(c);
  return last == not_found ? std::string() : std::string(s.substr(0, last + 1));
}

std::string cut_off_file_extension(std::string_view path) {
  const std::size_t dot = extension_dot(path);
  return std::string(dot == not_found ? path : path.substr(0, dot));
}

std::string extract_file_extension(std::string_view path) {
  const std::size_t dot = extension_dot(path);
  return dot == not_found ? std::string() : std::string(path.substr(dot + 1));
}

std::string updirify(std::string_view path, int n) {
  if (n <= 0) return std::string(path);
  std::string_view p = without_trailing_separators(path);
  for (int i = 0; i < n && !p.empty(); ++i) {
    if (p.size() == 1 && p.front() == path_separator) break;  // nothing is above the root
    const std::size_t slash = p.rfind(path_separator);
    p = slash == not_found ? std::string_view() : without_trailing_separators(p.substr(0, slash + 1));
  }
  return std::string(p);
}

bool dir_paths_equal(std::string_view a, std::string_view b) {
  return without_trailing_separators(a) == without_trailing_separators(b);
}

std::string path_join(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string joined(without_trailing_separators(dir));
  if (joined.back() != path_separator) joined += path_separator;
  const std::size_t first = name.find_first_not_of(path_separator);
  if (first != not_found) joined.append(name.substr(first));
  return joined;
}

std::string url_create_from_path(const std::string& path) {
  if (path.empty()) return {};
  gchar* absolute = g_canonicalize_filename(path.c_str(), nullptr);
  gchar* uri = g_filename_to_uri(absolute, nullptr, nullptr);
  g_free(absolute);
  if (uri == nullptr) return {};
  std::string url(uri);
  g_free(uri);
  return url;
}

std::string path_create_from_url(const std::string& url) {
  gchar* hostname = nullptr;
  gchar* filename = g_filename_from_uri(url.c_str(), &hostname, nullptr);
  // A file on another host has no local path.
  const bool local = hostname == nullptr || g_ascii_strcasecmp(hostname, "localhost") == 0;
  std::string path = filename != nullptr && local ? std::string(filename) : std::string();
  g_free(filename);
  g_free(hostname);
  return path;
}

void sync_directory(const std::string& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool write_new_file(const std::string& path, std::string_view data, int* error) {
  ignore_file_size_limit_signal();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = errno;
    return false;
  }
  bool written = write_all(fd, data) && ::fsync(fd) == 0;
  int last_error = written ? 0 : errno;
  if (::close(fd) != 0 && written) {
    written = false;
    last_error = errno;
  }
  if (!written) {
    ::unlink(path.c_str());
    if (error) *error = last_error;
    return false;
  }
  sync_directory(parse_out_directory(path));
  return true;
}

}  // namespace quillo
