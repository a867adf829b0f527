#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "platform/x11/detail/x11_parts.h"

namespace quillo::x11 {

namespace {

using clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Each application looks a keysym up when it reads the key event, not when we send it, so
// a binding must outlive the typing by a margin (20 ms sufficed under Xvfb; 5 ms did not).
constexpr milliseconds kRestoreAfter{150};
// A keycode rebound for another character must rest this long after its last use.
constexpr milliseconds kRecycleAfter{50};

// Caps Lock would upper-case the characters typed through bound keycodes: off while we
// type, back on afterwards, on every path.
class caps_off {
 public:
  explicit caps_off(Display* d) : d_(d) {
    XkbStateRec st{};
    if (XkbGetState(d_, XkbUseCoreKbd, &st) == Success && (st.locked_mods & LockMask)) {
      was_locked_ = true;
      XkbLockModifiers(d_, XkbUseCoreKbd, LockMask, 0);
    }
  }
  ~caps_off() {
    if (was_locked_) XkbLockModifiers(d_, XkbUseCoreKbd, LockMask, LockMask);
    XFlush(d_);
  }
  caps_off(const caps_off&) = delete;
  caps_off& operator=(const caps_off&) = delete;

 private:
  Display* d_;
  bool was_locked_ = false;
};

}  // namespace

// The keys one call pressed (modifiers between characters); released on every path.
class injector_x11::held_keys {
 public:
  explicit held_keys(injector_x11& inj) : inj_(inj) {}
  ~held_keys() { release_all(); }
  held_keys(const held_keys&) = delete;
  held_keys& operator=(const held_keys&) = delete;

  void hold(unsigned kc, bool want) {
    const bool held = std::find(down_.begin(), down_.end(), kc) != down_.end();
    if (want == held) return;
    inj_.key(kc, want);
    if (want)
      down_.push_back(kc);
    else
      down_.erase(std::find(down_.begin(), down_.end(), kc));
  }
  void release_all() {
    while (!down_.empty()) hold(down_.back(), false);
    XFlush(inj_.d_.get());
  }

