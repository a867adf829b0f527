#pragma once
// The engine's shared state, for its own sources only.

#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/key_buffer.h"
#include "engine/match.h"
#include "macros/clipboard_output.h"

namespace quillo {
struct insertion_env;
}

namespace quillo::engine_detail {

// A thread's queue of work: post from anywhere, taken in order by the one thread.
template <class T>
class msg_queue {
 public:
  void push(T item) {
    {
      std::lock_guard guard(lock_);
      items_.push_back(std::move(item));
    }
    cv_.notify_all();
  }
  // Blocks for the next item; marks the queue busy until done().
  T pop() {
    std::unique_lock guard(lock_);
    cv_.wait(guard, [this] { return !items_.empty(); });
    T item = std::move(items_.front());
    items_.pop_front();
    busy_ = true;
    return item;
  }
  void done() {
    {
      std::lock_guard guard(lock_);
      busy_ = false;
    }
    cv_.notify_all();
  }
  bool idle() const {
    std::lock_guard guard(lock_);
    return items_.empty() && !busy_;
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool busy_ = false;
};

struct hook_request {
  unsigned msg = 0;
  std::shared_ptr<std::promise<int>> reply;  // null: nobody waits
  abbrev_ptr abbrev;                         // HOOK_MSG_EXPAND_ABBREV
};

// One replacement, built by the hook thread and owned by the output thread.
struct typed_abbrev_info {
  abbrev_ptr abbrev;
  std::string typed;
  int delim_vk = -1;
  int delim_shift = 0;
  std::uint64_t target_hwnd = 0;
  int dead_key_pending = 0;
  char32_t delim_char = 0;
  std::string replacement;
  int cursor_back = 0;
  int capitalize_first = 0;
  int from_menu = 0;
  // Characters the deciding key already put into the target: the key could not be held
  // back, so it is erased with the abbreviation.
  int deciding_key_chars = 0;
  // Stop requests made before this replacement was asked for (it ends at once when more
  // were made by the time it starts).
  std::uint64_t stops_seen = 0;
};

struct modifier_row {
  vk_code vk;
  int was_down;
  int extended;
};

enum class output_kind { replace, release_modifiers, quit };
struct output_request {
  output_kind kind = output_kind::replace;
  std::unique_ptr<typed_abbrev_info> info;
};

// Preferences the engine reads on every key, cached when they change.
struct prefs_cache {
  std::vector<int> trigger;
  int no_apostrophe_delim = 0;
  int focus_fix = 0;
  std::u32string delim_chars;
  bool delim_has_tab = false;
  bool delim_has_newline = false;
  int textexpander_mode = 0;
  int default_trigger_mode = TRIGGER_IMMEDIATE;
  int show_tooltips = 0;
  int show_tooltips_trigger = 0;
  int show_tooltips_wec = 0;
  int dont_tooltip_invalid_cursor = 0;
};

// One change to the target during an output: a Backspace (c == 0), one of our characters
// (c == 1) or a character of the user's: c as the target got it, meant as the user's own
// modifiers type it.
struct output_log_entry {
  bool ours;
  char32_t c;
  char32_t meant;
  vk_code vk;  // the user's key
};

// A key the user pressed while the hook was off: the event as the server had it, what it
// typed in the target, and what the user's own modifiers and Caps Lock make of it.
struct user_key {
  key_event e;
  translation t;
  std::u32string meant;
  std::uint8_t user_held = 0;
  bool user_caps = false;
};

struct engine_state {
  engine_config cfg;
  platform* plat = nullptr;

  std::mutex life_lock;  // start and stop
  std::thread hook_thread;
  msg_queue<hook_request> hook_q;
  std::thread keysim_thread;
  msg_queue<output_request> keysim_q;
  std::thread input_thread;
  std::atomic<bool> input_running{false};

  std::atomic<unsigned> installed_hooks{0};
  std::atomic<int> hook_temp_disable{0};
  std::atomic<int> keyboard_hook_called{0};
  int every_two_seconds_hook = 0;
  std::atomic<bool> expanding_right_now{false};
  std::atomic<int> keysim_om{0};
  std::atomic<std::uint64_t> self_sent{0};
  std::unique_ptr<clipboard_output> clip_out;  // made for the platform at start
  // The keys of the characters of the replacement in hand (output thread only): looked up
  // in one go before erasing, so that typing follows erasing without a pause.
  std::map<char32_t, std::optional<key_chord>> chords;

