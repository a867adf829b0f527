#pragma once
// Notices that the computer slept, without any bus: CLOCK_BOOTTIME keeps counting while
// the system is suspended and CLOCK_MONOTONIC does not, so the gap between them grows by
// the time spent asleep. A timer samples both clocks; a grown gap means a resume.

#include <chrono>
#include <functional>

namespace quillo {

struct clock_sample {
  std::chrono::nanoseconds boottime{0};
  std::chrono::nanoseconds monotonic{0};
};

// Both clocks, read one right after the other.
clock_sample sample_system_clocks();

// Time asleep between two samples: how much further the boot clock went than the
// monotonic one (never negative).
std::chrono::nanoseconds slept_between(clock_sample before, clock_sample after);

class resume_monitor {
 public:
  // Shorter gaps are taken as the small skew of reading two clocks, not as sleep.
  static constexpr std::chrono::milliseconds default_threshold{1000};

  explicit resume_monitor(std::function<clock_sample()> sample = sample_system_clocks,
                          std::chrono::nanoseconds threshold = default_threshold);

  // Call from a timer. True once for each sleep since the previous call.
  bool poll();

 private:
  std::function<clock_sample()> sample_;
  std::chrono::nanoseconds threshold_;
  clock_sample last_;
};

}  // namespace quillo
