/*
 * Builds a throwaway X desktop for GTK tests and runs helper commands inside it. The
 * desktop_session constructor works through these steps in order: it makes a scratch folder,
 * starts Xvfb on the first free display from :120 that reports back through -displayfd, points
 * HOME and the XDG folders into the scratch folder, then starts a session bus and exports its
 * address. A failing step sets error_ and returns early, so callers must check ok() before relying
 * on the desktop. Children are started through spawn, which hands back a pipe on their standard
 * output, and are stopped through end_process. pump_until and run_pumping keep the default GLib
 * main context dispatching while they wait.
 */
#include "tests/gtk_e2e/session.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

// The process environment; spawn passes it to children when no explicit env is given, so children
// see the setenv calls made by desktop_session.
extern char** environ;

namespace quillo::test {

namespace {

using clock = std::chrono::steady_clock;

// Starts argv with stdout to a pipe (its read end in *out) and the extra fd kept open.
pid_t spawn(const std::vector<std::string>& argv, int* out, int keep_fd = -1,
            const std::vector<std::string>& env = {}) {
  // O_CLOEXEC keeps both pipe ends out of this and other children; the dup2 onto fd 1 gives the
  // child a copy without the flag.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  // Keeps keep_fd open at the same number in the child, so a number passed on the command line
  // (Xvfb's -displayfd) refers to a valid descriptor there.
  if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&fa, keep_fd, keep_fd);
  std::vector<char*> args;
  // posix_spawnp takes char* const[]; the strings in argv and env outlive the call, so pointing at
  // their buffers is enough.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH for args[0]; any failure is folded into pid -1, the single failure
  // value callers test.
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), env.empty() ? environ : envp.data()) !=
      0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its write end, or read would never see end-of-file and read_line would
  // wait out its whole timeout after the child dies.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  *out = fds[0];
  return pid;
}

// Reads one line from fd within the timeout; empty when none came.
std::string read_line(int fd, std::chrono::milliseconds timeout, std::string* buffered) {
  const auto deadline = clock::now() + timeout;
  for (;;) {
    // Text after a newline stays in *buffered for the next call. For example, "abc\ndef" returns
    // "abc" and leaves "def".
    if (auto nl = buffered->find('\n'); nl != std::string::npos) {
      std::string line = buffered->substr(0, nl);
      buffered->erase(0, nl + 1);
      return line;
    }
    // The remaining time is recomputed on each pass, so several partial reads share one deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    char buf[256];
    const ssize_t n = read(fd, buf, sizeof buf);
    // End-of-file or a read error gives empty, and a trailing partial line without a newline is
    // never returned.
    if (n <= 0) return {};
    buffered->append(buf, static_cast<std::size_t>(n));
  }
}

