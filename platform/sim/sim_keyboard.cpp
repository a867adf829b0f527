/*
 * Simulates a keyboard on compiled layouts that the whole process shares: compiled layouts and
 * dead-key search tables are cached in function-local static maps, each map under its own mutex. A
 * sim_keyboard keeps the key-down bitset, the Caps Lock and Num Lock toggles and the active layout
 * under lock_. make_event records the modifier state before it applies a press or release, and
 * translate later turns that event into text through the event's layout and a compose session.
 * chord_for and strokes_for work the other way, from a character to the keys that type it, and
 * fall back to a dead key followed by a base key. Layout switches reach listeners outside the
 * lock, through the GUI poster when one is given.
 */
#include "platform/sim/sim_keyboard.h"

#include "util/utf.h"

#include <map>
#include <stdexcept>
#include <utility>

namespace quillo {

namespace {

constexpr std::uint32_t k_keysym_iso_level3_shift = 0xfe03;

// Compiling a layout and loading its compose table takes tens of milliseconds; every
// simulated desktop of a test run shares them (xkb_layouts is thread-safe).
std::shared_ptr<const xkb_layouts> shared_layout(const std::string& name) {
  static std::mutex lock;
  static std::map<std::string, std::shared_ptr<const xkb_layouts>> cache;
  std::lock_guard guard(lock);
  // operator[] inserts an empty slot for a new name. If compiling fails, the slot stays empty and
  // the call throws, so a later call with that name tries again. The mutex is held while
  // compiling, so concurrent first uses wait for a single compile.
  auto& slot = cache[name];
  if (!slot) slot = xkb_layouts::from_names(name);
  if (!slot) throw std::runtime_error("cannot compile keyboard layout " + name);
  return slot;
}

// Every character a dead key and a base key type, with the two chords.
using dead_key_table = std::map<char32_t, std::vector<key_chord>>;
const dead_key_table& shared_dead_key_table(const std::string& name, const xkb_layouts& l,
                                            bool caps);

// Generic modifier codes become their left-hand keys so that down_ records one concrete key;
// is_down maps them back to either side.
vk_code left_hand(vk_code vk) {
  switch (vk) {
    case VK_SHIFT:
      return VK_LSHIFT;
    case VK_CONTROL:
      return VK_LCONTROL;
    case VK_MENU:
      return VK_LMENU;
    default:
      return vk;
  }
}

}  // namespace

// Decodes by lead byte: 0xF0 and above takes three continuation bytes, 0xE0 two, 0xC0 one, below
// 0x80 none, and a stray continuation byte (0x80 to 0xBF) is invalid. A truncated sequence or a
// non-continuation byte gives one U+FFFD and advances a single byte, so the bytes after it are
// decoded afresh.
std::u32string sim_utf32(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : b >= 0x80 ? -1 : 0;
    if (extra < 0 || i + extra >= s.size()) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    // The lead byte keeps 0x3F >> extra of its bits. Example: C3 A9 has extra 1, so c = 0xC3 &
    // 0x1F = 0x03, and then (0x03 << 6) | 0x29 = 0xE9.
    char32_t c = extra == 0 ? b : b & (0x3F >> extra);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      const auto cont = static_cast<unsigned char>(s[i + k]);
      ok = ok && (cont & 0xC0) == 0x80;
      c = (c << 6) | (cont & 0x3F);
    }
    out += ok ? c : U'\uFFFD';
    i += ok ? extra + 1 : 1;
  }
  return out;
}

sim_keyboard::sim_keyboard(std::vector<std::string> layout_names,
                           std::function<void(std::function<void()>)> gui_post)
    : names_(std::move(layout_names)), gui_post_(std::move(gui_post)) {
  // layouts_ and names_ are filled only here, so later reads of them take no lock. A layout that
  // fails to compile throws out of the constructor.
  for (const std::string& name : names_) layouts_.push_back(shared_layout(name));
}

std::uint32_t sim_keyboard::active_layout() const {
  std::lock_guard guard(lock_);
  return active_;
}

std::string sim_keyboard::layout_name(std::uint32_t layout) const {
  return layout < layouts_.size() ? layouts_[layout]->group_name(0) : std::string();
}

std::unique_ptr<compose_session> sim_keyboard::new_compose() const {
  // The session comes from the first layout, whatever layout the event uses; the keyboard needs at
  // least one name.
  return layouts_.front()->new_compose();
}

