#pragma once
// The program's version, as the build was configured with it.

#include <string>
#include <string_view>

namespace quillo {

// "0.1.0"
std::string_view quillo_version();

// What --version prints: "PROGRAM VERSION" and a line feed.
std::string version_line(std::string_view program);

}  // namespace quillo