 private:
  injector_x11& inj_;
  std::vector<unsigned> down_;
};

injector_x11::injector_x11(display_ptr d, event_loop& loop) : d_(std::move(d)), loop_(loop) {
  xkb_event_base_ = select_keymap_events(d_.get());
  refresh_keymap();
}

injector_x11::~injector_x11() {
  if (restore_timer_) loop_.cancel(*restore_timer_);
  for (const auto& w : release_waits_) loop_.cancel(w->timer);
  // Leave no key down (a key macro's KeyDown that no KeyUp followed).
  for (unsigned kc : std::set<unsigned>(held_)) key(kc, false);
  // Leave no keycode bound; the last characters still need their margin.
  clock::time_point last{};
  for (auto& [kc, b] : bound_) last = std::max(last, b.last_use);
  const auto wait = last + kRestoreAfter - clock::now();
  if (!bound_.empty() && wait > clock::duration::zero()) std::this_thread::sleep_for(wait);
  restore_bindings();
}

std::uint32_t injector_x11::id_base() const {
  return xcb_get_setup(XGetXCBConnection(d_.get()))->resource_id_base;
}

void injector_x11::refresh_keymap() {
  bool changed = !layouts_, whole = false;
  while (XPending(d_.get())) {
    XEvent ev;
    XNextEvent(d_.get(), &ev);
    bool w = false;
    if (is_keymap_change(d_.get(), xkb_event_base_, ev, &w)) changed = true;
    whole = whole || w;
  }
  if (!changed) return;
  if (std::unique_ptr<xkb_layouts> l = load_layouts(d_.get())) layouts_ = std::move(l);
  if (!layouts_) return;
  // A new keyboard replaced the whole map, our bindings included.
  if (whole) bound_.clear();
  std::vector<std::uint32_t> spare = layouts_->spare_keycodes();
  std::set<unsigned> all(spare.begin(), spare.end());
  for (auto& [kc, b] : bound_) all.insert(kc);
  spare_.assign(all.begin(), all.end());
}

std::uint32_t injector_x11::active_group() {
  XkbStateRec st{};
  if (XkbGetState(d_.get(), XkbUseCoreKbd, &st) != Success) return 0;
  return st.group;
}

bool injector_x11::key(unsigned keycode, bool down) {
  if (down)
    held_.insert(keycode);
  else
    held_.erase(keycode);
  return XTestFakeKeyEvent(d_.get(), keycode, down ? True : False, CurrentTime) != 0;
}

bool injector_x11::send(std::span<const key_action> actions) {
  refresh_keymap();
  if (!layouts_) return false;
  const std::uint32_t group = active_group();
  std::vector<std::pair<unsigned, bool>> keys;
  for (const key_action& a : actions) {
    std::vector<unsigned> kcs = keycodes_for_vk(d_.get(), *layouts_, a.vk, group);
    if (kcs.empty()) return false;  // nothing sent rather than half of it
    keys.emplace_back(kcs.front(), a.down);
  }
  std::set<unsigned> press;
  for (auto [kc, down] : keys)
    if (down) press.insert(kc);
  record_before(press, {});
  for (auto [kc, down] : keys) key(kc, down);
  XFlush(d_.get());
  record_sync();
  return true;
}

void injector_x11::write_bindings(const std::map<unsigned, char32_t>& changes) {
  // One request per run of adjacent spare keycodes: every request makes each client
  // reload its keymap. Spare keycodes inside a run that do not change are written with
  // what they hold, which is ours.
  std::size_t i = 0;
  while (i < spare_.size()) {
    std::size_t j = i;
    while (j + 1 < spare_.size() && spare_[j + 1] == spare_[j] + 1) ++j;
    std::size_t lo = j + 1, hi = i;
    for (std::size_t k = i; k <= j; ++k) {
      if (changes.count(spare_[k])) {
        lo = std::min(lo, k);
        hi = std::max(hi, k);
      }
    }
    if (lo <= hi && lo <= j) {
      std::vector<KeySym> syms;
      for (std::size_t k = lo; k <= hi; ++k) {
        auto c = changes.find(spare_[k]);
        char32_t ch = 0;
        if (c != changes.end())
          ch = c->second;
        else if (auto b = bound_.find(spare_[k]); b != bound_.end())
          ch = b->second.c;
        // The same keysym on both levels: with one, the server makes a cased letter
        // alphabetic and level 1 its lower case, so Ä would type ä.
        const KeySym sym = ch ? xkb_utf32_to_keysym(ch) : NoSymbol;
        syms.push_back(sym);
        syms.push_back(sym);
      }
      XChangeKeyboardMapping(d_.get(), static_cast<int>(spare_[lo]), 2, syms.data(),
                             static_cast<int>(syms.size() / 2));
    }
    i = j + 1;
  }
}

bool injector_x11::bind(const std::vector<char32_t>& chars, const std::set<char32_t>& needed_soon) {
  std::map<unsigned, char32_t> changes;
  std::size_t next = 0;
  for (unsigned kc : spare_) {
    if (next == chars.size()) break;
    if (!bound_.count(kc)) changes[kc] = chars[next++];
  }
  if (next < chars.size()) {
    // Recycle: characters this text no longer needs first, then the longest unused.
    std::vector<unsigned> victims;
    for (auto& [kc, b] : bound_) victims.push_back(kc);
    std::sort(victims.begin(), victims.end(), [&](unsigned a, unsigned b) {
      const bool na = needed_soon.count(bound_[a].c) > 0, nb = needed_soon.count(bound_[b].c) > 0;
      return na != nb ? nb : bound_[a].last_use < bound_[b].last_use;
    });
    clock::time_point rested{};
    for (unsigned kc : victims) {
      if (next == chars.size()) break;
      changes[kc] = chars[next++];
      rested = std::max(rested, bound_[kc].last_use + kRecycleAfter);
    }
    const auto wait = rested - clock::now();
    if (wait > clock::duration::zero()) {
      XFlush(d_.get());
      std::this_thread::sleep_for(wait);
    }
  }
  if (changes.empty()) return false;
  record_before({}, changes);
  write_bindings(changes);
  const clock::time_point now = clock::now();
  for (auto [kc, c] : changes) bound_[kc] = binding{c, now};
  return true;
}

bool injector_x11::type_text(std::u32string_view text) {
  refresh_keymap();
  if (!layouts_) return false;
  const std::uint32_t group = active_group();
  caps_off caps(d_.get());

  struct step {
    unsigned keycode = 0;  // 0: a character with no key, typed through a bound keycode
    std::uint8_t mods = 0;
    char32_t c = 0;
  };
  std::vector<step> plan;
  std::vector<char32_t> off_layout;  // distinct, in order of first appearance
  std::set<char32_t> off_set;
  std::map<char32_t, std::optional<key_chord>> chords;
  bool ok = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    std::optional<key_chord> chord;
    if (c == U'\r' || c == U'\n') {
      if (c == U'\n' && i > 0 && text[i - 1] == U'\r') continue;
      chord = key_chord{VK_RETURN, 0};
    } else if (c == U'\t') {
      chord = key_chord{VK_TAB, 0};
    } else {
      // The search over keys and modifier sets is the costly part for a character with no
      // key, and texts repeat their characters.
      auto known = chords.find(c);
      if (known == chords.end()) known = chords.emplace(c, layouts_->chord_for(c, group, false)).first;
      chord = known->second;
    }
    if (chord) {
      std::optional<std::uint32_t> kc = layouts_->keycode_for_vk(chord->vk, group);
      if (kc && !bound_.count(*kc)) {
        plan.push_back(step{*kc, chord->mods, c});
        continue;
      }
    }
    if (!xkb_utf32_to_keysym(c)) {
      ok = false;  // no keysym names it (a control character): nothing can type it
      continue;
    }
    plan.push_back(step{0, 0, c});
    if (off_set.insert(c).second) off_layout.push_back(c);
  }

