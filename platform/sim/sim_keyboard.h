#pragma once
// The simulated keyboard: real layouts compiled by xkbcommon ("us" and "de" unless told
// otherwise), which key is down, Caps Lock and Num Lock, and the active layout. Key events
// for the simulated hook are made here, so they carry the real virtual-key and scan codes.

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keymap/keymap.h"
#include "platform/platform.h"

namespace quillo {

// UTF-8 and UTF-32 for tests and the simulated text fields; bad bytes become U+FFFD.
std::u32string sim_utf32(std::string_view utf8);

// Thread-safe: the simulated input path changes the key state while the program reads it.
class sim_keyboard final : public keyboard {
 public:
  // Each name is compiled on its own and becomes one layout (index = position). Layouts are
  // compiled once per process and shared.
  explicit sim_keyboard(std::vector<std::string> layout_names = {"us", "de"},
                        std::function<void(std::function<void()>)> gui_post = {});

  std::uint32_t active_layout() const override;
  std::string layout_name(std::uint32_t layout) const override;
  std::unique_ptr<compose_session> new_compose() const override;
  translation translate(const key_event& e, compose_session& compose) const override;
  std::optional<key_chord> chord_for(char32_t c, std::uint32_t layout) const override;
  mod_state modifiers() const override;
  bool is_down(vk_code vk) const override;
  void on_changed(std::function<void()> fn) override;

  // Switches the layout as the user would; on_changed hears of it through the GUI poster.
  void set_active_layout(std::uint32_t layout);
  std::uint32_t layout_count() const { return static_cast<std::uint32_t>(layouts_.size()); }
  const xkb_layouts& layouts(std::uint32_t layout) const { return *layouts_.at(layout); }

  // The key strokes that type c on the active layout with the current Caps Lock: one chord,
  // or a dead key's chord followed by the base character's. nullopt when none does.
  std::optional<std::vector<key_chord>> strokes_for(char32_t c) const;

  // Makes the event for vk going down or up and applies it to the key state (Caps Lock and
  // Num Lock toggle on their press). The generic VK_SHIFT, VK_CONTROL and VK_MENU act as
  // their left-hand keys. VK_PACKET carries a UTF-16 unit in scan.
  key_event make_event(vk_code vk, bool down, key_origin origin, std::uint32_t time_ms);
  key_event make_packet_event(char16_t unit, bool down, std::uint32_t time_ms) const;
  // Keys held down now (the lock toggles aside), for "wait until the user lets go".
  bool any_key_down() const;
  void set_locks(bool caps, bool num);

 private:
  mod_state modifiers_locked() const;

  std::vector<std::string> names_;
  std::vector<std::shared_ptr<const xkb_layouts>> layouts_;
  std::function<void(std::function<void()>)> gui_post_;
  mutable std::mutex lock_;
  std::uint32_t active_ = 0;
  std::bitset<256> down_;
  bool caps_ = false;
  bool num_ = false;
  std::vector<std::function<void()>> on_changed_;
};

}  // namespace quillo
