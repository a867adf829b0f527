#pragma once
// Simulated windows, each holding one text field that applications' keys edit: characters,
// Backspace, Delete, arrows, Home/End, Shift selection, Ctrl+A, Ctrl+C/X/V with the
// simulated clipboard, Tab and Enter. Tests read a field back as UTF-8, or rendered with its
// caret and selection.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/sim_clipboard.h"
#include "platform/sim/sim_services.h"

namespace quillo {

// Positions count characters (code points). The selection runs between the anchor and
// the caret; it is empty when they meet.
class sim_text_field {
 public:
  const std::u32string& text() const { return text_; }
  std::string utf8() const;
  std::size_t caret() const { return caret_; }
  std::size_t anchor() const { return anchor_; }
  std::u32string selected() const;
  // The text with '|' at the caret and the selection in brackets: "ab[cd|]e".
  std::string render() const;

  // Replaces the selection (if any) with s, leaving the caret after it.
  void insert(std::u32string_view s);
  // Sets the text and puts the caret at its end.
  void set_text(std::u32string_view s);
  void select(std::size_t anchor, std::size_t caret);
  // An editing key with the modifiers held (mod_bit set); false when the key does not edit.
  bool edit(vk_code vk, std::uint8_t mods, sim_clipboard* clip);

 private:
  bool erase_selection();
  void move_to(std::size_t pos, bool extend);

  std::u32string text_;
  std::size_t caret_ = 0;
  std::size_t anchor_ = 0;
};

struct sim_window {
  window_info info;
  sim_text_field field;
};

class sim_keyboard;

// Thread-safe: keys reach the focused field on the simulated input path while the program
// asks for the foreground window from its own threads.
class sim_desktop final : public desktop {
 public:
  // Foreground changes are announced through gui_post (the simulated GUI thread); empty: at
  // once. Caret, pointer and tooltip are answered by caret_tip.
  sim_desktop(sim_clipboard& clip, sim_caret_tip& caret_tip,
              std::function<void(std::function<void()>)> gui_post = {});

  std::optional<window_info> foreground() override;
  void on_foreground_changed(std::function<void(const window_info&)> fn) override;
  std::optional<rect> caret() override { return caret_tip_.caret(); }
  point pointer() override { return caret_tip_.pointer(); }
  void show_tip(point where, std::string_view text) override { caret_tip_.show_tip(where, text); }
  void hide_tip() override { caret_tip_.hide_tip(); }

  // A new window (ids start at 1); focused at once unless told otherwise.
  std::uint64_t add_window(std::string cls, std::string title, bool focus = true,
                           std::string instance = {}, int pid = 0);
  void close_window(std::uint64_t id);
  // 0: no window has the focus.
  void focus(std::uint64_t id);
  void set_title(std::uint64_t id, std::string title);
  std::uint64_t focused() const;
  std::vector<window_info> windows() const;

  // The field of a window; the focused one's when id is 0. Throws on an unknown window.
  std::string text(std::uint64_t id = 0) const;
  std::string render(std::uint64_t id = 0) const;
  // Runs fn on the field under the desktop's lock (to set up or inspect it).
  void with_field(std::uint64_t id, const std::function<void(sim_text_field&)>& fn);

  // What the focused application does with a key press: edit, or type what the key
  // translates to (through the window's own dead-key state).
  void apply_key(const key_event& e, const keyboard& kb);
  // Characters that arrive without a key (injected Unicode).
  void apply_text(std::u32string_view text);

 private:
  sim_window* find(std::uint64_t id);
  const sim_window* find(std::uint64_t id) const;
  void announce(const window_info& info);

  sim_clipboard& clip_;
  sim_caret_tip& caret_tip_;
  std::function<void(std::function<void()>)> gui_post_;
  // Recursive: a paste asks the clipboard, whose answer may run at once and ask us back.
  mutable std::recursive_mutex lock_;
  std::vector<std::unique_ptr<sim_window>> windows_;
  std::map<std::uint64_t, std::unique_ptr<compose_session>> compose_;
  std::uint64_t next_id_ = 1;
  std::uint64_t focused_ = 0;
  std::function<void(const window_info&)> on_foreground_;
};

}  // namespace quillo
