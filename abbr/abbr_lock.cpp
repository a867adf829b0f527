#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "abbr/abbr.h"
#include "util/files.h"

namespace quillo {

namespace {

std::mutex g_main_list_lock;
std::atomic<std::uint64_t> g_main_list_generation{1};

enum class move_result { moved, target_exists, failed };

// Moves from to to unless to exists. Filesystems that refuse RENAME_NOREPLACE (some network
// and FUSE mounts) still give an exclusive hard link, which never replaces a file either.
move_result move_no_replace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return move_result::moved;
  if (errno == EEXIST) return move_result::target_exists;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return move_result::failed;
  if (link(from.c_str(), to.c_str()) != 0)
    return errno == EEXIST ? move_result::target_exists : move_result::failed;
  if (unlink(from.c_str()) != 0) {
    // Leave things as they were rather than with the library under two names.
    unlink(to.c_str());
    return move_result::failed;
  }
  return move_result::moved;
}

}  // namespace

void ABBR_LOCK_MAIN_LIST() { g_main_list_lock.lock(); }
void ABBR_UNLOCK_MAIN_LIST() { g_main_list_lock.unlock(); }

std::uint64_t abbr_main_list_generation() { return g_main_list_generation.load(); }
void abbr_main_list_changed() { g_main_list_generation.fetch_add(1); }

bool abbr_backup_abbrev_file_in_dir(const std::string& dir, std::string* new_path) {
  return abbr_backup_abbrev_file_in_dir_at(dir, std::time(nullptr), new_path);
}

bool abbr_backup_abbrev_file_in_dir_at(const std::string& dir, std::time_t when,
                                       std::string* new_path) {
  char stamp[64] = "";
  std::tm local{};
  if (!localtime_r(&when, &local) ||
      std::strftime(stamp, sizeof stamp, "%b%d_%Y_%H_%M_%S", &local) == 0)
    stamp[0] = '\0';
  const std::string source = path_join(dir, "abbreviations.kvo");
  for (int counter = 0; counter < 2500; ++counter) {
    const std::string target = path_join(
        dir, "abbreviations_backup" + std::to_string(counter) + std::string(stamp) + ".kvo");
    switch (move_no_replace(source, target)) {
      case move_result::moved:
        // The rename only lasts once the folder's entry is on disk.
        sync_directory(dir);
        if (new_path) *new_path = target;
        return true;
      case move_result::target_exists:
        continue;
      case move_result::failed:
        return false;
    }
  }
  return false;
}

}  // namespace quillo
