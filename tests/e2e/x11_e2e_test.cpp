// The X11 backend against a real X server (Xvfb) and a real GTK text field. Each test
// starts its own server, so they can run in parallel and leave nothing behind.

// GoogleTest first: Xlib's macros (None, Bool) would clash with its names.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <glib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/x11/x11_platform.h"
#include "tests/support/x_session.h"

namespace quillo {
namespace {

using namespace std::chrono_literals;
using test::wait_until;

void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  std::this_thread::sleep_for(2ms);
}

// Keys as the hook thread saw them, each with what it typed at that moment (keycodes that
// other clients rebind are only meaningful in stream order).
class recorder final : public input_handler {
 public:
  struct seen {
    key_event e;
    std::u32string text;
  };
  explicit recorder(keyboard& k) : keyboard_(k), compose_(k.new_compose()) {}

  verdict on_key(const key_event& e) override {
    std::lock_guard guard(lock_);
    seen s{e, e.down ? keyboard_.translate(e, *compose_).text : std::u32string()};
    events_.push_back(s);
    return decide ? decide(e) : verdict::pass;
  }
  void on_button(mouse_button b, point) override {
    std::lock_guard guard(lock_);
    buttons_.push_back(b);
  }
  std::vector<mouse_button> buttons() {
    std::lock_guard guard(lock_);
    return buttons_;
  }

  std::vector<seen> events() {
    std::lock_guard guard(lock_);
    return events_;
  }
  std::vector<seen> presses_of(vk_code vk) {
    std::vector<seen> out;
    for (const seen& s : events())
      if (s.e.vk == vk && s.e.down) out.push_back(s);
    return out;
  }

  std::function<verdict(const key_event&)> decide;  // set before the monitor runs

 private:
  keyboard& keyboard_;
  std::unique_ptr<compose_session> compose_;
  std::mutex lock_;
  std::vector<seen> events_;
  std::vector<mouse_button> buttons_;
};

// input_monitor::run on a hook thread of its own, stopped and joined at the end.
class hook_thread {
 public:
  hook_thread(input_monitor& m, input_handler& h) : m_(m) {
    t_ = std::thread([this, &h] { result_ = m_.run(h, [this] { ready_ = true; }); });
    wait_until([this] { return ready_.load(); }, 10s);
  }
  ~hook_thread() {
    m_.stop();
    t_.join();
  }
  bool ready() const { return ready_; }

 private:
  input_monitor& m_;
  std::thread t_;
  std::atomic<bool> ready_{false};
  bool result_ = false;
};

// The hook's view, for the message of a failed check.
std::string describe(const std::vector<recorder::seen>& events) {
  std::string out;
  for (const auto& ev : events) {
    out += std::to_string(ev.e.vk) + (ev.e.down ? "v" : "^");
    if (ev.e.can_swallow) out += "(grab)";
    out += ev.e.origin == key_origin::self ? "s " : ev.e.origin == key_origin::injected ? "i " : "p ";
  }
  return out;
}

struct session {
  test::x_server x;
  std::unique_ptr<platform> p;
  std::string err;
  explicit session(bool gtk = false) {
    x11_options o;
    o.gtk = gtk;
    if (x.ok()) p = platform_create_x11(o, &err);
  }
};

#define START_SESSION(s)                \
  session s;                            \
  ASSERT_TRUE(s.x.ok()) << s.x.error(); \
  ASSERT_TRUE(s.p) << s.err

std::vector<KeySym> core_keymap(Display* d) {
  int lo = 0, hi = 0, per = 0;
  XDisplayKeycodes(d, &lo, &hi);
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(lo), hi - lo + 1, &per);
  std::vector<KeySym> out(syms, syms + (hi - lo + 1) * per);
  XFree(syms);
  return out;
}

std::u32string u32(const std::string& utf8) {
  glong n = 0;
  gunichar* w = g_utf8_to_ucs4(utf8.c_str(), -1, nullptr, &n, nullptr);
  std::u32string out(reinterpret_cast<const char32_t*>(w), static_cast<std::size_t>(n));
  g_free(w);
  return out;
}

