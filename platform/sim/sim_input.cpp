/*
 * Routes simulated key, text and click actions through one queue to the desktop's field and to the
 * hook handler. submit either waits for run()'s thread to handle a batch or drains the queue
 * itself. Comparing handled_ with submitted_ tells each caller when its own actions are done.
 * process builds each key_event from the keyboard, uses intercepted_ to choose whether the field
 * or the hook goes first, and records every hook delivery in seen_. Program keys pass through
 * lose_echoes and insert_pending_user_keys before submit. A release waiter finishes on the first
 * of two things: the keyboard being fully released, or its loop timer.
 */
#include "platform/sim/sim_input.h"

#include <algorithm>
#include <utility>

#include "platform/sim/sim_keyboard.h"
#include "platform/sim/sim_loop.h"
#include "platform/sim/sim_windows.h"
#include "util/utf.h"

namespace quillo {

namespace {

struct mod_key {
  std::uint8_t bit;
  vk_code vk;
};
// chord_actions presses modifiers in this order and releases them in reverse, so Ctrl goes down
// first and comes up last.
constexpr mod_key k_mod_keys[] = {
    {MOD_CTRL, VK_LCONTROL}, {MOD_ALT, VK_LMENU},    {MOD_WIN, VK_LWIN},
    {MOD_ALTGR, VK_RMENU},   {MOD_SHIFT, VK_LSHIFT},
};

}  // namespace

bool sim_key_injector::send(std::span<const key_action> actions) {
  std::vector<sim_input::action> batch;
  for (const key_action& k : actions) {
    sim_input::action a;
    a.vk = k.vk;
    a.down = k.down;
    a.origin = key_origin::self;
    batch.push_back(a);
  }
  // lose_echoes marks presses by index before the user's keys are inserted, so the inserted keys
  // are never the ones marked unheard.
  input_.lose_echoes(batch);
  input_.insert_pending_user_keys(batch);
  input_.submit(std::move(batch));
  return true;
}

std::optional<std::size_t> sim_key_injector::keyless_capacity() {
  std::lock_guard guard(lock_);
  return capacity_;
}

void sim_key_injector::set_keyless_capacity(std::optional<std::size_t> n) {
  std::lock_guard guard(lock_);
  capacity_ = n;
}

bool sim_key_injector::type_text(std::u32string_view text) {
  // Only an explicit zero drops keyless characters. With nullopt or any positive capacity, each
  // one is sent as a text action.
  const bool none_free = keyless_capacity() == std::size_t{0};
  bool all = true;
  std::vector<sim_input::action> batch;
  for (const char32_t c : text) {
    // A newline looks up the chord for a carriage return.
    const auto chord =
        input_.keyboard_.chord_for(c == U'\n' ? U'\r' : c, input_.keyboard_.active_layout());
    if (chord) {
      input_.chord_actions(*chord, key_origin::self, batch);
      continue;
    }
    if (none_free) {
      all = false;
      continue;
    }
    sim_input::action a;
    a.what = sim_input::action::kind::text;
    a.ch = c;
    a.origin = key_origin::self;
    batch.push_back(a);
  }
  input_.lose_echoes(batch);
  input_.insert_pending_user_keys(batch);
  input_.submit(std::move(batch));
  return all;
}

void sim_key_injector::when_keys_released(std::function<void()> fn,
                                          std::chrono::milliseconds timeout) {
  input_.when_keys_released(std::move(fn), timeout);
}

sim_input::sim_input(sim_keyboard& keyboard, sim_desktop& desktop, sim_event_loop& loop)
    : keyboard_(keyboard), desktop_(desktop), loop_(loop) {}

sim_input::~sim_input() { stop(); }

// Fails at once if set_run_fails is on or a run is already active. ready runs after running_ is
// set, so submits made from ready wait on this loop.
bool sim_input::run(input_handler& handler, const std::function<void()>& ready) {
  {
    std::lock_guard guard(queue_lock_);
    if (run_fails_ || running_) return false;
    running_ = true;
    stop_requested_ = false;
    run_thread_ = std::this_thread::get_id();
    run_handler_ = &handler;
  }
  if (ready) ready();
  std::unique_lock lock(queue_lock_);
  for (;;) {
    queue_cv_.wait(lock, [this] { return stop_requested_ || !queue_.empty(); });
    // Events already made are handled before stopping: their makers wait for them.
    if (queue_.empty()) break;
    const action a = std::move(queue_.front());
    queue_.pop_front();
    // The lock is released while handling, so a handler may submit. Those submits see run_thread_
    // and return, and their actions are queued behind this one.
    lock.unlock();
    process(a, &handler);
    lock.lock();
    // Wakes submitters waiting for handled_ to reach their mark.
    ++handled_;
    queue_cv_.notify_all();
  }
  running_ = false;
  run_handler_ = nullptr;
  run_thread_ = {};
  // A submitter still waiting when the run ends finds running_ false and drains the rest itself.
  queue_cv_.notify_all();
  return true;
}

void sim_input::stop() {
  std::lock_guard guard(queue_lock_);
  stop_requested_ = true;
  queue_cv_.notify_all();
}

bool sim_input::set_intercepted(std::vector<key_chord> chords) {
  std::lock_guard guard(state_lock_);
  intercepted_ = std::move(chords);
  return true;
}

void sim_input::attach(input_handler* handler) {
  std::lock_guard guard(queue_lock_);
  attached_ = handler;
}

void sim_input::set_run_fails(bool fails) {
  std::lock_guard guard(queue_lock_);
  run_fails_ = fails;
}

bool sim_input::running() const {
  std::lock_guard guard(queue_lock_);
  return running_;
}

// Example: submitted_ goes from 5 to 8 for three actions, so mine is 8. Because the queue is FIFO,
// the caller returns once handled_ reaches 8.
void sim_input::submit(std::vector<action> actions) {
  if (actions.empty()) return;
  std::unique_lock lock(queue_lock_);
  for (action& a : actions) queue_.push_back(std::move(a));
  submitted_ += actions.size();
  const std::uint64_t mine = submitted_;
  const auto me = std::this_thread::get_id();
  if (running_) {
    queue_cv_.notify_all();
    if (me == run_thread_) return;  // from the handler: handled once it returns
    queue_cv_.wait(lock, [&] { return handled_ >= mine || !running_; });
    // The run stopped before reaching these actions, so this thread handles what is left.
    if (handled_ >= mine) return;
  }
  if (draining_) {
    if (me == drain_thread_) return;  // from the handler: handled once it returns
    queue_cv_.wait(lock, [&] { return handled_ >= mine || !draining_; });
    if (handled_ >= mine) return;
  }
  // The handler is read from attached_ for each action, so an attach during the drain takes effect
  // for the next action.
  draining_ = true;
  drain_thread_ = me;
  while (!queue_.empty()) {
    const action a = std::move(queue_.front());
    queue_.pop_front();
    input_handler* handler = attached_;
    lock.unlock();
    process(a, handler);
    lock.lock();
    ++handled_;
    queue_cv_.notify_all();
  }
  draining_ = false;
  queue_cv_.notify_all();
}

// The event is recorded even with no handler, and a missing handler counts as pass.
verdict sim_input::deliver(const key_event& e, input_handler* handler) {
  {
    std::lock_guard guard(state_lock_);
    seen_.push_back(e);
  }
  return handler ? handler->on_key(e) : verdict::pass;
}

void sim_input::process(const action& a, input_handler* handler) {
  const std::uint32_t now = loop_.elapsed_ms();
  switch (a.what) {
    case action::kind::button:
      if (handler) handler->on_button(a.button, a.where);
      return;
    case action::kind::text: {
      // The field gets the character first. The hook then gets a press and a release for each
      // UTF-16 unit: U+1F600 has two units and gives four events.
      desktop_.apply_text(std::u32string(1, a.ch));
      for (const char16_t unit : utf32_to_utf16(a.ch)) {
        deliver(keyboard_.make_packet_event(unit, true, now), handler);
        deliver(keyboard_.make_packet_event(unit, false, now), handler);
      }
      return;
    }
    case action::kind::key:
      break;
  }
  key_event e = keyboard_.make_event(a.vk, a.down, a.origin, now);
  // Unheard keys update the field on press only. They skip the hook, swallowed_ and the release
  // waiters.
  if (a.unheard) {
    if (e.down) desktop_.apply_key(e, keyboard_);
    return;
  }
  if (e.down) {
    std::lock_guard guard(state_lock_);
    // Matches the key together with the modifiers held before this event, and only on presses.
    e.can_swallow = std::find(intercepted_.begin(), intercepted_.end(),
                              key_chord{e.vk, e.before.held}) != intercepted_.end();
  }
  if (!e.down) {
    // The field ignores releases; a swallowed press's release is still reported.
    swallowed_.erase(e.vk);
    deliver(e, handler);
  } else if (!e.can_swallow) {
    desktop_.apply_key(e, keyboard_);
    deliver(e, handler);
  } else if (deliver(e, handler) == verdict::pass) {
    desktop_.apply_key(e, keyboard_);
  } else {
    swallowed_.insert(e.vk);
  }
  // Waiters are checked only after a heard release.
  if (!e.down) check_release_waiters();
}

// For Shift+A with Shift up: LSHIFT down, A down, A up, LSHIFT up. Modifiers are checked as held
// when the batch is built, not when it is handled.
void sim_input::chord_actions(const key_chord& chord, key_origin origin,
                              std::vector<action>& out) const {
  std::vector<vk_code> pressed;
  for (const mod_key& m : k_mod_keys) {
    if (!(chord.mods & m.bit) || keyboard_.is_down(m.vk)) continue;
    out.push_back(action{action::kind::key, m.vk, true, origin, 0, {}, {}});
    pressed.push_back(m.vk);
  }
  out.push_back(action{action::kind::key, chord.vk, true, origin, 0, {}, {}});
  out.push_back(action{action::kind::key, chord.vk, false, origin, 0, {}, {}});
  for (auto it = pressed.rbegin(); it != pressed.rend(); ++it)
    out.push_back(action{action::kind::key, *it, false, origin, 0, {}, {}});
}

void sim_input::key_down(vk_code vk, key_origin origin) {
  submit({action{action::kind::key, vk, true, origin, 0, {}, {}}});
}

void sim_input::key_up(vk_code vk, key_origin origin) {
  submit({action{action::kind::key, vk, false, origin, 0, {}, {}}});
}

void sim_input::tap(vk_code vk, std::uint8_t mods, key_origin origin) {
  std::vector<action> batch;
  chord_actions(key_chord{vk, mods}, origin, batch);
  submit(std::move(batch));
}

bool sim_input::type(std::string_view utf8, key_origin origin) {
  bool all = true;
  for (const char32_t c : sim_utf32(utf8)) {
    // Each character on its own: a Caps Lock among them changes how the next is typed.
    const auto strokes = keyboard_.strokes_for(c == U'\n' ? U'\r' : c);
    if (!strokes) {
      all = false;
      continue;
    }
    std::vector<action> batch;
    for (const key_chord& chord : *strokes) chord_actions(chord, origin, batch);
    submit(std::move(batch));
  }
  return all;
}

std::vector<key_chord> sim_input::strokes_of(std::string_view utf8) const {
  // The keys are chosen now, for the locks the user sees now: the program may switch them
  // before the keys land.
  std::vector<key_chord> keys;
  for (const char32_t c : sim_utf32(utf8))
    if (const auto strokes = keyboard_.strokes_for(c == U'\n' ? U'\r' : c))
      keys.insert(keys.end(), strokes->begin(), strokes->end());
  return keys;
}

void sim_input::type_before_next_injected_key(std::string_view utf8) {
  const std::vector<key_chord> keys = strokes_of(utf8);
  std::lock_guard guard(state_lock_);
  // Calls made before any injected run merge into the first pending group, so all their keys land
  // before the same run.
  if (before_next_injected_.empty()) before_next_injected_.emplace_back();
  before_next_injected_.front().insert(before_next_injected_.front().end(), keys.begin(),
                                       keys.end());
}

void sim_input::type_before_next_injected_runs(const std::vector<std::string>& pieces) {
  std::lock_guard guard(state_lock_);
  // Each piece becomes its own group, queued after any that are pending.
  for (const std::string& piece : pieces) before_next_injected_.push_back(strokes_of(piece));
}

void sim_input::lose_echoes_in_next_injected_runs(const std::vector<std::size_t>& lost) {
  std::lock_guard guard(state_lock_);
  // Replaces any counts still pending.
  lose_in_next_runs_.assign(lost.begin(), lost.end());
}

void sim_input::lose_echoes(std::vector<action>& batch) {
  std::vector<std::size_t> presses;  // of keys that type
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const action& a = batch[i];
    if (a.what == action::kind::key && a.down && a.vk != VK_BACK && !is_modifier_vk(a.vk))
      presses.push_back(i);
  }
  // A batch with no typing press leaves the pending counts for a later run.
  if (presses.empty()) return;
  std::size_t lose = 0;
  {
    std::lock_guard guard(state_lock_);
    if (lose_in_next_runs_.empty()) return;
    lose = lose_in_next_runs_.front();
    lose_in_next_runs_.pop_front();
  }
  // Asking for more than the batch has marks all of its presses.
  lose = std::min(lose, presses.size());
  // Example: 5 presses and lose 2 give from = (5-2)/2 = 1, so presses 1 and 2 and each one's next
  // release of the same key are marked.
  const std::size_t from = (presses.size() - lose) / 2;
  for (std::size_t k = from; k < from + lose; ++k) {
    const std::size_t i = presses[k];
    batch[i].unheard = true;
    for (std::size_t j = i + 1; j < batch.size(); ++j)
      if (batch[j].what == action::kind::key && !batch[j].down && batch[j].vk == batch[i].vk) {
        batch[j].unheard = true;
        break;
      }
  }
}

