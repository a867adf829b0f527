#pragma once

namespace quillo {

// Prints "Could not allocate memory. Dying." and exits with status 1.
[[noreturn]] void die();

// Makes every failed allocation end the process through die(), so callers never see
// std::bad_alloc. Call once at the start of main().
void install_die_handler();

}  // namespace quillo