  auto bound_keycode = [&](char32_t c) -> unsigned {
    for (auto& [kc, b] : bound_)
      if (b.c == c) return kc;
    return 0;
  };
  if (!off_layout.empty()) {
    if (restore_timer_) {
      loop_.cancel(*restore_timer_);
      restore_timer_.reset();
    }
    std::vector<char32_t> missing;
    for (char32_t c : off_layout)
      if (!bound_keycode(c)) missing.push_back(c);
    if (!missing.empty() && !bind(missing, off_set)) return false;
  }

  std::vector<unsigned> shift_keys = keycodes_for_vk(d_.get(), *layouts_, VK_LSHIFT, group);
  std::vector<unsigned> altgr_keys = keycodes_for_vk(d_.get(), *layouts_, VK_RMENU, group);
  {
    std::set<unsigned> press;
    for (const step& s : plan)
      if (s.keycode) press.insert(s.keycode);
    for (auto& [kc, b] : bound_) press.insert(kc);
    if (!shift_keys.empty()) press.insert(shift_keys.front());
    if (!altgr_keys.empty()) press.insert(altgr_keys.front());
    record_before(press, {});
  }
  {
    held_keys held(*this);
    for (std::size_t i = 0; i < plan.size(); ++i) {
      step s = plan[i];
      if (!s.keycode) {
        s.keycode = bound_keycode(s.c);
        if (!s.keycode) {
          // More distinct characters than spare keycodes: bind the next ones in a batch.
          std::vector<char32_t> upcoming;
          std::set<char32_t> seen, soon;
          for (std::size_t k = i; k < plan.size(); ++k) {
            if (plan[k].keycode) continue;
            soon.insert(plan[k].c);
            if (!bound_keycode(plan[k].c) && seen.insert(plan[k].c).second)
              upcoming.push_back(plan[k].c);
          }
          held.release_all();
          if (!bind(upcoming, soon) || !(s.keycode = bound_keycode(s.c))) {
            ok = false;
            break;
          }
        }
        bound_[s.keycode].last_use = clock::now();
      }
      const bool altgr = (s.mods & MOD_ALTGR) != 0;
      if (((s.mods & MOD_SHIFT) && shift_keys.empty()) || (altgr && altgr_keys.empty())) {
        ok = false;
        continue;
      }
      if (!shift_keys.empty()) held.hold(shift_keys.front(), (s.mods & MOD_SHIFT) != 0);
      if (!altgr_keys.empty()) held.hold(altgr_keys.front(), altgr);
      key(s.keycode, true);
      key(s.keycode, false);
    }
  }
  XFlush(d_.get());
  if (!bound_.empty()) schedule_restore();
  record_sync();
  return ok;
}

std::optional<std::size_t> injector_x11::keyless_capacity() {
  refresh_keymap();
  return layouts_ ? spare_.size() : 0;
}

namespace {

// While the server is grabbed it takes requests from this connection alone.
class server_grab {
 public:
  explicit server_grab(Display* d) : d_(d) { XGrabServer(d_); }
  ~server_grab() {
    XUngrabServer(d_);
    XFlush(d_);
  }
  server_grab(const server_grab&) = delete;
  server_grab& operator=(const server_grab&) = delete;

