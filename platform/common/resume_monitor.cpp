/*
 * Detects a sleep as growth in the difference between the boot clock and the monotonic clock
 * across two samples. resume_monitor keeps the previous sample and compares each new one against
 * its threshold.
 */
#include "platform/common/resume_monitor.h"

#include <time.h>

#include <utility>

namespace quillo {

namespace {

std::chrono::nanoseconds read_clock(clockid_t id) {
  timespec ts{};
  ::clock_gettime(id, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

clock_sample sample_system_clocks() {
  clock_sample s;
  s.boottime = read_clock(CLOCK_BOOTTIME);
  s.monotonic = read_clock(CLOCK_MONOTONIC);
  return s;
}

std::chrono::nanoseconds slept_between(clock_sample before, clock_sample after) {
  // Example: a gap of 10 s before and 70 s after gives 60 s asleep; a gap that shrinks through
  // read skew is clamped to zero.
  const auto grown = (after.boottime - after.monotonic) - (before.boottime - before.monotonic);
  return grown > std::chrono::nanoseconds::zero() ? grown : std::chrono::nanoseconds::zero();
}

resume_monitor::resume_monitor(std::function<clock_sample()> sample,
                               std::chrono::nanoseconds threshold)
    : sample_(std::move(sample)), threshold_(threshold), last_(sample_()) {}

bool resume_monitor::poll() {
  const clock_sample now = sample_();
  const bool resumed = slept_between(last_, now) >= threshold_;
  // last_ moves on with every poll, so one sleep is reported only once.
  last_ = now;
  return resumed;
}

}  // namespace quillo
