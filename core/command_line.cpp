/*
 * Turns the program's arguments into a command_line record and supplies the text printed for
 * --help. parse_command_line walks the arguments once, left to right, filling a local record that
 * reaches the caller only when every argument was understood. make_absolute anchors a relative
 * --import path on the caller's current folder.
 */
#include "core/command_line.h"

#include "util/strings.h"

namespace quillo {

namespace {

// A path starting with '/' comes back unchanged. Otherwise trailing slashes of cwd are dropped
// first, so the join has one separator: cwd "/home/u//" with "a.txt" gives "/home/u/a.txt".
std::string make_absolute(const std::string& path, const std::string& cwd) {
  if (!path.empty() && path.front() == '/') return path;
  std::string dir = cwd;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // The root is kept apart because stripping stops at one character: cwd "/" or "///" would
  // otherwise give "//a.txt".
  if (dir == "/") return "/" + path;
  return dir + "/" + path;
}

}  // namespace

bool parse_command_line(const std::vector<std::string>& args, const std::string& cwd,
                        command_line* out, std::string* err) {
  // Filled locally so that *out stays untouched whenever false is returned.
  command_line cl;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (str_iequal(a, "--help") || str_iequal(a, "-h")) {
      cl.help = true;
    } else if (str_iequal(a, "--version")) {
      cl.version = true;
    } else if (str_iequal(a, "--systray")) {
      cl.systray = true;
    } else if (str_iequal(a, "--portable")) {
      cl.portable_anywhere = true;
      // The _first flags mark position 0 only, while the plain flags are set wherever the switch
      // appears: "--systray --portable" sets portable_anywhere but not portable_first.
      if (i == 0) cl.portable_first = true;
    } else if (str_iequal(a, "--restarting")) {
      cl.restarting = true;
    } else if (str_iequal(a, "--admin")) {
      cl.admin = true;
      if (i == 0) cl.admin_first = true;
    } else if (str_iequal(a, "--import")) {
      // The last argument names no file: nothing to import, the start goes on.
      if (i + 1 == args.size()) {
        cl.notes.push_back("--import names no file; nothing is imported.");
        continue;
      }
      // ++i consumes the next argument as the file, whatever it is, so "--import --help" imports a
      // file named "--help" and the loop skips it.
      const std::string& path = args[++i];
      if (path.empty()) {
        *err = "--import needs the path of a file.";
        return false;
      }
      // A relative path cannot be completed without a current folder, so the start stops here.
      if (path.front() != '/' && cwd.empty()) {
        *err = "--import " + path + ": the current folder cannot be read to complete it.";
        return false;
      }
      cl.import_path = make_absolute(path, cwd);
    } else {
      *err = "unknown argument '" + a + "'.";
      return false;
    }
  }
  *out = std::move(cl);
  return true;
}

std::string command_line_usage() {
  // Status 2 here is k_command_line_error_status from the header.
  return "Usage: quillo [--portable] [--systray] [--import FILE] [--restarting] [--admin]\n"
         "       quillo --help | --version\n"
         "Quillo expands abbreviations as you type, in every application, and opens its\n"
         "window to browse and edit them. Only one Quillo runs per user: a second start\n"
         "shows the window of the one that runs and ends.\n"
         "\n"
         "  --portable      as the first argument, with the program in P/app/<folder>/:\n"
         "                  keep every file in P/data\n"
         "  --systray       start with the window hidden\n"
         "  --import FILE   import FILE into the window (a TextExpander .textexpander file,\n"
         "                  or else a library file); handed to the running Quillo if there\n"
         "                  is one. A relative FILE is taken from the current folder\n"
         "  --restarting    wait 2.3 seconds for an earlier Quillo to end, then start\n"
         "  --admin         accepted for compatibility; Linux needs no elevation and\n"
         "                  Quillo does not ask for one\n"
         "  -h, --help      show this text\n"
         "  --version       print the version\n"
         "\n"
         "Signals: SIGTERM, SIGINT (Ctrl+C in its terminal) and SIGHUP stop Quillo in\n"
         "order; SIGUSR1 restarts it. Changes not saved in the window are not kept.\n"
         "\n"
         "Exit status:\n"
         "  0  stopped, or Quillo was running already and was told of this start\n"
         "  1  could not start (no X display, no private folder for its lock, a process\n"
         "     of another user in its place, or the keyboard cannot be watched)\n"
         "  2  the command line was not understood\n"
         "  3  the X server went away; Quillo said so and saved the preferences first\n";
}

}  // namespace quillo