  // Hook state: the input thread and the hook thread's requests, under state_lock (taken
  // after the library lock, never before it).
  std::mutex state_lock;
  key_buffer buffer;
  std::optional<abbrev_match> waiting;
  std::uint64_t waiting_generation = 0;
  match_index index;
  cycle_list cycle;
  std::unique_ptr<compose_session> compose;
  bool dead_pending = false;
  std::bitset<256> down;
  std::bitset<256> user_down;  // as the user's own presses and releases left them
  // The user's own Caps Lock: read from the keys outside an output, followed through the
  // user's presses during one (a run of ours switches it off meanwhile).
  bool user_caps = false;
  int alt_state = 0x105;
  int ctrl_state = 0x101;
  bool tab_was_pressed_while_alt_pressed = false;
  std::optional<std::uint64_t> last_focused_hwnd;
  std::uint64_t typed_hwnd = 0;
  std::vector<modifier_row> modifier_states{{VK_LSHIFT, 0, 0},   {VK_RSHIFT, 0, 1},
                                            {VK_LCONTROL, 0, 0}, {VK_RCONTROL, 0, 0},
                                            {VK_LMENU, 0, 0},    {VK_RMENU, 0, 0}};
  int caps_was_enabled = 0;
  int caps_pressed_count = 0;
  int trigger_vk_pressed = 0;
  int didwutphysshift = 0;
  // The output waits until the deciding key is up: a key still held cannot be typed again
  // (the server takes the press for a repeat of the held one), and a swallowed key keeps
  // the keyboard grabbed until its release. Another key going down ends the wait for a key
  // that was not swallowed.
  bool deciding_key_down = false;
  vk_code deciding_vk = 0;
  bool deciding_swallowed = false;
  std::condition_variable deciding_cv;
  // What the user typed after the deciding key while the abbreviation was being erased: it
  // reached the target before our Backspaces, so it is erased too and typed again after the
  // text. Our own keys come back through the hook in the server's order, which tells which
  // of the user's keys came before them.
  std::u32string late_typed;
  std::vector<vk_code> late_keys;  // the keys that typed them
  bool output_started = true;
  std::uint64_t self_seen = 0;  // our own Backspace releases the hook has heard of
  std::condition_variable self_cv;
  bool echoes_lost = false;  // some never came back during this output
  // Every change made to the target while an output runs, in the order the server took
  // them: our Backspaces and characters and the user's characters. Replayed, it tells where
  // a key the user typed meanwhile landed, even between our own keys.
  std::vector<output_log_entry> output_log;
  bool output_log_on = false;
  bool output_log_broken = false;  // the user pressed a key whose effect is not replayed
  std::uint64_t self_chars_seen = 0;
  // The user's key presses from the deciding key's until the hook is on again, in order:
  // analysed then as if typed then, so that an abbreviation typed while the replacement
  // went out still expands, and the next word starts with them.
  std::vector<user_key> keys_during_output;
  std::vector<key_chord> intercepted;
  std::vector<key_chord> intercepts_applied;  // what the platform was last given

  std::mutex prefs_lock;
  prefs_cache prefs;

  // Stopping the output in hand: stopping the engine or turning expansion off ends it at
  // its next key or inside a wait. A fresh source for each replacement.
  std::mutex stop_lock;
  std::stop_source output_stop;
  std::uint64_t stop_requests = 0;

  std::mutex last_typed_lock;
  std::int64_t last_typed_nth_abbrev = -1;
  std::int64_t last_typed_folder_uid = -1;

  std::mutex typed_hwnd_lock;
  std::uint64_t g_typed_hwnd = 0;

  // The foreground window as last announced, when it cannot be asked from our threads.
  std::mutex fg_lock;
  std::optional<window_info> fg;
};

engine_state& state();
prefs_cache prefs_snapshot();
// Runs fn where the platform's GUI-thread parts may be used, and waits for it.
void on_gui(const std::function<void()>& fn);
std::optional<window_info> foreground();
void post_output(output_request r);
void post_hook(unsigned msg);
void keysim_thread_main();
bool inject(std::span<const key_action> actions);
// Counts the Backspace releases we sent, so that their return through the hook can be
// awaited (only those: a platform may type a character with any number of events).
void note_sent(std::span<const key_action> actions);
// Waits until the hook has heard of every Backspace release we sent (bounded: a server may
// drop events in a burst).
void sync_echoes();
clipboard_output& clipboard_output_get();
// What the insertion macros read while the output prepares a text: the engine's clock, the
// library (embedded abbreviations are copied into embedded) and the clipboard.
insertion_env make_insertion_env(std::deque<abbrev_ptr>& embedded);
// The typing tooltip lets go of the platform when the engine stops (any thread).
void mon_tooltip_detach();
// Asks the output in hand to stop (any thread).
void request_output_stop();
std::uint64_t output_stop_requests();
// Output thread: starts a replacement asked for when stops_seen stop requests were made.
void begin_output_stop_scope(std::uint64_t stops_seen);
bool output_stopped();
// Output thread: waits until the deciding key is up (bounded) and, where the system cannot
// lift them itself, the user's modifiers; stopping the output ends the wait.
void wait_for_keys_up(engine_state& g);
// Output thread: waits ms, less when stop is requested; false when it was.
bool output_sleep(std::chrono::milliseconds ms);

}  // namespace quillo::engine_detail