translation sim_keyboard::translate(const key_event& e, compose_session& compose) const {
  if (e.vk == VK_PACKET) {
    // A packet types its UTF-16 unit on the press only. A surrogate half yields no text.
    if (!e.down || (e.scan >= 0xD800 && e.scan < 0xE000)) return {};
    return {std::u32string(1, static_cast<char32_t>(e.scan)), false};
  }
  // native is 0 when make_event found no keycode for the vk, so such keys type nothing.
  if (e.layout >= layouts_.size() || e.native == 0) return {};
  if (!e.down) return {};
  // e.before is the state before this key was applied, so a Shift pressed by this very event does
  // not shift its own text.
  const std::uint32_t xstate = xstate_from_mods(e.before.held, e.before.caps, e.before.num);
  return layouts_[e.layout]->translate(e.native, xstate, 0, compose);
}

std::optional<key_chord> sim_keyboard::chord_for(char32_t c, std::uint32_t layout) const {
  if (layout >= layouts_.size()) return std::nullopt;
  bool caps;
  {
    std::lock_guard guard(lock_);
    caps = caps_;
  }
  return layouts_[layout]->chord_for(c, 0, caps);
}

std::optional<std::vector<key_chord>> sim_keyboard::strokes_for(char32_t c) const {
  std::uint32_t layout;
  bool caps;
  {
    std::lock_guard guard(lock_);
    layout = active_;
    caps = caps_;
  }
  const xkb_layouts& l = *layouts_[layout];
  // The active layout and Caps Lock are read together first, so a concurrent switch cannot mix two
  // layouts. A direct chord is preferred, and the dead-key table is consulted only after that.
  if (const auto chord = l.chord_for(c, 0, caps)) return std::vector<key_chord>{*chord};
  const dead_key_table& table = shared_dead_key_table(names_[layout], l, caps);
  const auto it = table.find(c);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

namespace {

// Tries every chord as a dead key and, for each dead key, every chord as the base, which is
// quadratic; this is why shared_dead_key_table builds the table once. The candidates are vk 1 to
// 254 outside the numpad block, each with no modifier, then Shift, AltGr and both.
dead_key_table make_dead_key_table(const xkb_layouts& l, bool caps) {
  static constexpr std::uint8_t k_mod_sets[] = {0, MOD_SHIFT, MOD_ALTGR, MOD_SHIFT | MOD_ALTGR};
  std::vector<std::pair<std::uint32_t, key_chord>> keys;  // keycode and chord
  for (int vk = 1; vk < 255; ++vk) {
    if (vk >= VK_NUMPAD0 && vk <= VK_DIVIDE) continue;
    const auto keycode = l.keycode_for_vk(static_cast<vk_code>(vk), 0);
    if (!keycode) continue;
    for (const std::uint8_t mods : k_mod_sets)
      keys.push_back({*keycode, key_chord{static_cast<vk_code>(vk), mods}});
  }
  dead_key_table table;
  auto compose = l.new_compose();
  for (const auto& [dead_kc, dead] : keys) {
    const std::uint32_t dead_state = xstate_from_mods(dead.mods, caps, false);
    compose->reset();
    if (!l.translate(dead_kc, dead_state, 0, *compose).dead_pending) continue;
    for (const auto& [base_kc, base] : keys) {
      // Each base is tried on a freshly reset session with the dead key replayed, so one base's
      // result cannot carry into the next. Only a single-character result is recorded.
      compose->reset();
      l.translate(dead_kc, dead_state, 0, *compose);
      const translation t =
          l.translate(base_kc, xstate_from_mods(base.mods, caps, false), 0, *compose);
      // The first pair found wins: plain dead keys before AltGr ones.
      if (t.text.size() == 1) table.try_emplace(t.text[0], std::vector<key_chord>{dead, base});
    }
  }
  return table;
}

// A search of the whole layout: made once per layout and Caps Lock for the process.
const dead_key_table& shared_dead_key_table(const std::string& name, const xkb_layouts& l,
                                            bool caps) {
  static std::mutex lock;
  static std::map<std::pair<std::string, bool>, std::unique_ptr<dead_key_table>> tables;
  std::lock_guard guard(lock);
  // There is one table per layout name and Caps Lock state. The lock is held while building, and
  // the returned reference stays valid because entries are never removed.
  auto& slot = tables[{name, caps}];
  if (!slot) slot = std::make_unique<dead_key_table>(make_dead_key_table(l, caps));
  return *slot;
}

}  // namespace

// The caller holds lock_. Each side of Shift, Ctrl and Win sets the same bit, and Left Alt always
// gives MOD_ALT.
mod_state sim_keyboard::modifiers_locked() const {
  mod_state m;
  if (down_[VK_LSHIFT] || down_[VK_RSHIFT]) m.held |= MOD_SHIFT;
  if (down_[VK_LCONTROL] || down_[VK_RCONTROL]) m.held |= MOD_CTRL;
  if (down_[VK_LMENU]) m.held |= MOD_ALT;
  if (down_[VK_RMENU]) {
    // Right Alt is AltGr where the layout makes it ISO_Level3_Shift (de), Alt elsewhere (us).
    const xkb_layouts& l = *layouts_[active_];
    // The choice comes from the active layout's base-level keysym for Right Alt's keycode. With no
    // keycode, Right Alt counts as Alt.
    const auto kc = l.keycode_for_vk(VK_RMENU, 0);
    const bool altgr = kc && l.keysym_for(*kc, 0, 0) == k_keysym_iso_level3_shift;
    m.held |= altgr ? MOD_ALTGR : MOD_ALT;
  }
  if (down_[VK_LWIN] || down_[VK_RWIN]) m.held |= MOD_WIN;
  m.caps = caps_;
  m.num = num_;
  return m;
}

mod_state sim_keyboard::modifiers() const {
  std::lock_guard guard(lock_);
  return modifiers_locked();
}

bool sim_keyboard::is_down(vk_code vk) const {
  std::lock_guard guard(lock_);
  switch (vk) {
    case VK_SHIFT:
      return down_[VK_LSHIFT] || down_[VK_RSHIFT];
    case VK_CONTROL:
      return down_[VK_LCONTROL] || down_[VK_RCONTROL];
    case VK_MENU:
      return down_[VK_LMENU] || down_[VK_RMENU];
    default:
      return down_[vk];
  }
}

// Lock keys count while they are physically held; their toggled state lives apart in caps_ and
// num_.
bool sim_keyboard::any_key_down() const {
  std::lock_guard guard(lock_);
  return down_.any();
}

void sim_keyboard::set_locks(bool caps, bool num) {
  std::lock_guard guard(lock_);
  caps_ = caps;
  num_ = num;
}

void sim_keyboard::on_changed(std::function<void()> fn) {
  std::lock_guard guard(lock_);
  on_changed_.push_back(std::move(fn));
}

void sim_keyboard::set_active_layout(std::uint32_t layout) {
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard guard(lock_);
    if (layout >= layouts_.size() || layout == active_) return;
    active_ = layout;
    // Listeners are copied and then called after the lock is released, so a listener may call back
    // into the keyboard without deadlock. With a poster each one runs later on the GUI loop;
    // without one, it runs synchronously on this thread.
    listeners = on_changed_;
  }
  for (auto& fn : listeners) {
    if (gui_post_)
      gui_post_(fn);
    else
      fn();
  }
}

