/*
 * Simulates desktop windows that each hold one text field, which key events edit the way an edit
 * control would. A field keeps its text as UTF-32 with an anchor index and a caret index. The
 * selection is the span between them in either order, and render marks it. sim_desktop owns the
 * windows under a recursive mutex, tracks the focused one, and announces focus changes through the
 * GUI poster, or directly when there is none. apply_key offers each key-down first to the field's
 * editing keys and Ctrl shortcuts, then translates the rest through the keyboard layout with
 * compose state kept per window.
 */
#include "platform/sim/sim_windows.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "util/utf.h"
#include "platform/sim/sim_keyboard.h"

namespace quillo {

std::string sim_text_field::utf8() const { return utf8_of(text_); }

// The anchor and caret may come in either order: anchor 5 and caret 2 select the span [2,5).
std::u32string sim_text_field::selected() const {
  const auto [lo, hi] = std::minmax(anchor_, caret_);
  return text_.substr(lo, hi - lo);
}

// An empty selection shows as | at the caret. A selection is wrapped in [ ] with | on the caret's
// side: for abc, anchor 1 and caret 3 render a[bc|], while anchor 3 and caret 1 render a[|bc].
std::string sim_text_field::render() const {
  std::u32string out = text_;
  if (anchor_ == caret_) {
    out.insert(caret_, U"|");
  } else {
    const auto [lo, hi] = std::minmax(anchor_, caret_);
    const bool caret_last = caret_ > anchor_;
    // The marker at hi goes in first, so the index lo is still valid for the second insert.
    out.insert(hi, caret_last ? U"|]" : U"]");
    out.insert(lo, caret_last ? U"[" : U"[|");
  }
  return utf8_of(out);
}

// Reports whether anything was removed; both indexes collapse to the start of the removed span.
bool sim_text_field::erase_selection() {
  if (anchor_ == caret_) return false;
  const auto [lo, hi] = std::minmax(anchor_, caret_);
  text_.erase(lo, hi - lo);
  caret_ = anchor_ = lo;
  return true;
}

// Typing over a selection replaces it, and the caret ends up after the new text with no selection.
void sim_text_field::insert(std::u32string_view s) {
  erase_selection();
  text_.insert(caret_, s);
  caret_ += s.size();
  anchor_ = caret_;
}

void sim_text_field::set_text(std::u32string_view s) {
  text_ = s;
  caret_ = anchor_ = text_.size();
}

// Out-of-range indexes are clamped to the text length rather than rejected.
void sim_text_field::select(std::size_t anchor, std::size_t caret) {
  anchor_ = std::min(anchor, text_.size());
  caret_ = std::min(caret, text_.size());
}

// Does not clamp; every caller within edit passes a position inside the text.
void sim_text_field::move_to(std::size_t pos, bool extend) {
  caret_ = pos;
  if (!extend) anchor_ = pos;
}

// True means the key was used as an editing key or a Ctrl shortcut and must type nothing. False
// means the caller should translate the key to text.
bool sim_text_field::edit(vk_code vk, std::uint8_t mods, sim_clipboard* clip) {
  const bool shift = (mods & MOD_SHIFT) != 0;
  // Ctrl counts only without AltGr, so AltGr combinations that include Ctrl still reach
  // translation and type their characters.
  const bool ctrl = (mods & MOD_CTRL) != 0 && (mods & MOD_ALTGR) == 0;
  const auto [lo, hi] = std::minmax(anchor_, caret_);
  // Gives the position just past the newline before the caret, or 0 if there is none. For ab,
  // newline, cd with the caret at 4, rfind from 3 finds the newline at 2, so the line starts at 3.
  // Caret 0 is handled apart because caret_ - 1 would wrap around.
  const std::size_t line_start = caret_ == 0 ? 0 : [&] {
    const auto nl = text_.rfind(U'\n', caret_ - 1);
    return nl == std::u32string::npos ? std::size_t{0} : nl + 1;
  }();
  // find returns npos when no newline follows, and min turns that into the text length.
  const std::size_t line_end = std::min(text_.find(U'\n', caret_), text_.size());
  switch (vk) {
    case VK_BACK:
      // Deletes the selection if there is one, otherwise the character before the caret. At
      // position 0 nothing changes, but the key is still consumed.
      if (!erase_selection() && caret_ > 0) {
        text_.erase(caret_ - 1, 1);
        anchor_ = --caret_;
      }
      return true;
    case VK_DELETE:
      if (!erase_selection() && caret_ < text_.size()) text_.erase(caret_, 1);
      return true;
    case VK_LEFT:
      // Without Shift, Left on a selection collapses it to its start instead of moving; with
      // Shift, it extends the selection by one. Right mirrors this.
      if (!shift && lo != hi)
        move_to(lo, false);
      else
        move_to(caret_ > 0 ? caret_ - 1 : 0, shift);
      return true;
    case VK_RIGHT:
      if (!shift && lo != hi)
        move_to(hi, false);
      else
        move_to(std::min(caret_ + 1, text_.size()), shift);
      return true;
    case VK_HOME:
      move_to(ctrl ? 0 : line_start, shift);
      return true;
    case VK_END:
      move_to(ctrl ? text_.size() : line_end, shift);
      return true;
    case VK_UP:
    case VK_DOWN:
      return true;  // one field, no layout of lines on screen: the caret stays
    default:
      break;
  }
  // Letter keys get here; without Ctrl they are handed back for translation.
  if (!ctrl) return false;
  switch (vk) {
    case 'A':
      anchor_ = 0;
      caret_ = text_.size();
      return true;
    case 'C':
    case 'X':
      // Copy and cut hand the selection to copy_from_other_program as UTF-8 text. Without a
      // selection or a clipboard, they consume the key and do nothing.
      if (clip && lo != hi) {
        clip_format copied;
        copied.name = sim_clipboard::utf8_string;
        copied.data = clip_bytes(utf8_of(selected()));
        clip->copy_from_other_program({copied});
        if (vk == 'X') erase_selection();
      }
      return true;
    case 'V':
      if (clip)
        if (const auto pasted = clip->fetch_text()) insert(sim_utf32(*pasted));
      return true;
    default:
      return true;  // other shortcuts type nothing
  }
}

sim_desktop::sim_desktop(sim_clipboard& clip, sim_caret_tip& caret_tip,
                         std::function<void(std::function<void()>)> gui_post)
    : clip_(clip), caret_tip_(caret_tip), gui_post_(std::move(gui_post)) {}

// An id of 0 means the focused window; the result is nullptr when nothing matches.
sim_window* sim_desktop::find(std::uint64_t id) {
  if (id == 0) id = focused_;
  for (auto& w : windows_)
    if (w->info.id == id) return w.get();
  return nullptr;
}

const sim_window* sim_desktop::find(std::uint64_t id) const {
  return const_cast<sim_desktop*>(this)->find(id);
}

std::optional<window_info> sim_desktop::foreground() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const sim_window* w = focused_ ? find(focused_) : nullptr;
  if (!w) return std::nullopt;
  return w->info;
}

