#pragma once
// quilloctl: the library from a terminal and from scripts.

#include <ostream>
#include <string>
#include <vector>

namespace quillo {

// Runs one quilloctl command; args exclude the program name. Returns the exit status.
int quilloctl_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace quillo
