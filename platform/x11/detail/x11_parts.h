#pragma once
// The parts of the X11 platform. Each owns the X connections it uses, so the hook thread
// and the GUI thread never share one.

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/key_record.h"
#include "platform/gtk/gtk_services.h"
#include "platform/keymap/keymap.h"
#include "platform/platform.h"
#include "platform/x11/detail/x11_common.h"

namespace quillo::x11 {

// RECORD on a data connection of its own, plus a control connection for the context, the
// passive grabs of intercepted chords and keymap notifications. Everything but stop() and
// set_intercepted() runs on the thread that called run().
class input_monitor_x11 final : public input_monitor {
 public:
  input_monitor_x11(std::string display, std::shared_ptr<keymap_holder> keymap,
                    std::uint32_t self_id_base);
  ~input_monitor_x11() override;

  bool run(input_handler& handler, const std::function<void()>& ready) override;
  void stop() override;
  bool set_intercepted(std::vector<key_chord> chords) override;

  // Called from the RECORD callback.
  void on_recorded(void* data);

 private:
  struct grab {
    unsigned keycode;
    unsigned mods;  // without Lock and Num Lock
    bool operator<(const grab& o) const {
      return keycode != o.keycode ? keycode < o.keycode : mods < o.mods;
    }
  };
  struct recorded_press {
    unsigned long time;
    key_origin origin;
  };

  bool apply_intercepted();
  void ungrab_all();
  void on_control_event(XEvent& ev);
  void on_grabbed_press(const XKeyEvent& k);
  key_event make_event(unsigned keycode, unsigned state, bool down, unsigned long time,
                       key_origin origin) const;
  bool is_grabbed(unsigned keycode, unsigned state) const;
  void rebuild_keymap(bool whole);
  void wake();

  const std::string display_name_;
  const std::shared_ptr<keymap_holder> keymap_;
  const std::uint32_t self_id_base_;

  int wake_pipe_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::thread::id run_thread_;

  // Chords asked for by set_intercepted and the answer of the run thread.
  std::mutex intercept_lock_;
  std::condition_variable intercept_done_;
  std::vector<key_chord> wanted_;
  std::uint64_t wanted_generation_ = 0;
  std::uint64_t applied_generation_ = 0;
  bool applied_ok_ = true;

  // Run-thread state.
  Display* control_ = nullptr;
  Display* data_ = nullptr;
  input_handler* handler_ = nullptr;
  int xtest_major_ = -1;
  int xkb_event_base_ = -1;
  modifier_masks masks_;
  std::set<grab> grabs_;
  // Our passive grabs as the server had them at the point the recording has reached: exact
  // (keycode, modifiers) pairs, from our own GrabKey and UngrabKey requests recorded in the
  // same server-ordered stream as the keys.
  std::uint32_t control_id_base_ = 0;
  std::set<grab> recorded_grabs_;
  bool recording_ = false;
  // Whose XTEST request comes next: its id_base, or nothing (a key of the keyboard).
  std::optional<std::uint32_t> pending_fake_;
  std::map<unsigned, recorded_press> grabbed_presses_;  // keycode -> recorded, not delivered
  // The release of a grabbed press that the hook has not been given yet: a quick tap's
  // release is recorded before the grab hands us its press, and must follow that press.
  std::map<unsigned, key_event> releases_after_press_;
  // Grabbed presses handed to the hook before their recording arrived (keycode -> time): when
  // it does, it is not waited for again.
  std::map<unsigned, unsigned long> delivered_early_;
  // The keycode whose grabbed press waits for its recording (its release waits for it).
  std::optional<unsigned> awaiting_grab_;
  void deliver_release_after_press(unsigned keycode);
};

class keyboard_x11 final : public keyboard {
 public:
  keyboard_x11(Display* gui, std::shared_ptr<keymap_holder> keymap);
  std::uint32_t active_layout() const override;
  std::string layout_name(std::uint32_t layout) const override;
  std::unique_ptr<compose_session> new_compose() const override;
  translation translate(const key_event& e, compose_session& compose) const override;
  std::optional<key_chord> chord_for(char32_t c, std::uint32_t layout) const override;
  mod_state modifiers() const override;
  bool is_down(vk_code vk) const override;
  void on_changed(std::function<void()> fn) override;

  // GUI thread: the keymap changed.
  void keymap_changed();

 private:
  Display* gui_;
  std::shared_ptr<keymap_holder> keymap_;
  std::function<void()> changed_;
};

// Which keycodes a VK stands for on d: modifiers through the modifier map (so Shift and
// AltGr press the keys the server treats as modifiers), the rest through the layout.
std::vector<unsigned> keycodes_for_vk(Display* d, const xkb_layouts& l, vk_code vk,
                                      std::uint32_t group);

// XTEST on a connection of its own; its id_base is what the monitor calls self. Used on the
// GUI thread.
class injector_x11 final : public key_injector {
 public:
  injector_x11(display_ptr d, event_loop& loop);
  ~injector_x11() override;

  bool send(std::span<const key_action> actions) override;
  bool type_text(std::u32string_view text) override;
  std::optional<std::size_t> keyless_capacity() override;
  std::size_t send_run(std::span<const injected_part> parts) override;
  void when_keys_released(std::function<void()> fn, std::chrono::milliseconds timeout) override;

