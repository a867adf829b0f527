// The output thread: one replacement at a time. It computes the text, releases the user's
// modifiers, erases what was typed, types the text key by key and puts the keyboard and the
// hook back as they were.

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>

#include "abbr/abbr_case.h"
#include "engine/engine_p.h"
#include "engine/fill_in.h"
#include "macros/clipboard_output.h"
#include "macros/insertion.h"
#include "macros/launcher.h"
#include "macros/macro_syntax.h"
#include "macros/te_macros.h"
#include "prefs/prefs.h"
#include "util/message.h"
#include "util/utf.h"

namespace quillo {

using namespace engine_detail;

namespace {

using std::chrono::milliseconds;

constexpr vk_code k_modifier_keys[] = {VK_LSHIFT, VK_RSHIFT, VK_LCONTROL, VK_RCONTROL,
                                       VK_LMENU,  VK_RMENU,  VK_LWIN,     VK_RWIN};

// Keys go out in batches; the target window is checked before each.
constexpr std::size_t k_batch_chars = 32;

bool contains_nocase(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return true;
  if (hay.size() < needle.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i)
    if (g_ascii_strncasecmp(hay.data() + i, needle.data(), needle.size()) == 0) return true;
  return false;
}

bool target_still_in_front(std::uint64_t target) {
  const std::optional<window_info> fg = foreground();
  return (fg ? fg->id : 0) == target;
}

bool cont_window_changed() { return setting_get_int(prefs_lst, "cont_window_changed") != 0; }

class typer {
 public:
  typer(std::uint64_t target, bool check_window, int delay_ms)
      : target_(target), check_window_(check_window), delay_ms_(delay_ms) {}

  // The keys and modifiers of c on the layout in force; nullopt when no key types it.
  static std::optional<key_chord> chord(char32_t c) {
    auto& cache = state().chords;
    if (auto it = cache.find(c); it != cache.end()) return it->second;
    prefetch(std::u32string(1, c));
    return cache[c];
  }

  // Looks up the keys of every character of text not known yet, in one visit to the thread
  // that owns the keyboard.
  static void prefetch(std::u32string_view text) {
    auto& cache = state().chords;
    std::vector<char32_t> wanted;
    for (char32_t c : text)
      if (!cache.count(c) && std::find(wanted.begin(), wanted.end(), c) == wanted.end())
        wanted.push_back(c);
    if (wanted.empty()) return;
    on_gui([&] {
      keyboard* kb = state().plat->keys();
      const std::uint32_t layout = kb ? kb->active_layout() : 0;
      // Hebrew layouts put "." and "[" where programs expect other characters: those two
      // go as characters without a key.
      const bool hebrew = kb && kb->layout_name(layout).find("Hebrew") != std::string::npos;
      for (char32_t c : wanted) {
        std::optional<key_chord> k;
        if (c == U'\n' || c == U'\r') {
          k = key_chord{VK_RETURN, 0};
        } else if (c == U'\t') {
          k = key_chord{VK_TAB, 0};
        } else if (kb && !(hebrew && (c == U'.' || c == U'['))) {
          k = kb->chord_for(c, layout);
        }
        cache[c] = k;
      }
    });
  }

  void key(vk_code vk, bool down) {
    if (pending_.empty() || !pending_.back().text.empty()) pending_.emplace_back();
    pending_.back().keys.push_back(key_action{vk, down});
  }

  // A character with no key: through the platform's own way of typing any character. A run
  // of them goes out in one call, so the platform can prepare for all of them at once.
  void unicode(char32_t c) {
    if (pending_.empty() || !pending_.back().keys.empty()) pending_.emplace_back();
    pending_.back().text.push_back(c);
  }

  // Sends what is pending, in order; false when the target lost the foreground first, or
  // when output was asked to stop: then only the keys still down go up.
  bool flush() {
    if (output_stopped()) {
      pending_.clear();
      release_down();
      ok_ = false;
      return false;
    }
    if (pending_.empty()) return ok_;
    bool ok = true;
    std::size_t sent = 0;
    std::u32string untyped;
    on_gui([&] {
      if (check_window_ && !target_still_in_front(target_)) {
        ok = false;
        return;
      }
      key_injector* inj = state().plat->injector();
      if (!inj) return;
      sent = inj->send_run(pending_);
      if (sent < pending_.size()) {
        // Another program took the last spare keys since the text was found typeable: none
        // of that part's characters went out.
        if (inj->keyless_capacity() == 0u) untyped = pending_[sent].text;
        ++sent;
      }
    });
    if (ok)
      for (std::size_t i = 0; i < sent; ++i) {
        note_sent(pending_[i].keys);
        note_down(pending_[i].keys);
      }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(sent));
    if (!ok) {
      pending_.clear();
      ok_ = false;
      return ok_;
    }
    if (!untyped.empty()) paste_untyped(untyped);
    return pending_.empty() ? ok_ : flush();
  }