TEST(X11Monitor, TellsOwnKeysFromOtherClientsAndTranslatesThem) {
  START_SESSION(s);
  recorder rec(*s.p->keys());
  hook_thread hook(*s.p->input(), rec);
  ASSERT_TRUE(hook.ready());

  const key_action own[] = {{'Q', true}, {'Q', false}};
  ASSERT_TRUE(s.p->injector()->send(own));
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const KeyCode w = XKeysymToKeycode(other, XK_w);
  XTestFakeKeyEvent(other, w, True, CurrentTime);
  XTestFakeKeyEvent(other, w, False, CurrentTime);
  XFlush(other);
  // xdotool holds Shift for E, and binds a scratch keycode for a character the layout
  // lacks; the hook must read that keycode as bound at that moment.
  ASSERT_EQ(test::run({"xdotool", "key", "shift+e"}), 0);
  ASSERT_EQ(test::run({"xdotool", "type", "ä"}), 0);
  // Buttons 4 and 5 are the wheel, not clicks.
  ASSERT_EQ(test::run({"xdotool", "click", "4", "click", "3", "click", "5", "click", "1"}), 0);

  ASSERT_TRUE(wait_until([&] {
    for (const auto& ev : rec.events())
      if (ev.text == U"ä") return true;
    return false;
  }));
  struct row {
    vk_code vk;
    key_origin origin;
    std::u32string text;
    bool shift_before;
  };
  const row rows[] = {
      {'Q', key_origin::self, U"q", false},
      {'W', key_origin::injected, U"w", false},
      {'E', key_origin::injected, U"E", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(static_cast<char>(r.vk));
    const auto presses = rec.presses_of(r.vk);
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0].e.origin, r.origin);
    EXPECT_EQ(presses[0].text, r.text);
    EXPECT_EQ((presses[0].e.before.held & MOD_SHIFT) != 0, r.shift_before);
    EXPECT_FALSE(presses[0].e.can_swallow);
    EXPECT_NE(presses[0].e.scan, 0);
    EXPECT_NE(presses[0].e.native, 0u);
  }
  std::size_t releases = 0;
  for (const auto& ev : rec.events()) {
    if (!ev.e.down && (ev.e.vk == 'Q' || ev.e.vk == 'W' || ev.e.vk == 'E')) ++releases;
    if (ev.text == U"ä") {
      EXPECT_EQ(ev.e.origin, key_origin::injected);
    }
  }
  EXPECT_EQ(releases, 3u);
  EXPECT_TRUE(wait_until([&] { return rec.buttons().size() >= 2; }));
  EXPECT_EQ(rec.buttons(), (std::vector<mouse_button>{mouse_button::right, mouse_button::left}));
  XCloseDisplay(other);
}

// The group is global and may be switched by anyone; each key is read in the group its
// event carries.
TEST(X11Monitor, ReadsEachKeyInTheGroupItCarries) {
  START_SESSION(s);
  ASSERT_EQ(test::run({"setxkbmap", "-layout", "us,de"}), 0);
  recorder rec(*s.p->keys());
  hook_thread hook(*s.p->input(), rec);
  ASSERT_TRUE(hook.ready());
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const KeyCode us_y = XKeysymToKeycode(other, XK_y);
  for (unsigned group : {1u, 0u}) {
    XkbLockGroup(other, XkbUseCoreKbd, group);
    XSync(other, False);
    XTestFakeKeyEvent(other, us_y, True, CurrentTime);
    XTestFakeKeyEvent(other, us_y, False, CurrentTime);
    XSync(other, False);
    if (group == 1) {
      EXPECT_TRUE(wait_until([&] { return s.p->keys()->active_layout() == 1; }));
    }
  }
  ASSERT_TRUE(wait_until([&] { return rec.events().size() >= 4; }));
  const auto events = rec.events();
  struct row {
    std::uint32_t layout;
    vk_code vk;
    std::u32string text;
  };
  const row rows[] = {{1, 'Z', U"z"}, {0, 'Y', U"y"}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto& ev = events[i * 2];
    EXPECT_TRUE(ev.e.down);
    EXPECT_EQ(ev.e.native, us_y);
    EXPECT_EQ(ev.e.layout, rows[i].layout);
    EXPECT_EQ(ev.e.vk, rows[i].vk);
    EXPECT_EQ(ev.text, rows[i].text);
  }
  EXPECT_NE(s.p->keys()->layout_name(1).find("German"), std::string::npos);

  // A new keyboard while the hook runs: the hook thread reloads the keymap by itself (the
  // GUI loop does not run here).
  ASSERT_EQ(test::run({"setxkbmap", "-layout", "de"}), 0);
  ASSERT_TRUE(wait_until([&] { return s.p->keys()->layout_name(0).find("German") != std::string::npos; }));
  XTestFakeKeyEvent(other, us_y, True, CurrentTime);
  XTestFakeKeyEvent(other, us_y, False, CurrentTime);
  XSync(other, False);
  ASSERT_TRUE(wait_until([&] { return rec.events().size() >= 6; }));
  EXPECT_EQ(rec.events()[4].text, U"z");
  EXPECT_EQ(rec.events()[4].e.layout, 0u);
  XCloseDisplay(other);
}