key_event sim_keyboard::make_event(vk_code vk, bool down, key_origin origin,
                                   std::uint32_t time_ms) {
  vk = left_hand(vk);
  std::lock_guard guard(lock_);
  key_event e;
  e.vk = vk;
  e.down = down;
  e.origin = origin;
  // before is taken ahead of the changes to down_ and the locks, so the event describes the state
  // its key met.
  e.before = modifiers_locked();
  e.layout = active_;
  e.time_ms = time_ms;
  const xkb_layouts& l = *layouts_[active_];
  if (const auto keycode = l.keycode_for_vk(vk, 0)) {
    e.native = *keycode;
    e.scan = l.scan_for_keycode(*keycode, &e.extended);
  }
  // Caps Lock and Num Lock toggle only on the up-to-down transition; a repeated press while the
  // key is held does not toggle them again.
  if (down && !down_[vk]) {
    if (vk == VK_CAPITAL) caps_ = !caps_;
    if (vk == VK_NUMLOCK) num_ = !num_;
  }
  down_[vk] = down;
  return e;
}

// Leaves down_ untouched; translate takes the VK_PACKET path and reads the unit from scan.
key_event sim_keyboard::make_packet_event(char16_t unit, bool down, std::uint32_t time_ms) const {
  std::lock_guard guard(lock_);
  key_event e;
  e.vk = VK_PACKET;
  e.scan = unit;
  e.down = down;
  e.origin = key_origin::self;
  e.before = modifiers_locked();
  e.layout = active_;
  e.time_ms = time_ms;
  return e;
}

}  // namespace quillo
