// The typing tooltip. Every scheduling and every hide takes the next number of
// tt_timer_id; a timer or a late answer acts only while its number is still the latest, so
// a tip that was scheduled and then typed past never shows up afterwards, and of two
// abbreviations typed quickly only the second one's tip appears.

#include "engine/tooltip.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "abbr/abbr_case.h"
#include "engine/engine_p.h"
#include "macros/insertion.h"
#include "util/utf.h"

namespace quillo {

using namespace engine_detail;

namespace {

// Without a caret the tip goes just below the pointer's arrow, not under it.
constexpr int k_pointer_gap = 20;

struct tooltip_state {
  std::mutex lock;
  event_loop* loop = nullptr;
  desktop* screen = nullptr;
  clipboard* clip = nullptr;
  std::uint64_t tt_timer_id = 0;
  std::shared_ptr<const abbrev> tt_abbrev_match;
  std::string tt_typed;
  // The clipboard's text for the scheduling in hand: asked for once, when the replacement
  // needs it, and answered on the GUI thread.
  bool clip_asked = false;
  bool clip_read = false;
  std::optional<std::string> clip_text;
  // Something was scheduled or shown since the last hide: only then does a hide reach the
  // GUI thread (it is asked for at nearly every key).
  bool pending = false;
  // GUI thread: the scheduling whose tip is on screen (0: none), and the latest timers.
  std::uint64_t tt_visible = 0;
  event_loop::timer_id show_timer = 0;
  event_loop::timer_id hide_timer = 0;
};

tooltip_state& tips() {
  static tooltip_state t;
  return t;
}

void forget_match_locked(tooltip_state& t) {
  t.tt_abbrev_match.reset();
  t.tt_typed.clear();
  t.clip_asked = false;
  t.clip_read = false;
  t.clip_text.reset();
}

// GUI thread: takes the tip off the screen unless it belongs to the latest scheduling.
void hide_on_gui() {
  tooltip_state& t = tips();
  desktop* screen = nullptr;
  {
    std::lock_guard guard(t.lock);
    if (t.tt_visible == 0 || t.tt_visible == t.tt_timer_id) return;
    t.tt_visible = 0;
    screen = t.screen;
  }
  if (screen) screen->hide_tip();
}

void mon_show_tooltip(std::uint64_t id);

// GUI thread: the latest hide timer, about three seconds after its scheduling.
void mon_destroy_tooltip(std::uint64_t id) {
  tooltip_state& t = tips();
  {
    std::lock_guard guard(t.lock);
    if (id != t.tt_timer_id) return;
    ++t.tt_timer_id;
    t.pending = false;
    t.hide_timer = 0;
    forget_match_locked(t);
  }
  hide_on_gui();
}

// GUI thread: starts both timers of a scheduling, replacing those of an earlier one.
void arm_on_gui(std::uint64_t id) {
  tooltip_state& t = tips();
  std::lock_guard guard(t.lock);
  if (id != t.tt_timer_id || !t.loop) return;
  if (t.show_timer) t.loop->cancel(t.show_timer);
  if (t.hide_timer) t.loop->cancel(t.hide_timer);
  t.show_timer = t.loop->after(k_tooltip_show_delay, [id] { mon_show_tooltip(id); });
  t.hide_timer = t.loop->after(k_tooltip_hide_delay, [id] { mon_destroy_tooltip(id); });
}

// GUI thread: the show timer, and again once the clipboard answered.
void mon_show_tooltip(std::uint64_t id) {
  tooltip_state& t = tips();
  std::shared_ptr<const abbrev> a;
  std::string typed;
  desktop* screen = nullptr;
  clipboard* clip = nullptr;
  bool clip_read = false;
  std::optional<std::string> clip_text;
  {
    std::lock_guard guard(t.lock);
    if (id == t.tt_timer_id) t.show_timer = 0;
    if (id != t.tt_timer_id || !t.screen || !t.tt_abbrev_match) return;
    a = t.tt_abbrev_match;
    typed = t.tt_typed;
    screen = t.screen;
    clip = t.clip;
    clip_read = t.clip_read;
    clip_text = t.clip_text;
  }
  // An expansion is on its way; it may be offering its own text on the clipboard.
  if (state().expanding_right_now) return;

  const std::optional<rect> caret = screen->caret();
  point where;
  if (caret) {
    where = mon_tooltip_point(*caret);
  } else if (prefs_snapshot().dont_tooltip_invalid_cursor) {
    return;
  } else {
    const point p = screen->pointer();
    where = point{p.x, p.y + k_pointer_gap};
  }

  // The clipboard is never read here while the loop waits: its owner answers on this very
  // loop, maybe this process. It is asked once, and the tip follows the answer.
  std::deque<abbrev_ptr> embedded;
  insertion_env env = make_insertion_env(embedded);
  bool needs_clip = false;
  env.clipboard_text = [&]() -> std::optional<std::string> {
    needs_clip = true;
    return clip_text;
  };
  const std::string text = mon_tooltip_shown_text(mon_tooltip_text(*a, typed, env));
  if (needs_clip && !clip_read && clip) {
    {
      std::lock_guard guard(t.lock);
      if (id != t.tt_timer_id || t.clip_asked) return;
      t.clip_asked = true;
    }
    clip->text([id](std::optional<std::string> got) {
      tooltip_state& s = tips();
      {
        std::lock_guard guard(s.lock);
        if (id != s.tt_timer_id) return;
        s.clip_read = true;
        s.clip_text = std::move(got);
      }
      mon_show_tooltip(id);
    });
    return;
  }
  if (text.empty()) return;
  {
    std::lock_guard guard(t.lock);
    // Hidden while the text was made: the hide posted meanwhile comes after this and
    // takes the tip away again, since it is no longer the latest.
    if (id != t.tt_timer_id) return;
    t.tt_visible = id;
  }
  screen->show_tip(where, text);
}

std::string launch_text(const std::string& what, const std::string* detail) {
  std::string s = "Launch " + what;
  if (detail) s += " (" + *detail + ")";
  return s;
}

}  // namespace

namespace engine_detail {

// Any thread: the engine stops; nothing is shown or posted from here on.
void mon_tooltip_detach() {
  tooltip_state& t = tips();
  std::lock_guard guard(t.lock);
  ++t.tt_timer_id;
  forget_match_locked(t);
  t.loop = nullptr;
  t.screen = nullptr;
  t.clip = nullptr;
  t.pending = false;
  t.tt_visible = 0;
  t.show_timer = t.hide_timer = 0;
}

}  // namespace engine_detail

void mon_create_tooltip_window(platform& plat) {
  tooltip_state& t = tips();
  std::lock_guard guard(t.lock);
  ++t.tt_timer_id;
  forget_match_locked(t);
  t.loop = plat.loop();
  t.screen = t.loop ? plat.screen() : nullptr;
  if (!t.screen) t.loop = nullptr;
  t.clip = plat.clip();
  t.pending = false;
  t.tt_visible = 0;
  t.show_timer = t.hide_timer = 0;
}

void mon_hide_tooltip_window() {
  tooltip_state& t = tips();
  std::lock_guard guard(t.lock);
  ++t.tt_timer_id;
  if (!t.pending) return;
  t.pending = false;
  forget_match_locked(t);
  if (t.loop) t.loop->post(hide_on_gui);
}

void mon_destroy_tooltip_window() {
  tooltip_state& t = tips();
  desktop* screen = nullptr;
  {
    std::lock_guard guard(t.lock);
    if (t.loop) {
      if (t.show_timer) t.loop->cancel(t.show_timer);
      if (t.hide_timer) t.loop->cancel(t.hide_timer);
    }
    if (t.tt_visible) screen = t.screen;
  }
  mon_tooltip_detach();
  if (screen) screen->hide_tip();
}

bool mon_tooltip_wanted(int show_tooltips, int show_tooltips_trigger, int show_tooltips_wec,
                        bool textexpander_mode, int mode, int type) {
  if (type != ABBR_TEXT && type != ABBR_PROGRAM && type != ABBR_WEBSITE) return false;
  if (!show_tooltips) return false;
  if (mode == TRIGGER_KEY && show_tooltips_trigger) return true;
  if (!show_tooltips_wec)
    return textexpander_mode && (mode == TRIGGER_KEY || mode == TRIGGER_WORD_END);
  return mode == TRIGGER_WORD_END || (textexpander_mode && mode == TRIGGER_KEY);
}

void mon_schedule_tooltip(const abbrev& a, std::string typed) {
  tooltip_state& t = tips();
  // Copied before the lock: the library may change before the tip is shown.
  std::shared_ptr<const abbrev> copy = abbr_duplicate_abbrev(a, nullptr, true);
  std::lock_guard guard(t.lock);
  if (!t.loop) return;
  const std::uint64_t id = ++t.tt_timer_id;
  forget_match_locked(t);
  t.tt_abbrev_match = std::move(copy);
  t.tt_typed = std::move(typed);
  t.pending = true;
  t.loop->post([id] { arm_on_gui(id); });
}

std::string mon_tooltip_text(const abbrev& a, const std::string& typed, const insertion_env& env) {
  switch (a.type) {
    case ABBR_PROGRAM:
      return launch_text(a.description, &a.prog.path);
    case ABBR_WEBSITE:
      return launch_text(a.web.url, nullptr);
    case ABBR_TEXT:
      break;
    default:
      return {};
  }
  if (typed.empty()) return {};
  int cursor_back = 0;
  int capitalize_first = 0;
  std::string text = insertion_macros_execute(a.replacement, false, &cursor_back, {typed}, env);
  if (std::optional<std::string> adapted =
          abbr_convert_exp_to_correct_case(&text, &a, &typed, &capitalize_first))
    text = std::move(*adapted);
  // Output capitalises the first character as it types it; the tip shows the result.
  if (capitalize_first) text = abbr_capitalize_first_utf8(text);
  return text;
}

std::string mon_tooltip_shown_text(std::string_view text) {
  const std::string valid = utf8_make_valid(text);
  std::string out;
  std::size_t chars = 0;
  std::size_t lines = 1;
  bool cut = false;
  for (std::size_t i = 0; i < valid.size();) {
    std::size_t len = 1;
    const auto lead = static_cast<unsigned char>(valid[i]);
    if (lead >= 0xF0)
      len = 4;
    else if (lead >= 0xE0)
      len = 3;
    else if (lead >= 0xC0)
      len = 2;
    std::string_view ch(valid.data() + i, std::min(len, valid.size() - i));
    i += ch.size();
    if (ch == "\r") {
      if (i < valid.size() && valid[i] == '\n') continue;  // CR LF is one line end
      ch = "\n";
    }
    if (ch == "\n" && ++lines > k_tooltip_max_lines) {
      cut = true;
      break;
    }
    if (chars == k_tooltip_max_chars) {
      cut = true;
      break;
    }
    out += ch;
    ++chars;
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  if (cut) out += "\xE2\x80\xA6";
  return out;
}

point mon_tooltip_point(const rect& caret) { return point{caret.x, caret.y + caret.h}; }

}  // namespace quillo