TEST(X11Injector, TypesTextExactlyAndLeavesNoKeycodeBound) {
  START_SESSION(s);
  test::test_field field(s.x, "QuilloTestField", "Field");
  ASSERT_TRUE(field.ok());
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);

  struct row {
    const char* name;
    const char* layout;  // setxkbmap layout before the row, nullptr: unchanged
    bool caps_lock;
    int group;  // locked while typing
    std::string text;
  };
  const row rows[] = {
      {"ascii", nullptr, false, 0, "Hello, World! 0123456789 `~!@#$%^&*()-_=+[{]}\\|;:'\",<.>/?"},
      {"latin1 without keys", nullptr, false, 0, "äöü ÄÖÜ ß é ñ ¿¡ «»"},
      {"off-layout and non-BMP", nullptr, false, 0, "€ ✓ 𝄞 a€b✓c𝄞d €✓𝄞"},
      {"caps lock on", nullptr, true, 0, "café ABC abc Ünï"},
      {"more characters than spare keycodes", nullptr, false, 0,
       "абвгдежзийклмнопрстуфхцчшщ αβγδεζηθικλμνξοπ абв αβγ"},
      {"lines and tabs", nullptr, false, 0, "one\ttwo\nthree"},
      {"de with AltGr", "de", false, 0, "@€{[]}\\|~µ äöü ÄÖÜ ß zy ZY"},
      {"de off-layout", "de", false, 0, "✓𝄞 ñ ç"},
      {"second group of us,de", "us,de", false, 1, "zy ZY äö @€ ✓ Hello"},
      {"first group of us,de", nullptr, false, 0, "zy ZY [] äö"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.layout) {
      ASSERT_EQ(test::run({"setxkbmap", "-layout", r.layout}), 0);
    }
    if (r.caps_lock) {
      ASSERT_EQ(test::run({"xdotool", "key", "Caps_Lock"}), 0);
    }
    XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned>(r.group));
    XSync(d, False);
    const std::vector<KeySym> before = core_keymap(d);

    ASSERT_TRUE(s.p->injector()->type_text(u32(r.text)));
    EXPECT_EQ(field.wait_for(r.text), r.text);
    EXPECT_TRUE(wait_until([&] { return core_keymap(d) == before; }, 5s, pump))
        << "a keycode is still bound";
    EXPECT_EQ(s.p->keys()->modifiers().caps, r.caps_lock);
    EXPECT_FALSE(s.p->keys()->is_down(VK_SHIFT));
    EXPECT_FALSE(s.p->keys()->is_down(VK_RMENU));

    if (r.caps_lock) {

      ASSERT_EQ(test::run({"xdotool", "key", "Caps_Lock"}), 0);

    }
    const key_action clear[] = {{VK_CONTROL, true}, {'A', true},      {'A', false},
                                {VK_CONTROL, false}, {VK_DELETE, true}, {VK_DELETE, false}};
    ASSERT_TRUE(s.p->injector()->send(clear));
    ASSERT_EQ(field.wait_for(""), "");
  }
  ASSERT_EQ(test::run({"setxkbmap", "-layout", "us"}), 0);
  XCloseDisplay(d);
}