  // A text typed whole goes out in one run at the next flush rather than in batches: keys
  // the user types meanwhile then come before it or after it, not inside it.
  void whole_run() { whole_run_ = true; }

  // After each character: wait (the Slower method) or send a full batch.
  bool char_done() {
    ++chars_;
    if (delay_ms_ >= 0) {
      if (!flush()) return false;
      return output_sleep(milliseconds(delay_ms_)) || flush();
    }
    if (whole_run_) return ok_;
    if (++batch_ >= k_batch_chars) {
      batch_ = 0;
      return flush();
    }
    return ok_;
  }

  // Keys sent down and not yet up (the typer's own, and those key macros send past it), so
  // that a stop leaves none of them pressed.
  void note_down(std::span<const key_action> keys) {
    for (const key_action& a : keys) {
      const auto it = std::find(down_.begin(), down_.end(), a.vk);
      if (a.down && it == down_.end()) down_.push_back(a.vk);
      if (!a.down && it != down_.end()) down_.erase(it);
    }
  }

  bool ok() const { return ok_ && !output_stopped(); }
  int chars() const { return chars_; }
  std::uint64_t target() const { return target_; }

 private:
  std::uint64_t target_;
  bool check_window_;
  int delay_ms_;
  using segment = injected_part;
  // Characters that could not be typed after the abbreviation was erased: pasted rather
  // than lost, with the user's clipboard put back after.
  void paste_untyped(const std::u32string& text) {
    clipboard_output& clip = clipboard_output_get();
    const std::optional<window_info> fg = foreground();
    clip.clipboard_backup_contents();
    if (!clip.clipboard_buf_paste(utf8_of(text), false, fg ? fg->cls : std::string()))
      std::fprintf(stderr, "quillo: characters without a key could not be typed or pasted\n");
    clip.clipboard_restore_contents();
  }

  void release_down() {
    std::vector<key_action> ups;
    for (auto it = down_.rbegin(); it != down_.rend(); ++it) ups.push_back(key_action{*it, false});
    down_.clear();
    if (!ups.empty()) inject(ups);
  }

  std::vector<segment> pending_;
  std::vector<vk_code> down_;
  bool whole_run_ = false;
  std::size_t batch_ = 0;
  int chars_ = 0;
  bool ok_ = true;
};

std::u32string utf32_of(const std::string& s) {
  std::u32string out;
  for (std::size_t p = 0; p < s.size(); ++p)
    if (const std::optional<char32_t> c = utf8_char_at(s, p)) out.push_back(*c);
  return out;
}

}  // namespace

int repl_output_method(const std::string& text, long length, const window_info* fg) {
  const int om = setting_get_int(prefs_lst, "output_method");
  if (text.empty()) return om == 1 ? 1 : 0;
  const bool f = contains_nocase(text, "%(Key Ctrl+B)") || contains_nocase(text, "%(Key Ctrl+I)") ||
                 contains_nocase(text, "%(Key Ctrl+U)");
  const bool i = !f && (contains_nocase(text, "%fill") || contains_nocase(text, "%(Input"));
  if (fg) {
    const std::string title = fg->title.substr(0, 1023);
    if (f && contains_nocase(title, "Mail") && title.find('@') != std::string::npos) return 0;
    const std::string cls = fg->cls.substr(0, 1023);
    if ((f || i) && (g_ascii_strcasecmp(cls.c_str(), "OpusApp") == 0 ||
                     g_ascii_strcasecmp(cls.c_str(), "rctrl_renwnd32") == 0))
      return 0;
  }
  if (om == 1) return 1;
  if (length == -1 || setting_get_int(prefs_lst, "use_clipboard_more_than") == 0) return 0;
  if (!f && length > 1000) return 1;
  if (f && length > 1750) return 1;
  return 0;
}