// Sends SIGTERM, then polls every 10 ms for up to 200 tries (about 2 s) before SIGKILL and a
// blocking wait, so the child is always reaped. The pid <= 0 guard keeps kill from hitting a
// process group when a member is still -1.
void end_process(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

desktop_session::desktop_session() {
  // mkdtemp rewrites the XXXXXX in place, which is why the string's own writable buffer is passed.
  std::string tmpl = (std::filesystem::temp_directory_path() / "quillo-gtk-e2e-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    error_ = "cannot make a scratch folder";
    return;
  }
  dir_ = tmpl;

  // Xvfb writes the display number to -displayfd once it accepts clients; a number another
  // server holds makes it exit instead, and we try the next one.
  for (int n = 120; n < 200 && xvfb_ < 0; ++n) {
    // A lock file means another X server holds that display, so it is skipped without starting
    // anything.
    if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
    int ready[2];
    if (pipe(ready) != 0) break;
    int out = -1;
    const pid_t pid = spawn({"Xvfb", ":" + std::to_string(n), "-noreset", "-nolisten", "tcp",
                             "-screen", "0", "1024x768x24", "-displayfd",
                             std::to_string(ready[1])},
                            &out, ready[1]);
    // Closing our copy of the write end right away makes read_line see end-of-file at once if this
    // Xvfb exits, instead of waiting 10 s.
    close(ready[1]);
    std::string buffered;
    const std::string line =
        pid > 0 ? read_line(ready[0], std::chrono::seconds(10), &buffered) : std::string();
    close(ready[0]);
    // Xvfb's standard output is not used here.
    if (out >= 0) close(out);
    // The display is accepted only when Xvfb reports the same number it was asked for, e.g. n =
    // 120 reading "120". Anything else ends that server, and end_process ignores a failed spawn's
    // -1.
    if (!line.empty() && std::atoi(line.c_str()) == n) {
      xvfb_ = pid;
      display_ = n;
    } else {
      end_process(pid);
    }
  }
  if (xvfb_ < 0) {
    error_ = "cannot start Xvfb on any display from :120 to :199";
    return;
  }

  const std::string home = dir_ + "/home";
  for (const char* sub : {"/.config", "/.local/share/applications", "/.cache", "/run"}) {
    std::filesystem::create_directories(home + sub);
  }
  // XDG_RUNTIME_DIR must be private to the user (mode 0700), or clients that check it refuse it.
  chmod((home + "/run").c_str(), 0700);
  // These setenv calls change this process's environment, so GTK, GIO and every later spawn with
  // an empty env inherit them.
  setenv("DISPLAY", (":" + std::to_string(display_)).c_str(), 1);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
  // The memory backend keeps GSettings writes out of any file.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("GTK_MODULES", "", 1);
  // Without WAYLAND_DISPLAY, GDK cannot pick a Wayland compositor over the X display set above.
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("AT_SPI_BUS_ADDRESS");

  // The bus starts the accessibility bus on demand with its own environment: it must see
  // our display and runtime folder, not those of whoever runs the tests.
  int out = -1;
  // --nofork keeps the returned pid the daemon's own so end_process can stop it, and
  // --print-address=1 writes the address to our pipe.
  bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, &out);
  std::string buffered;
  const std::string address =
      bus_ > 0 ? read_line(out, std::chrono::seconds(10), &buffered) : std::string();
  if (out >= 0) close(out);
  if (address.empty()) {
    error_ = "cannot start a session bus (dbus-daemon)";
    return;
  }
  // Exported only after the address was read, so GIO in this process connects to the private bus.
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

desktop_session::~desktop_session() {
  // The bus is ended before the X server, and the scratch folder is removed last. The error_code
  // overload keeps remove_all from throwing out of a destructor.
  end_process(bus_);
  end_process(xvfb_);
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

// pred is tested before the deadline, so a predicate already true succeeds even with a zero
// timeout.
bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = clock::now() + timeout;
  while (!pred()) {
    if (clock::now() >= deadline) return false;
    // A non-blocking iteration dispatches what is pending. When nothing was, a 1 ms sleep avoids
    // spinning the CPU.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

command_result run_pumping(const std::vector<std::string>& argv,
                           std::chrono::milliseconds timeout, const std::vector<std::string>& env) {
  command_result r;
  int out = -1;
  const pid_t pid = spawn(argv, &out, -1, env);
  if (pid < 0) return r;
  // Non-blocking reads let drain stop when the pipe is empty, and reading inside the predicate
  // keeps a chatty child from blocking on a full pipe before it can exit.
  fcntl(out, F_SETFL, fcntl(out, F_GETFL) | O_NONBLOCK);
  bool exited = false;
  int status = 0;
  auto drain = [&] {
    char buf[65536];
    ssize_t n;
    while ((n = read(out, buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  };
  pump_until(
      [&] {
        drain();
        // waitpid both tests for exit and reaps the child.
        exited = waitpid(pid, &status, WNOHANG) == pid;
        return exited;
      },
      timeout);
  if (!exited) {
    // On timeout the child is ended, r.status stays -1, and the output read so far is kept.
    end_process(pid);
  } else {
    // Picks up bytes written between the last drain and the exit.
    drain();
    // A child killed by a signal keeps status -1.
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  }
  close(out);
  return r;
}

// On spawn failure pid_ is -1 and out_ stays -1, so wait_ready and running report false and the
// destructor does nothing.
child_process::child_process(const std::vector<std::string>& argv) { pid_ = spawn(argv, &out_); }

child_process::~child_process() {
  end_process(pid_);
  if (out_ >= 0) close(out_);
}

bool child_process::wait_ready(std::chrono::milliseconds timeout) {
  // Only the first line counts: any other first line, end-of-file or timeout gives false.
  return pid_ > 0 && read_line(out_, timeout, &buffered_) == "ready";
}

bool child_process::running() {
  // Clearing pid_ once reaped stops the destructor from signalling a pid the system may have
  // reused.
  if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
  return pid_ > 0;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& bytes, bool executable) {
  // The temporary stream is flushed and closed at the end of this statement, before chmod runs.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  if (executable) chmod(path.c_str(), 0755);
}

}  // namespace quillo::test
