// Start and stop, requests to the hook thread, the cached preferences, and the few helpers
// both engine threads use.

#include "engine/engine.h"

#include <chrono>

#include "engine/engine_p.h"
#include "engine/fill_in.h"
#include "engine/tooltip.h"
#include "prefs/prefs.h"

namespace quillo {

using namespace engine_detail;

namespace engine_detail {

void hook_thread_main();

// Constructed on first use and shared by every engine thread until the program ends.
engine_state& state() {
  static engine_state s;
  return s;
}

// Returns a copy taken under prefs_lock, so a caller reads one consistent set without holding the
// lock.
prefs_cache prefs_snapshot() {
  engine_state& g = state();
  std::lock_guard guard(g.prefs_lock);
  return g.prefs;
}

void on_gui(const std::function<void()>& fn) {
  engine_state& g = state();
  // Without a GUI runner, fn runs on the calling thread before on_gui returns.
  if (g.cfg.on_gui)
    g.cfg.on_gui(fn);
  else
    fn();
}

std::optional<window_info> foreground() {
  engine_state& g = state();
  // Without a GUI runner the desktop is asked directly; otherwise the value is the one cached by
  // the callback that mon_start installs.
  if (!g.cfg.on_gui) {
    desktop* d = g.plat ? g.plat->screen() : nullptr;
    return d ? d->foreground() : std::nullopt;
  }
  std::lock_guard guard(g.fg_lock);
  return g.fg;
}

bool inject(std::span<const key_action> actions) {
  bool ok = false;
  // Capturing ok by reference works because on_gui returns only after fn ran; with no injector
  // nothing is sent or counted.
  on_gui([&] {
    if (key_injector* inj = state().plat->injector()) ok = inj->send(actions);
  });
  if (ok) note_sent(actions);
  return ok;
}

clipboard_output& clipboard_output_get() { return *state().clip_out; }

void note_sent(std::span<const key_action> actions) {
  // A Backspace press and release count once, by the release; other keys are not counted.
  for (const key_action& a : actions)
    if (a.vk == VK_BACK && !a.down) ++state().self_sent;
}

void sync_echoes() {
  engine_state& g = state();
  std::unique_lock guard(g.state_lock);
  const std::uint64_t want = g.self_sent;
  // Waits at most 150 ms for the hook to catch up with the releases sent, or for the input thread
  // to stop.
  if (!g.self_cv.wait_for(guard, std::chrono::milliseconds(150),
                          [&] { return g.self_seen >= want || !g.input_running; })) {
    g.self_seen = want;  // some never came back: count them as seen from here on
    g.echoes_lost = true;
  }
}

void post_output(output_request r) { state().keysim_q.push(std::move(r)); }

void request_output_stop() {
  engine_state& g = state();
  {
    std::lock_guard guard(g.stop_lock);
    // The counter lets a replacement that begins later see this stop, even though it makes a fresh
    // source.
    ++g.stop_requests;
    g.output_stop.request_stop();
  }
  // Taken once, so that a waiter between its check and its sleep cannot miss the news.
  { std::lock_guard guard(g.state_lock); }
  g.deciding_cv.notify_all();
  g.self_cv.notify_all();
}

std::uint64_t output_stop_requests() {
  engine_state& g = state();
  std::lock_guard guard(g.stop_lock);
  return g.stop_requests;
}

void begin_output_stop_scope(std::uint64_t stops_seen) {
  engine_state& g = state();
  std::lock_guard guard(g.stop_lock);
  // With stops_seen 3 and stop_requests 4, a stop came between asking for the replacement and
  // starting it, so the fresh source is stopped at once.
  g.output_stop = std::stop_source();
  if (g.stop_requests != stops_seen) g.output_stop.request_stop();
}

bool output_stopped() {
  engine_state& g = state();
  std::lock_guard guard(g.stop_lock);
  return g.output_stop.stop_requested();
}

bool output_sleep(std::chrono::milliseconds ms) {
  engine_state& g = state();
  // The token is copied under the lock, so a later scope swapping output_stop does not change this
  // wait.
  std::stop_token stop;
  {
    std::lock_guard guard(g.stop_lock);
    stop = g.output_stop.get_token();
  }
  if (stop.stop_requested()) return false;
  if (g.cfg.sleep) {
    g.cfg.sleep(ms, stop);
  } else {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate never holds, so the wait lasts the full time unless stop is requested.
    cv.wait_for(lock, stop, ms, [] { return false; });
  }
  return !stop.stop_requested();
}

void post_hook(unsigned msg) {
  hook_request r;
  r.msg = msg;
  state().hook_q.push(std::move(r));
}

}  // namespace engine_detail

engine_hooks& engine_get_hooks() {
  static engine_hooks hooks;
  return hooks;
}

namespace {

// The hook thread counts as running while joinable, that is until mon_stop joins it.
bool hook_thread_exists() { return state().hook_thread.joinable(); }

std::optional<int> request_locked(unsigned msg) {
  engine_state& g = state();
  if (!hook_thread_exists()) return std::nullopt;
  hook_request r;
  r.msg = msg;
  r.reply = std::make_shared<std::promise<int>>();
  std::future<int> answer = r.reply->get_future();
  g.hook_q.push(std::move(r));
  // Blocks until the hook thread fulfils the promise.
  return answer.get();
}

}  // namespace

bool mon_post(hook_msg msg) {
  if (!hook_thread_exists()) return false;
  post_hook(msg);
  return true;
}

std::optional<int> mon_request(hook_msg msg) { return request_locked(msg); }

bool mon_expand_abbrev(abbrev_ptr a) {
  // A null abbreviation is refused like a missing hook thread.
  if (!hook_thread_exists() || !a) return false;
  hook_request r;
  r.msg = HOOK_MSG_EXPAND_ABBREV;
  r.abbrev = std::move(a);
  state().hook_q.push(std::move(r));
  return true;
}

unsigned mon_installed_hooks() { return state().installed_hooks; }

// With no hook thread the request gives nullopt, read as false.
bool mon_install_keyboard_hook() { return request_locked(HOOK_MSG_INSTALL_KEYBOARD).value_or(0); }
bool mon_uninstall_keyboard_hook() {
  return request_locked(HOOK_MSG_UNINSTALL_KEYBOARD).value_or(0);
}
bool mon_install_mouse_hook() { return request_locked(HOOK_MSG_INSTALL_MOUSE).value_or(0); }
bool mon_uninstall_mouse_hook() { return request_locked(HOOK_MSG_UNINSTALL_MOUSE).value_or(0); }

void mon_hook_set_temp_disable(int value) { state().hook_temp_disable = value; }

void mon_prefs_reloaded() {
  // The cache is built outside the lock and moved in under it, so readers never see half of it.
  prefs_cache p;
  p.trigger = trigger_hotkey_pref_string_to_int_plist(setting_get(prefs_lst, "trigger_hotkey"));
  p.no_apostrophe_delim = setting_get_int(prefs_lst, "no_apostrophe_delim");
  p.focus_fix = setting_get_int(prefs_lst, "ffocusri");
  p.delim_chars = mon_parse_delim_chars(setting_get(prefs_lst, "delim_chars"));
  p.delim_has_tab = p.delim_chars.find(U'\t') != std::u32string::npos;
  p.delim_has_newline = p.delim_chars.find(U'\n') != std::u32string::npos ||
                        p.delim_chars.find(U'\r') != std::u32string::npos;
  p.textexpander_mode = setting_get_int(prefs_lst, "textexpander_mode") == 1;
  const int mode = setting_get_int(prefs_lst, "default_trigger_mode");
  // A mode outside TRIGGER_IMMEDIATE to TRIGGER_WORD_END falls back to TRIGGER_IMMEDIATE.
  p.default_trigger_mode =
      (mode >= TRIGGER_IMMEDIATE && mode <= TRIGGER_WORD_END) ? mode : TRIGGER_IMMEDIATE;
  p.show_tooltips = setting_get_int(prefs_lst, "show_tooltips");
  p.show_tooltips_trigger = setting_get_int(prefs_lst, "show_tooltips_trigger");
  p.show_tooltips_wec = setting_get_int(prefs_lst, "show_tooltips_wec");
  p.dont_tooltip_invalid_cursor = setting_get_int(prefs_lst, "dont_tooltip_invalid_cursor");
  engine_state& g = state();
  std::lock_guard guard(g.prefs_lock);
  g.prefs = std::move(p);
}

void mon_prefs_freed() {
  engine_state& g = state();
  std::lock_guard guard(g.prefs_lock);
  // Only the trigger list is cleared; the other cached values stay as they were.
  g.prefs.trigger.clear();
}

void mon_set_no_apostrophe_delim(int value) {
  engine_state& g = state();
  std::lock_guard guard(g.prefs_lock);
  g.prefs.no_apostrophe_delim = value;
}

std::int64_t mon_last_typed_nth_abbrev() {
  engine_state& g = state();
  std::lock_guard guard(g.last_typed_lock);
  return g.last_typed_nth_abbrev;
}

std::int64_t mon_last_typed_folder_uid() {
  engine_state& g = state();
  std::lock_guard guard(g.last_typed_lock);
  return g.last_typed_folder_uid;
}

bool keysim_expanding_right_now() { return state().expanding_right_now; }

bool mon_start(const engine_config& config) {
  engine_state& g = state();
  {
    std::lock_guard life(g.life_lock);
    // When the threads already run, config is ignored and only the hooks below are installed
    // again.
    if (!hook_thread_exists()) {
      g.cfg = config;
      g.plat = config.plat ? config.plat : &platform_get();
      g.installed_hooks = 0;
      g.hook_temp_disable = 0;
      {
        // The key and matching state is reset under state_lock before either thread starts reading
        // it.
        std::lock_guard guard(g.state_lock);
        g.waiting.reset();
        g.deciding_key_down = false;
        g.intercepted.clear();
        g.intercepts_applied.clear();
        g.down.reset();
        g.user_down.reset();
        g.last_focused_hwnd.reset();
        g.compose.reset();
        g.dead_pending = false;
        g.cycle.clear();
        for (modifier_row& row : g.modifier_states) row.was_down = 0;
      }
      if (g.cfg.on_gui) {
        // The foreground window is asked on the GUI thread and kept for our threads.
        on_gui([&g] {
          desktop* d = g.plat->screen();
          if (!d) return;
          {
            std::lock_guard guard(g.fg_lock);
            g.fg = d->foreground();
          }
          d->on_foreground_changed([&g](const window_info& w) {
            std::lock_guard guard(g.fg_lock);
            g.fg = w;
          });
        });
      }
      clipboard_output_env clip_env;
      clip_env.plat = g.plat;
      // Clipboard output sends its keys through inject, so its Backspaces are counted for
      // sync_echoes too.
      clip_env.on_gui = [](std::function<void()> fn) { on_gui(fn); };
      clip_env.send_keys = [](std::span<const key_action> keys) { return inject(keys); };
      g.clip_out = std::make_unique<clipboard_output>(std::move(clip_env));
      mon_create_tooltip_window(*g.plat);
      // The threads start last, once the state, clipboard output and tooltip are ready.
      g.hook_thread = std::thread(hook_thread_main);
      g.keysim_thread = std::thread(keysim_thread_main);
    }
  }
  // Runs outside life_lock because mon_stop takes it; only the keyboard hook decides success.
  if (!mon_install_keyboard_hook()) {
    mon_stop(true);
    return false;
  }
  mon_install_mouse_hook();
  request_locked(HOOK_MSG_ADJUST_BUFFER);
  return true;
}

bool mon_stop(bool quitting) {
  engine_state& g = state();
  std::lock_guard life(g.life_lock);
  if (!hook_thread_exists()) return true;
  // The replacement in hand ends first: the rest of the stop waits for the output thread.
  request_output_stop();
  const bool kb = request_locked(HOOK_MSG_UNINSTALL_KEYBOARD).value_or(0);
  const bool mouse = request_locked(HOOK_MSG_UNINSTALL_MOUSE).value_or(0);
  post_hook(HOOK_MSG_CLEAR_BUFFER);
  // When not quitting and a hook stayed installed, both threads are left running and false is
  // returned.
  if (!quitting && (!kb || !mouse)) return false;
  // The output thread ends the replacement in hand (releasing what it pressed), then ends.
  post_output(output_request{output_kind::quit, nullptr});
  if (g.keysim_thread.joinable()) g.keysim_thread.join();
  // The hook thread quits only after the output thread is joined, since that thread posts its
  // clean-up to the hook thread.
  request_locked(HOOK_MSG_QUIT);
  g.hook_thread.join();
  mon_tooltip_detach();
  if (g.cfg.on_gui)
    on_gui([&g] {
      if (desktop* d = g.plat->screen()) d->on_foreground_changed({});
    });
  return true;
}

void check_if_hooks_need_to_be_reinstalled_timeout_callback() {
  engine_state& g = state();
  // Counts two-second ticks; hearing the keyboard hook since the last tick (exchange reads and
  // clears the flag) or an output running resets the count.
  ++g.every_two_seconds_hook;
  // Installing afresh stops the output in hand: not while a replacement runs, which may wait
  // in a fill-in field or a delay for minutes without a key.
  if (g.keyboard_hook_called.exchange(0) == 1 || keysim_expanding_right_now()) {
    g.every_two_seconds_hook = 0;
    return;
  }
  // The 69th tick without a key, about 138 seconds, triggers a reinstall, and only when the
  // keyboard hook is on.
  if (g.every_two_seconds_hook > 68) {
    if (mon_installed_hooks() & 1) {
      mon_uninstall_mouse_hook();
      mon_uninstall_keyboard_hook();
      mon_install_keyboard_hook();
      mon_install_mouse_hook();
    }
    g.every_two_seconds_hook = 0;
  }
}

bool mon_wait_idle(std::chrono::milliseconds timeout) {
  engine_state& g = state();
  // With a zero timeout the state is checked once: idle gives true, anything else false.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // In this order: the output thread posts its clean-up to the hook thread before it is
    // idle, and the last clean-up request enables the hook again.
    // An output waiting for the user in a fill-in field waits for keys like an idle engine.
    const bool idle =
        (g.keysim_q.idle() || mon_ii_waiting_for_user()) && g.hook_q.idle() && !g.hook_temp_disable;
    if (idle) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Polls every 200 microseconds until idle or past the deadline.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace quillo
