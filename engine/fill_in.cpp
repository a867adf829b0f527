// Fill-in fields. The output thread types the field's name and selects it, so that the
// user's first key replaces it, then waits; the hook counts and collects the user's keys
// until Tab, which it swallows. A name filled once in a replacement is typed again by
// itself wherever it comes back.
//
// The flags the two threads share live under the hook state's lock (state_lock). The wait
// has no time limit of its own: only the user, a change of window or a stop request (the
// engine stopping, expansion turned off) ends it.

#include "engine/fill_in.h"

#include <glib.h>

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <stop_token>

#include "engine/match.h"
#include "engine/tooltip.h"
#include "macros/clipboard_output.h"
#include "prefs/prefs.h"
#include "util/utf.h"

namespace quillo::engine_detail {

namespace {

using std::chrono::milliseconds;

struct ii_shared {
  int g_ii_mode_enabled = 0;
  int g_n_chars_typed_in_ii_mode = 0;
  int g_user_pressed_ii_continue_key = 0;
  int g_uns_key_p_ii = 0;
  int g_ii_abruptly = 0;
  // The Tab that ended the field reached the target (it could not be held back): the
  // output erases its character before it goes on.
  bool continue_key_typed = false;
  std::uint64_t target = 0;
  bool cont_window_changed = false;
  // What the user typed into the current field; none when nothing yet.
  std::optional<std::string> g_user_typed_ii;
  std::condition_variable_any changed;
};

ii_shared& shared() {
  static ii_shared s;
  return s;
}

// The values of the fields filled in the current replacement, by name (output thread only).
setting_list& g_input_vars() {
  static setting_list vars;
  return vars;
}

int chars_in(const std::string& s) {
  return static_cast<int>(g_utf8_strlen(s.data(), static_cast<gssize>(s.size())));
}

// Hook side: appends the text of one key when it starts with a printable character (a
// carriage return is a line feed).
void keysim_user_typed_char_in_ii(ii_shared& s, std::u32string_view text) {
  if (text.empty()) return;
  const char32_t first = text.front() == U'\r' ? U'\n' : text.front();
  if (!mon_gunichar_isprint(first)) return;
  std::string& out = s.g_user_typed_ii ? *s.g_user_typed_ii : s.g_user_typed_ii.emplace();
  for (char32_t c : text) utf8_append(out, c == U'\r' ? U'\n' : c);
}

void keysim_user_typed_backspace_in_ii(ii_shared& s) {
  if (!s.g_user_typed_ii || s.g_user_typed_ii->empty()) return;
  std::string& text = *s.g_user_typed_ii;
  const std::optional<std::size_t> start = utf8_char_start_before(text, text.size());
  text.resize(start ? *start : text.size() - 1);
}

// The field is over: the hook keeps only count again, as during any output, and the
// modifiers the user holds now are the ones to release and press again afterwards.
void ii_close_locked(engine_state& g, ii_shared& s) {
  s.g_ii_mode_enabled = 0;
  g.hook_temp_disable = 1;
  for (modifier_row& row : g.modifier_states) row.was_down = g.down.test(row.vk) ? 1 : 0;
  g.keys_during_output.clear();
  s.changed.notify_all();
}

void mon_enable_ii_mode(std::uint64_t target) {
  engine_state& g = state();
  ii_shared& s = shared();
  const bool cont = setting_get_int(prefs_lst, "cont_window_changed") != 0;
  {
    std::lock_guard guard(g.state_lock);
    s.g_n_chars_typed_in_ii_mode = 0;
    s.g_user_pressed_ii_continue_key = 0;
    s.g_ii_abruptly = 0;
    s.g_uns_key_p_ii = 0;
    s.continue_key_typed = false;
    s.target = target;
    s.cont_window_changed = cont;
    s.g_user_typed_ii.reset();
    s.g_ii_mode_enabled = 1;
    // Keys pressed while the text before the field went out landed before the field.
    g.keys_during_output.clear();
    g.output_log_on = false;
    g.output_log.clear();
  }
  // The keyboard goes back to the user as after a replacement; the buffer reset also makes
  // the hook thread intercept the Tab.
  keysim_do_after_replace_cleanup();
}

void mon_disable_ii_mode() {
  engine_state& g = state();
  ii_shared& s = shared();
  {
    std::lock_guard guard(g.state_lock);
    if (s.g_ii_mode_enabled) ii_close_locked(g, s);
  }
  // Lets go of the Tab: a Tab in the rest of the replacement goes straight to the target.
  post_hook(HOOK_MSG_CLEAR_BUFFER);
}

bool target_in_front(std::uint64_t target) {
  const std::optional<window_info> fg = foreground();
  return (fg ? fg->id : 0) == target;
}

enum class field_end { filled, abandoned, stopped };

// Every 10 ms the foreground window is looked at; the flags wake the wait at once.
field_end wait_for_the_user(engine_state& g, ii_shared& s, std::uint64_t target) {
  std::stop_token stop;
  {
    std::lock_guard guard(g.stop_lock);
    stop = g.output_stop.get_token();
  }
  std::unique_lock guard(g.state_lock);
  const bool watch_window = !s.cont_window_changed;
  for (;;) {
    if (s.g_user_pressed_ii_continue_key) return field_end::filled;
    if (s.g_ii_abruptly) return field_end::abandoned;
    if (stop.stop_requested()) return field_end::stopped;
    if (watch_window) {
      guard.unlock();
      const bool in_front = target_in_front(target);
      guard.lock();
      if (!in_front && s.g_ii_mode_enabled) {
        s.g_ii_abruptly = 1;
        ii_close_locked(g, s);
        continue;
      }
    }
    s.changed.wait_for(guard, stop, milliseconds(10),
                       [&] { return s.g_user_pressed_ii_continue_key || s.g_ii_abruptly; });
  }
}

}  // namespace

int keysim_handle_interactive_input(const std::string& name, std::uint64_t target) {
  engine_state& g = state();
  ii_shared& s = shared();
  setting_list& vars = g_input_vars();
  int no_caret = 0;
  if (!name.empty() && setting_does_exist(vars, name)) {
    const std::string value = setting_get(vars, name);
    if (!keysim_simutype_text(value, target, &no_caret, 0, true, nullptr)) return -1;
    return chars_in(value);
  }
  if (!keysim_simutype_text(name, target, &no_caret, 0, true, nullptr)) return -1;
  const int placeholder = chars_in(name);
  if (placeholder > 0) {
    std::vector<key_action> select{{VK_LSHIFT, true}};
    for (int i = 0; i < placeholder; ++i) {
      select.push_back({VK_LEFT, true});
      select.push_back({VK_LEFT, false});
    }
    select.push_back({VK_LSHIFT, false});
    if (output_stopped() || !inject(select)) return -1;
  }
  // The part of a pasted replacement before the field is in; while the user fills the field
  // the clipboard holds the user's own again.
  const bool pasting = g.keysim_om == 1;
  if (pasting) clipboard_output_get().clipboard_restore_contents();

  mon_enable_ii_mode(target);
  const field_end end = wait_for_the_user(g, s, target);
  mon_disable_ii_mode();

  int typed = 0;
  bool unselected = false, continue_key_typed = false;
  std::optional<std::string> text;
  {
    std::lock_guard guard(g.state_lock);
    typed = s.g_n_chars_typed_in_ii_mode;
    unselected = s.g_uns_key_p_ii != 0;
    continue_key_typed = s.continue_key_typed;
    text.swap(s.g_user_typed_ii);
  }
  if (!name.empty()) setting_set(vars, name, text.value_or(std::string()));
  if (end != field_end::filled) return -1;

  // A swallowed Tab keeps the keyboard grabbed until its release, and keys typed meanwhile
  // would not reach the target: the rest waits for it.
  wait_for_keys_up(g);
  if (output_stopped()) return -1;
  mon_keyup_all_keydownd_modifiers();
  if (g.keysim_om == 0) mon_caps_lock_preppy();
  if (continue_key_typed) {
    const key_action erase[] = {{VK_BACK, true}, {VK_BACK, false}};
    if (!inject(erase)) return -1;
  }
  if (pasting) clipboard_output_get().clipboard_backup_contents();
  // An arrow key before typing left the placeholder in the text, after the caret or
  // before it; either way it is part of what the field left.
  return std::max(0, typed + (unselected ? placeholder : 0));
}

void keysim_free_user_typed_ii_stuff() {
  engine_state& g = state();
  ii_shared& s = shared();
  setting_list_clear(g_input_vars());
  std::lock_guard guard(g.state_lock);
  s.g_user_typed_ii.reset();
  s.g_ii_mode_enabled = 0;
}

bool mon_ii_mode_enabled_locked() { return shared().g_ii_mode_enabled != 0; }

std::vector<key_chord> mon_ii_continue_chords() {
  return {{VK_TAB, 0}, {VK_TAB, MOD_SHIFT}, {VK_TAB, MOD_CTRL}};
}

bool mon_ii_waiting_for_user() {
  engine_state& g = state();
  std::lock_guard guard(g.state_lock);
  return shared().g_ii_mode_enabled != 0 && !g.hook_temp_disable;
}

verdict mon_ii_key_locked(engine_state& g, const key_event& e, const translation* given,
                          const std::optional<window_info>& fg) {
  ii_shared& s = shared();
  // Page Up to Down: the caret leaves the selection, so the placeholder stays in the text.
  if (e.vk >= VK_PRIOR && e.vk <= VK_DOWN) s.g_uns_key_p_ii = 1;
  if (!s.cont_window_changed && (fg ? fg->id : 0) != s.target) {
    s.g_ii_abruptly = 1;
    ii_close_locked(g, s);
    return verdict::pass;
  }
  if (!e.down) return verdict::pass;
  if (e.vk == VK_ESCAPE) {
    s.g_ii_abruptly = 1;
    ii_close_locked(g, s);
    return verdict::pass;
  }
  if (e.vk == VK_TAB) {
    mon_hide_tooltip_window();
    s.g_user_pressed_ii_continue_key = 1;
    s.continue_key_typed = !e.can_swallow;
    ii_close_locked(g, s);
    g.deciding_key_down = g.user_down.test(VK_TAB);
    g.deciding_vk = VK_TAB;
    g.deciding_swallowed = e.can_swallow;
    return e.can_swallow ? verdict::swallow : verdict::pass;
  }
  translation t;
  if (given) {
    t = *given;
  } else if (keyboard* kb = g.plat->keys()) {
    if (!g.compose) g.compose = kb->new_compose();
    t = kb->translate(e, *g.compose);
  }
  // Backspace takes back one character: the count serves to place the caret, so it follows
  // what the field holds rather than the keys pressed. With the placeholder still selected
  // and nothing typed it erases the placeholder, which the count does not hold; once the
  // placeholder stays, its characters may go too.
  if (e.vk == VK_BACK) {
    if (s.g_n_chars_typed_in_ii_mode > 0 || s.g_uns_key_p_ii) --s.g_n_chars_typed_in_ii_mode;
    keysim_user_typed_backspace_in_ii(s);
    return verdict::pass;
  }
  for (char32_t c : t.text)
    if (mon_gunichar_isprint(c) || c == U'\r') ++s.g_n_chars_typed_in_ii_mode;
  keysim_user_typed_char_in_ii(s, t.text);
  return verdict::pass;
}

}  // namespace quillo::engine_detail