 private:
  Display* d_;
};

// Keys Caps Lock can change the character of: everything from the digits up, but for the
// modifiers, the Windows and menu keys and the function keys.
bool caps_may_change(vk_code vk) {
  return vk >= '0' && !is_modifier_vk(vk) && vk != VK_LWIN && vk != VK_RWIN && vk != VK_APPS &&
         !(vk >= VK_F1 && vk <= VK_F24);
}

}  // namespace

// The keys down on the device XTEST keys come from (shared by every XTEST client); all of
// the core keyboard's where that device cannot be read.
std::vector<unsigned> injector_x11::xtest_keys_down() {
  char down[32] = {};
  bool read = false;
  // The server makes that device once, at its start: looked for once, not under every grab.
  if (!xtest_device_) {
    xtest_device_ = 0;
    int n = 0;
    if (XDeviceInfo* list = XListInputDevices(d_.get(), &n)) {
      for (int i = 0; i < n; ++i)
        if (list[i].use == IsXExtensionKeyboard && list[i].name &&
            std::strcmp(list[i].name, "Virtual core XTEST keyboard") == 0)
          xtest_device_ = list[i].id;
      XFreeDeviceList(list);
    }
  }
  if (const XID id = *xtest_device_) {
    const error_trap trap(d_.get());
    if (XDevice* dev = XOpenDevice(d_.get(), id)) {
      if (XDeviceState* st = XQueryDeviceState(d_.get(), dev)) {
        auto* cls = st->data;
        for (int c = 0; c < st->num_classes; ++c) {
          if (cls->c_class == KeyClass) {
            std::memcpy(down, reinterpret_cast<XKeyState*>(cls)->keys, sizeof down);
            read = true;
          }
          cls = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(cls) + cls->length);
        }
        XFreeDeviceState(st);
      }
      XCloseDevice(d_.get(), dev);
    }
  }
  if (!read) XQueryKeymap(d_.get(), down);
  std::vector<unsigned> out;
  for (unsigned kc = 8; kc < 256; ++kc)
    if ((down[kc / 8] & (1 << (kc % 8))) && !held_.count(kc)) out.push_back(kc);
  return out;
}

std::set<unsigned> injector_x11::modifier_keycodes_now() {
  std::set<unsigned> out;
  if (XModifierKeymap* map = XGetModifierMapping(d_.get())) {
    for (int i = 0; i < 8 * map->max_keypermod; ++i)
      if (map->modifiermap[i] && i / map->max_keypermod != LockMapIndex)
        out.insert(map->modifiermap[i]);
    XFreeModifiermap(map);
  }
  return out;
}

// Another XTEST client's keys (a typing tool's) are down on our device too. A modifier it
// holds would change our keys, and only it knows when to let go: the run waits for it,
// briefly (a tool holds one for a character). A press of a key down already is taken for a
// repeat and dropped: so a run that types first releases the other keys, whose holder's own
// release then finds them up. A keyboard's keys are down on another device and untouched.
void injector_x11::release_held_keys(const std::vector<unsigned>& down,
                                     const std::set<unsigned>& modifiers) {
  for (unsigned kc : down)
    if (!modifiers.count(kc)) XTestFakeKeyEvent(d_.get(), kc, False, CurrentTime);
}

void injector_x11::bind_ahead(std::u32string_view text, std::uint32_t group) {
  std::set<char32_t> wanted;
  std::vector<char32_t> missing;
  for (char32_t c : text) {
    if (c == U'\r' || c == U'\n' || c == U'\t' || wanted.count(c)) continue;
    if (const std::optional<key_chord> chord = layouts_->chord_for(c, group, false)) {
      const std::optional<std::uint32_t> kc = layouts_->keycode_for_vk(chord->vk, group);
      if (kc && !bound_.count(*kc)) continue;
    }
    if (!xkb_utf32_to_keysym(c)) continue;
    wanted.insert(c);
    if (std::none_of(bound_.begin(), bound_.end(), [&](const auto& b) { return b.second.c == c; }))
      missing.push_back(c);
  }
  // More than the spare keycodes hold: type_text binds them as it goes.
  if (missing.empty() || wanted.size() > spare_.size()) return;
  if (restore_timer_) {
    loop_.cancel(*restore_timer_);
    restore_timer_.reset();
  }
  bind(missing, wanted);
}