namespace engine_detail {

void wait_for_keys_up(engine_state& g) {
  std::unique_lock guard(g.state_lock);
  // Bounded: a release lost on the way must not keep the hook off or hang the output.
  g.deciding_cv.wait_for(guard, milliseconds(1500),
                         [&] { return !g.deciding_key_down || output_stopped(); });
  g.deciding_key_down = false;
  if (g.cfg.wait_for_modifiers_up.count() > 0)
    g.deciding_cv.wait_for(guard, g.cfg.wait_for_modifiers_up, [&] {
      return output_stopped() ||
             std::none_of(std::begin(k_modifier_keys), std::end(k_modifier_keys),
                          [&](vk_code vk) { return g.user_down.test(vk); });
    });
}

insertion_env make_insertion_env(std::deque<abbrev_ptr>& embedded) {
  insertion_env env;
  env.now = state().cfg.now;
  env.clipboard_text = [] { return clipboard_output_get().clipboard_get_text_contents_wait(); };
  // Copied under the library lock, which is not held while the clipboard is read: the GUI
  // thread that answers for the clipboard may be waiting for that lock.
  env.find_abbrev = [&embedded](std::string_view name) -> const abbrev* {
    abbr_main_list_guard library;
    const abbrev* a = embed_find_abbrev(abbr_get_absolute_parent_folder(ABBR_MAIN_LIST), name);
    if (!a) return nullptr;
    embedded.push_back(abbr_duplicate_abbrev(*a, nullptr, true));
    return embedded.back().get();
  };
  env.te_to_native = [](std::string_view text) { return te_macros_to_kelvo_macros(text); };
  return env;
}

std::string keysim_get_text_to_type(typed_abbrev_info* r, const abbrev& a, const std::string& typed,
                                    int* cursor_back, int* capitalize_first) {
  *cursor_back = 0;
  *capitalize_first = 0;
  if (typed.empty()) return {};
  std::deque<abbrev_ptr> embedded;
  std::string text = insertion_macros_execute(a.replacement, false, cursor_back, {typed},
                                              make_insertion_env(embedded));
  if (std::optional<std::string> adapted =
          abbr_convert_exp_to_correct_case(&text, &a, &typed, capitalize_first))
    text = std::move(*adapted);
  // Capitals can be longer than the letters they replace.
  if (replacement_cut_to_bound(text))
    show_message(message_kind::warning, replacement_cut_message(typed));
  const std::optional<window_info> fg = foreground();
  int om = repl_output_method(text, static_cast<long>(text.size()), fg ? &*fg : nullptr);
  // Where the window cannot paste from the clipboard, or there is none, the text is typed.
  if (om == 1 && ((fg && paste_key_for_class(fg->cls) == paste_key::none) || !state().plat->clip()))
    om = 0;
  state().keysim_om = om;
  if (r && r->delim_char != 0) {
    const prefs_cache p = prefs_snapshot();
    const int mode = p.textexpander_mode ? p.default_trigger_mode : a.trigger_mode;
    if (mode == TRIGGER_WORD_END) {
      utf8_append(text, r->delim_char);
      if (*cursor_back != 0) ++*cursor_back;
    }
  }
  return text;
}

}  // namespace engine_detail

namespace engine_detail {

// Releases the modifiers the user held when the abbreviation was completed.
void mon_keyup_all_keydownd_modifiers() {
  engine_state& g = state();
  std::vector<key_action> ups;
  bool alt = false;
  {
    std::lock_guard guard(g.state_lock);
    for (const modifier_row& row : g.modifier_states)
      if (row.was_down) {
        ups.push_back(key_action{row.vk, false});
        alt = alt || row.vk == VK_LMENU || row.vk == VK_RMENU;
      }
  }
  // A lone Alt release opens the menu bar in some programs; a full tap cancels that.
  if (alt) {
    ups.push_back(key_action{VK_MENU, true});
    ups.push_back(key_action{VK_MENU, false});
  }
  if (!ups.empty()) inject(ups);
}

void mon_caps_lock_preppy() {
  engine_state& g = state();
  {
    std::lock_guard guard(g.state_lock);
    g.caps_was_enabled = 0;
    g.caps_pressed_count = 0;
    g.trigger_vk_pressed = 0;
  }
  bool on = false;
  on_gui([&] {
    keyboard* kb = g.plat->keys();
    on = kb && kb->modifiers().caps;
    if (!on) return;
    const key_action caps[] = {{VK_CAPITAL, true}, {VK_CAPITAL, false}};
    if (key_injector* inj = g.plat->injector()) inj->send(caps);
  });
  if (on) {
    std::lock_guard guard(g.state_lock);
    g.caps_was_enabled = 1;
  }
}

}  // namespace engine_detail

