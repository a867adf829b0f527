/*
 * Starts, drives and ends the outside processes the X11 tests need. child_process forks and execs
 * a command with our environment plus overrides, can capture its standard output into a pipe read
 * line by line, and on destruction terminates and reaps whatever it has not reaped yet. x_server
 * uses it to claim a free Xvfb display, then writes DISPLAY, the private home and the bus address
 * into this process's environment, so every later child and GTK or GIO inherit them. test_field,
 * run, run_pumping and the clipboard helpers work on that display, polling with wait_until or
 * pump_until.
 */
#include "tests/support/x_session.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <thread>

extern char** environ;

namespace quillo::test {

namespace {

using clock = std::chrono::steady_clock;

// True when anything exists at p, whatever its kind; used to see whether a display number is taken
// and whether a field wrote its file.
bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

child_process::child_process(const std::vector<std::string>& argv,
                             const std::vector<std::string>& extra_env, bool capture_stdout,
                             int inherit_fd) {
  // A failed pipe2 returns before fork and leaves pid_ at -1, so running() is false and the
  // destructor signals nothing.
  int fds[2] = {-1, -1};
  if (capture_stdout && pipe2(fds, O_CLOEXEC) != 0) return;
  // An extra entry replaces ours of the same name: the first of two would be the one seen.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    // name keeps the '=' so that HOME= does not match HOMEDIR=. For an entry with no '=', find
    // gives npos, npos + 1 wraps to 0, and name is empty, which matches every extra entry.
    const std::string_view name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& x : extra_env) replaced = replaced || x.rfind(name, 0) == 0;
    if (!replaced) env.emplace_back(entry);
  }
  for (const std::string& e : extra_env) env.push_back(e);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // A failed fork leaves pid_ negative, which every member here treats as no process.
  pid_ = fork();
  if (pid_ == 0) {
    // Only standard output is redirected; standard input and standard error stay those of the
    // test.
    if (capture_stdout) dup2(fds[1], 1);
    // Output that is not captured goes to /dev/null, keeping the test's own output readable.
    const int null = open("/dev/null", O_RDWR);
    if (!capture_stdout) dup2(null, 1);
    // Clearing FD_CLOEXEC lets this one descriptor survive execvpe while the O_CLOEXEC pipes
    // close; Xvfb's -displayfd writes to it.
    if (inherit_fd >= 0) fcntl(inherit_fd, F_SETFD, 0);
    // Its own process group, so a signal sent to the test's group, such as a terminal's Ctrl-C,
    // does not reach it directly.
    setpgid(0, 0);
    execvpe(args[0], args.data(), envp.data());
    // Reached only when execvpe failed; 127 is the shell's status for a command that cannot be
    // run, and _exit skips the atexit handlers and stdio buffers fork copied.
    _exit(127);
  }
  // The parent closes its copy of the write end, so the read end sees end of file once the child
  // has closed its own.
  if (capture_stdout) {
    close(fds[1]);
    out_ = fds[0];
  }
}

child_process::~child_process() {
  if (out_ >= 0) close(out_);
  if (pid_ <= 0) return;
  // Gives the process 300 checks 10 ms apart, about three seconds, to exit on SIGTERM, then kills
  // and reaps it so no zombie is left.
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
  // Reaping resets pid_, so the destructor and wait_exit never signal or wait on a pid the system
  // may give to another process.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

// A complete buffered line is returned, without its newline, before anything more is read. Reads
// wait in 50 ms polls, so the deadline can pass by up to one poll. An empty result means an empty
// line, a timeout or end of file; only eof_ tells the last apart. Bytes after the final newline
// are never returned.
std::string child_process::next_line(std::chrono::milliseconds timeout) {
  const auto deadline = clock::now() + timeout;
  while (true) {
    if (const std::size_t nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string got = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return got;
    }
    if (out_ < 0 || clock::now() >= deadline) return {};
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char buf[256];
      const ssize_t n = read(out_, buf, sizeof buf);
      // Zero is end of file; a read error is treated the same.
      if (n <= 0) {
        eof_ = true;
        return {};
      }
      buffered_.append(buf, static_cast<std::size_t>(n));
    }
  }
}

