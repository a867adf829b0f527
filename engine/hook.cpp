// The hook thread: requests from other threads (HOOK_MSG_*), and the keyboard and mouse
// hook, whose events arrive on the input thread the platform runs them on. Both work on
// the hook state under its lock.
//
// Differences from a hook that can hold every key back: a platform delivers most keys to the
// application before we hear of them (can_swallow false), and only keys we intercept in
// advance can be swallowed. So the trigger key, and Tab and Enter when they end a word, are
// intercepted only while an abbreviation waits for them; a deciding key that could not be
// held back is erased with the abbreviation. Dead keys are not held back and replayed: the
// application composes them itself while we translate on our own compose state.

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "abbr/abbr.h"
#include "util/utf.h"
#include "engine/engine_p.h"
#include "engine/fill_in.h"
#include "engine/tooltip.h"
#include "prefs/prefs.h"

namespace quillo {

using namespace engine_detail;

namespace {

constexpr std::uint32_t k_max_key_text = 63;  // bytes of one key's text that count

// Windows of browsers, where Ctrl+T opens a tab: what was typed before belongs elsewhere.
constexpr std::array<std::string_view, 5> k_browser_classes_exact = {
    "Chrome_WidgetWin_0", "IEFrame", "OperaWindowClass", "MozillaWindowClass",
    "{1C03B488-D53B-4a81-97F8-754559640193}"};
constexpr std::array<std::string_view, 9> k_browser_classes_x11 = {
    "firefox", "firefox-esr", "Navigator",     "Google-chrome", "Chromium",
    "chromium", "Brave-browser", "Opera", "Microsoft-edge"};

bool is_browser_class(const std::string& cls) {
  for (std::string_view c : k_browser_classes_exact)
    if (cls == c || (c.front() == '{' && g_ascii_strcasecmp(cls.c_str(), c.data()) == 0))
      return true;
  for (std::string_view c : k_browser_classes_x11)
    if (cls == c) return true;
  return false;
}

bool is_shift(vk_code vk) { return vk == VK_LSHIFT || vk == VK_RSHIFT || vk == VK_SHIFT; }
bool is_ctrl(vk_code vk) { return vk == VK_LCONTROL || vk == VK_RCONTROL || vk == VK_CONTROL; }
bool is_alt(vk_code vk) { return vk == VK_LMENU || vk == VK_RMENU || vk == VK_MENU; }

std::optional<window_info> foreground_now() { return foreground(); }

void hide_tooltip() { mon_hide_tooltip_window(); }

// A match that is going to wait shows its tip when the preferences ask for it and the key
// typed a character or was Backspace (keys that reset the buffer type neither).
void schedule_tooltip_locked(const engine_state& g, const prefs_cache& p, const key_event& e,
                             const std::u32string& typed32, const abbrev_match& m) {
  const int mode = p.textexpander_mode ? p.default_trigger_mode : m.abbrev->trigger_mode;
  if (!mon_tooltip_wanted(p.show_tooltips, p.show_tooltips_trigger, p.show_tooltips_wec,
                          p.textexpander_mode != 0, mode, m.abbrev->type))
    return;
  if (e.vk != VK_BACK && (typed32.empty() || !mon_gunichar_isprint(typed32[0]))) return;
  mon_schedule_tooltip(*m.abbrev, mon_get_typed_abbrev(g.buffer.view(), m, mode));
}

// Longest abbreviation string of the whole main list; call with the library lock held.
std::size_t longest_abbrev_string() {
  std::size_t longest = 0;
  std::vector<const folder*> stack;
  for (const folder_ptr& f : folder_lst[ABBR_MAIN_LIST]) stack.push_back(f.get());
  while (!stack.empty()) {
    const folder* f = stack.back();
    stack.pop_back();
    for (const abbrev_ptr& a : f->abbrevs)
      for (const std::string& s : a->abbrev_strings) longest = std::max(longest, s.size());
    for (const folder_ptr& sub : f->subfolders) stack.push_back(sub.get());
  }
  return longest;
}

void reset_buffer_locked(engine_state& g) {
  g.buffer.clear();
  g.waiting.reset();
  if (g.compose) g.compose->reset();
  g.dead_pending = false;
}

void mon_adjust_key_buffer_size() {
  engine_state& g = state();
  abbr_main_list_guard library;
  const std::size_t size = key_buffer_size_for(longest_abbrev_string());
  std::lock_guard guard(g.state_lock);
  g.buffer.resize(size);
}

void mon_restore_all_keyupd_modifiers() {
  engine_state& g = state();
  std::vector<key_action> again;
  {
    std::lock_guard guard(g.state_lock);
    for (modifier_row& row : g.modifier_states) {
      if (!row.was_down) continue;
      // Right Alt is AltGr on many layouts: pressing it again would change the next key.
      if (row.vk != VK_RMENU && !g.down.test(row.vk)) again.push_back(key_action{row.vk, true});
    }
  }
  if (!again.empty()) inject(again);
}

void mon_restore_caps() {
  engine_state& g = state();
  bool toggle = false;
  {
    std::lock_guard guard(g.state_lock);
    toggle = g.caps_was_enabled == 1 && g.caps_pressed_count == 0;
    g.caps_was_enabled = 0;
  }
  if (!toggle) return;
  on_gui([&] {
    keyboard* kb = state().plat->keys();
    if (kb && kb->modifiers().caps) return;
    const key_action caps[] = {{VK_CAPITAL, true}, {VK_CAPITAL, false}};
    if (key_injector* inj = state().plat->injector()) inj->send(caps);
  });
}

// The chords the input path may swallow now: the trigger key while an abbreviation waits
// for it, Tab and Enter while one waits for the end of a word.
std::vector<key_chord> wanted_intercepts(const engine_state& g, const prefs_cache& p) {
  // A fill-in field is ended by its Tab, which never reaches the application.
  if (mon_ii_mode_enabled_locked()) return mon_ii_continue_chords();
  std::vector<key_chord> out;
  if (!g.waiting || !g.waiting->abbrev) return out;
  const int mode = p.textexpander_mode ? p.default_trigger_mode : g.waiting->abbrev->trigger_mode;
  auto add = [&](vk_code vk) {
    for (std::uint8_t mods : {std::uint8_t{0}, std::uint8_t{MOD_SHIFT}, std::uint8_t{MOD_CTRL}})
      out.push_back(key_chord{vk, mods});
  };
  if (mode == TRIGGER_KEY && !p.textexpander_mode) {
    for (int t : p.trigger) {
      if (t == VK_CONTROL) {
        add(VK_LCONTROL), add(VK_RCONTROL);
      } else if (t == VK_SHIFT) {
        add(VK_LSHIFT), add(VK_RSHIFT);
      } else if (t == VK_MENU) {
        add(VK_LMENU), add(VK_RMENU);
      } else if (t > 0 && t < 256) {
        add(static_cast<vk_code>(t));
      }
    }
  } else if (mode == TRIGGER_WORD_END ||
             (p.textexpander_mode && mode == TRIGGER_KEY)) {
    if (p.delim_has_tab) add(VK_TAB);
    if (p.delim_has_newline) add(VK_RETURN);
  }
  return out;
}

thread_local bool on_hook_thread = false;

void update_intercepts_locked(engine_state& g, const prefs_cache& p) {
  std::vector<key_chord> want = wanted_intercepts(g, p);
  if (want == g.intercepted) return;
  g.intercepted = want;
  // The platform changes them on the thread that delivers keys, which may be waiting for
  // this lock: the hook thread applies them once it has let go (apply_intercepts).
  if (on_hook_thread) return;
  if (input_monitor* in = g.plat->input()) in->set_intercepted(std::move(want));
  g.intercepts_applied = g.intercepted;
}

// Hook thread, no lock held: until the platform has the chords last wanted.
void apply_intercepts() {
  engine_state& g = state();
  input_monitor* in = g.plat ? g.plat->input() : nullptr;
  for (;;) {
    std::vector<key_chord> want;
    {
      std::lock_guard guard(g.state_lock);
      if (g.intercepted == g.intercepts_applied) return;
      want = g.intercepted;
    }
    if (in) in->set_intercepted(want);
    std::lock_guard guard(g.state_lock);
    g.intercepts_applied = std::move(want);
  }
}

bool mon_vk_is_trigger_vk(const prefs_cache& p, vk_code vk) {
  for (int t : p.trigger) {
    if (t == vk) return true;
    if (t == VK_CONTROL && (vk == VK_LCONTROL || vk == VK_RCONTROL)) return true;
    if (t == VK_SHIFT && (vk == VK_LSHIFT || vk == VK_RSHIFT)) return true;
    if (t == VK_MENU && (vk == VK_LMENU || vk == VK_RMENU)) return true;
  }
  return false;
}

bool mon_clear_key_buffer_key_pressed(const key_event& e, const prefs_cache& p,
                                      const std::optional<window_info>& fg) {
  switch (e.vk) {
    case VK_MENU:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_END:
    case VK_HOME:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
    case VK_DELETE:
    case VK_LWIN:
    case VK_RWIN:
    case VK_APPS:
      return true;
    case VK_ESCAPE:
      return !p.textexpander_mode;
    case 'T': {
      const std::uint8_t held = e.before.held;
      return (held & MOD_CTRL) && !(held & (MOD_ALT | MOD_ALTGR | MOD_SHIFT)) && fg &&
             is_browser_class(fg->cls);
    }
    default:
      return false;
  }
}

// The index follows the main list; a waiting match pointed into the tree it replaced.
// Call with the library lock held.
void refresh_index_locked(engine_state& g) {
  const std::uint64_t generation = abbr_main_list_generation();
  if (g.index.generation() == generation) return;
  g.index.rebuild(folder_lst[ABBR_MAIN_LIST], generation);
  g.waiting.reset();
}

// The abbreviation the buffer ends with, by the folder order and the rotation.
std::optional<abbrev_match> match_at_buffer_end_locked(engine_state& g, const prefs_cache& p) {
  return mon_choose_match(g.index.collect(g.buffer.view(), p.no_apostrophe_delim), g.cycle,
                          static_cast<std::uint32_t>(std::time(nullptr)));
}

// Word-ending and trigger-key abbreviations wait for their key; TextExpander mode gives every
// abbreviation its one trigger mode.
bool waits_for_key(const prefs_cache& p, const abbrev& a) {
  const int mode = p.textexpander_mode ? p.default_trigger_mode : a.trigger_mode;
  return mode == TRIGGER_KEY || mode == TRIGGER_WORD_END;
}

// The decision for one analysed key-down: 1 expand now (the key has gone through), 9 expand
// now and swallow the key, 2 no expansion now.
int mon_was_abbrev_typed_by_user(engine_state& g, const prefs_cache& p, const key_event& e,
                                 std::string_view typed, const std::u32string& typed32,
                                 std::optional<abbrev_match>* out) {
  const bool te = p.textexpander_mode != 0;
  if (!typed32.empty() &&
      (mon_gunichar_isprint(typed32[0]) || typed32[0] == U'\n' || typed32[0] == U'\r'))
    hide_tooltip();
  const delim_answer da = mon_key_is_delim(e.vk, typed, p.delim_chars, te);
  if (g.waiting) {
    abbrev_match& w = *g.waiting;
    w.delim_printable = da.printable;
    w.delim_nbytes = da.nbytes;
    const int mode = te ? p.default_trigger_mode : w.abbrev->trigger_mode;
    if (!te && mode == TRIGGER_KEY) {
      if (mon_vk_is_trigger_vk(p, e.vk)) {
        *out = w;
        g.waiting.reset();
        g.trigger_vk_pressed = e.vk;
        return 9;
      }
      g.waiting.reset();
    } else if (mode == TRIGGER_WORD_END || (te && mode == TRIGGER_KEY)) {
      if (da.d == 0) {
        *out = w;
        g.waiting.reset();
        return 9;
      }
      if (da.d == 2) return 2;
      g.waiting.reset();
    }
  }
  std::optional<abbrev_match> m = match_at_buffer_end_locked(g, p);
  if (!m) {
    g.waiting.reset();
    return 2;
  }
  schedule_tooltip_locked(g, p, e, typed32, *m);
  if (waits_for_key(p, *m->abbrev)) {
    g.waiting = m;
    g.waiting_generation = g.index.generation();
    return 2;
  }
  g.waiting.reset();
  *out = m;
  return 1;
}

// Records which modifiers are down before a replacement; the output thread releases them
// and the clean-up presses those still held again.
void mon_record_modifier_key_states_locked(engine_state& g) {
  g.didwutphysshift = 0;
  for (modifier_row& row : g.modifier_states) row.was_down = g.down.test(row.vk) ? 1 : 0;
}

// Our own keys are counted, not read: the output knows what each of its characters was.
void log_own_key_locked(engine_state& g, const key_event& e) {
  if (e.vk == VK_BACK) {
    g.output_log.push_back({true, 0, 0, e.vk});
  } else if (!is_modifier_vk(e.vk)) {
    g.output_log.push_back({true, 1, 1, e.vk});
    ++g.self_chars_seen;
  }
  g.self_cv.notify_all();
}

// The modifiers the user holds, without those the output holds for its own characters.
std::uint8_t user_modifiers_locked(const engine_state& g) {
  std::uint8_t held = 0;
  if (g.user_down.test(VK_LSHIFT) || g.user_down.test(VK_RSHIFT)) held |= MOD_SHIFT;
  if (g.user_down.test(VK_LCONTROL) || g.user_down.test(VK_RCONTROL)) held |= MOD_CTRL;
  if (g.user_down.test(VK_LMENU)) held |= MOD_ALT;
  if (g.user_down.test(VK_RMENU)) held |= MOD_ALTGR;
  if (g.user_down.test(VK_LWIN) || g.user_down.test(VK_RWIN)) held |= MOD_WIN;
  return held;
}

// The target got what the key typed with our modifiers and locks too (a Shift held for
// capitals, Caps Lock off for a run); the user meant what it types with theirs alone.
std::u32string meant_text_locked(engine_state& g, const key_event& e, const translation& t) {
  const std::uint8_t own = user_modifiers_locked(g);
  if ((e.before.held & ~own) == 0 && e.before.caps == g.user_caps) return t.text;
  key_event alone = e;
  alone.before.held = own;
  alone.before.caps = g.user_caps;
  const std::unique_ptr<compose_session> compose = g.plat->keys()->new_compose();
  return g.plat->keys()->translate(alone, *compose).text;
}

void log_user_key_locked(engine_state& g, const key_event& e, const translation& t,
                         const std::u32string& meant) {
  bool typed = false;
  for (std::size_t i = 0; i < t.text.size(); ++i) {
    const char32_t c = t.text[i];
    if (!mon_gunichar_isprint(c) || meant.size() != t.text.size()) {
      g.output_log_broken = true;  // a line end, a control character: not replayed
      continue;
    }
    g.output_log.push_back({false, c, meant[i], e.vk});
    typed = true;
  }
  if (!typed && !is_modifier_vk(e.vk)) g.output_log_broken = true;  // a dead key too
}

// A key the user pressed while an output runs, in the log and kept for the analysis after
// it; before the output started it is erased with the abbreviation and typed again.
void note_user_key_locked(engine_state& g, user_key k) {
  if (g.output_log_on) log_user_key_locked(g, k.e, k.t, k.meant);
  if (!g.output_started) {
    // What the user meant is what is typed again; the count is that of what the target got.
    for (char32_t c : k.meant.size() == k.t.text.size() ? k.meant : k.t.text) {
      if (!mon_gunichar_isprint(c)) continue;
      g.late_typed.push_back(c);
      g.late_keys.push_back(k.e.vk);
    }
  }
  g.keys_during_output.push_back(std::move(k));
}

void note_key_during_output_locked(engine_state& g, const key_event& e) {
  if (e.vk == VK_CAPITAL && e.down) ++g.caps_pressed_count;
  // Only a release counts: a modifier pressed while the output runs belongs to the user's
  // next keys. Lifted by us, it would change them, and where it came through our own
  // device (a typing tool's) its holder's release would find it up and never be seen, so
  // the clean-up would press it again and leave it down.
  for (modifier_row& row : g.modifier_states)
    if (row.vk == e.vk && !e.down) row.was_down = 0;
  if (!e.down || !g.plat->keys()) return;
  if (!g.compose) g.compose = g.plat->keys()->new_compose();
  user_key k;
  k.e = e;
  k.t = g.plat->keys()->translate(e, *g.compose);
  k.meant = meant_text_locked(g, e, k.t);
  k.user_held = user_modifiers_locked(g);
  k.user_caps = g.user_caps;
  note_user_key_locked(g, std::move(k));
}

// From here until the clean-up the hook only keeps count: what the user types meanwhile is
// erased with the abbreviation or starts the next word.
void begin_output_locked(engine_state& g) {
  g.hook_temp_disable = 1;
  mon_record_modifier_key_states_locked(g);
  g.late_typed.clear();
  g.late_keys.clear();
  g.output_started = false;
  g.keys_during_output.clear();
  g.output_log.clear();
  g.output_log_on = true;
  g.output_log_broken = false;
  g.self_chars_seen = 0;
  g.echoes_lost = false;
}

void start_expansion_locked(engine_state& g, const prefs_cache& p, const key_event& e,
                            const abbrev_match& m, int result, const std::u32string& typed32,
                            bool swallowed) {
  hide_tooltip();
  auto info = std::make_unique<typed_abbrev_info>();
  info->abbrev = abbr_duplicate_abbrev(*m.abbrev, nullptr, true);
  const int mode = p.textexpander_mode ? p.default_trigger_mode : m.abbrev->trigger_mode;
  info->typed = mon_get_typed_abbrev(g.buffer.view(), m, mode);
  info->target_hwnd = g.typed_hwnd;
  {
    std::lock_guard guard(g.typed_hwnd_lock);
    g.g_typed_hwnd = g.typed_hwnd;
  }
  if (mode == TRIGGER_WORD_END || (p.textexpander_mode && mode == TRIGGER_KEY)) {
    info->delim_vk = e.vk;
    info->delim_shift = (e.before.held & MOD_SHIFT) ? 1 : 0;
    if (!typed32.empty()) info->delim_char = typed32[0] == U'\r' ? U'\n' : typed32[0];
  }
  if (result == 9) {
    if (swallowed) {
      // The application composes a dead key typed before the held-back key: one more
      // Backspace ends that composition.
      info->dead_key_pending = g.dead_pending ? 1 : 0;
    } else {
      for (char32_t c : typed32)
        if (mon_gunichar_isprint(c) || c == U'\r' || c == U'\t') ++info->deciding_key_chars;
    }
  }
  {
    std::lock_guard guard(g.last_typed_lock);
    g.last_typed_nth_abbrev = m.abbrev->uid;
    g.last_typed_folder_uid = m.abbrev->parent ? m.abbrev->parent->uid : -1;
  }
  info->stops_seen = output_stop_requests();
  begin_output_locked(g);
  g.deciding_key_down = true;
  g.deciding_vk = e.vk;
  g.deciding_swallowed = swallowed;
  post_output(output_request{output_kind::replace, std::move(info)});
}

verdict analyse_key_locked(engine_state& g, const prefs_cache& p, const key_event& e,
                           const translation* given, const std::optional<window_info>& fg);

class hook_handler final : public input_handler {
 public:
  verdict on_key(const key_event& e) override;
  void on_button(mouse_button b, point where) override;
};

void hook_handler::on_button(mouse_button, point) {
  engine_state& g = state();
  if (!(g.installed_hooks & 2)) return;
  {
    std::lock_guard guard(g.state_lock);
    reset_buffer_locked(g);
    update_intercepts_locked(g, prefs_snapshot());
  }
  hide_tooltip();
  if (const auto& fn = engine_get_hooks().destroy_popup_menu) fn();
}

verdict hook_handler::on_key(const key_event& e) {
  engine_state& g = state();
  g.keyboard_hook_called = 1;
  const vk_code vk = e.vk;
  const bool down = e.down;
  const prefs_cache p = prefs_snapshot();

  bool escape = false;
  {
    std::lock_guard guard(g.state_lock);
    g.down.set(vk, down);
    if (is_shift(vk)) g.down.set(VK_SHIFT, g.down[VK_LSHIFT] || g.down[VK_RSHIFT]);
    if (is_ctrl(vk)) g.down.set(VK_CONTROL, g.down[VK_LCONTROL] || g.down[VK_RCONTROL]);
    if (is_alt(vk)) g.down.set(VK_MENU, g.down[VK_LMENU] || g.down[VK_RMENU]);
    if (e.origin != key_origin::self) {
      g.user_down.set(vk, down);
      const int message = down ? 0x100 : 0x101;
      if (vk == VK_LMENU || vk == VK_RMENU) g.alt_state = down ? 0x104 : 0x105;
      if (vk == VK_LCONTROL || vk == VK_RCONTROL) g.ctrl_state = message;
      if (vk == VK_TAB && g.alt_state == 0x104 && down && g.ctrl_state == 0x101 &&
          !g.hook_temp_disable)
        g.tab_was_pressed_while_alt_pressed = true;
      if (vk == VK_ESCAPE) escape = true;
      if (vk == VK_LSHIFT || vk == VK_RSHIFT) g.didwutphysshift = vk;
      if (!g.hook_temp_disable) g.user_caps = e.before.caps;
      if (vk == VK_CAPITAL && down) g.user_caps = !g.user_caps;
      if (g.deciding_key_down &&
          ((!down && vk == g.deciding_vk) || (down && vk != g.deciding_vk && !g.deciding_swallowed)))
        g.deciding_key_down = false;
      // The output waits for keys to come up (the deciding key, the keys of late characters).
      if (!down) g.deciding_cv.notify_all();
    } else if (vk == VK_BACK && !down) {
      ++g.self_seen;
      g.self_cv.notify_all();
    } else if (down && g.output_log_on) {
      log_own_key_locked(g, e);
    }
  }
  if (escape)
    if (const auto& fn = engine_get_hooks().destroy_popup_menu) fn();
  // Our own keys are never analysed.
  if (e.origin == key_origin::self) return verdict::pass;

  if (g.hook_temp_disable) {
    std::lock_guard guard(g.state_lock);
    // The hook goes on under this lock: a key seen just before is analysed there.
    if (g.hook_temp_disable) {
      note_key_during_output_locked(g, e);
      return verdict::pass;
    }
  }

  const std::optional<window_info> fg = foreground_now();
  abbr_main_list_guard library;
  std::lock_guard guard(g.state_lock);
  if (g.hook_temp_disable) {
    note_key_during_output_locked(g, e);
    return verdict::pass;
  }
  return analyse_key_locked(g, p, e, nullptr, fg);
}

// One key-down or release, outside an output: given is the translation of a key pressed
// during one, analysed afterwards.
verdict analyse_key_locked(engine_state& g, const prefs_cache& p, const key_event& e,
                           const translation* given, const std::optional<window_info>& fg) {
  const vk_code vk = e.vk;
  const bool down = e.down;
  // In a fill-in field the user's keys fill it: none of them is matched.
  if (mon_ii_mode_enabled_locked()) {
    const verdict v = mon_ii_key_locked(g, e, given, fg);
    update_intercepts_locked(g, p);
    return v;
  }
  const std::uint64_t fg_id = fg ? fg->id : 0;
  refresh_index_locked(g);

  // Window check.
  if (!g.tab_was_pressed_while_alt_pressed) {
    if (!g.last_focused_hwnd || *g.last_focused_hwnd != fg_id) {
      g.last_focused_hwnd = fg_id;
      reset_buffer_locked(g);
    }
  } else if (!down && (vk == VK_LMENU || vk == VK_RMENU)) {
    g.tab_was_pressed_while_alt_pressed = false;
    g.last_focused_hwnd.reset();
    if (fg) reset_buffer_locked(g);
  }
  g.typed_hwnd = fg_id;

  if (!down) {
    update_intercepts_locked(g, p);
    return verdict::pass;
  }
  if ((e.before.held & MOD_ALT) &&
      ((vk >= VK_PRIOR && vk <= VK_DOWN) || vk == VK_INSERT || vk == VK_DELETE))
    return verdict::pass;

  // Translate with our own compose state: the application composes on its own.
  keyboard* kb = g.plat->keys();
  translation t;
  if (given) {
    t = *given;
  } else if (kb) {
    if (!g.compose) g.compose = kb->new_compose();
    t = kb->translate(e, *g.compose);
  }
  const bool dead_before = g.dead_pending;
  if (t.dead_pending && t.text.empty()) {
    if (!dead_before) {
      g.dead_pending = true;
      return verdict::pass;
    }
  } else {
    g.dead_pending = false;
  }
  // A dead key followed by a key it does not combine with: applications differ in what
  // they show (both characters, the second alone, or neither), so no count of Backspaces
  // is sure to erase an abbreviation typed through here. Typing starts afresh after it.
  if (dead_before && t.text.size() > 1) {
    reset_buffer_locked(g);
    update_intercepts_locked(g, p);
    return verdict::pass;
  }

  std::string typed;
  std::u32string typed32;
  for (char32_t c : t.text) {
    std::string one;
    utf8_append(one, c);
    if (typed.size() + one.size() > k_max_key_text) break;
    typed += one;
    typed32.push_back(c);
  }
  // The buffer keeps printable text, carriage returns and line feeds only.
  if (!typed32.empty() && g.buffer.size() > 0 &&
      (typed32[0] == U'\r' || typed32[0] == U'\n' || mon_gunichar_isprint(typed32[0])))
    g.buffer.append(typed);
  if (vk == VK_BACK) g.buffer.remove_last_char();

  std::optional<abbrev_match> m;
  const int result = g.buffer.size() > 0 || g.waiting
                         ? mon_was_abbrev_typed_by_user(g, p, e, typed, typed32, &m)
                         : 2;
  if ((result & 1) && m) {
    const bool swallowed = (result & 8) && e.can_swallow;
    start_expansion_locked(g, p, e, *m, result, typed32, swallowed);
    update_intercepts_locked(g, p);
    return swallowed ? verdict::swallow : verdict::pass;
  }
  if (mon_clear_key_buffer_key_pressed(e, p, fg)) {
    reset_buffer_locked(g);
    hide_tooltip();
  } else if (!g.waiting) {
    hide_tooltip();
  }
  update_intercepts_locked(g, p);
  return verdict::pass;
}

// The hook goes on again after an output: the keys the user pressed meanwhile are analysed
// now, in order, as the user's own modifiers and Caps Lock typed them. An abbreviation among
// them expands; the keys after its deciding key reached the target after it, so that output
// erases and types them again, as it does with keys the user types while it starts.
void mon_enable_hook() {
  engine_state& g = state();
  const prefs_cache p = prefs_snapshot();
  const std::optional<window_info> fg = foreground_now();
  abbr_main_list_guard library;
  std::lock_guard guard(g.state_lock);
  g.hook_temp_disable = 0;
  std::vector<user_key> keys;
  keys.swap(g.keys_during_output);
  // Expansion turned off or stopping meanwhile: nothing more is typed.
  if (!(g.installed_hooks & 1)) return;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    user_key& k = keys[i];
    key_event e = k.e;
    e.before.held = k.user_held;
    e.before.caps = k.user_caps;
    e.can_swallow = false;
    const translation t{k.meant.size() == k.t.text.size() ? k.meant : k.t.text,
                        k.t.dead_pending};
    analyse_key_locked(g, p, e, &t, fg);
    if (!g.hook_temp_disable) continue;
    // The deciding key may be up long since; a later key ends the wait for it anyway.
    g.deciding_key_down = i + 1 == keys.size() && g.user_down.test(e.vk);
    for (std::size_t j = i + 1; j < keys.size(); ++j) note_user_key_locked(g, std::move(keys[j]));
    break;
  }
}

hook_handler& handler() {
  static hook_handler h;
  return h;
}

// The input thread: the platform delivers every key and button to the handler on it.
bool install_keyboard_hook() {
  engine_state& g = state();
  if (g.input_running) return true;
  input_monitor* in = g.plat->input();
  if (!in) return false;
  if (g.input_thread.joinable()) g.input_thread.join();
  auto started = std::make_shared<std::promise<bool>>();
  std::future<bool> answer = started->get_future();
  g.input_thread = std::thread([in, started] {
    auto said = std::make_shared<std::atomic<bool>>(false);
    const bool ok = in->run(handler(), [&] {
      said->store(true);
      state().input_running = true;
      started->set_value(true);
    });
    state().input_running = false;
    if (!said->load()) started->set_value(false);
    (void)ok;
  });
  if (!answer.get()) {
    g.input_thread.join();
    return false;
  }
  return true;
}

bool uninstall_keyboard_hook() {
  engine_state& g = state();
  if (!g.input_thread.joinable()) return true;
  if (input_monitor* in = g.plat->input()) in->stop();
  g.input_thread.join();
  g.input_running = false;
  return true;
}

void reply(hook_request& r, int value) {
  if (r.reply) r.reply->set_value(value);
}

void mon_menu_expansion(abbrev_ptr a) {
  engine_state& g = state();
  hide_tooltip();
  auto info = std::make_unique<typed_abbrev_info>();
  info->typed = a && !a->abbrev_strings.empty() ? a->abbrev_strings.front() : std::string();
  info->abbrev = std::move(a);
  const std::optional<window_info> fg = foreground_now();
  info->target_hwnd = fg ? fg->id : 0;
  {
    std::lock_guard guard(g.typed_hwnd_lock);
    g.g_typed_hwnd = info->target_hwnd;
  }
  info->from_menu = 1;
  info->stops_seen = output_stop_requests();
  {
    std::lock_guard guard(g.state_lock);
    begin_output_locked(g);
  }
  post_output(output_request{output_kind::replace, std::move(info)});
}

}  // namespace