void sim_input::insert_pending_user_keys(std::vector<action>& batch) {
  const auto typing = std::find_if(batch.begin(), batch.end(), [](const action& a) {
    return a.what == action::kind::text ||
           (a.what == action::kind::key && a.down && a.vk != VK_BACK && !is_modifier_vk(a.vk));
  });
  // With nothing that types, the group waits for a later batch.
  if (typing == batch.end()) return;
  std::vector<key_chord> keys;
  {
    std::lock_guard guard(state_lock_);
    if (before_next_injected_.empty()) return;
    keys = std::move(before_next_injected_.front());
    before_next_injected_.pop_front();
  }
  std::vector<action> user;
  for (const key_chord& chord : keys) chord_actions(chord, key_origin::physical, user);
  // The keys count as physical and go in just before the first typing action, after any modifiers
  // earlier in the batch.
  batch.insert(typing, user.begin(), user.end());
}

void sim_input::click(mouse_button button, point where) {
  action a;
  a.what = action::kind::button;
  a.button = button;
  a.where = where;
  submit({a});
}

std::vector<key_event> sim_input::events_seen() const {
  std::lock_guard guard(state_lock_);
  return seen_;
}

void sim_input::clear_events_seen() {
  std::lock_guard guard(state_lock_);
  seen_.clear();
}