namespace {

bool send_backspaces(typer& t, int n) {
  for (int i = 0; i < n; ++i) {
    t.key(VK_BACK, true);
    t.key(VK_BACK, false);
    if (i % k_batch_chars == k_batch_chars - 1 && !t.flush()) return false;
  }
  return t.flush();
}

// Erases n characters and types text in one run: keys the user types meanwhile come after
// all of it, not inside it.
bool erase_and_type_as_one_run(std::uint64_t target, std::size_t n, std::u32string_view text) {
  typer t(target, !cont_window_changed(), -1);
  for (std::size_t i = 0; i < n; ++i) {
    t.key(VK_BACK, true);
    t.key(VK_BACK, false);
  }
  for (char32_t c : text) t.unicode(c);
  return t.flush();
}

// Erases the typed abbreviation, and whatever the user typed meanwhile; late receives the
// latter, to be typed again after the replacement.
bool keysim_delete_typed_abbrev(const typed_abbrev_info& r, std::u32string* late, int* erased) {
  engine_state& g = state();
  auto close_late = [&] {
    std::lock_guard guard(g.state_lock);
    g.output_started = true;
    late->swap(g.late_typed);
    g.late_typed.clear();
    g.late_keys.clear();
  };
  if (r.from_menu) {
    close_late();
    return true;
  }
  if (!r.abbrev || r.typed.empty()) {
    close_late();
    return false;
  }
  const int n =
      static_cast<int>(g_utf8_strlen(r.typed.data(), static_cast<gssize>(r.typed.size()))) +
      r.dead_key_pending + r.deciding_key_chars;
  *erased = n;
  typer t(r.target_hwnd, !cont_window_changed(), -1);
  if (n >= 2 && r.typed.front() == '/') {
    // A browser's address bar opens its search list on "/": give it a moment before the last.
    const std::optional<window_info> fg = foreground();
    if (fg &&
        (fg->cls == "Chrome_WidgetWin_1" || fg->cls == "Google-chrome" || fg->cls == "Chromium")) {
      if (!send_backspaces(t, n - 1)) return close_late(), false;
      std::this_thread::sleep_for(milliseconds(50));
      if (!send_backspaces(t, 1)) return close_late(), false;
    } else if (!send_backspaces(t, n)) {
      return close_late(), false;
    }
  } else if (n >= 1 && !send_backspaces(t, n)) {
    return close_late(), false;
  }
  // Keys the user typed before our last Backspace reached the target before it: erase them
  // as well, until no more arrive in between.
  std::size_t erased_late = 0;
  for (int round = 0; round < 16; ++round) {
    sync_echoes();
    std::size_t more;
    {
      std::lock_guard guard(g.state_lock);
      more = g.late_typed.size() - erased_late;
    }
    if (more == 0) break;
    if (!send_backspaces(t, static_cast<int>(more))) return close_late(), false;
    erased_late += more;
  }
  std::unique_lock guard(g.state_lock);
  g.output_started = true;
  const std::size_t taken = std::min(erased_late, g.late_typed.size());
  late->assign(g.late_typed, 0, taken);
  g.late_typed.clear();
  g.late_keys.clear();
  return true;
}

}  // namespace

namespace engine_detail {

// Types text into the target. Returns false when output stopped early.
// Types text into the target. Returns false when output stopped early. typed (optional)
// receives each character handed to the keyboard, in order.
bool keysim_simutype_text(const std::string& text, std::uint64_t target, int* cursor_back,
                          int capitalize_first, bool literal, std::u32string* typed = nullptr);

// The output thread's side of typed macros: keys, waits, fields and launches go out in
// order with the text around them.
class engine_runner final : public macro_runner {
 public:
  engine_runner(typer& t, std::function<bool()> paste) : t_(t), paste_(std::move(paste)) {}

  void send_keys(std::span<const key_action> actions) override {
    if (t_.flush() && inject(actions)) t_.note_down(actions);
  }
  void sleep(std::chrono::milliseconds ms) override {
    if (t_.flush()) output_sleep(ms);
  }
  std::optional<key_chord> chord_for(char32_t c) override { return t_.chord(c); }
  bool layout_is_english_us() override {
    bool us = false;
    on_gui([&] {
      if (keyboard* kb = state().plat->keys())
        us = kb->layout_name(kb->active_layout()) == "English (US)";
    });
    return us;
  }
  held_modifiers& held() override { return held_; }
  void flush_collected() override {
    t_.flush();
    paste_();
  }
  int input_field(const std::string& name) override {
    // What is typed so far goes out before the placeholder.
    t_.flush();
    return keysim_handle_interactive_input(name, t_.target());
  }
  void launch(const launch_request& req) override {
    abbrev a;
    a.type = ABBR_PROGRAM;
    a.prog.path = req.path;
    a.prog.params = req.params;
    a.prog.run_in = req.run_in;
    a.prog.show_mode = req.show_mode;
    a.prog.run_as_admin = req.run_as_admin ? 1 : 0;
    // Its macros were expanded with the rest of the replacement, their texts kept apart.
    on_gui([&] { launcher_launch_expanded(a, req.param_pieces); });
  }

