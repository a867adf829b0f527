#include "util/die.h"

#include <cstdlib>
#include <new>

#include <unistd.h>

namespace quillo {

[[noreturn]] void die() {
  // Memory is exhausted: write(2) and _Exit need no allocation, unlike iostreams or the
  // destructors and atexit handlers that exit() would run.
  static constexpr char message[] = "Could not allocate memory. Dying.\n";
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
  std::_Exit(1);
}

void install_die_handler() { std::set_new_handler(&die); }

}  // namespace quillo
