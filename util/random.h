#pragma once

#include <string>

namespace quillo {

// Letters and digits, drawn from one process-wide generator seeded at start.
std::string generate_random_string(int length);
char generate_random_character();
// Inclusive range; returns low when high < low.
int rand_between(int low, int high);

}  // namespace quillo
