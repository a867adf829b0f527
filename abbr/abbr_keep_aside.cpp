#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>

#include "abbr/abbr_file_p.h"
#include "util/files.h"

namespace quillo::detail {

namespace {

// Touched on the GUI thread only, like the lists the loads fill.
std::set<std::string>& unsafe_paths() {
  static std::set<std::string> paths;
  return paths;
}

// One name per file however it is spelled, so that "./a.kvo" and a link to it agree; the
// writer replaces the file a link points to, so that file is what needs protecting.
std::string path_key(const std::string& path, int depth = 0) {
  const auto resolve = [](const std::string& p) -> std::optional<std::string> {
    char* resolved = ::realpath(p.empty() ? "." : p.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
  };
  if (auto full = resolve(path)) return *full;
  // A link to a file not there yet (a drive not mounted) stands for that file, and must
  // name it the same way once it is there.
  struct stat st {};
  if (depth < 40 && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n > 0 && static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      if (target.front() != '/') target = path_join(parse_out_directory(path), target);
      return path_key(target, depth + 1);
    }
  }
  // A file that cannot be resolved now (missing, a broken link) may resolve later; its
  // folder gives the same key either way.
  if (auto folder = resolve(parse_out_directory(path)))
    return path_join(*folder, parse_out_filename(path));
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

// A copy kept earlier with exactly this content, if any: starting again and again with the
// same damaged file must not pile up identical copies.
std::optional<std::string> find_identical_copy(const std::string& dir, const std::string& prefix,
                                               const std::string& suffix, std::string_view content) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir.empty() ? "." : dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    std::error_code size_ec;
    if (!entry.is_regular_file(size_ec) || entry.file_size(size_ec) != content.size() || size_ec)
      continue;
    std::string existing;
    if (read_entire_file(entry.path().string(), &existing, nullptr) && existing == content)
      return entry.path().string();
  }
  return std::nullopt;
}

}  // namespace

bool keep_file_aside(const std::string& path, std::string_view content, std::string* kept_as,
                     int* error) {
  const std::string dir = parse_out_directory(path);
  const std::string name = parse_out_filename(path);
  std::string stem = cut_off_file_extension(name);
  std::string extension = extract_file_extension(name);
  if (extension.empty()) extension = "kvo";

  if (auto same = find_identical_copy(dir, stem + "_backup", "." + extension, content)) {
    if (kept_as) *kept_as = path_join(dir, parse_out_filename(*same));
    return true;
  }

  char stamp[64] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&now, &local) ||
      std::strftime(stamp, sizeof stamp, "%b%d_%Y_%H_%M_%S", &local) == 0)
    stamp[0] = '\0';

  int last_error = EEXIST;
  for (int counter = 0; counter < 2500; ++counter) {
    const std::string candidate = path_join(
        dir, stem + "_backup" + std::to_string(counter) + std::string(stamp) + "." + extension);
    // The copy is only worth announcing once it is on disk in full.
    if (write_new_file(candidate, content, &last_error)) {
      if (kept_as) *kept_as = candidate;
      return true;
    }
    if (last_error != EEXIST && last_error != EINTR) break;  // another name will not help
  }
  if (error) *error = last_error;
  return false;
}

void mark_unsafe_to_overwrite(const std::string& path) { unsafe_paths().insert(path_key(path)); }

void clear_unsafe_to_overwrite(const std::string& path) { unsafe_paths().erase(path_key(path)); }

bool is_unsafe_to_overwrite(const std::string& path) {
  return !unsafe_paths().empty() && unsafe_paths().count(path_key(path)) != 0;
}

}  // namespace quillo::detail
