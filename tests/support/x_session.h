#pragma once
// An X server of the test's own for every X11 test: Xvfb on a free display, optionally a
// window manager, a private home and a private session bus with the accessibility bus on it;
// the test field programs; the processes and commands the tests drive them with. Every
// process started here is ended by its pid.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillo::test {

using namespace std::chrono_literals;

// A process we started; ended (SIGTERM, then SIGKILL) when destroyed.
class child_process {
 public:
  // extra_env: "NAME=value" entries added to our environment; inherit_fd: a descriptor
  // the child keeps open.
  child_process(const std::vector<std::string>& argv,
                const std::vector<std::string>& extra_env = {}, bool capture_stdout = false,
                int inherit_fd = -1);
  ~child_process();
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // The exit status, -1 when it did not exit normally within timeout.
  int wait_exit(std::chrono::milliseconds timeout);
  // Waits for a line on standard output (when captured).
  bool wait_line(const std::string& line, std::chrono::milliseconds timeout);
  // The test programs' handshake: a line "ready".
  bool wait_ready(std::chrono::milliseconds timeout = 10s) { return wait_line("ready", timeout); }
  // The next line on standard output; empty at its end or when none came in time.
  std::string next_line(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffered_;
  bool eof_ = false;
};

// Runs a command to its end; its exit status, -1 when it did not exit in time.
int run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = 10s);

struct command_result {
  int status = -1;  // exit status, -1 when it did not exit normally or in time
  std::string out;  // standard output
};
// Runs a command while dispatching GLib events, so that a selection or a window of our own
// stays served. env: the child's whole environment ("NAME=value"); empty: ours.
command_result run_pumping(const std::vector<std::string>& argv,
                           std::chrono::milliseconds timeout = 10s,
                           const std::vector<std::string>& env = {});

struct x_options {
  int width = 1280;
  int height = 800;
  // HOME and the XDG folders inside the scratch folder, GSettings in memory, so GTK and GIO
  // read and write nothing of the machine's user.
  bool private_home = false;
  // A session bus of our own with the accessibility bus on it, so GTK programs started
  // without NO_AT_BRIDGE show up in the accessibility tree.
  bool session_bus = false;
};

// Xvfb with -noreset (a keymap set with setxkbmap must survive its clients), DISPLAY set,
// key repeat off. Everything is put in the environment before GTK or GIO first read it.
class x_server {
 public:
  x_server() : x_server(x_options{}) {}
  explicit x_server(const x_options& options);
  ~x_server();
  x_server(const x_server&) = delete;
  x_server& operator=(const x_server&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& display() const { return display_; }  // ":N"
  const std::string& dir() const { return dir_; }          // scratch folder, removed at the end
  bool has_session_bus() const { return bus_ != nullptr; }
  // Xvfb's process id, -1 when there is none.
  pid_t pid() const { return xvfb_ ? xvfb_->pid() : -1; }
  // Starts openbox and waits until it manages the screen.
  bool start_window_manager();

 private:
  bool start_bus();

  std::string error_;
  std::string display_;
  std::string dir_;
  std::unique_ptr<child_process> xvfb_;
  std::unique_ptr<child_process> wm_;
  std::unique_ptr<child_process> bus_;
  std::unique_ptr<child_process> a11y_;
};

// Which toolkit the field is made with: GTK (quillo_test_field) or Tk (tk_field.py), the
// same contract for both.
enum class field_kind { gtk, tk };

// The test field program, focused and ready.
class test_field {
 public:
  // On x's server; a GTK field shows up in the accessibility tree when x has a session bus.
  test_field(const x_server& x, const std::string& cls, const std::string& title,
             field_kind kind = field_kind::gtk)
      : test_field(x.dir(), cls, title, kind, x.has_session_bus()) {}
  // On the server $DISPLAY names; dir holds its output file.
  test_field(const std::string& dir, const std::string& cls, const std::string& title,
             field_kind kind = field_kind::gtk, bool accessible = false);
  bool ok() const { return ok_; }
  pid_t pid() const { return proc_->pid(); }
  // What the field holds now.
  std::string text();
  // How many times the field lost the focus so far.
  int focus_outs() const;
  // Polls the field until it holds expected (it types slower than we send); the last text.
  std::string wait_for(const std::string& expected, std::chrono::milliseconds timeout = 10s);
  // Brings the field's window to the front, as a person's click would; false when xdotool
  // could not.
  bool activate() const;

 private:
  std::string title_;
  std::string out_;
  std::unique_ptr<child_process> proc_;
  bool ok_ = false;
};

// Calls step (which dispatches the GUI loop once) until pred() holds or the time is up.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 5s,
                const std::function<void()>& step = {});
// wait_until dispatching GLib's default main context between looks.
bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s);

// One target of a selection and the bytes its owner gives for it.
struct clip_target {
  std::string name;
  std::string bytes;
  bool operator==(const clip_target&) const = default;
};
// The bytes the clipboard's owner gives for target (xclip, GLib's events dispatched meanwhile
// so an owner of our own stays served); "" when it gives none.
std::string clipboard_target(const std::string& target);
// What the clipboard holds: its TARGETS list first, then the bytes of each target that holds
// data, in the owner's order. The targets that describe the selection itself are left out:
// TIMESTAMP differs with every owner.
std::vector<clip_target> clipboard_contents();

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes, bool executable = false);

}  // namespace quillo::test