void sim_input::when_keys_released(std::function<void()> fn, std::chrono::milliseconds timeout) {
  auto waiter = std::make_shared<release_waiter>();
  waiter->fn = std::move(fn);
  // With nothing held, fn is posted at once and no timer is set.
  if (!keyboard_.any_key_down()) {
    waiter->done = true;
    loop_.post(std::move(waiter->fn));
    return;
  }
  std::lock_guard guard(state_lock_);
  waiters_.push_back(waiter);
  // The timer and check_release_waiters share the waiter. done lets only the first of them run fn.
  waiter->timer = loop_.after(timeout, [this, waiter] {
    std::function<void()> fn;
    {
      std::lock_guard guard(state_lock_);
      if (waiter->done) return;
      waiter->done = true;
      fn = std::move(waiter->fn);
      std::erase(waiters_, waiter);
    }
    fn();
  });
}

void sim_input::check_release_waiters() {
  if (keyboard_.any_key_down()) return;
  std::vector<std::shared_ptr<release_waiter>> ready;
  {
    std::lock_guard guard(state_lock_);
    // Takes every waiter and marks each done under the lock, so a timer firing at the same moment
    // returns. Cancelling and posting happen outside the lock.
    ready.swap(waiters_);
    for (auto& w : ready) w->done = true;
  }
  for (auto& w : ready) {
    loop_.cancel(w->timer);
    loop_.post(std::move(w->fn));
  }
}

}  // namespace quillo
