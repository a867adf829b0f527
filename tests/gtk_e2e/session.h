#pragma once
// A private desktop for the GTK end-to-end tests: Xvfb on a free display from :120 up, a
// session bus of its own, and a fake HOME. Everything is set in the environment before GTK
// or GIO first read it, and every process started here is ended by its pid.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quillo::test {

class desktop_session {
 public:
  desktop_session();
  ~desktop_session();
  desktop_session(const desktop_session&) = delete;
  desktop_session& operator=(const desktop_session&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& dir() const { return dir_; }  // scratch folder, removed at the end
  int display() const { return display_; }

 private:
  std::string dir_;
  std::string error_;
  int display_ = -1;
  pid_t xvfb_ = -1;
  pid_t bus_ = -1;
};

// Dispatches GLib events until pred() holds or the time is up; returns pred().
bool pump_until(const std::function<bool()>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

struct command_result {
  int status = -1;  // exit status, -1 when it did not exit normally or in time
  std::string out;  // standard output
};
// Runs a command while dispatching GLib events, so that our own selection stays served.
// env: the child's whole environment ("NAME=value"); empty: ours.
command_result run_pumping(const std::vector<std::string>& argv,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10),
                           const std::vector<std::string>& env = {});

// A helper process whose standard output we read; ended (SIGTERM) when destroyed.
class child_process {
 public:
  explicit child_process(const std::vector<std::string>& argv);
  ~child_process();
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;
  // Waits for a line "ready" on its standard output.
  bool wait_ready(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool running();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffered_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes, bool executable = false);

}  // namespace quillo::test
