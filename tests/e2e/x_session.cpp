/*
 * Starts and supervises the outside programs that end-to-end tests drive. child_process forks and
 * execs a program with the parent's environment plus extra entries, can capture its stdout through
 * a pipe, and on destruction sends SIGTERM and then SIGKILL. x_server finds a free X display by
 * starting Xvfb with -displayfd, exports DISPLAY, and can start openbox on that display.
 * test_field starts a text-field program, waits for its "ready" line, and fetches its text by
 * sending SIGUSR1 and reading the file it writes. wait_until is the polling loop that most of
 * these waits go through.
 */
#include "tests/e2e/x_session.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace quillo::test {

namespace {

using clock = std::chrono::steady_clock;

// True for anything stat can see, so lock files and sockets count as well as regular files.
bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

child_process::child_process(const std::vector<std::string>& argv,
                             const std::vector<std::string>& extra_env, bool capture_stdout,
                             int inherit_fd) {
  int fds[2] = {-1, -1};
  // If the pipe cannot be made, the constructor returns before forking, so no program runs.
  if (capture_stdout && pipe2(fds, O_CLOEXEC) != 0) return;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const std::string& e : extra_env) env.push_back(e);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // envp points into env's strings, which stay unchanged until execvpe has copied them.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    // In the child, stdout goes to the pipe or to /dev/null, and stderr is inherited.
    if (capture_stdout) dup2(fds[1], 1);
    const int null = open("/dev/null", O_RDWR);
    if (!capture_stdout) dup2(null, 1);
    // Clearing FD_CLOEXEC keeps this one descriptor open across execvpe, while the O_CLOEXEC pipe
    // ends close.
    if (inherit_fd >= 0) fcntl(inherit_fd, F_SETFD, 0);
    // A process group of its own keeps the child out of the test's group.
    setpgid(0, 0);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  if (capture_stdout) {
    // The parent closes its write end, so read returns 0 once the child's copy is closed.
    close(fds[1]);
    out_ = fds[0];
  }
}

// The child gets up to 300 polls of 10 ms (3 s) to exit after SIGTERM before SIGKILL and a
// blocking wait.
child_process::~child_process() {
  if (out_ >= 0) close(out_);
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(10ms);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

bool child_process::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // A reaped child sets pid_ to -1, so the destructor and later calls leave it alone.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

// Lines that do not match are dropped, and text after a matching line stays buffered for the next
// call. Returns false on timeout, end of file or a read error; the 50 ms poll keeps the deadline
// checked.
bool child_process::wait_line(const std::string& line, std::chrono::milliseconds timeout) {
  const auto deadline = clock::now() + timeout;
  while (clock::now() < deadline) {
    for (std::size_t nl; (nl = buffered_.find('\n')) != std::string::npos;) {
      const std::string got = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      if (got == line) return true;
    }
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char buf[256];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      buffered_.append(buf, static_cast<std::size_t>(n));
    }
  }
  return false;
}

int child_process::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = clock::now() + timeout;
  while (pid_ > 0 && clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;  // reaped: the destructor must not signal a recycled pid
      // A child ended by a signal also gives -1, the same value as a timeout.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(2ms);
  }
  return -1;
}

int run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  // If the program outlives the timeout, p's destructor terminates it before run returns -1.
  child_process p(argv);
  return p.wait_exit(timeout);
}