 private:
  typer& t_;
  std::function<bool()> paste_;
  held_modifiers held_;
};

bool keysim_simutype_text(const std::string& text, std::uint64_t target, int* cursor_back,
                          int capitalize_first, bool literal, std::u32string* typed) {
  const std::size_t L = text.size();
  int delay = -1;
  if (setting_get_int(prefs_lst, "pause_for")) {
    delay = setting_get_int(prefs_lst, "pause_ms");
    if (delay == 0 || delay > 1000) delay = 5;
  }
  typer t(target, !cont_window_changed(), delay);
  engine_state& g = state();
  // Clipboard output gathers the characters and pastes them, before each typed macro and
  // at the end; the first character is upper-cased in the first paste only.
  const bool collecting = g.keysim_om == 1 && !literal;
  std::string collected;
  bool first_paste = true;
  auto paste_collected = [&] {
    if (collected.empty()) return t.ok();
    if (output_stopped()) {
      collected.clear();
      return false;
    }
    const std::optional<window_info> fg = foreground();
    if (!cont_window_changed() && (fg ? fg->id : 0) != target) {
      collected.clear();
      return false;
    }
    const bool cap = capitalize_first && first_paste;
    if (!clipboard_output_get().clipboard_buf_paste(collected, cap, fg ? fg->cls : std::string())) {
      // Nothing to paste with: the text is typed rather than lost.
      int no_cursor = 0;
      keysim_simutype_text(collected, target, &no_cursor, cap ? 1 : 0, true);
    }
    first_paste = false;
    collected.clear();
    return true;
  };
  // Without macros the whole text is known: one run.
  if (delay < 0 && !collecting && (literal || text.find("%(") == std::string::npos)) t.whole_run();
  engine_runner runner(t, paste_collected);
  const held_modifiers& held = runner.held();
  bool first = true;
  bool shift_held = false;
  bool stopped = false;
  auto release_shift = [&] {
    if (shift_held) t.key(VK_LSHIFT, false);
    shift_held = false;
  };
  auto press_shift = [&] {
    // A Shift a key macro holds already serves.
    if (!shift_held && !held.shift_down) {
      t.key(VK_LSHIFT, true);
      shift_held = true;
    }
  };
  // Whether the next character to type needs Shift alone (so Shift can stay down).
  auto next_needs_shift = [&](std::size_t from) {
    for (std::size_t q = from; q < L; ++q) {
      if (!literal && text[q] == '%' && q + 1 < L && text[q + 1] == '(') return false;
      const std::optional<char32_t> c = utf8_char_at(text, q);
      if (!c) continue;
      if (*c == U'\n' && q > 0 && text[q - 1] == '\r') continue;
      const std::optional<key_chord> k = t.chord(*c);
      return k && (k->mods & MOD_SHIFT) && !(k->mods & MOD_ALTGR);
    }
    return false;
  };
  // Characters from byte p to the end: whether p lies after the caret mark.
  auto chars_from = [&](std::size_t p) {
    return static_cast<int>(g_utf8_strlen(text.data() + p, static_cast<gssize>(L - p)));
  };

  std::size_t p = 0;
  while (p < L) {
    if (!t.ok()) {
      stopped = true;
      break;
    }
    if (!literal && text[p] == '%' && p + 1 < L && text[p + 1] == '(') {
      release_shift();
      int produced = 0, macro_chars = 0;
      const int r = keysim_handle_this_macro(text, p, runner, &produced, &macro_chars);
      if (produced == -1) {
        *cursor_back = 0;
        stopped = true;
        break;
      }
      // The caret count is in characters: compare positions in characters too.
      if (r > 0) {
        if (chars_from(p) <= *cursor_back) *cursor_back += produced - macro_chars;
        p += static_cast<std::size_t>(r);
        continue;
      }
      if (r < 0) {
        if (chars_from(p) < *cursor_back) --*cursor_back;
        // The escaping "%" was typed already; this one is dropped and "(" follows.
        ++p;
        continue;
      }
    }
    if (collecting) {
      // Bytes as they are: line feeds stay line feeds on this system's clipboard.
      collected += text[p++];
      continue;
    }
    const std::optional<char32_t> decoded = utf8_char_at(text, p);
    ++p;
    if (!decoded) continue;  // inside a character, or invalid: nothing to type
    char32_t c = *decoded;
    if (c == U'\n' && p >= 2 && text[p - 2] == '\r') continue;  // CR LF is one line end
    if (capitalize_first && first) c = abbr_unichar_toupper(c);
    first = false;
    if (typed) typed->push_back(c);
    const std::optional<key_chord> k = t.chord(c);
    if (!k) {
      release_shift();
      t.unicode(c);
      if (!t.char_done()) {
        stopped = true;
        break;
      }
      continue;
    }
    const bool altgr = (k->mods & MOD_ALTGR) != 0;
    const bool need_shift = (k->mods & MOD_SHIFT) != 0;
    if (need_shift)
      press_shift();
    else
      release_shift();
    if (altgr) {
      const bool press_altgr = !held.altgr_down;
      if (press_altgr) t.key(VK_RMENU, true);
      t.key(k->vk, true);
      t.key(k->vk, false);
      if (press_altgr) t.key(VK_RMENU, false);
      release_shift();
    } else {
      t.key(k->vk, true);
      t.key(k->vk, false);
      if (shift_held && !(!literal && next_needs_shift(p))) release_shift();
    }
    if (!t.char_done()) {
      stopped = true;
      break;
    }
  }
  release_shift();
  const bool pasted = paste_collected();
  // After a stop this flush lets go of every key still down, the key macros' too.
  const bool sent = t.flush() && pasted;
  const int typed_chars = t.chars();
  if (typed_chars > 0)
    setting_set_int(prefs_lst, "presses", setting_get_int(prefs_lst, "presses") + typed_chars);
  return sent && !stopped;
}

}  // namespace engine_detail