TEST(X11Injector, WaitsForHeldKeys) {
  START_SESSION(s);
  ASSERT_EQ(test::run({"xdotool", "keydown", "ctrl"}), 0);
  bool released = false;
  s.p->injector()->when_keys_released([&] { released = true; }, 10s);
  wait_until([] { return false; }, 150ms, pump);
  EXPECT_FALSE(released);
  EXPECT_TRUE(s.p->keys()->is_down(VK_CONTROL));
  ASSERT_EQ(test::run({"xdotool", "keyup", "ctrl"}), 0);
  EXPECT_TRUE(wait_until([&] { return released; }, 5s, pump));
}

TEST(X11Hotkeys, FiresOnTheChordAndReportsAChordTakenElsewhere) {
  START_SESSION(s);
  std::vector<int> fired;
  s.p->hotkey_service()->on_hotkey([&](int id) { fired.push_back(id); });

  auto mine = s.p->hotkey_service()->add(7, key_chord{'X', MOD_CTRL | MOD_ALT});
  ASSERT_TRUE(mine);
  // Num Lock on must not matter; an extra Shift must.
  ASSERT_EQ(test::run({"xdotool", "key", "Num_Lock", "ctrl+alt+x", "ctrl+alt+shift+x", "Num_Lock"}), 0);
  EXPECT_TRUE(wait_until([&] { return !fired.empty(); }, 5s, pump));
  wait_until([] { return false; }, 200ms, pump);
  EXPECT_EQ(fired, std::vector<int>{7});

  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const KeyCode y = XKeysymToKeycode(other, XK_y);
  XGrabKey(other, y, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);
  EXPECT_EQ(s.p->hotkey_service()->add(8, key_chord{'Y', MOD_CTRL | MOD_ALT}), nullptr);

  // Keycodes move with the layout: on de, Y sits where Z is on us.
  auto why = s.p->hotkey_service()->add(9, key_chord{'Y', MOD_CTRL | MOD_SHIFT});
  ASSERT_TRUE(why);
  ASSERT_EQ(test::run({"setxkbmap", "-layout", "de"}), 0);
  wait_until([] { return false; }, 300ms, pump);  // the keymap change reaches the GUI loop
  ASSERT_EQ(test::run({"xdotool", "key", "ctrl+shift+y"}), 0);
  EXPECT_TRUE(wait_until([&] { return fired.size() == 2; }, 5s, pump));
  EXPECT_EQ(fired, (std::vector<int>{7, 9}));

  // Released with its handle: the other client can have it now.
  mine.reset();
  int error = 0;
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const KeyCode x = XKeysymToKeycode(other, XK_x);
  XGrabKey(other, x, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);
  EXPECT_EQ(error, 0);
  XCloseDisplay(other);
}

TEST(X11Desktop, ReportsTheActiveWindowWithAndWithoutAWindowManager) {
  for (bool wm : {false, true}) {
    SCOPED_TRACE(wm ? "openbox" : "no window manager");
    START_SESSION(s);
    if (wm) {
      ASSERT_TRUE(s.x.start_window_manager());
    }
    std::vector<window_info> changes;
    s.p->screen()->on_foreground_changed([&](const window_info& w) { changes.push_back(w); });

    test::test_field first(s.x, "QuilloFirst", "Fenster Ä ✓");
    ASSERT_TRUE(first.ok());
    std::optional<window_info> w;
    ASSERT_TRUE(wait_until([&] { return (w = s.p->screen()->foreground()) && w->cls == "QuilloFirst"; },
                           10s, pump));
    EXPECT_EQ(w->instance, "QuilloFirst");
    EXPECT_EQ(w->title, "Fenster Ä ✓");
    EXPECT_EQ(w->pid, first.pid());

    test::test_field second(s.x, "QuilloSecond", "Second");
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(wait_until(
        [&] { return !changes.empty() && changes.back().cls == "QuilloSecond"; }, 10s, pump));
    const point p = s.p->screen()->pointer();
    EXPECT_TRUE(p.x >= 0 && p.x < 1280 && p.y >= 0 && p.y < 800);
  }
}

