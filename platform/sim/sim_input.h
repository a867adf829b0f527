#pragma once
// The simulated path of every key, as an X server with a keyboard hook: keys typed by the
// user (the test's helpers here) or sent by a program (the injector) change the key state,
// reach the focused window's text field and are reported to the hook.
//
// As on X11, a key reaches the field before the hook hears of it, and the hook's verdict is
// ignored (can_swallow false); only a press of an intercepted chord goes to the hook first
// and reaches the field only when passed. A swallowed press's release is reported too.
//
// Delivery: while run() is in progress (the engine's hook thread), events are handled on
// that thread and whoever made them waits until they are handled, so a test that types a
// key can assert right after. With no run(), events go on the calling thread to the handler
// given to attach(). Keys a handler sends while it handles an event are handled after it
// returns, never inside it.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace quillo {

class sim_keyboard;
class sim_desktop;
class sim_event_loop;
class sim_input;

class sim_key_injector final : public key_injector {
 public:
  explicit sim_key_injector(sim_input& input) : input_(input) {}
  bool send(std::span<const key_action> actions) override;
  // Characters with a key on the active layout are typed with it (Shift and AltGr pressed
  // around it as needed); the others arrive as VK_PACKET events, one per UTF-16 unit.
  bool type_text(std::u32string_view text) override;
  // Unlimited unless set: as an X server whose spare keycodes ran out (0), type_text then
  // leaves out the characters without a key and fails.
  std::optional<std::size_t> keyless_capacity() override;
  void set_keyless_capacity(std::optional<std::size_t> n);
  // fn runs on the simulated GUI loop.
  void when_keys_released(std::function<void()> fn, std::chrono::milliseconds timeout) override;

 private:
  sim_input& input_;
  std::mutex lock_;
  std::optional<std::size_t> capacity_;
};

class sim_input final : public input_monitor {
 public:
  sim_input(sim_keyboard& keyboard, sim_desktop& desktop, sim_event_loop& loop);
  ~sim_input() override;

  bool run(input_handler& handler, const std::function<void()>& ready) override;
  void stop() override;
  bool set_intercepted(std::vector<key_chord> chords) override;

  // The handler for delivery without run(); nullptr: events reach only the windows.
  void attach(input_handler* handler);
  // Makes run() fail, as when observation cannot start.
  void set_run_fails(bool fails);
  bool running() const;
  sim_key_injector& injector() { return injector_; }

  // The user's hands. Modifiers (mod_bit set) are pressed before the key and released after
  // it, unless already held.
  void key_down(vk_code vk, key_origin origin = key_origin::physical);
  void key_up(vk_code vk, key_origin origin = key_origin::physical);
  void tap(vk_code vk, std::uint8_t mods = 0, key_origin origin = key_origin::physical);
  // Types text on the active layout with the keys a user would press, dead keys included;
  // '\n' is Enter. False when a character has no keys (it is skipped).
  bool type(std::string_view utf8, key_origin origin = key_origin::physical);
  void click(mouse_button button, point where);
  // Keys the user types the moment a program next sends a key that types (not a Backspace
  // or a modifier): they land just before it, as keys typed at that moment would on X11,
  // where nothing holds them back. The keys are those that type utf8 now.
  void type_before_next_injected_key(std::string_view utf8);
  // The same for each of the next runs a program sends that type: the first piece lands
  // before the first such run, the second before the next, and so on.
  void type_before_next_injected_runs(const std::vector<std::string>& pieces);
  // The hook hears nothing of some characters in the middle of the next runs a program sends
  // that type, as of a recording that drops events in a long burst (the field gets them all):
  // lost[0] of the first such run, lost[1] of the next, and so on.
  void lose_echoes_in_next_injected_runs(const std::vector<std::size_t>& lost);

  // Every key event the hook was given, in order.
  std::vector<key_event> events_seen() const;
  void clear_events_seen();

 private:
  friend class sim_key_injector;
  struct action {
    enum class kind { key, text, button } what = kind::key;
    vk_code vk = 0;
    bool down = true;
    key_origin origin = key_origin::physical;
    char32_t ch = 0;
    mouse_button button = mouse_button::left;
    point where;
    bool unheard = false;  // reaches the field, not the hook
  };
  struct release_waiter {
    std::function<void()> fn;
    bool done = false;
    std::uint64_t timer = 0;
  };

  void submit(std::vector<action> actions);
  void process(const action& a, input_handler* handler);
  verdict deliver(const key_event& e, input_handler* handler);
  void chord_actions(const key_chord& chord, key_origin origin, std::vector<action>& out) const;
  void check_release_waiters();
  // Puts the keys of type_before_next_injected_key in front of the first typing action.
  void insert_pending_user_keys(std::vector<action>& batch);
  // Marks the keys of lose_echoes_in_next_injected_runs in a batch that types.
  void lose_echoes(std::vector<action>& batch);
  std::vector<key_chord> strokes_of(std::string_view utf8) const;
  void when_keys_released(std::function<void()> fn, std::chrono::milliseconds timeout);

  sim_keyboard& keyboard_;
  sim_desktop& desktop_;
  sim_event_loop& loop_;
  sim_key_injector injector_{*this};

  mutable std::mutex queue_lock_;
  std::condition_variable queue_cv_;
  std::deque<action> queue_;
  std::uint64_t submitted_ = 0;
  std::uint64_t handled_ = 0;
  bool running_ = false;
  bool stop_requested_ = false;
  bool run_fails_ = false;
  std::thread::id run_thread_;
  input_handler* run_handler_ = nullptr;
  input_handler* attached_ = nullptr;
  bool draining_ = false;
  std::deque<std::size_t> lose_in_next_runs_;  // under state_lock_
  std::thread::id drain_thread_;

  // Used only by the thread that handles events.
  std::set<vk_code> swallowed_;

  mutable std::mutex state_lock_;
  std::vector<key_chord> intercepted_;
  std::vector<key_event> seen_;
  std::vector<std::shared_ptr<release_waiter>> waiters_;
  std::deque<std::vector<key_chord>> before_next_injected_;  // one group per run
};

}  // namespace quillo