x_server::x_server() {
  char tmpl[] = "/tmp/quillo-x11-e2e-XXXXXX";
  if (!mkdtemp(tmpl)) {
    error_ = "no scratch folder";
    return;
  }
  dir_ = tmpl;
  // Another test may start its server at the same moment, so a socket that appears is no
  // proof the server is ours: with -displayfd, Xvfb writes the number back only once it
  // holds the display, and exits when another server has it.
  for (int n = 90; n < 190; ++n) {
    const std::string num = std::to_string(n);
    if (exists("/tmp/.X" + num + "-lock") || exists("/tmp/.X11-unix/X" + num)) continue;
    int fds[2];
    // Without a pipe the search stops, and error_ reports that no display was found.
    if (pipe2(fds, O_CLOEXEC) != 0) break;
    auto x = std::make_unique<child_process>(
        std::vector<std::string>{"Xvfb", ":" + num, "-displayfd", std::to_string(fds[1]),
                                 "-noreset", "-nolisten", "tcp", "-screen", "0", "1280x800x24"},
        std::vector<std::string>{}, false, fds[1]);
    // Closing the parent's copy means Xvfb's exit shows up as a read of 0.
    close(fds[1]);
    std::string answer;
    const auto deadline = clock::now() + 20s;
    while (answer.find('\n') == std::string::npos && clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[16];
      const ssize_t got = read(fds[0], buf, sizeof buf);
      if (got <= 0) break;  // exited: the number was taken
      answer.append(buf, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    // For n = 95, Xvfb must write exactly "95\n". An empty or partial answer moves on, and
    // destroying x stops that Xvfb.
    if (answer != num + "\n") continue;
    display_ = ":" + num;
    xvfb_ = std::move(x);
    setenv("DISPLAY", display_.c_str(), 1);
    unsetenv("XDG_SESSION_TYPE");
    // Xvfb repeats a key held 660 ms: on a loaded machine a tool's press and release can
    // be that far apart, and the repeats would be typed and hooked too.
    if (Display* d = XOpenDisplay(display_.c_str())) {
      XAutoRepeatOff(d);
      XCloseDisplay(d);
    }
    return;
  }
  error_ = "no free display for Xvfb";
}

x_server::~x_server() {
  // The window manager is stopped before the display it runs on.
  wm_.reset();
  xvfb_.reset();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

bool x_server::start_window_manager() {
  const std::string conf = dir_ + "/openbox-rc.xml";
  wm_ = std::make_unique<child_process>(std::vector<std::string>{"openbox", "--sm-disable"},
                                        std::vector<std::string>{"HOME=" + dir_});
  // openbox sets _NET_SUPPORTING_WM_CHECK on the root once it manages the screen.
  return wait_until(
      [] { return run({"sh", "-c", "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window"}) == 0; },
      10s);
}

test_field::test_field(const std::string& dir, const std::string& cls, const std::string& title,
                       field_kind kind) {
  // The counter gives each field in the process its own output file.
  static int serial = 0;
  out_ = dir + "/field-" + std::to_string(++serial) + ".txt";
  std::vector<std::string> argv = {"--class", cls, "--title", title, "--out", out_};
  if (kind == field_kind::tk)
    argv.insert(argv.begin(), {"python3", QUILLO_TK_FIELD});
  else
    argv.insert(argv.begin(), QUILLO_TEST_FIELD);
  proc_ = std::make_unique<child_process>(
      argv,
      std::vector<std::string>{"GDK_BACKEND=x11", "NO_AT_BRIDGE=1", "GTK_IM_MODULE=gtk-im-context-simple"},
      true);
  // ok_ is true only if the program prints the exact line "ready" within 20 s.
  ok_ = proc_->wait_line("ready", 20s);
}

std::string test_field::text() {
  ::unlink(out_.c_str());
  kill(proc_->pid(), SIGUSR1);
  wait_until([&] { return exists(out_); }, 5s);
  return read_file(out_);
}

int test_field::focus_outs() const {
  // One line per focus-out event; a missing file counts as 0.
  const std::string log = read_file(out_ + ".events");
  int n = 0;
  for (char c : log) n += c == '\n';
  return n;
}

std::string test_field::wait_for(const std::string& expected, std::chrono::milliseconds timeout) {
  std::string got;
  // Returns the last text read, even when it never matched.
  wait_until([&] { return (got = text()) == expected; }, timeout);
  return got;
}

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
                const std::function<void()>& step) {
  const auto deadline = clock::now() + timeout;
  while (true) {
    // The predicate is checked before the deadline, so it runs at least once even with a zero
    // timeout.
    if (pred()) return true;
    if (clock::now() >= deadline) return false;
    if (step)
      step();
    else
      std::this_thread::sleep_for(5ms);
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened gives an empty string.
  s << in.rdbuf();
  return s.str();
}

}  // namespace quillo::test