// The server interleaves the requests of its clients: while it also serves the application's
// drawing, a run of a thousand keys is taken in slices, and another client's keys (a typing
// tool's, the user's through one) land between ours. So every key is looked up and every
// binding made first, and the run goes in while the server is grabbed: a few milliseconds
// in which it takes no other client's request. A keyboard's own keys are not held back by
// the grab; they come in the server's time order, before or after so short a run.
std::size_t injector_x11::send_run(std::span<const injected_part> parts) {
  refresh_keymap();
  if (!layouts_) return 0;
  const std::uint32_t group = active_group();
  std::map<vk_code, unsigned> keycodes;
  std::u32string text;
  bool caps_matters = false;
  for (const injected_part& p : parts) {
    for (const key_action& a : p.keys) {
      if (!keycodes.count(a.vk)) {
        const std::vector<unsigned> kcs = keycodes_for_vk(d_.get(), *layouts_, a.vk, group);
        if (kcs.empty()) return 0;  // nothing sent rather than half of it
        keycodes[a.vk] = kcs.front();
      }
      caps_matters = caps_matters || caps_may_change(a.vk);
    }
    text += p.text;
  }
  if (!text.empty()) {
    caps_matters = true;
    bind_ahead(text, group);
  }
  std::set<unsigned> modifiers;
  if (caps_matters) modifiers = modifier_keycodes_now();
  std::set<unsigned> press;
  for (const injected_part& p : parts)
    for (const key_action& a : p.keys)
      if (a.down) press.insert(keycodes[a.vk]);
  record_before(press, {});
  // The other client's keys are looked at under the grab: a modifier it presses between a
  // look before the grab and the run would still land in front of our keys.
  std::optional<server_grab> grab;
  std::vector<unsigned> others_down;
  const auto deadline = clock::now() + milliseconds(200);
  for (;;) {
    grab.emplace(d_.get());
    if (!caps_matters) break;
    others_down = xtest_keys_down();
    const bool modifier_held = std::any_of(others_down.begin(), others_down.end(),
                                           [&](unsigned kc) { return modifiers.count(kc) > 0; });
    if (!modifier_held || clock::now() >= deadline) break;
    grab.reset();
    std::this_thread::sleep_for(milliseconds(1));
  }
  // Off for the run alone: a key the user types after it gets the user's own Caps Lock.
  std::optional<caps_off> caps;
  if (caps_matters) caps.emplace(d_.get());
  if (caps_matters) release_held_keys(others_down, modifiers);
  std::size_t whole = 0;
  for (; whole < parts.size(); ++whole) {
    const injected_part& p = parts[whole];
    for (const key_action& a : p.keys) key(keycodes[a.vk], a.down);
    if (!p.text.empty() && !type_text(p.text)) break;
  }
  XFlush(d_.get());
  record_sync();
  return whole;
}

void injector_x11::schedule_restore() {
  if (restore_timer_) loop_.cancel(*restore_timer_);
  clock::time_point last{};
  for (auto& [kc, b] : bound_) last = std::max(last, b.last_use);
  const auto wait = std::chrono::ceil<milliseconds>(last + kRestoreAfter - clock::now());
  restore_timer_ = loop_.after(std::max(wait, milliseconds(1)), [this] {
    restore_timer_.reset();
    restore_idle();
  });
}

void injector_x11::restore_idle() {
  std::map<unsigned, char32_t> changes;
  const clock::time_point now = clock::now();
  for (auto& [kc, b] : bound_)
    if (now - b.last_use >= kRestoreAfter) changes[kc] = 0;
  if (!changes.empty()) {
    write_bindings(changes);
    for (auto& [kc, c] : changes) bound_.erase(kc);
    XFlush(d_.get());
    record_sync();
  }
  if (!bound_.empty()) schedule_restore();
}

void injector_x11::restore_bindings() {
  std::map<unsigned, char32_t> changes;
  for (auto& [kc, b] : bound_) changes[kc] = 0;
  if (!changes.empty()) write_bindings(changes);
  bound_.clear();
  XSync(d_.get(), False);
  record_sync();
}

void injector_x11::use_record(std::string path, std::string display) {
  record_ = std::make_unique<key_record_file>(std::move(path));
  display_ = std::move(display);
}

