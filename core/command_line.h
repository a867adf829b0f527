#pragma once
// The program's command line: the switches it knows and what each one asks for.

#include <string>
#include <vector>

namespace quillo {

struct command_line {
  bool help = false;
  bool version = false;         // print the version and end, before anything else
  bool systray = false;         // start with the main window hidden
  bool portable_first = false;  // "--portable" as the first argument: portable mode
  bool portable_anywhere = false;
  bool restarting = false;   // started by a restart of the program
  bool admin_first = false;  // "--admin" as the first argument
  bool admin = false;
  // Absolute; empty when none was given.
  std::string import_path;
  // Things the user should hear about that do not stop the start (one line each).
  std::vector<std::string> notes;
};

// The exit status of a start with a command line it does not understand.
inline constexpr int k_command_line_error_status = 2;

// args without the program's name; cwd makes a relative import path absolute. Switches are
// compared case-insensitively as whole arguments. False with err set for an argument that
// is no switch of the program.
bool parse_command_line(const std::vector<std::string>& args, const std::string& cwd,
                        command_line* out, std::string* err);

// What --help prints.
std::string command_line_usage();

}  // namespace quillo