TEST(X11Monitor, SwallowsOrPassesAnInterceptedChord) {
  START_SESSION(s);
  test::test_field field(s.x, "QuilloTestField", "Field");
  ASSERT_TRUE(field.ok());
  recorder rec(*s.p->keys());
  int tabs = 0;
  // Every second Tab is swallowed.
  rec.decide = [&](const key_event& e) {
    return e.vk == VK_TAB && e.can_swallow && ++tabs % 2 == 0 ? verdict::swallow : verdict::pass;
  };
  hook_thread hook(*s.p->input(), rec);
  ASSERT_TRUE(hook.ready());
  ASSERT_TRUE(s.p->input()->set_intercepted({key_chord{VK_TAB, 0}}));

  ASSERT_EQ(test::run({"xdotool", "key", "--delay", "20", "a", "Tab", "b", "Tab", "c", "Tab", "d"}), 0);
  EXPECT_EQ(field.wait_for("a\tbc\td"), "a\tbc\td") << describe(rec.events());

  std::size_t tab_presses = 0, tab_releases = 0;
  for (const auto& ev : rec.events()) {
    if (ev.e.vk == VK_TAB) {
      (ev.e.down ? tab_presses : tab_releases)++;
      if (ev.e.down) {
        EXPECT_TRUE(ev.e.can_swallow);
      }
      EXPECT_EQ(ev.e.origin, key_origin::injected);
    } else if (ev.e.vk == 'A') {
      EXPECT_FALSE(ev.e.can_swallow);
    }
  }
  // Every grabbed press, passed or swallowed, costs the field a focus-out and focus-in.
  RecordProperty("field_focus_outs_for_3_grabbed_presses", field.focus_outs());
  std::printf("focus-outs of the field for 3 grabbed presses: %d\n", field.focus_outs());
  EXPECT_EQ(tab_presses, 3u);
  EXPECT_EQ(tab_releases, 3u);  // a swallowed press's release is reported too

  // Ungrabbed again: every Tab reaches the field.
  ASSERT_TRUE(s.p->input()->set_intercepted({}));
  ASSERT_EQ(test::run({"xdotool", "key", "--delay", "20", "Tab", "Tab", "e"}), 0);
  EXPECT_EQ(field.wait_for("a\tbc\td\t\te"), "a\tbc\td\t\te");
}

// A hook that runs behind the server takes or drops a grab after later keys already went
// through: those keys are decided by the grab the server had when they came, not by the one
// the monitor holds when it reads them. Otherwise a press delivered to the application
// would wait for a grab event that never comes (lost to the hook), and a grabbed one would
// be reported twice.
TEST(X11Monitor, AGrabTakenOrDroppedLateDecidesOnlyTheKeysAfterIt) {
  START_SESSION(s);
  test::test_field field(s.x, "QuilloTestField", "Field");
  ASSERT_TRUE(field.ok());
  recorder rec(*s.p->keys());
  input_monitor* in = s.p->input();
  // 'x' asks for Space and 'y' gives it back, each 300 ms late.
  rec.decide = [in](const key_event& e) {
    if (e.down && (e.vk == 'X' || e.vk == 'Y')) {
      std::this_thread::sleep_for(300ms);
      std::vector<key_chord> want;
      if (e.vk == 'X') want.push_back(key_chord{VK_SPACE, 0});
      in->set_intercepted(want);
    }
    return verdict::pass;
  };
  hook_thread hook(*in, rec);
  ASSERT_TRUE(hook.ready());

  // Space comes 40 ms after 'x', before the grab.
  ASSERT_EQ(test::run({"xdotool", "key", "--delay", "40", "x", "space"}), 0);
  EXPECT_EQ(field.wait_for("x "), "x ");
  EXPECT_TRUE(wait_until([&] { return rec.presses_of(VK_SPACE).size() == 1; }, 5s))
      << describe(rec.events());
  std::this_thread::sleep_for(500ms);  // the grab is in place now
  // Space comes 40 ms after 'y', while the grab still holds.
  ASSERT_EQ(test::run({"xdotool", "key", "--delay", "40", "y", "space"}), 0);
  EXPECT_EQ(field.wait_for("x y "), "x y ");
  std::this_thread::sleep_for(300ms);

  const std::vector<recorder::seen> spaces = rec.presses_of(VK_SPACE);
  ASSERT_EQ(spaces.size(), 2u) << describe(rec.events());
  EXPECT_FALSE(spaces[0].e.can_swallow) << "the first Space reached the field ungrabbed";
  EXPECT_TRUE(spaces[1].e.can_swallow) << "the second Space was grabbed";
}

