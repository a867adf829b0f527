#pragma once
// The real quillo program as an end-to-end test starts it: in a scratch home made by
// prepare_quillo_home, its standard output captured for the lines it prints, its standard
// error kept in a file for the failure messages, and stopped the way a session ends it.

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/atspi_driver.h"
#include "tests/support/x_session.h"

namespace quillo::test {

// Every member has a default, so a designated initializer names only what differs.
struct quillo_options {
  std::vector<std::string> args = {};  // after the program's name, e.g. "--systray"
  // "NAME=value" entries over ours, as prepare_quillo_home returns them. Unless one of them or
  // our own environment sets LSAN_OPTIONS, the suppressions of GTK's lifetime caches are
  // added: run by hand, the sanitizer build would report them in its exit status.
  std::vector<std::string> env = {};
  // The file quillo's standard error goes to, appended to, or emptied first when append is
  // false; "": it stays ours.
  std::string stderr_path = {};
  bool append = true;
  std::string cwd = {};  // the folder quillo starts in; "": ours
};

// quillo, started at once; when destroyed it gets SIGTERM and is waited for, so it gives
// back what it holds on the X server before the server goes.
class quillo_process : public child_process {
 public:
  explicit quillo_process(const quillo_options& options);
  ~quillo_process();

  // The line quillo prints once it watches the keyboard (k_quillo_expanding).
  bool wait_expanding(std::chrono::milliseconds timeout = 30s);
  // quillo in the accessibility tree (its home prepared accessible); empty when it did not
  // show up in time.
  a11y_node application(std::chrono::milliseconds timeout = 30s) const;
  // What quillo wrote to its standard error so far; "" when that is ours.
  std::string errors() const;

 private:
  std::string stderr_path_;
};

}  // namespace quillo::test
