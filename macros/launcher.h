#pragma once
// Program, file and website launchers: what a launcher abbreviation does when it is typed,
// chosen from the caret menu or the LaunchPad, or built by a Launch macro; the installed
// web browsers; and the helper that opens a location for the user interface.
//
// Everything runs on the calling thread (the output thread or the GUI thread) and keeps no
// state between calls but the hooks. A launch has no result: a failure goes to the
// launch_failed hook, which tells the user.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "abbr/abbr.h"
#include "macros/insertion.h"

namespace quillo {

// The insertion stages this module needs but does not own.
struct launcher_hooks {
  // The date/time stage, then the clipboard stage, on a parameter text or an address, with
  // the macros' texts kept apart (launcher_insertion_macros_pieces). Unset: the text stays
  // as it is, all of it the user's.
  std::function<launcher_text(const std::string& text)> expand_macros;
  // A program, file or address that could not be started or opened: target is the path or
  // address as launched, reason the desktop's words. Called on the launching thread (often
  // the output thread), so it must not wait for the user. Unset: the failure is silent.
  std::function<void(const std::string& target, const std::string& reason)> launch_failed;
};
// Installs hooks (at start-up, or in a test) and returns the previous ones.
launcher_hooks launcher_set_hooks(launcher_hooks hooks);

// Launches a program launcher (ABBR_PROGRAM) or a website launcher (ABBR_WEBSITE); any other
// type, an empty path and an empty address do nothing.
//
// Program launchers: a folder, and a file that is not a program, open with the desktop's
// handler (parameters do not apply); a program (an executable ELF file or script) and a bare
// name are started with the parameters split by launcher_split_params, in the run-in folder
// or else the path's folder, with the show mode, elevated when run_as_admin is on and the
// path names an existing program. A bare name (no '/') is looked up on the PATH only, never
// in the working folder. Anything else (a URL, a missing file) goes to the handler too.
//
// Website launchers: the address, expanded and given a scheme (launcher_web_address), goes
// to the browser whose key name equals web.browser (without case), else to the default
// handler.
void launcher_launch_from_abbrev(const abbrev& a);
// The same for a launcher whose macros were expanded already (by the output thread, which
// reads the clipboard): params are its parameters so expanded, and its address is taken as
// it is.
void launcher_launch_expanded(const abbrev& a, const launcher_text& params);

// The expand_macros hook, or text unchanged (one piece of the user's) without one.
launcher_text launcher_insertion_macros_pieces(const std::string& text);
// The same, joined.
std::string launcher_insertion_macros_execute(const std::string& text);

// Parameter text to the program's argument vector. No shell ever sees it, so `;`, `|`, `&`,
// `$(...)`, backticks, `<`, `>` and single quotes are plain characters. The rules:
// - blanks (space, tab, line feed, carriage return) outside double quotes separate
//   arguments, a run of them counting once;
// - a double quote opens or closes a quoted stretch and is dropped; a stretch may sit inside
//   a word (--name="a b" gives --name=a b), and "" alone gives an empty argument;
// - \" stands for a double quote everywhere; inside quotes \\ stands for one backslash, so a
//   quoted folder may end in one ("C:\dir\\"); every other backslash is kept as written;
// - a quote left open runs to the end of the text.
// What a macro put in (an inserted piece) is taken as it is: its blanks, quotes and
// backslashes are plain characters, and it lands in the argument it stands in, starting one
// where it stands alone, even when it is empty. Copied text never adds an argument or an
// option.
std::vector<std::string> launcher_split_params(const launcher_text& text);
// The same for text all of which the user wrote.
std::vector<std::string> launcher_split_params(std::string_view text);

// An address as it is handed on: blanks around it trimmed; an address with a scheme
// ("https:", "mailto:", "file:") or an absolute path kept as it is; anything else, a bare
// host ("example.org", "localhost:8080/x") included, gets "http://" in front, so the
// desktop does not take it for a file in the working folder and a browser does not take
// "-flag" for an option.
std::string launcher_web_address(std::string_view address);

// An installed web browser. On this system a browser is a desktop entry that handles http
// URLs (the platform's system_services::browsers()).
struct web_browser_entry {
  std::string key_name;  // the desktop file id ("firefox.desktop"), what web_info::browser holds
  std::string display_name;  // the entry's Name
  std::string program_path;  // the command's program, found on the PATH when it is a bare name
  std::string command;       // the entry's Exec line, which says how to hand it a URL
  bool operator==(const web_browser_entry&) const = default;
};

// The installed browsers in the platform's order; empty when the platform has no list.
std::vector<web_browser_entry> web_browser_list_get();

// The default browser: the entry of the installed list with the same program path (compared
// without case), else one made from the platform's default: its id as key name (the
// program's file name when it has no id), its Name and its program path. Nothing when the
// platform names no default or its command has no program.
std::optional<web_browser_entry> web_browser_get_default();

// The program of a desktop entry's Exec line: its first word after the entry's quoting
// rules; "" for a line without one. Not looked up on the PATH.
std::string extract_browser_exe_from_open_command(std::string_view command);

// The argument vector (program first) that opens url with an Exec line: %u, %U, %f or %F
// become the url (the first one only), %c the name, %% a percent sign; the other field
// codes are dropped, and an argument left with nothing is dropped too. Without a url field
// code the url is appended. Quoting: double quotes group, and inside them a backslash
// escapes the next character.
std::vector<std::string> desktop_exec_argv(std::string_view command, const std::string& url,
                                           std::string_view name = {});

// A program file's description. Program files here carry no version resource; the desktop
// entry of an installed or default browser whose program is path plays that part, and its
// Name is returned. Nothing for any other file. key is not consulted.
std::optional<std::string> fetch_file_version_info(const std::string& path,
                                                   std::string_view key = {});

// Returns the text unchanged (kept for the callers that quote parameters).
std::string quotify_app_params(std::string_view text);

// Opens a file, folder or URL with the desktop's handler. True when the desktop reports
// that it started one; false for an empty location or a platform without a shell.
bool open_location(const std::string& location);

}  // namespace quillo