// With GTK the loop, clipboard, tray and launcher come from the GTK services, and our own
// timers and X events run on that same loop.
TEST(X11Platform, RunsOnTheGtkServicesLoop) {
  session s(true);
  ASSERT_TRUE(s.x.ok()) << s.x.error();
  ASSERT_TRUE(s.p) << s.err;
  EXPECT_NE(s.p->clip(), nullptr);
  EXPECT_NE(s.p->tray_icon(), nullptr);
  EXPECT_NE(s.p->launcher(), nullptr);
  EXPECT_NE(s.p->system(), nullptr);
  test::test_field field(s.x, "QuilloTestField", "Field");
  ASSERT_TRUE(field.ok());

  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const std::vector<KeySym> before = core_keymap(d);
  ASSERT_TRUE(s.p->injector()->type_text(U"✓€"));
  EXPECT_EQ(field.wait_for("✓€"), "✓€");
  EXPECT_TRUE(wait_until([&] { return core_keymap(d) == before; }, 5s, pump));

  std::vector<int> fired;
  s.p->hotkey_service()->on_hotkey([&](int id) { fired.push_back(id); });
  auto h = s.p->hotkey_service()->add(3, key_chord{VK_F1 + 7, MOD_CTRL});
  ASSERT_TRUE(h);
  ASSERT_EQ(test::run({"xdotool", "key", "ctrl+F8"}), 0);
  EXPECT_TRUE(wait_until([&] { return fired == std::vector<int>{3}; }, 5s, pump));

  bool posted = false;
  s.p->loop()->post([&] { posted = true; });
  EXPECT_TRUE(wait_until([&] { return posted; }, 5s, pump));
  s.p->screen()->show_tip(point{100, 100}, "tip");
  s.p->screen()->hide_tip();
  XCloseDisplay(d);
}

// Every connection, the hook's own included, goes to the display named in the options.
TEST(X11Platform, UsesTheDisplayOfItsOptionsWithoutDisplaySet) {
  test::x_server x;
  ASSERT_TRUE(x.ok()) << x.error();
  unsetenv("DISPLAY");
  x11_options o;
  o.display = x.display();
  o.gtk = false;
  std::string err;
  std::unique_ptr<platform> p = platform_create_x11(o, &err);
  ASSERT_TRUE(p) << err;
  recorder rec(*p->keys());
  {
    hook_thread hook(*p->input(), rec);
    ASSERT_TRUE(hook.ready());
    const key_action keys[] = {{VK_SPACE, true}, {VK_SPACE, false}};
    ASSERT_TRUE(p->injector()->send(keys));
    EXPECT_TRUE(wait_until([&] { return rec.events().size() == 2; }));
  }
  ASSERT_EQ(rec.events().size(), 2u);
  EXPECT_EQ(rec.events()[0].e.origin, key_origin::self);
  EXPECT_EQ(rec.events()[0].text, U" ");
  setenv("DISPLAY", x.display().c_str(), 1);
}

TEST(X11Platform, RefusesWithoutADisplayOrUnderWayland) {
  std::string err;
  x11_options o;
  o.display = ":189";
  EXPECT_EQ(platform_create_x11(o, &err), nullptr);
  EXPECT_NE(err.find(":189"), std::string::npos);
  setenv("XDG_SESSION_TYPE", "wayland", 1);
  err.clear();
  EXPECT_EQ(platform_create_x11({}, &err), nullptr);
  EXPECT_NE(err.find("Wayland"), std::string::npos);
  unsetenv("XDG_SESSION_TYPE");
}

}  // namespace
}  // namespace quillo
