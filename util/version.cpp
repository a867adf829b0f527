/*
 * Returns the version string set by the build configuration and formats it after a program name as
 * one newline-terminated line.
 */
#include "util/version.h"

#include "util/version_config.h"

namespace quillo {

std::string_view quillo_version() { return QUILLO_PROJECT_VERSION; }

std::string version_line(std::string_view program) {
  std::string line(program);
  line += ' ';
  line += quillo_version();
  line += '\n';
  return line;
}

}  // namespace quillo
