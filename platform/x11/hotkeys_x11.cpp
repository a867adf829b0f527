#include <X11/XKBlib.h>

#include <utility>

#include "platform/x11/detail/x11_parts.h"

namespace quillo::x11 {

namespace {

// Tells the registry the grab is over; a no-op once the registry is gone.
class hotkey_handle final : public registration {
 public:
  hotkey_handle(std::weak_ptr<std::function<void(std::uint64_t)>> remove, std::uint64_t serial)
      : remove_(std::move(remove)), serial_(serial) {}
  ~hotkey_handle() override {
    if (auto r = remove_.lock()) (*r)(serial_);
  }

 private:
  std::weak_ptr<std::function<void(std::uint64_t)>> remove_;
  std::uint64_t serial_;
};

unsigned lock_variant(int i, const modifier_masks& m) {
  const unsigned locks[] = {0, LockMask, m.num_lock, LockMask | m.num_lock};
  return locks[i];
}

}  // namespace

hotkeys_x11::hotkeys_x11(Display* gui, std::shared_ptr<keymap_holder> keymap)
    : gui_(gui),
      keymap_(std::move(keymap)),
      remover_(std::make_shared<std::function<void(std::uint64_t)>>(
          [this](std::uint64_t serial) { remove(serial); })) {}

hotkeys_x11::~hotkeys_x11() {
  remover_.reset();
  for (auto& [serial, e] : entries_) ungrab(e);
  XSync(gui_, False);
}

void hotkeys_x11::ungrab(const entry& e) {
  const modifier_masks m = read_modifier_masks(gui_);
  for (int i = 0; i < 4; ++i)
    XUngrabKey(gui_, static_cast<int>(e.keycode), e.mods | lock_variant(i, m),
               DefaultRootWindow(gui_));
}

// An exact match as with a Windows hotkey, whatever Caps Lock and Num Lock say: one grab
// per lock combination. BadAccess on any of them means another client holds the chord.
std::unique_ptr<registration> hotkeys_x11::add(int id, key_chord chord) {
  auto layouts = keymap_->layouts();
  if (!layouts) return nullptr;
  XkbStateRec st{};
  XkbGetState(gui_, XkbUseCoreKbd, &st);
  std::optional<std::uint32_t> kc = layouts->keycode_for_vk(chord.vk, st.group);
  if (!kc) return nullptr;
  const entry e{id, chord, *kc, xmods_for(chord.mods, read_modifier_masks(gui_))};
  if (!grab(e)) return nullptr;
  const std::uint64_t serial = next_serial_++;
  entries_[serial] = e;
  return std::make_unique<hotkey_handle>(remover_, serial);
}

bool hotkeys_x11::grab(const entry& e) {
  const modifier_masks m = read_modifier_masks(gui_);
  int failed = 0;
  {
    error_trap trap(gui_);
    for (int i = 0; i < 4; ++i)
      XGrabKey(gui_, static_cast<int>(e.keycode), e.mods | lock_variant(i, m),
               DefaultRootWindow(gui_), False, GrabModeAsync, GrabModeAsync);
    failed = trap.sync();
  }
  if (!failed) return true;
  // Release the combinations that did succeed; the other client's remain its own.
  error_trap trap(gui_);
  ungrab(e);
  trap.sync();
  return false;
}

// Keycodes move with the keymap (another layout, a new keyboard): grab the chords again.
void hotkeys_x11::keymap_changed() {
  auto layouts = keymap_->layouts();
  if (!layouts) return;
  XkbStateRec st{};
  XkbGetState(gui_, XkbUseCoreKbd, &st);
  const modifier_masks m = read_modifier_masks(gui_);
  for (auto& [serial, e] : entries_) {
    std::optional<std::uint32_t> kc = layouts->keycode_for_vk(e.chord.vk, st.group);
    const unsigned mods = xmods_for(e.chord.mods, m);
    if (kc && *kc == e.keycode && mods == e.mods) continue;
    {
      error_trap trap(gui_);
      ungrab(e);
      trap.sync();
    }
    if (!kc) continue;
    e.keycode = *kc;
    e.mods = mods;
    grab(e);  // taken meanwhile: it stays registered and silent, as a handle cannot fail later
  }
}

void hotkeys_x11::remove(std::uint64_t serial) {
  auto it = entries_.find(serial);
  if (it == entries_.end()) return;
  const entry e = it->second;
  entries_.erase(it);
  for (auto& [s, other] : entries_)
    if (other.keycode == e.keycode && other.mods == e.mods) return;  // still wanted
  error_trap trap(gui_);
  ungrab(e);
  trap.sync();
}

void hotkeys_x11::on_hotkey(std::function<void(int id)> fn) { fn_ = std::move(fn); }

void hotkeys_x11::on_event(XEvent& ev) {
  if (ev.type != KeyPress || !fn_) return;
  const modifier_masks m = read_modifier_masks(gui_);
  const unsigned mods = ev.xkey.state & ~(LockMask | m.num_lock) & 0xff;
  for (auto& [serial, e] : entries_) {
    if (e.keycode == ev.xkey.keycode && e.mods == mods) {
      // The press started a grab of the keyboard on this connection that lasts until the key
      // comes up; an action that opens a menu or a window must be able to take the keyboard
      // before that.
      XUngrabKeyboard(gui_, ev.xkey.time);
      XFlush(gui_);
      fn_(e.id);
      return;
    }
  }
}

}  // namespace quillo::x11