namespace {

// typed (optional) receives the characters of the replacement as they were typed.
void keysim_handle_abbrev_replacement(typed_abbrev_info& r, const std::u32string& late,
                                      std::u32string* typed) {
  // The user's keys come after the text, before the caret goes back to its mark.
  auto type_late = [&] {
    if (late.empty()) return;
    // Without waiting for the user to let go of these keys: what the user typed meanwhile
    // would land before them. The run types a key still held all the same.
    erase_and_type_as_one_run(r.target_hwnd, 0, late);
  };
  if (!r.abbrev) return type_late();
  if (r.abbrev->type == ABBR_PROGRAM || r.abbrev->type == ABBR_WEBSITE) {
    // Parameters and address take their date and clipboard macros here, on the output
    // thread; the launch itself belongs to the GUI thread.
    std::deque<abbrev_ptr> embedded;
    const insertion_env env = make_insertion_env(embedded);
    abbrev_ptr a = abbr_duplicate_abbrev(*r.abbrev, nullptr, true);
    // The macros' texts stay apart from the parameters' quoting: copied text never adds an
    // argument.
    const launcher_text params = launcher_insertion_macros_pieces(a->prog.params, env);
    a->web.url = launcher_insertion_macros_execute(a->web.url, env);
    on_gui([&] {
      if (const auto& before = engine_get_hooks().before_launch) before(r.target_hwnd);
      launcher_launch_expanded(*a, params);
    });
    return type_late();
  }
  if (r.abbrev->type != ABBR_TEXT || r.replacement.empty()) return type_late();
  int cursor_back = r.cursor_back;
  if (typed && !late.empty()) {
    // Plain text: the user's keys go out in the same run, so nothing the user types
    // meanwhile can land between them and the text.
    std::u32string both;
    keysim_simutype_text(r.replacement + utf8_of(late), r.target_hwnd, &cursor_back,
                         r.capitalize_first, true, &both);
    typed->assign(both, 0, both.size() - std::min(both.size(), late.size()));
    return;
  }
  keysim_simutype_text(r.replacement, r.target_hwnd, &cursor_back, r.capitalize_first, false,
                       typed);
  r.cursor_back = cursor_back;
  type_late();
  if (r.cursor_back > 0 && !output_stopped()) {
    std::vector<key_action> lefts;
    for (int i = 0; i < r.cursor_back; ++i) {
      lefts.push_back(key_action{VK_LEFT, true});
      lefts.push_back(key_action{VK_LEFT, false});
    }
    inject(lefts);
  }
  r.replacement.clear();
}

// What the target holds after a field went through the log, and what the user typed
// meanwhile; nullopt when the log cannot be replayed. Our characters in the log are ours[0],
// ours[1]... in order.
struct replayed {
  std::u32string field;
  std::u32string user;
};
// The same when ours went out in one run, which the server took whole, but the hook heard
// only some of its keys (the server's recording drops events in a long burst): the user's
// characters logged before the first of them came before all of ours, the rest after.
std::optional<replayed> replay_output_log_as_one_run(const std::vector<output_log_entry>& log,
                                                     std::size_t from, std::u32string field,
                                                     const std::u32string& ours) {
  replayed r;
  r.field = std::move(field);
  bool run_seen = false;
  for (std::size_t i = from; i < log.size(); ++i) {
    const output_log_entry& e = log[i];
    if (e.ours && e.c == 0) {
      if (run_seen || r.field.empty()) return std::nullopt;
      r.field.pop_back();
    } else if (e.ours) {
      if (!run_seen) r.field += ours;
      run_seen = true;
    } else {
      r.field.push_back(e.c);
      r.user.push_back(e.meant);
    }
  }
  if (!run_seen) return std::nullopt;
  return r;
}

// The log from entry `from` on, applied to a field that held `field` there.
std::optional<replayed> replay_output_log(const std::vector<output_log_entry>& log,
                                          std::size_t from, std::u32string field,
                                          const std::u32string& ours) {
  replayed r;
  r.field = std::move(field);
  std::size_t next_ours = 0;
  for (std::size_t i = from; i < log.size(); ++i) {
    const output_log_entry& e = log[i];
    if (e.ours && e.c == 0) {
      if (r.field.empty()) return std::nullopt;  // it would have erased text before ours
      r.field.pop_back();
    } else if (e.ours) {
      if (next_ours >= ours.size()) return std::nullopt;
      r.field.push_back(ours[next_ours++]);
    } else {
      r.field.push_back(e.c);
      r.user.push_back(e.meant);
    }
  }
  if (next_ours != ours.size()) return std::nullopt;
  return r;
}

// A key the user types between the reading of the log and the repair run reaches the target
// before the run, whose Backspaces then take one of ours instead: the next round mends that,
// so rounds go on while the user types on, each a fresh chance.
constexpr int k_repair_rounds = 32;

// A key the user typed while the output ran may reach the target between our own keys (X11
// cannot hold it back): then it stands inside the replacement, and the next abbreviation's
// Backspaces would erase the wrong characters. The hook logs every change in the server's
// order; replayed, the log shows what the target holds. Erase back to the first difference
// and type the rest again, until the target holds the replacement and then the user's keys.
// Each round goes on from what the previous one read: the field it found, and the log after
// it, which holds the keys the user typed since, the repair run's and the next ones.
void keysim_put_late_keys_in_order(std::uint64_t target, int erased, const std::u32string& text,
                                   const std::u32string& late, bool one_run) {
  constexpr char32_t k_abbrev_char = 0xFFFFFFFF;  // equal to nothing that should stay
  engine_state& g = state();
  std::u32string field(static_cast<std::size_t>(erased), k_abbrev_char);
  std::u32string user;                // the user's characters read so far, in the field's order
  std::u32string ours = text + late;  // what we typed since the last reading
  std::size_t from = 0;               // the log's first entry not read yet
  std::uint64_t chars_before = 0;     // our characters heard before the last reading
  for (int round = 0; round < k_repair_rounds && !output_stopped(); ++round) {
    std::u32string again;
    std::size_t erase = 0;
    {
      std::unique_lock guard(g.state_lock);
      const std::uint64_t want = g.self_sent;
      g.self_cv.wait_for(guard, milliseconds(150), [&] {
        return (g.self_seen >= want && g.self_chars_seen - chars_before >= ours.size()) ||
               !g.input_running;
      });
      if (g.output_log_broken || g.echoes_lost || g.self_seen < want) return;
      // Some of the run's keys went unheard: its place among the user's keys is still known
      // when it went out as one run, as repair runs do. The Slower method's first run goes
      // key by key: then what the field holds is left as it is.
      const bool partial = g.self_chars_seen - chars_before != ours.size();
      if (partial && !(one_run || round > 0)) return;
      std::optional<replayed> r =
          partial ? replay_output_log_as_one_run(g.output_log, from, std::move(field), ours)
                  : replay_output_log(g.output_log, from, std::move(field), ours);
      if (!r) return;
      from = g.output_log.size();
      chars_before = g.self_chars_seen;
      field = std::move(r->field);
      user += r->user;
      const std::u32string wanted = text + user;
      if (field == wanted) {
        g.output_log_on = false;
        return;
      }
      const auto diff = std::mismatch(field.begin(), field.end(), wanted.begin(), wanted.end());
      erase = static_cast<std::size_t>(field.end() - diff.first);
      again.assign(diff.second, wanted.end());
    }
    // Keys typed meanwhile come after all of it, for the next round.
    if (!erase_and_type_as_one_run(target, erase, again)) return;
    ours = std::move(again);
  }
}

// Characters without a key are typed through keys bound for them, as many different ones at
// a time as the platform holds ready; more than that are typed in slow rounds, and with none
// free not at all. Decided before anything is erased: such a text is pasted where the window
// can paste. False when it can be neither typed nor pasted.
bool keysim_choose_output_for_keyless(const typed_abbrev_info& r) {
  engine_state& g = state();
  std::optional<std::size_t> capacity;
  on_gui([&] {
    if (key_injector* inj = g.plat->injector()) capacity = inj->keyless_capacity();
  });
  if (!capacity) return true;
  std::u32string distinct;
  for (char32_t c : utf32_of(r.replacement))
    if (distinct.find(c) == std::u32string::npos) distinct.push_back(c);
  // Looking a character without a key up is costly (every key is tried): only until the
  // count is over, a few at a time.
  std::size_t keyless = 0;
  for (std::size_t p = 0; p < distinct.size() && keyless <= *capacity;) {
    const std::size_t n = std::max<std::size_t>(*capacity + 1 - keyless, 8);
    const std::u32string_view chunk = std::u32string_view(distinct).substr(p, n);
    typer::prefetch(chunk);
    for (char32_t c : chunk)
      if (!typer::chord(c)) ++keyless;
    p += chunk.size();
  }
  if (keyless <= *capacity) return true;
  const std::optional<window_info> fg = foreground();
  if (g.plat->clip() && !(fg && paste_key_for_class(fg->cls) == paste_key::none)) {
    g.keysim_om = 1;
    return true;
  }
  return *capacity > 0;
}

}  // namespace

