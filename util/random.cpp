/*
 * Serves every draw from one Mersenne Twister engine, seeded once from std::random_device on first
 * use and locked for each draw, so strings, characters and ranges share one sequence.
 */
#include "util/random.h"

#include <mutex>
#include <random>
#include <string_view>

namespace quillo {

namespace {

constexpr std::string_view alphanumerics =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The hook, output and worker threads all draw from it, hence the lock.
std::mutex generator_mutex;

std::mt19937& generator() {
  static std::mt19937 engine{std::random_device{}()};
  return engine;
}

int draw(int low, int high) {
  std::lock_guard lock(generator_mutex);
  return std::uniform_int_distribution<int>(low, high)(generator());
}

}  // namespace

char generate_random_character() {
  // Draws an index from 0 to 61, one for each of the 62 letters and digits.
  return alphanumerics[static_cast<std::size_t>(draw(0, static_cast<int>(alphanumerics.size()) - 1))];
}

std::string generate_random_string(int length) {
  std::string s;
  for (int i = 0; i < length; ++i) s += generate_random_character();
  return s;
}

int rand_between(int low, int high) {
  // Checked before draw because uniform_int_distribution requires low <= high.
  if (high < low) return low;
  return draw(low, high);
}

}  // namespace quillo
