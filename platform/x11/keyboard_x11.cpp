#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <utility>

#include "platform/x11/detail/x11_parts.h"

namespace quillo::x11 {

namespace {

// The row of the modifier map and the keysyms of the side a modifier VK names.
struct modifier_vk {
  vk_code vk;
  int row;
  KeySym left, right;  // which keys of the row fit; NoSymbol: either
};

constexpr modifier_vk kModifierVks[] = {
    {VK_SHIFT, 0, NoSymbol, NoSymbol},      {VK_LSHIFT, 0, XK_Shift_L, XK_Shift_L},
    {VK_RSHIFT, 0, XK_Shift_R, XK_Shift_R}, {VK_CONTROL, 2, NoSymbol, NoSymbol},
    {VK_LCONTROL, 2, XK_Control_L, XK_Control_L},
    {VK_RCONTROL, 2, XK_Control_R, XK_Control_R},
    {VK_MENU, 3, NoSymbol, NoSymbol},       {VK_LMENU, 3, XK_Alt_L, XK_Meta_L},
    {VK_LWIN, 6, XK_Super_L, XK_Super_L},   {VK_RWIN, 6, XK_Super_R, XK_Super_R},
};

}  // namespace

std::vector<unsigned> keycodes_for_vk(Display* d, const xkb_layouts& l, vk_code vk,
                                      std::uint32_t group) {
  std::vector<unsigned> out;
  auto with_sym = [&](int row, KeySym a, KeySym b) {
    for (unsigned kc : modifier_keycodes(d, row)) {
      const KeySym s = XkbKeycodeToKeysym(d, static_cast<KeyCode>(kc), 0, 0);
      if (a == NoSymbol || s == a || s == b) out.push_back(kc);
    }
  };
  if (vk == VK_RMENU) {
    // AltGr where the layout has one, else the right Alt.
    const modifier_masks masks = read_modifier_masks(d);
    int row = 7;
    for (int r = 0; r < 8; ++r)
      if (masks.alt_gr == (1u << r)) row = r;
    with_sym(row, XK_ISO_Level3_Shift, XK_Mode_switch);
    if (out.empty()) with_sym(3, XK_Alt_R, XK_Meta_R);
    return out;
  }
  for (const modifier_vk& m : kModifierVks) {
    if (m.vk != vk) continue;
    with_sym(m.row, m.left, m.right);
    if (!out.empty()) return out;
  }
  if (std::optional<std::uint32_t> kc = l.keycode_for_vk(vk, group)) out.push_back(*kc);
  return out;
}

keyboard_x11::keyboard_x11(Display* gui, std::shared_ptr<keymap_holder> keymap)
    : gui_(gui), keymap_(std::move(keymap)) {}

std::uint32_t keyboard_x11::active_layout() const {
  XkbStateRec st{};
  if (XkbGetState(gui_, XkbUseCoreKbd, &st) != Success) return 0;
  return st.group;
}

std::string keyboard_x11::layout_name(std::uint32_t layout) const {
  auto l = keymap_->layouts();
  return l ? l->group_name(layout) : std::string();
}

namespace {
class no_compose final : public compose_session {
 public:
  void reset() override {}
};
}  // namespace

std::unique_ptr<compose_session> keyboard_x11::new_compose() const {
  auto l = keymap_->layouts();
  if (!l) return std::make_unique<no_compose>();
  return l->new_compose();
}

translation keyboard_x11::translate(const key_event& e, compose_session& compose) const {
  translation t;
  if (!e.down) return t;
  std::vector<std::uint32_t> rebound = keymap_->rebound(e.native);
  if (!rebound.empty()) {
    // A keycode another client bound for one character: its keysym says it all.
    const bool shift = (e.before.held & MOD_SHIFT) != 0;
    const std::uint32_t sym = rebound[shift && rebound.size() > 1 ? 1 : 0];
    const char32_t c = xkb_keysym_to_utf32(sym);
    if (c) {
      compose.reset();
      t.text.push_back(c);
    }
    return t;
  }
  auto l = keymap_->layouts();
  if (!l) return t;
  return l->translate(e.native, xstate_from_mods(e.before.held, e.before.caps, e.before.num),
                      e.layout, compose);
}

std::optional<key_chord> keyboard_x11::chord_for(char32_t c, std::uint32_t layout) const {
  auto l = keymap_->layouts();
  if (!l) return std::nullopt;
  return l->chord_for(c, layout, false);
}

mod_state keyboard_x11::modifiers() const {
  XkbStateRec st{};
  if (XkbGetState(gui_, XkbUseCoreKbd, &st) != Success) return {};
  return mods_from_xstate(st.mods);
}

bool keyboard_x11::is_down(vk_code vk) const {
  auto l = keymap_->layouts();
  if (!l) return false;
  char keys[32];
  XQueryKeymap(gui_, keys);
  for (unsigned kc : keycodes_for_vk(gui_, *l, vk, active_layout()))
    if (kc < 256 && (keys[kc / 8] & (1 << (kc % 8)))) return true;
  return false;
}

void keyboard_x11::on_changed(std::function<void()> fn) { changed_ = std::move(fn); }

void keyboard_x11::keymap_changed() {
  if (changed_) changed_();
}

}  // namespace quillo::x11