namespace engine_detail {

void hook_thread_main() {
  engine_state& g = state();
  on_hook_thread = true;
  for (;;) {
    hook_request r = g.hook_q.pop();
    bool quit = false;
    switch (r.msg) {
      case HOOK_MSG_INSTALL_KEYBOARD: {
        const bool ok = install_keyboard_hook();
        if (ok) g.installed_hooks |= 1;
        reply(r, ok ? 1 : 0);
        break;
      }
      case HOOK_MSG_UNINSTALL_KEYBOARD: {
        request_output_stop();
        const bool ok = uninstall_keyboard_hook();
        if (ok) g.installed_hooks &= ~1u;
        reply(r, ok ? 1 : 0);
        break;
      }
      case HOOK_MSG_INSTALL_MOUSE:
        // The same observation delivers buttons; the bit says whether they count.
        g.installed_hooks |= 2;
        reply(r, 1);
        break;
      case HOOK_MSG_UNINSTALL_MOUSE:
        g.installed_hooks &= ~2u;
        reply(r, 1);
        break;
      case HOOK_MSG_RESTORE_MODIFIERS:
        mon_restore_all_keyupd_modifiers();
        break;
      case HOOK_MSG_PING:
        break;
      case HOOK_MSG_CLEAR_BUFFER: {
        const prefs_cache p = prefs_snapshot();
        std::lock_guard guard(g.state_lock);
        reset_buffer_locked(g);
        update_intercepts_locked(g, p);
        break;
      }
      case HOOK_MSG_QUIT:
        quit = true;
        reply(r, 1);
        break;
      case HOOK_MSG_ADJUST_BUFFER:
        mon_adjust_key_buffer_size();
        reply(r, 1);
        break;
      case HOOK_MSG_ADJUST_BUFFER_DROP_WAITING: {
        mon_adjust_key_buffer_size();
        std::lock_guard guard(g.state_lock);
        g.waiting.reset();
        update_intercepts_locked(g, prefs_snapshot());
        reply(r, 1);
        break;
      }
      case HOOK_MSG_RESTORE_CAPS:
        mon_restore_caps();
        break;
      case HOOK_MSG_ENABLE_HOOK:
        mon_enable_hook();
        break;
      case HOOK_MSG_DESTROY_TOOLTIP:
        hide_tooltip();
        break;
      case HOOK_MSG_EXPAND_ABBREV:
        if (r.abbrev) mon_menu_expansion(std::move(r.abbrev));
        break;
      default:
        reply(r, 0);
        break;
    }
    if (!quit) apply_intercepts();
    g.hook_q.done();
    if (quit) return;
  }
}

}  // namespace engine_detail

}  // namespace quillo