void injector_x11::record_before(const std::set<unsigned>& press,
                                 const std::map<unsigned, char32_t>& binds) {
  if (!record_) return;
  key_record want = recorded_;
  want.display = display_;
  auto add_held = [&](unsigned kc) {
    if (std::find(want.held.begin(), want.held.end(), kc) == want.held.end())
      want.held.push_back(kc);
  };
  auto add_bound = [&](unsigned kc, char32_t c) {
    const std::pair<unsigned, std::uint32_t> b{kc, xkb_utf32_to_keysym(c)};
    if (b.second && std::find(want.bound.begin(), want.bound.end(), b) == want.bound.end())
      want.bound.push_back(b);
  };
  for (unsigned kc : held_) add_held(kc);
  for (unsigned kc : press) add_held(kc);
  for (auto& [kc, b] : bound_) add_bound(kc, b.c);
  // A rebound keycode is listed with both characters until the change is done: killed in
  // between, either may be on it.
  for (auto [kc, c] : binds) {
    add_bound(kc, c);
    add_held(kc);
  }
  if (want == recorded_) return;
  std::string err;
  if (!record_->write(want, &err)) std::fprintf(stderr, "quillo: %s\n", err.c_str());
  recorded_ = std::move(want);
}

void injector_x11::record_sync() {
  if (!record_) return;
  key_record now;
  now.display = display_;
  now.held.assign(held_.begin(), held_.end());
  for (auto& [kc, b] : bound_)
    if (const std::uint32_t sym = xkb_utf32_to_keysym(b.c)) now.bound.emplace_back(kc, sym);
  if (now.empty() && recorded_.empty()) return;
  if (now == recorded_) return;
  std::string err;
  if (!record_->write(now, &err)) std::fprintf(stderr, "quillo: %s\n", err.c_str());
  recorded_ = now.empty() ? key_record{} : std::move(now);
}

std::string injector_x11::give_back_leftovers() {
  if (!record_) return {};
  std::string err;
  const std::optional<key_record> r = record_->read(&err);
  if (!r) {
    if (err.empty()) return {};
    // Not a record of ours: nothing in it is acted on, and it goes.
    record_->remove();
    return "a key record that is not ours was ignored and removed (" + err + ")";
  }
  if (r->display != display_) return {};
  Display* d = d_.get();
  char down[32] = {};
  XQueryKeymap(d, down);
  int released = 0, unbound = 0;
  for (unsigned kc : r->held) {
    if (!(down[kc / 8] & (1 << (kc % 8)))) continue;
    XTestFakeKeyEvent(d, kc, False, CurrentTime);
    down[kc / 8] = static_cast<char>(down[kc / 8] & ~(1 << (kc % 8)));
    ++released;
  }
  std::set<unsigned> done;
  for (auto [kc, sym] : r->bound) {
    if (done.count(kc)) continue;
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(kc), 1, &per);
    const bool ours = syms && per > 0 && syms[0] == sym;
    if (syms) XFree(syms);
    // Another program may have taken the keycode since: then it is theirs now.
    if (!ours) continue;
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(d, static_cast<int>(kc), 2, none, 1);
    done.insert(kc);
    ++unbound;
  }
  XSync(d, False);
  record_->remove();
  recorded_ = {};
  layouts_.reset();  // the keycodes given back are spare again
  refresh_keymap();
  if (released == 0 && unbound == 0) return {};
  return "released " + std::to_string(released) + " keys and unbound " +
         std::to_string(unbound) + " keycodes left by an instance that did not stop";
}

void injector_x11::poll_released(std::shared_ptr<release_wait> w) {
  char keys[32];
  XQueryKeymap(d_.get(), keys);
  const bool any = std::any_of(std::begin(keys), std::end(keys), [](char k) { return k != 0; });
  if (!any || clock::now() >= w->deadline) {
    release_waits_.erase(w);
    w->fn();
    return;
  }
  w->timer = loop_.after(milliseconds(10), [this, w] { poll_released(w); });
}

void injector_x11::when_keys_released(std::function<void()> fn, std::chrono::milliseconds timeout) {
  auto w = std::make_shared<release_wait>();
  w->fn = std::move(fn);
  w->deadline = clock::now() + timeout;
  release_waits_.insert(w);
  w->timer = loop_.after(milliseconds(0), [this, w] { poll_released(w); });
}

}  // namespace quillo::x11
