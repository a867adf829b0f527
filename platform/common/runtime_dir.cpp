#include "platform/common/runtime_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace quillo {

namespace {

std::string errno_text(const std::string& what, int e) { return what + ": " + std::strerror(e); }

std::string mode_text(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// Checked through a descriptor that refuses links, so what is checked is what is used.
// repair: a folder we made may have lost its owner bits to a restrictive umask.
bool is_private(const std::string& dir, bool repair, std::string* why) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    *why = e == ELOOP || e == ENOTDIR ? dir + " is a symbolic link or not a folder"
                                      : errno_text(dir, e);
    return false;
  }
  struct stat st {};
  bool ok = false;
  if (::fstat(fd, &st) != 0)
    *why = errno_text(dir, errno);
  else if (st.st_uid != ::geteuid())
    *why = dir + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  else if ((st.st_mode & 0077) != 0)
    *why = dir + " is open to other users (mode " + mode_text(st.st_mode) + ")";
  else if ((st.st_mode & 0700) == 0700)
    ok = true;
  else if (!repair)
    *why = dir + " is not mode 0700 (mode " + mode_text(st.st_mode) + ")";
  else if (::fchmod(fd, 0700) != 0)
    *why = errno_text("Could not set the permissions of " + dir, errno);
  else
    ok = true;
  ::close(fd);
  return ok;
}

// An entry that exists already is judged by is_private afterwards.
bool make_dir(const std::string& dir, std::string* why) {
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return true;
  *why = errno_text("Could not create " + dir, errno);
  return false;
}

// The missing folders of an absolute path, each 0700 as XDG asks of base folders.
bool make_dirs(const std::string& path, std::string* why) {
  for (std::size_t p = path.find('/', 1);; p = path.find('/', p + 1)) {
    if (!make_dir(path.substr(0, p), why)) return false;
    if (p == std::string::npos) return true;
  }
}

std::string home_folder(const env_lookup& getenv) {
  const std::string home = getenv("HOME");
  if (!home.empty() && home.front() == '/') return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/')
    return found->pw_dir;
  return "";
}

}  // namespace

std::optional<std::string> runtime_dir(const runtime_dir_options& options, std::string* err) {
  const env_lookup getenv = options.getenv ? options.getenv : process_env;
  std::string passed;  // why each folder was passed over
  std::string why;
  const auto pass = [&passed, &why] { passed += (passed.empty() ? "" : "; ") + why; };

  // A relative value is ignored, as XDG says. Not repaired: the session made it, and a
  // folder open to others may hold what they planted there.
  const std::string xdg = getenv("XDG_RUNTIME_DIR");
  if (!xdg.empty() && xdg.front() == '/') {
    if (is_private(xdg, false, &why)) return xdg;
    pass();
  }

  const std::string tmp = options.tmp + "/" + options.app + "-" + std::to_string(::geteuid());
  if (make_dir(tmp, &why) && is_private(tmp, true, &why)) return tmp;
  pass();

  // Another user can take the name under /tmp first; the home folder is out of reach.
  std::string cache = getenv("XDG_CACHE_HOME");
  if (cache.empty() || cache.front() != '/') {
    const std::string home = home_folder(getenv);
    cache = home.empty() ? "" : home + "/.cache";
  }
  if (cache.empty()) {
    why = "no home folder for a cache folder";
  } else {
    const std::string dir = cache + "/" + options.app;
    if (make_dirs(cache, &why) && make_dir(dir, &why) && is_private(dir, true, &why)) return dir;
  }
  pass();
  if (err) *err = "No private folder could be had: " + passed + ".";
  return std::nullopt;
}

std::string safe_runtime_dir(std::string* err) {
  return runtime_dir(runtime_dir_options{}, err).value_or("");
}

}  // namespace quillo