namespace engine_detail {

void keysim_do_after_replace_cleanup() {
  post_hook(HOOK_MSG_CLEAR_BUFFER);
  post_hook(HOOK_MSG_RESTORE_MODIFIERS);
  if (state().keysim_om == 0) post_hook(HOOK_MSG_RESTORE_CAPS);
  post_hook(HOOK_MSG_ENABLE_HOOK);
}

}  // namespace engine_detail

namespace {

void keysim_replace(typed_abbrev_info& r) {
  engine_state& g = state();
  begin_output_stop_scope(r.stops_seen);
  g.expanding_right_now = true;
  if (const auto& fn = engine_get_hooks().hotkeys_unregister_all) fn();
  int cursor_back = 0, capitalize_first = 0;
  r.replacement =
      r.abbrev ? keysim_get_text_to_type(&r, *r.abbrev, r.typed, &cursor_back, &capitalize_first)
               : std::string();
  r.cursor_back = cursor_back;
  r.capitalize_first = capitalize_first;
  wait_for_keys_up(g);
  const bool can_output = g.keysim_om != 0 || !r.abbrev || r.abbrev->type != ABBR_TEXT ||
                          keysim_choose_output_for_keyless(r);
  // Plain text typed with no caret mark: what the target should end with is known exactly.
  const bool plain = g.keysim_om == 0 && r.abbrev && r.abbrev->type == ABBR_TEXT && !r.from_menu &&
                     r.cursor_back == 0 && !r.replacement.empty() &&
                     r.replacement.find("%(") == std::string::npos;
  mon_keyup_all_keydownd_modifiers();
  // Plain text goes out in runs that switch Caps Lock off for themselves alone, so the keys
  // the user types around them keep the case the user's own Caps Lock gives them.
  if (g.keysim_om == 0 && !plain) mon_caps_lock_preppy();
  // After Caps Lock is off: the keys of characters are looked up for the state typed in.
  g.chords.clear();
  if (g.keysim_om == 0 && r.abbrev && r.abbrev->type == ABBR_TEXT)
    typer::prefetch(utf32_of(r.replacement));
  const bool clipboard_used = g.keysim_om == 1;
  if (clipboard_used) clipboard_output_get().clipboard_backup_contents();
  if (setting_get_int(prefs_lst, "play_sound"))
    if (const auto& fn = engine_get_hooks().play_sound) fn();
  std::u32string text;
  std::u32string late;
  int erased = -1;
  if (!can_output) {
    // Erasing would lose the abbreviation with nothing in its place.
    std::fprintf(stderr,
                 "quillo: no free key can type the replacement and the window cannot paste: "
                 "the abbreviation was left as typed\n");
    std::lock_guard guard(g.state_lock);
    g.output_started = true;
    g.late_typed.clear();
    g.late_keys.clear();
  } else if (keysim_delete_typed_abbrev(r, &late, &erased)) {
    keysim_handle_abbrev_replacement(r, late, plain ? &text : nullptr);
    // The Slower method sends the text key by key: the user's keys can land inside it.
    const bool one_run = setting_get_int(prefs_lst, "pause_for") == 0;
    if (plain && erased >= 0)
      keysim_put_late_keys_in_order(r.target_hwnd, erased, text, late, one_run);
  }
  {
    std::lock_guard guard(g.state_lock);
    g.output_log_on = false;
    g.output_log.clear();
  }
  keysim_do_after_replace_cleanup();
  // Only after the paste was taken (or its time ran out): the user's clipboard comes back.
  if (clipboard_used) clipboard_output_get().clipboard_restore_contents();
  keysim_free_user_typed_ii_stuff();
  g.expanding_right_now = false;
  if (const auto& fn = engine_get_hooks().hotkeys_register_all) fn();
}

}  // namespace

namespace engine_detail {

void keysim_thread_main() {
  engine_state& g = state();
  for (;;) {
    output_request r = g.keysim_q.pop();
    if (r.kind == output_kind::quit) {
      g.keysim_q.done();
      return;
    }
    if (r.kind == output_kind::release_modifiers) mon_keyup_all_keydownd_modifiers();
    if (r.kind == output_kind::replace && r.info) keysim_replace(*r.info);
    g.keysim_q.done();
  }
}

}  // namespace engine_detail

}  // namespace quillo
