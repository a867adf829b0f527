#pragma once
// A scratch home for the quillo program: its XDG folders inside one folder, a library
// written by the program's own writer and a preferences file, so nothing of the machine's
// user is read or touched.

#include <string>
#include <vector>

namespace quillo::test {

struct library_entry {
  std::string abbrevs;  // alternatives separated by '|'
  std::string replacement;
  int case_mode;
  int trigger_mode;
};

// What quillo prints once it watches the keyboard.
inline constexpr char k_quillo_expanding[] = "expanding; stop with SIGTERM or Ctrl+C";

// Fills dir and returns the environment entries ("NAME=value") to start quillo with; empty,
// with err set, when something could not be written. accessible: quillo's windows show up
// in the accessibility tree (needs the session bus of an x_server); otherwise GTK's bridge
// stays off.
std::vector<std::string> prepare_quillo_home(const std::string& dir,
                                             const std::vector<library_entry>& library,
                                             const std::string& preferences, std::string* err,
                                             bool accessible = false);

}  // namespace quillo::test
