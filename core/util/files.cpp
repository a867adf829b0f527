/*
 * File-system helpers over POSIX calls: stat queries, whole-file and line reading, directory
 * creation, unique temporary files and path string manipulation on path_separator. safe_save_file
 * ties several of these together. It resolves a link target, makes the folder with mkdir_p and
 * claims a temporary name with temp_filename_get. It then lets the caller write through a FILE,
 * flushes and syncs it, renames it over the target and syncs the folder. temp_file_guard deletes
 * the temporary file on any return before the rename succeeds. write_new_file instead creates a
 * file only when none exists.
 */
#include "core/util/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "core/util/random.h"

namespace quillo {

namespace {

constexpr std::size_t not_found = std::string_view::npos;

// Uses stat, so a symbolic link reports on its target; a missing path or a dangling link gives
// nullopt.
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
  // Called once the rename succeeded, so the destructor no longer deletes the file that now sits
  // at the target.
  void release() { path_.clear(); }

 private:
  std::string path_;
};

save_result failed(save_stage stage, int error) { return {stage, error}; }

// Saving through a symbolic link replaces the file it points to, not the link, so that
// a library kept elsewhere and linked into place stays linked.
std::string resolve_save_target(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* resolved = ::realpath(path.c_str(), nullptr);
  // A dangling link makes realpath fail, so in that case the link itself is replaced.
  if (resolved == nullptr) return path;
  std::string target(resolved);
  std::free(resolved);
  return target;
}

// Loops over partial writes and retries writes that a signal interrupted.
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
  // A path of only separators such as "///" becomes "/", and an empty path stays empty; "/a/b//"
  // becomes "/a/b".
  if (last == not_found) return path.empty() ? path : path.substr(0, 1);
  return path.substr(0, last + 1);
}