// Lines that differ are consumed and dropped. A timed-out next_line also returns empty, so the
// loop tries again until the deadline; only an empty line with eof_ set ends it early.
bool child_process::wait_line(const std::string& line, std::chrono::milliseconds timeout) {
  const auto deadline = clock::now() + timeout;
  while (clock::now() < deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    const std::string got = next_line(left);
    if (got == line) return true;
    if (got.empty() && eof_) return false;
  }
  return false;
}

// Polls every 2 ms rather than blocking. On timeout pid_ is kept and the process is left for the
// destructor to end. A death by signal also gives -1.
int child_process::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = clock::now() + timeout;
  while (pid_ > 0 && clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;  // reaped: the destructor must not signal a recycled pid
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(2ms);
  }
  return -1;
}

// p is destroyed on return, so a command still running after timeout gets SIGTERM, then SIGKILL.
int run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  child_process p(argv);
  return p.wait_exit(timeout);
}

// On each failure error_ is set and construction stops, so ok() is false; the destructor still
// ends what was started and removes dir_.
x_server::x_server(const x_options& options) {
  // mkdtemp replaces the trailing XXXXXX in place, which is why tmpl is a writable string and is
  // copied into dir_ only on success.
  std::string tmpl = (std::filesystem::temp_directory_path() / "quillo-x11-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    error_ = "no scratch folder";
    return;
  }
  dir_ = tmpl;
  // For example 1280 by 800 gives 1280x800x24, a screen of 24-bit depth.
  const std::string screen =
      std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
  // Another test may start its server at the same moment, so a socket that appears is no
  // proof the server is ours: with -displayfd, Xvfb writes the number back only once it
  // holds the display, and exits when another server has it.
  for (int n = 90; n < 200 && !xvfb_; ++n) {
    const std::string num = std::to_string(n);
    // A lock file or socket means some server holds or held that number; skipping it saves
    // starting an Xvfb that would exit at once.
    if (exists("/tmp/.X" + num + "-lock") || exists("/tmp/.X11-unix/X" + num)) continue;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) break;
    // fds[1] is passed both by number on the command line and as inherit_fd, so it stays open
    // across exec.
    auto x = std::make_unique<child_process>(
        std::vector<std::string>{"Xvfb", ":" + num, "-displayfd", std::to_string(fds[1]),
                                 "-noreset", "-nolisten", "tcp", "-screen", "0", screen},
        std::vector<std::string>{}, false, fds[1]);
    // Now only Xvfb holds the write end, so read returns 0 when it exits without answering.
    close(fds[1]);
    std::string answer;
    const auto deadline = clock::now() + 20s;
    // Waits up to 20 s for a whole line; a short read such as "9" followed by "3\n" is joined in
    // answer.
    while (answer.find('\n') == std::string::npos && clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[16];
      const ssize_t got = read(fds[0], buf, sizeof buf);
      if (got <= 0) break;  // exited: the number was taken
      answer.append(buf, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    // Anything other than exactly our number and a newline, a timeout included, drops x, whose
    // destructor ends that Xvfb, and the next number is tried.
    if (answer != num + "\n") continue;
    display_ = ":" + num;
    xvfb_ = std::move(x);
  }
  if (!xvfb_) {
    error_ = "no free display for Xvfb";
    return;
  }
  // Set in this process's environment, which child_process copies into every later child.
  setenv("DISPLAY", display_.c_str(), 1);
  // Without these, GTK programs started here could choose Wayland over our X display.
  unsetenv("XDG_SESSION_TYPE");
  unsetenv("WAYLAND_DISPLAY");
  // Xvfb repeats a key held 660 ms: on a loaded machine a tool's press and release can
  // be that far apart, and the repeats would be typed and hooked too.
  if (Display* d = XOpenDisplay(display_.c_str())) {
    XAutoRepeatOff(d);
    XCloseDisplay(d);
  }

  if (options.private_home) {
    const std::string home = dir_ + "/home";
    std::error_code ec;
    for (const char* sub : {"/.config", "/.local/share/applications", "/.cache", "/run"})
      std::filesystem::create_directories(home + sub, ec);
    // Programs expect XDG_RUNTIME_DIR to be readable by its owner alone, mode 0700.
    chmod((home + "/run").c_str(), 0700);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
    // GSettings in memory and an empty GTK_MODULES keep the user's settings database and session
    // modules out of the fields.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("GTK_MODULES", "", 1);
  }
  // start_bus has already set error_; both processes are ended here so has_session_bus() reports
  // false.
  if (options.session_bus && !start_bus()) {
    a11y_.reset();
    bus_.reset();
  }
}

// Runs after DISPLAY and the private XDG folders are set, so the daemon and what it starts inherit
// them.
bool x_server::start_bus() {
  // An inherited address would point the accessibility bridge at the outer session's accessibility
  // bus.
  unsetenv("AT_SPI_BUS_ADDRESS");
  // The bus starts what it activates with its own environment: it must see our display
  // and runtime folder, not those of whoever runs the tests.
  bus_ = std::make_unique<child_process>(
      std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"},
      std::vector<std::string>{}, true);
  // --print-address=1 writes the address to descriptor 1, the captured pipe, as one line once the
  // daemon listens.
  const std::string address = bus_->next_line(10s);
  if (address.empty()) {
    error_ = "cannot start a session bus (dbus-daemon)";
    return false;
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  // Started here rather than activated on demand, so it is ours to end and ready before
  // the first program looks for it; it starts the accessibility registry itself.
  a11y_ = std::make_unique<child_process>(
      std::vector<std::string>{"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"});
  // Polls every 50 ms, for up to 10 s, until org.a11y.Bus has an owner on our bus; each probe is a
  // shell pipeline whose status is 0 only when grep finds "boolean true".
  const bool up = wait_until(
      [] {
        return run({"sh", "-c",
                    "dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                    "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
                    "string:org.a11y.Bus | grep -q 'boolean true'"}) == 0;
      },
      10s, [] { std::this_thread::sleep_for(50ms); });
  if (!up) {
    error_ = "the accessibility bus did not start (at-spi-bus-launcher)";
    return false;
  }
  return true;
}

// Ends the window manager and the buses before Xvfb, then removes the scratch folder with the
// private home in it; errors in the removal are ignored.
x_server::~x_server() {
  wm_.reset();
  a11y_.reset();
  bus_.reset();
  xvfb_.reset();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

bool x_server::start_window_manager() {
  const std::string conf = dir_ + "/openbox-rc.xml";
  // HOME points at the scratch folder so openbox reads no configuration of the machine's user.
  wm_ = std::make_unique<child_process>(std::vector<std::string>{"openbox", "--sm-disable"},
                                        std::vector<std::string>{"HOME=" + dir_});
  // openbox sets _NET_SUPPORTING_WM_CHECK on the root once it manages the screen.
  return wait_until(
      [] {
        return run({"sh", "-c", "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window"}) == 0;
      },
      10s);
}

test_field::test_field(const std::string& dir, const std::string& cls, const std::string& title,
                       field_kind kind, bool accessible)
    : title_(title) {
  // Counts across the whole process, so every field gets its own output file, even on another
  // server.
  static int serial = 0;
  out_ = dir + "/field-" + std::to_string(++serial) + ".txt";
  std::vector<std::string> argv = {"--class", cls, "--title", title, "--out", out_};
  // The Tk field is a script run by python3, the GTK field an executable; both take the same
  // arguments after it.
  if (kind == field_kind::tk)
    argv.insert(argv.begin(), {"python3", QUILLO_TK_FIELD});
  else
    argv.insert(argv.begin(), QUILLO_TEST_FIELD);
  // GDK_BACKEND forces X11, and the simple input method context keeps key handling inside GTK.
  std::vector<std::string> env{"GDK_BACKEND=x11", "GTK_IM_MODULE=gtk-im-context-simple"};
  if (!accessible) env.push_back("NO_AT_BRIDGE=1");
  proc_ = std::make_unique<child_process>(argv, env, true);
  // ok_ stays false when no "ready" line comes within 20 s or the program's output ends first.
  ok_ = proc_->wait_line("ready", 20s);
}

// The title is an anchored regular expression, so any regex characters in it keep their meaning;
// the first --sync waits for the window to exist, the second until it is active.
bool test_field::activate() const {
  return run({"xdotool", "search", "--sync", "--name", "^" + title_ + "$", "windowactivate",
              "--sync"}) == 0;
}

// Deleting the file first means it exists again only once the field has written it after SIGUSR1;
// if it is not written within 5 s, read_file gives an empty string.
std::string test_field::text() {
  ::unlink(out_.c_str());
  kill(proc_->pid(), SIGUSR1);
  wait_until([&] { return exists(out_); }, 5s);
  return read_file(out_);
}

// One line per focus loss; a missing file reads as empty and counts 0.
int test_field::focus_outs() const {
  const std::string log = read_file(out_ + ".events");
  int n = 0;
  for (char c : log) n += c == '\n';
  return n;
}

// Each poll calls text(), which signals the field and can wait up to 5 s, so the last poll can run
// past timeout.
std::string test_field::wait_for(const std::string& expected, std::chrono::milliseconds timeout) {
  std::string got;
  wait_until([&] { return (got = text()) == expected; }, timeout);
  return got;
}

// pred is called at least once, even with a zero timeout, and again after each step until the
// deadline passes.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
                const std::function<void()>& step) {
  const auto deadline = clock::now() + timeout;
  while (true) {
    if (pred()) return true;
    if (clock::now() >= deadline) return false;
    if (step)
      step();
    else
      std::this_thread::sleep_for(5ms);
  }
}

// The nonblocking iteration dispatches what is ready; when nothing was, a 1 ms sleep keeps the
// loop from spinning.
bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  return wait_until(pred, timeout, [] {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  });
}

command_result run_pumping(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                           const std::vector<std::string>& env) {
  command_result r;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return r;
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    // An empty env makes the child inherit our environment through execvp.
    if (env.empty())
      execvp(args[0], args.data());
    else
      execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  // Closed before pid is checked so the write end never stays open; after a failed fork r keeps
  // status -1 and empty output.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return r;
  }
  const int out = fds[0];
  // Nonblocking, so drain stops as soon as the pipe is empty instead of waiting for more output.
  fcntl(out, F_SETFL, fcntl(out, F_GETFL) | O_NONBLOCK);
  bool exited = false;
  int status = 0;
  // Draining on every poll keeps a child with much output from blocking on a full pipe and never
  // exiting.
  auto drain = [&] {
    char buf[65536];
    ssize_t n;
    while ((n = read(out, buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  };
  pump_until(
      [&] {
        drain();
        exited = waitpid(pid, &status, WNOHANG) == pid;
        return exited;
      },
      timeout);
  // On timeout the child is killed and reaped; r.out keeps what it printed so far and status stays
  // -1.
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  } else {
    // This last drain takes what the child wrote between the previous drain and its exit.
    drain();
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  }
  close(out);
  return r;
}

std::string clipboard_target(const std::string& target) {
  return run_pumping({"xclip", "-selection", "clipboard", "-t", target, "-o"}).out;
}

// Splits the TARGETS answer at newlines, including a last line without one. For
// "TARGETS\nUTF8_STRING\n", p runs 0, 8, 20: TARGETS is skipped, UTF8_STRING is fetched, and 20
// equals the size, ending the loop.
std::vector<clip_target> clipboard_contents() {
  std::vector<clip_target> out = {{"TARGETS", clipboard_target("TARGETS")}};
  const std::string list = out.front().bytes;
  for (std::size_t p = 0, nl; p < list.size(); p = nl + 1) {
    nl = list.find('\n', p);
    if (nl == std::string::npos) nl = list.size();
    const std::string name = list.substr(p, nl - p);
    if (name.empty() || name == "TARGETS" || name == "MULTIPLE" || name == "TIMESTAMP" ||
        name == "SAVE_TARGETS" || name == "DELETE")
      continue;
    out.push_back({name, clipboard_target(name)});
  }
  return out;
}

// A path that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& bytes, bool executable) {
  // The temporary stream is flushed and closed at the end of this statement, before chmod runs.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  if (executable) chmod(path.c_str(), 0755);
}

}  // namespace quillo::test
