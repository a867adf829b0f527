/*
 * Keeps one instance per user. claim takes a non-blocking exclusive flock, removes a stale socket,
 * binds and listens, then starts a listener thread that polls the socket and an eventfd.
 * hand_over, from another process, connects, sends a length-prefixed text and waits for one
 * acknowledgement byte. The listener reads clients without blocking, checks each peer's uid and
 * deadline, and passes each complete text to on_handover on its own thread. The destructor wakes
 * that thread through the eventfd and joins it, then unlinks the socket and closes the lock. The
 * file also supplies process_env and the runtime-folder lookup that places these files.
 */
#include "platform/common/single_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace quillo {

namespace {

using clock = std::chrono::steady_clock;

// A client that stalls is dropped after this, so it cannot hold a slot for ever.
constexpr auto client_patience = std::chrono::seconds(5);
// The single reply byte a primary sends once a whole text has arrived; hand_over accepts nothing
// else as success.
constexpr char ack_byte = 0x06;

std::string errno_text(const std::string& what, int e) { return what + ": " + std::strerror(e); }

// err may be null, in which case the text is dropped.
void set_err(std::string* err, std::string text) {
  if (err) *err = std::move(text);
}

// Owns one descriptor and closes it on reset or destruction; it is move-only, and release hands
// the number out without closing it.
class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  unique_fd(unique_fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  unique_fd& operator=(unique_fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~unique_fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

bool fill_address(const std::string& path, sockaddr_un* addr, std::string* err) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, so a path whose length equals the size of
  // sun_path is refused.
  if (path.size() >= sizeof addr->sun_path) {
    set_err(err, "The socket path is too long: " + path);
    return false;
  }
  // The NUL is copied too; the rest of the address was zeroed by memset.
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Whether some process holds the instance lock, tested without keeping it.
bool lock_is_held(const std::string& lock_path) {
  unique_fd fd(::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  // A lock file that is missing or cannot be opened counts as not held.
  if (fd.get() < 0) return false;
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return false;  // released with fd
  // Any flock error other than EWOULDBLOCK also reports the lock as not held.
  return errno == EWOULDBLOCK;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, so the failure comes back as an
    // error; partial sends are resumed from where they stopped.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void set_timeouts(int fd, std::chrono::milliseconds left) {
  // At least 1 ms, because a zero timeval would mean no timeout at all. Example: 2500 ms becomes 2
  // s and 500000 µs.
  const auto ms = std::max<long long>(left.count(), 1);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

}  // namespace

std::string process_env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::optional<std::string> runtime_dir(const runtime_dir_options& options, std::string* err) {
  // An empty lookup falls back to the process environment.
  const env_lookup getenv = options.getenv ? options.getenv : process_env;
  const std::string xdg = getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  // The session manager made this one for us; a relative value is ignored, as XDG says.
  if (!xdg.empty() && xdg.front() == '/' && ::stat(xdg.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return xdg;

  // The fallback name ends in the effective uid, so each user gets a separate folder, for example
  // /tmp/quillo-1000.
  const std::string dir = options.tmp + "/" + options.app + "-" + std::to_string(::geteuid());
  // EEXIST is accepted; an entry that already exists is then judged by the checks below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    set_err(err, errno_text("Could not create " + dir, errno));
    return std::nullopt;
  }
  // Checked through a descriptor that refuses symlinks, so what is checked is what exists.
  unique_fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    set_err(err, errno == ELOOP || errno == ENOTDIR
                     ? dir + " is not a folder of ours (a symbolic link or a file)."
                     : errno_text("Could not open " + dir, errno));
    return std::nullopt;
  }
  if (::fstat(fd.get(), &st) != 0) {
    set_err(err, errno_text("Could not check " + dir, errno));
    return std::nullopt;
  }
  if (st.st_uid != ::geteuid()) {
    set_err(err, dir + " belongs to another user.");
    return std::nullopt;
  }
  // Any group or other permission bit refuses the folder; the folder is not narrowed.
  if ((st.st_mode & 0077) != 0) {
    set_err(err, dir + " is open to other users.");
    return std::nullopt;
  }
  // A restrictive umask may have taken our own bits away.
  if ((st.st_mode & 0700) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
    set_err(err, errno_text("Could not set the permissions of " + dir, errno));
    return std::nullopt;
  }
  return dir;
}

// Accepts clients and reads their texts on a thread of its own.
std::string safe_runtime_dir(std::string* err) {
  // Default options: the process environment, /tmp and the app name quillo.
  const std::optional<std::string> dir = runtime_dir({}, err);
  if (!dir) return {};
  struct stat st {};
  // Checked again with lstat, because the XDG branch above only used stat, which follows links and
  // does not check owner or mode.
  if (::lstat(dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 0077) != 0) {
    set_err(err, *dir + " is not a private folder of this user.");
    return {};
  }
  return *dir;
}

// The primary's accept loop; it owns the listening socket and an eventfd whose only use is to tell
// the thread to stop.
class single_instance::listener {
 public:
  listener(unique_fd socket, std::function<void(std::string)> on_handover)
      : socket_(std::move(socket)),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        on_handover_(std::move(on_handover)) {}

  bool start(std::string* err) {
    // An eventfd failure is caught here, before the thread starts, so no thread runs without a way
    // to stop it.
    if (wake_.get() < 0) {
      set_err(err, errno_text("Could not create an event descriptor", errno));
      return false;
    }
    thread_ = std::thread([this] {
      // Linux limits thread names to 15 characters plus NUL, and this name fits.
      pthread_setname_np(pthread_self(), "quillo-instance");
      run();
    });
    return true;
  }

  ~listener() {
    // Only a started thread is joined; writing to the eventfd makes fds[0] readable, which ends
    // run.
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
      thread_.join();
    }
  }

 private:
  struct client {
    unique_fd fd;
    std::string data;  // length prefix and text as received so far
    clock::time_point deadline;
  };

  void run() {
    std::vector<client> clients;
    for (;;) {
      // Rebuilt on each pass: index 0 is the wake descriptor, 1 the listening socket, and from 2
      // on the clients in vector order.
      std::vector<pollfd> fds = {{wake_.get(), POLLIN, 0}, {socket_.get(), POLLIN, 0}};
      clock::time_point first_deadline = clock::time_point::max();
      for (const client& c : clients) {
        fds.push_back({c.fd.get(), POLLIN, 0});
        first_deadline = std::min(first_deadline, c.deadline);
      }
      int timeout = -1;
      // With clients present, poll waits until the earliest deadline, rounded up and never below
      // 0; with none it waits indefinitely.
      if (!clients.empty()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(first_deadline - clock::now());
        timeout = static_cast<int>(std::max<long long>(left.count(), 0));
      }
      // After an EINTR the loop goes on to the checks below; any other poll error ends the thread.
      if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
      // Any event on the wake descriptor, an error included, stops the loop.
      if (fds[0].revents != 0) return;
      if (fds[1].revents & POLLIN) accept_client(&clients);
      // New clients sit at the end, beyond the descriptors that were polled.
      for (std::size_t i = 0; i + 2 < fds.size(); ++i) {
        // clients[i] lines up with fds[i + 2] because accepted clients were appended after fds was
        // built.
        if (fds[i + 2].revents != 0) read_client(&clients[i]);
      }
      const auto now = clock::now();
      // Drops clients whose descriptor is closed (finished, refused or failed) and those past
      // their deadline; unique_fd closes the rest as they are erased.
      std::erase_if(clients,
                    [now](const client& c) { return c.fd.get() < 0 || c.deadline <= now; });
    }
  }

  void accept_client(std::vector<client>* clients) {
    // Non-blocking, so read_client can drain the socket without stalling the thread; an accept
    // error just skips this event.
    unique_fd fd(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (fd.get() < 0) return;
    // The folder is private already; this also holds for a shared $XDG_RUNTIME_DIR.
    ucred cred{};
    socklen_t len = sizeof cred;
    // A peer with another uid is closed when fd goes out of scope.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        cred.uid != ::geteuid())
      return;
    // Each client has client_patience from acceptance to deliver its whole text.
    clients->push_back({std::move(fd), {}, clock::now() + client_patience});
  }

  void read_client(client* c) {
    std::array<char, 65536> buf;
    for (;;) {
      // Reads until the socket would block; the bytes pile up in c->data across polls.
      const ssize_t n = ::read(c->fd.get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        c->fd.reset();  // closed or failed before the text was complete
        return;
      }
      c->data.append(buf.data(), static_cast<std::size_t>(n));
      // No check runs until the 4-byte length prefix is complete.
      if (c->data.size() < 4) continue;
      std::uint32_t size = 0;
      // Little-endian decoding: the bytes 05 00 00 00 give size 5, so a complete message is 9
      // bytes.
      for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(c->data[i]);
      // A length over max_text, or more bytes than the length announces, drops the client without
      // an acknowledgement.
      if (size > max_text || c->data.size() > 4 + std::size_t{size}) {
        c->fd.reset();
        return;
      }
      if (c->data.size() < 4 + std::size_t{size}) continue;
      // Acknowledge first, so the later start can leave while we act on the text.
      [[maybe_unused]] const bool sent = send_all(c->fd.get(), &ack_byte, 1);
      c->fd.reset();
      // The callback runs on the listener thread and gets the data that follows the prefix.
      if (on_handover_) on_handover_(c->data.substr(4));
      return;
    }
  }

  unique_fd socket_;
  unique_fd wake_;
  std::function<void(std::string)> on_handover_;
  std::thread thread_;
};

single_instance::single_instance(std::string dir, std::string app)
    : lock_path_(dir + "/" + app + ".lock"), socket_path_(dir + "/" + app + ".sock") {}

single_instance::~single_instance() {
  if (listener_) {
    // The thread is joined before the unlink, so no accept overlaps the removal.
    listener_.reset();
    // Still ours: nobody else can bind while we hold the lock.
    ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

single_instance::role single_instance::claim(std::function<void(std::string)> on_handover,
                                             std::string* err) {
  // A repeated claim by a primary returns primary and keeps the first callback.
  if (listener_) return role::primary;
  sockaddr_un addr{};
  // The path length is checked before any file is opened, so a path that is too long fails without
  // creating the lock file.
  if (!fill_address(socket_path_, &addr, err)) return role::failed;

  // O_NOFOLLOW refuses a lock path that is a symbolic link; mode 0600 applies when the file is
  // created.
  unique_fd lock(::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) {
    set_err(err, errno_text("Could not open " + lock_path_, errno));
    return role::failed;
  }
  // Non-blocking: a lock held elsewhere is reported as secondary, and err is left untouched.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return role::secondary;
    set_err(err, errno_text("Could not lock " + lock_path_, errno));
    return role::failed;
  }

  // Left behind by a primary that was killed; we hold the lock, so nobody uses it.
  if (::unlink(socket_path_.c_str()) != 0 && errno != ENOENT) {
    set_err(err, errno_text("Could not remove " + socket_path_, errno));
    return role::failed;
  }
  unique_fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  // Binding and listening happen while the lock is held, so only one process at a time can be
  // creating the socket.
  if (sock.get() < 0 ||
      ::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(sock.get(), 16) != 0) {
    set_err(err, errno_text("Could not listen on " + socket_path_, errno));
    ::unlink(socket_path_.c_str());
    return role::failed;
  }
  // The socket moves into the listener; if start fails, the listener is destroyed with it, and its
  // destructor has no thread to join.
  auto l = std::make_unique<listener>(std::move(sock), std::move(on_handover));
  if (!l->start(err)) {
    ::unlink(socket_path_.c_str());
    return role::failed;
  }
  listener_ = std::move(l);
  // The lock descriptor stays open for the life of the object, since closing it releases the
  // flock; on every failure path above, lock closes and releases it.
  lock_fd_ = lock.release();
  return role::primary;
}

bool single_instance::hand_over(const std::string& text, std::string* err,
                                std::chrono::milliseconds timeout) const {
  // Checked before connecting, so the primary never receives a text it would refuse.
  if (text.size() > max_text) {
    set_err(err, "The text is too long to hand over.");
    return false;
  }
  sockaddr_un addr{};
  if (!fill_address(socket_path_, &addr, err)) return false;
  // One deadline covers both the connect retries and the exchange.
  const auto deadline = clock::now() + timeout;
  unique_fd sock;
  for (;;) {
    // Assigning a new socket closes the one from the previous failed attempt.
    sock = unique_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) {
      set_err(err, errno_text("Could not create a socket", errno));
      return false;
    }
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
    const int e = errno;
    // ENOENT, ECONNREFUSED and EAGAIN are taken as a primary that is still starting and are
    // retried; other errors end the attempt.
    if (e != ENOENT && e != ECONNREFUSED && e != EAGAIN && e != EINTR) {
      set_err(err, errno_text("Could not reach the first instance", e));
      return false;
    }
    // Retrying only helps while someone holds the lock; once the lock is free, no primary is
    // coming.
    if (!lock_is_held(lock_path_)) {
      set_err(err, "No first instance is running.");
      return false;
    }
    if (clock::now() >= deadline) {
      set_err(err, "The first instance did not answer.");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // The time left after connecting bounds each send and recv, raised to at least 1 ms by
  // set_timeouts.
  set_timeouts(sock.get(), std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()));
  std::string message(4, '\0');
  const auto size = static_cast<std::uint32_t>(text.size());
  // Example: a 300-byte text gives the prefix 2C 01 00 00.
  for (int i = 0; i < 4; ++i) message[i] = static_cast<char>(size >> (8 * i) & 0xFF);
  message += text;
  char answer = 0;
  ssize_t n = 0;
  if (send_all(sock.get(), message.data(), message.size())) {
    do n = ::recv(sock.get(), &answer, 1, 0);
    while (n < 0 && errno == EINTR);
  }
  // A failed send leaves n at 0, and a closed or timed-out peer gives 0 or -1; only a single byte
  // equal to ack_byte counts as taken.
  if (n != 1 || answer != ack_byte) {
    set_err(err, "The first instance did not take the text.");
    return false;
  }
  return true;
}

}  // namespace quillo
