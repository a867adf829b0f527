/*
 * Starts the real quillo as a child_process with an argv and environment built from
 * quillo_options. When a stderr file or start folder is asked for, a small shell does the redirect
 * and cd and then execs quillo, so pid() stays quillo's own. On destruction a running quillo gets
 * SIGTERM and is waited for.
 */
#include "tests/support/quillo_run.h"

#include <signal.h>

#include <cstdlib>

#include "tests/support/quillo_home.h"

namespace quillo::test {
namespace {

// The shell only redirects and changes folder, then execs: the pid stays quillo's own. The
// paths travel as arguments, so no quoting of them can go wrong.
std::vector<std::string> command(const quillo_options& o) {
  if (o.stderr_path.empty() && o.cwd.empty()) {
    std::vector<std::string> argv{QUILLO_BINARY};
    argv.insert(argv.end(), o.args.begin(), o.args.end());
    return argv;
  }
  std::string script;
  // The shell's $0 is the binary and the paths follow as $1. For example, stderr_path "e", append
  // false and args {"--x"} give sh -c 'err=$1; shift; exec "$0" "$@" 2>"$err"' QUILLO_BINARY e
  // --x.
  std::vector<std::string> argv{"/bin/sh", "-c", "", QUILLO_BINARY};
  if (!o.stderr_path.empty()) {
    script += "err=$1; shift; ";
    argv.push_back(o.stderr_path);
  }
  if (!o.cwd.empty()) {
    script += "cd \"$1\" || exit 127; shift; ";
    argv.push_back(o.cwd);
  }
  script += "exec \"$0\" \"$@\"";
  if (!o.stderr_path.empty()) script += o.append ? " 2>>\"$err\"" : " 2>\"$err\"";
  // The script is placed only now, once its parts and their arguments were added in the same
  // order.
  argv[2] = script;
  argv.insert(argv.end(), o.args.begin(), o.args.end());
  return argv;
}

std::vector<std::string> environment(const quillo_options& o) {
  std::vector<std::string> env = o.env;
  // A caller's own LSAN_OPTIONS, from the parent environment or the given entries, wins over the
  // added suppressions.
  bool set = std::getenv("LSAN_OPTIONS") != nullptr;
  for (const std::string& e : env) set = set || e.starts_with("LSAN_OPTIONS=");
  if (!set)
    env.push_back(std::string("LSAN_OPTIONS=suppressions=") + QUILLO_LSAN_SUPP +
                  ":print_suppressions=0");
  return env;
}

}  // namespace

quillo_process::quillo_process(const quillo_options& options)
    : child_process(command(options), environment(options), true),
      stderr_path_(options.stderr_path) {}

quillo_process::~quillo_process() {
  if (running()) {
    ::kill(pid(), SIGTERM);
    wait_exit(20s);
  }
}

bool quillo_process::wait_expanding(std::chrono::milliseconds timeout) {
  return wait_line(k_quillo_expanding, timeout);
}

a11y_node quillo_process::application(std::chrono::milliseconds timeout) const {
  return wait_for_application("", pid(), timeout);
}

std::string quillo_process::errors() const {
  return stderr_path_.empty() ? std::string() : read_file(stderr_path_);
}

}  // namespace quillo::test