  std::uint32_t id_base() const;
  // From now on, the keys held and keycodes bound are written down in the file at path
  // while they last (see key_record.h); display names this server in it.
  void use_record(std::string path, std::string display);
  // What a killed instance left on this server by its record: releases its keys still
  // down and unbinds its keycodes that still hold what it bound, then removes the record.
  // A line for the user; empty when there was nothing to give back.
  std::string give_back_leftovers();
  // Binds every spare keycode back to nothing now (the lazy restore, done at once).
  void restore_bindings();

 private:
  struct binding {
    char32_t c = 0;
    std::chrono::steady_clock::time_point last_use{};
  };
  class held_keys;
  struct release_wait {
    std::function<void()> fn;
    std::chrono::steady_clock::time_point deadline;
    event_loop::timer_id timer = 0;
  };
  void poll_released(std::shared_ptr<release_wait> w);

  void refresh_keymap();
  std::uint32_t active_group();
  bool key(unsigned keycode, bool down);
  // Binds as many of chars (in order) as keycodes allow, in as few requests as possible;
  // waits for a recycled keycode to have rested. Returns false when none could be bound.
  bool bind(const std::vector<char32_t>& chars, const std::set<char32_t>& needed_soon);
  void write_bindings(const std::map<unsigned, char32_t>& changes);
  // Binds every character of text that goes through a bound keycode, before a run starts.
  void bind_ahead(std::u32string_view text, std::uint32_t group);
  // The keys other XTEST clients hold, the modifiers (without Caps Lock), waiting for and
  // releasing what they hold before a run.
  std::vector<unsigned> xtest_keys_down();
  std::set<unsigned> modifier_keycodes_now();
  void release_held_keys(const std::vector<unsigned>& down, const std::set<unsigned>& modifiers);
  void schedule_restore();
  void restore_idle();
  // The record before pressing keys or binding keycodes: it covers them before they exist.
  void record_before(const std::set<unsigned>& press, const std::map<unsigned, char32_t>& binds);
  // The record after: exactly what is held and bound now (removed when nothing is).
  void record_sync();

  display_ptr d_;
  event_loop& loop_;
  int xkb_event_base_ = -1;
  std::unique_ptr<xkb_layouts> layouts_;
  std::vector<unsigned> spare_;  // spare keycodes, ascending
  std::map<unsigned, binding> bound_;
  std::optional<event_loop::timer_id> restore_timer_;
  std::set<std::shared_ptr<release_wait>> release_waits_;
  std::set<unsigned> held_;  // keycodes we pressed and have not released
  std::optional<unsigned long> xtest_device_;  // its XID; 0: the server has none
  std::unique_ptr<key_record_file> record_;
  key_record recorded_;  // what the file says now
  std::string display_;
};

class desktop_x11 final : public desktop {
 public:
  // gtk (may be null) answers the caret and shows the typing tooltip.
  desktop_x11(Display* gui, event_loop& loop, gtk_services* gtk);
  ~desktop_x11() override;
  std::optional<window_info> foreground() override;
  void on_foreground_changed(std::function<void(const window_info&)> fn) override;
  std::optional<rect> caret() override { return gtk_ ? gtk_->caret() : std::nullopt; }
  point pointer() override;
  void show_tip(point where, std::string_view text) override {
    if (gtk_) gtk_->show_tip(where, text);
  }
  void hide_tip() override {
    if (gtk_) gtk_->hide_tip();
  }

  // GUI thread: an event of the GUI connection.
  void on_event(XEvent& ev);

 private:
  std::optional<window_info> describe(Window w);
  std::optional<Window> active_window();
  void check_changed();
  void poll();

  Display* gui_;
  event_loop& loop_;
  gtk_services* gtk_;
  Atom net_active_, net_check_, net_name_, net_pid_, utf8_;
  std::function<void(const window_info&)> changed_;
  std::optional<std::uint64_t> last_;
  std::optional<event_loop::timer_id> poll_timer_;
};

// Grabs on the GUI connection; used on the GUI thread.
class hotkeys_x11 final : public hotkeys {
 public:
  hotkeys_x11(Display* gui, std::shared_ptr<keymap_holder> keymap);
  ~hotkeys_x11() override;
  std::unique_ptr<registration> add(int id, key_chord chord) override;
  void on_hotkey(std::function<void(int id)> fn) override;
  void on_event(XEvent& ev);
  // GUI thread, after the shared keymap was replaced.
  void keymap_changed();

 private:
  struct entry {
    int id;
    key_chord chord;
    unsigned keycode;
    unsigned mods;
  };
  bool grab(const entry& e);
  void remove(std::uint64_t serial);
  void ungrab(const entry& e);

  Display* gui_;
  std::shared_ptr<keymap_holder> keymap_;
  std::shared_ptr<std::function<void(std::uint64_t)>> remover_;
  std::function<void(int)> fn_;
  std::map<std::uint64_t, entry> entries_;
  std::uint64_t next_serial_ = 1;
};

}  // namespace quillo::x11
