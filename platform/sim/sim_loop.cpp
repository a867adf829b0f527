/*
 * Runs callbacks on a virtual clock under one mutex. Timers are ordered by due time and then by
 * id, due_of_ lets cancel find a timer by its id, and posted work waits in a FIFO queue.
 * run_one_locked drops the lock while a callback runs, so the callback may set timers, cancel or
 * post. Only advance moves now_.
 */
#include "platform/sim/sim_loop.h"

namespace quillo {

std::chrono::steady_clock::time_point sim_event_loop::now() const {
  std::lock_guard guard(lock_);
  return now_;
}

std::uint32_t sim_event_loop::elapsed_ms() const {
  std::lock_guard guard(lock_);
  // now_ starts at the clock's epoch, so time_since_epoch is the virtual time elapsed. The 32-bit
  // count wraps after about 49.7 days of it.
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now_.time_since_epoch()).count());
}

event_loop::timer_id sim_event_loop::after(std::chrono::milliseconds delay,
                                           std::function<void()> fn) {
  std::lock_guard guard(lock_);
  const timer_id id = next_id_++;
  // A negative delay is due at once and fires on the next run_pending.
  const auto due = now_ + (delay.count() < 0 ? std::chrono::milliseconds(0) : delay);
  timers_.emplace(due_key{due, id}, std::move(fn));
  due_of_.emplace(id, due);
  return id;
}

void sim_event_loop::cancel(timer_id id) {
  std::lock_guard guard(lock_);
  const auto it = due_of_.find(id);
  // An id that has already fired or been cancelled is ignored.
  if (it == due_of_.end()) return;
  timers_.erase(due_key{it->second, id});
  due_of_.erase(it);
}

void sim_event_loop::post(std::function<void()> fn) {
  {
    std::lock_guard guard(lock_);
    posted_work_.push_back(std::move(fn));
  }
  posted_.notify_all();
}

std::size_t sim_event_loop::timers_pending() const {
  std::lock_guard guard(lock_);
  return timers_.size();
}

// Posted work first, then the earliest due timer; the lock is released while fn runs, since
// fn may set timers or post.
bool sim_event_loop::run_one_locked(std::unique_lock<std::mutex>& lock) {
  std::function<void()> fn;
  if (!posted_work_.empty()) {
    fn = std::move(posted_work_.front());
    posted_work_.pop_front();
  } else if (!timers_.empty() && timers_.begin()->first.first <= now_) {
    const auto it = timers_.begin();
    fn = std::move(it->second);
    due_of_.erase(it->first.second);
    timers_.erase(it);
  } else {
    return false;
  }
  lock.unlock();
  fn();
  lock.lock();
  return true;
}

int sim_event_loop::run_pending() {
  std::unique_lock lock(lock_);
  int ran = 0;
  while (run_one_locked(lock)) ++ran;
  return ran;
}

int sim_event_loop::advance(std::chrono::milliseconds d) {
  std::unique_lock lock(lock_);
  const auto target = now_ + d;
  int ran = 0;
  for (;;) {
    while (run_one_locked(lock)) ++ran;
    if (timers_.empty() || timers_.begin()->first.first > target) break;
    // Jumps to each due time in turn. Example: with timers at 10 and 30 ms, advance(20ms) fires
    // the first at 10; 30 is past the target, so now_ ends at 20.
    now_ = timers_.begin()->first.first;
  }
  now_ = target;
  while (run_one_locked(lock)) ++ran;
  return ran;
}

bool sim_event_loop::wait_for_post(std::chrono::milliseconds timeout) {
  std::unique_lock lock(lock_);
  return posted_.wait_for(lock, timeout, [this] { return !posted_work_.empty(); });
}

}  // namespace quillo
