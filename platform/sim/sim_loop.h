#pragma once
// The simulated GUI thread's loop: a virtual clock that only the test moves, timers that
// fire in due order as it moves, and a queue of posted work the test runs when it chooses.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "platform/platform.h"

namespace quillo {

class sim_event_loop final : public event_loop {
 public:
  std::chrono::steady_clock::time_point now() const override;
  timer_id after(std::chrono::milliseconds delay, std::function<void()> fn) override;
  void cancel(timer_id id) override;
  void post(std::function<void()> fn) override;

  // Runs posted work, and timers already due, until none is left (work posted meanwhile
  // included). The clock does not move. Returns how many functions ran.
  int run_pending();
  // Moves the clock forward by d, firing each timer at its due time, in due order (equal
  // times: in the order they were set), with the posted work that each leaves behind.
  int advance(std::chrono::milliseconds d);
  // Blocks (real time) until work is posted from another thread or timeout passes; true
  // when something is waiting. For tests whose engine runs on its own thread.
  bool wait_for_post(std::chrono::milliseconds timeout);

  // Milliseconds of virtual time since the loop was made (key events' time stamps).
  std::uint32_t elapsed_ms() const;
  std::size_t timers_pending() const;
  // A poster for the other simulated services (clipboard answers, hotkeys) that runs work
  // on this loop.
  std::function<void(std::function<void()>)> poster() {
    return [this](std::function<void()> fn) { post(std::move(fn)); };
  }

 private:
  using due_key = std::pair<std::chrono::steady_clock::time_point, timer_id>;
  bool run_one_locked(std::unique_lock<std::mutex>& lock);

  mutable std::mutex lock_;
  std::condition_variable posted_;
  std::chrono::steady_clock::time_point now_{};
  timer_id next_id_ = 1;  // ids grow, so equal due times keep their order
  std::map<due_key, std::function<void()>> timers_;
  std::map<timer_id, std::chrono::steady_clock::time_point> due_of_;
  std::deque<std::function<void()>> posted_work_;
};

}  // namespace quillo