// Where the extension's dot is in the last component; not_found when there is none. A dot
// that starts the name (".profile") does not start an extension.
std::size_t extension_dot(std::string_view path) {
  const std::size_t slash = path.rfind(path_separator);
  const std::size_t name_start = slash == not_found ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  // Example: in "/a.b/c" the dot at 2 lies before the name start at 5, and in "/x/.profile" the
  // dot is the name start at 3; both give not_found.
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

bool read_entire_file(const std::string& path, std::string* out, std::string* err) {
  out->clear();
  unique_file fp(std::fopen(path.c_str(), "rbe"));
  if (!fp) {
    if (err != nullptr) *err = "Could not open " + path + ": " + std::strerror(errno);
    return false;
  }
  // Reads in 64 KiB chunks. On a read error, out is left empty rather than partly filled.
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, fp.get())) > 0) out->append(buffer, n);
  if (std::ferror(fp.get())) {
    if (err != nullptr) *err = "Could not read " + path + ": " + std::strerror(errno);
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
  // The newline is kept. The result is false only when end of file came before any character.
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
    // Example: "/a/b" gives the prefix "/a" at pos 2; then pos is npos and the prefix is the whole
    // path.
    pos = path.find(path_separator, pos + 1);
    const std::string prefix = path.substr(0, pos);
    // Doubled or trailing separators give prefixes such as "a/" that were already made; continue
    // goes straight to the loop test.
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
      // O_EXCL makes the file new to this call. A taken name or an interrupted open tries another
      // name.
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
  // For a file, the temporary name goes in that file's folder. A bare file name gives an empty
  // dir, and path_join then leaves the name relative to the current directory.
  const std::string dir = is_file ? parse_out_directory(path) : path;
  for (int i = 0; i < 512; ++i) {
    std::string candidate = path_join(dir, "kvo" + generate_random_string(6));
    // The empty file is created and closed here only to claim the name; the caller opens it again.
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
  const std::string target = resolve_save_target(path);
  const std::string dir = parse_out_directory(target);
  if (!dir.empty() && !mkdir_p(dir)) return failed(save_stage::make_dir, errno);

  const std::optional<std::string> temp = temp_filename_get(target, true);
  if (!temp) return failed(save_stage::create_temp, errno);
  temp_file_guard guard(*temp);

  // Opened again by name; O_NOFOLLOW makes the open fail if the name has since become a symbolic
  // link.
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

  // Cleared so that a write callback failing without setting errno reports 0. A stream error with
  // no errno reports EIO below.
  errno = 0;
  if (!write(fp.get())) return failed(save_stage::write, errno);
  if (std::ferror(fp.get())) return failed(save_stage::write, errno != 0 ? errno : EIO);
  if (std::fflush(fp.get()) != 0 || ::fsync(fd) != 0) return failed(save_stage::flush, errno);
  // fclose can report a deferred write error (network file systems).
  if (std::fclose(fp.release()) != 0) return failed(save_stage::flush, errno);

  // On failure the guard removes the temporary file, and the target is left as it was.
  if (std::rename(temp->c_str(), target.c_str()) != 0) return failed(save_stage::rename, errno);
  guard.release();
  // Syncs the folder so that the rename itself reaches the disk. An empty dir means ".", which
  // matches a bare file name.
  sync_directory(dir);
  return {};
}

save_result dump_data_to_file(const std::string& path, std::string_view data) {
  return safe_save_file(path, [data](std::FILE* fp) {
    // Only a complete fwrite counts as success; data must stay valid until the save returns.
    return std::fwrite(data.data(), 1, data.size(), fp) == data.size();
  });
}

std::string parse_out_filename(std::string_view path) {
  const std::size_t slash = path.rfind(path_separator);
  // Example: "/a/b" gives "b", "a" gives "a" and "/a/" gives "".
  return std::string(slash == not_found ? path : path.substr(slash + 1));
}

std::string parse_out_directory(std::string_view path) {
  const std::size_t slash = path.rfind(path_separator);
  if (slash == not_found) return {};
  // "/a" gives "/", "a/b" gives "a" and "a" gives "", so the root is kept.
  if (slash == 0) return std::string(1, path_separator);
  return std::string(path.substr(0, slash));
}

std::string parse_out_trailing_char(std::string_view s, char c) {
  const std::size_t last = s.find_last_not_of(c);
  // Example with c '/': "abc//" gives "abc", and a string made only of c gives "".
  return last == not_found ? std::string() : std::string(s.substr(0, last + 1));
}

std::string cut_off_file_extension(std::string_view path) {
  const std::size_t dot = extension_dot(path);
  // Example: "d/b.tar.gz" gives "d/b.tar" here and "gz" from extract_file_extension; "a." gives
  // "a" and an empty extension.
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
    // Example: "/a/b/c/" with n 1 gives "/a/b" and with n 3 gives "/"; any higher n stays at "/".
    // The relative "a" with n 1 gives "".
    if (p.size() == 1 && p.front() == path_separator) break;  // nothing is above the root
    const std::size_t slash = p.rfind(path_separator);
    p = slash == not_found ? std::string_view() : without_trailing_separators(p.substr(0, slash + 1));
  }
  return std::string(p);
}

bool dir_paths_equal(std::string_view a, std::string_view b) {
  // Only trailing separators are ignored: "/a/" equals "/a", but "/a//b" does not equal "/a/b".
  return without_trailing_separators(a) == without_trailing_separators(b);
}

std::string path_join(std::string_view dir, std::string_view name) {
  // An empty dir returns name unchanged, leading separators included.
  if (dir.empty()) return std::string(name);
  std::string joined(without_trailing_separators(dir));
  if (joined.back() != path_separator) joined += path_separator;
  const std::size_t first = name.find_first_not_of(path_separator);
  // Leading separators of name are dropped: "/a/" and "/b" give "/a/b", and "/" and "b" give "/b".
  // A name made only of separators leaves dir with one trailing separator.
  if (first != not_found) joined.append(name.substr(first));
  return joined;
}

std::string url_create_from_path(const std::string& path) {
  if (path.empty()) return {};
  // A relative path is made absolute against the current directory; a failed conversion gives an
  // empty string.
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
  // The result is empty when the URI is not a file URI or names a host other than localhost,
  // compared without regard to case.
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
  // O_EXCL means an existing file fails with EEXIST and is never touched.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = errno;
    return false;
  }
  bool written = write_all(fd, data) && ::fsync(fd) == 0;
  int last_error = written ? 0 : errno;
  // A close error is reported only when the writes succeeded, so the first error is the one kept.
  if (::close(fd) != 0 && written) {
    written = false;
    last_error = errno;
  }
  // A failed file is deleted, so nothing half-written remains at path.
  if (!written) {
    ::unlink(path.c_str());
    if (error) *error = last_error;
    return false;
  }
  sync_directory(parse_out_directory(path));
  return true;
}

}  // namespace quillo