void sim_desktop::on_foreground_changed(std::function<void(const window_info&)> fn) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  on_foreground_ = std::move(fn);
}

// The callback is copied under the lock and called outside it, through gui_post_ when that is set,
// otherwise at once on this thread.
void sim_desktop::announce(const window_info& info) {
  std::function<void(const window_info&)> fn;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    fn = on_foreground_;
  }
  if (!fn) return;
  if (gui_post_)
    gui_post_([fn, info] { fn(info); });
  else
    fn(info);
}

// Ids count up and are never reused after a window closes. focus runs after the lock is released,
// because it announces the change.
std::uint64_t sim_desktop::add_window(std::string cls, std::string title, bool focus_it,
                                      std::string instance, int pid) {
  std::uint64_t id;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    id = next_id_++;
    auto w = std::make_unique<sim_window>();
    w->info = window_info{id, std::move(cls), std::move(instance), std::move(title), pid};
    windows_.push_back(std::move(w));
  }
  if (focus_it) focus(id);
  return id;
}

void sim_desktop::close_window(std::uint64_t id) {
  bool was_focused;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::erase_if(windows_, [id](const auto& w) { return w->info.id == id; });
    compose_.erase(id);
    was_focused = focused_ == id;
  }
  // Closing the focused window leaves nothing focused, and listeners receive a default
  // window_info.
  if (was_focused) focus(0);
}

void sim_desktop::focus(std::uint64_t id) {
  window_info info;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const sim_window* w = id ? find(id) : nullptr;
    // An unknown nonzero id throws. Focusing the window that already has focus announces nothing.
    if (id && !w) throw std::out_of_range("no simulated window " + std::to_string(id));
    if (focused_ == id) return;
    focused_ = id;
    if (w) info = w->info;
  }
  announce(info);
}

void sim_desktop::set_title(std::uint64_t id, std::string title) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (sim_window* w = find(id)) w->info.title = std::move(title);
}

std::uint64_t sim_desktop::focused() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return focused_;
}

std::vector<window_info> sim_desktop::windows() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  std::vector<window_info> out;
  for (const auto& w : windows_) out.push_back(w->info);
  return out;
}

std::string sim_desktop::text(std::uint64_t id) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const sim_window* w = find(id);
  if (!w) throw std::out_of_range("no simulated window " + std::to_string(id));
  return w->field.utf8();
}

std::string sim_desktop::render(std::uint64_t id) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const sim_window* w = find(id);
  if (!w) throw std::out_of_range("no simulated window " + std::to_string(id));
  return w->field.render();
}

void sim_desktop::with_field(std::uint64_t id, const std::function<void(sim_text_field&)>& fn) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  sim_window* w = find(id);
  if (!w) throw std::out_of_range("no simulated window " + std::to_string(id));
  fn(w->field);
}

void sim_desktop::apply_key(const key_event& e, const keyboard& kb) {
  // Key-ups and VK_PACKET events leave the field unchanged.
  if (!e.down || e.vk == VK_PACKET) return;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  sim_window* w = focused_ ? find(focused_) : nullptr;
  if (!w) return;  // keys to the bare desktop go nowhere
  // Each window gets its own compose state from the layout on its first key, so a pending sequence
  // in one window does not carry over into another.
  auto& compose = compose_[w->info.id];
  if (!compose) compose = kb.new_compose();
  // An editing key or shortcut discards any compose sequence in progress.
  if (w->field.edit(e.vk, e.before.held, &clip_)) {
    compose->reset();
    return;
  }
  // Alt (not AltGr) and Win combinations are shortcuts: they type nothing.
  if (e.before.held & (MOD_ALT | MOD_WIN)) return;
  std::u32string typed = kb.translate(e, *compose).text;
  std::u32string accepted;
  // Carriage returns become newlines. Any other control character the layout yields is dropped,
  // leaving printable text, newline and tab.
  for (char32_t c : typed) {
    if (c == U'\r') c = U'\n';
    if (c >= 0x20 || c == U'\n' || c == U'\t') accepted += c;
  }
  if (!accepted.empty()) w->field.insert(accepted);
}

void sim_desktop::apply_text(std::u32string_view text) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // The text replaces the focused field's selection; with no focused window it is dropped.
  if (sim_window* w = focused_ ? find(focused_) : nullptr) w->field.insert(text);
}

}  // namespace quillo
