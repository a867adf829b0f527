/*
 * Tests the core of the simulated platform. A virtual-time event loop runs posted work and timers
 * only when the test calls run_pending or advance. Two keyboard layouts turn characters into keys,
 * and a desktop of windows holds text fields that keys edit. A user input source types as a person
 * would, and an injector types as the program would. recording_handler attaches as the input hook
 * and records every key event with the thread it arrived on. Its depth counter fails a test if a
 * key reaches it while it is still handling another. Results are read back through screen text,
 * rendered fields and events_seen().
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/sim_platform.h"

namespace quillo {
namespace {

using namespace std::chrono_literals;

// Records what the hook hears; decide() gives the verdict (pass when unset).
class recording_handler final : public input_handler {
 public:
  // depth_ rises for the duration of each call, so a key delivered from inside decide(), such as
  // one the handler injects, fails the expectation instead of nesting.
  verdict on_key(const key_event& e) override {
    EXPECT_EQ(depth_++, 0) << "a key reached the handler while it handled another";
    keys.push_back(e);
    threads.push_back(std::this_thread::get_id());
    const verdict v = decide ? decide(e) : verdict::pass;
    --depth_;
    return v;
  }
  // Button presses are only recorded; they get no verdict.
  void on_button(mouse_button b, point where) override { buttons.push_back({b, where}); }

  // Returning verdict::swallow only matters for keys marked can_swallow, as
  // OnlyInterceptedChordsCanBeSwallowed checks.
  std::function<verdict(const key_event&)> decide;
  std::vector<key_event> keys;
  std::vector<std::thread::id> threads;
  std::vector<std::pair<mouse_button, point>> buttons;

 private:
  int depth_ = 0;
};

// Keeps only the key codes of presses, so tests can compare key order without the matching
// releases.
std::vector<vk_code> downs(const std::vector<key_event>& events) {
  std::vector<vk_code> out;
  for (const key_event& e : events)
    if (e.down) out.push_back(e.vk);
  return out;
}

class SimTest : public ::testing::Test {
 protected:
  sim_platform sim;
  sim_event_loop& loop = sim.sim_loop();
  sim_desktop& screen = sim.sim_screen();
  sim_input& user = sim.sim_keyboard_input();
  sim_keyboard& keys = sim.sim_keys();
};

// Timers fire in due order as the clock moves. A timer set from inside another counts from that
// timer's due time, and equal due times fire in the order they were set.
TEST_F(SimTest, TimersFireInDueOrderAsTheClockMoves) {
  std::vector<std::string> fired;
  const auto start = loop.now();
  loop.after(100ms, [&] { fired.push_back("b@" + std::to_string(loop.elapsed_ms())); });
  loop.after(50ms, [&] {
    fired.push_back("a@" + std::to_string(loop.elapsed_ms()));
    // Set from a timer: counts from the timer's own due time.
    loop.after(50ms, [&] { fired.push_back("c@" + std::to_string(loop.elapsed_ms())); });
  });
  const auto cancelled = loop.after(70ms, [&] { fired.push_back("cancelled"); });
  loop.after(0ms, [&] { fired.push_back("now"); });
  loop.cancel(cancelled);
  loop.post([&] { fired.push_back("posted"); });

  // Runs the posted work first and then the 0 ms timer, though the timer was set earlier; the 70
  // ms timer is gone because it was cancelled.
  EXPECT_EQ(loop.run_pending(), 2);
  EXPECT_EQ(fired, (std::vector<std::string>{"posted", "now"}));
  // Moving to 99 ms fires only the 50 ms timer; the nested timer set inside it is due at 50 + 50 =
  // 100 ms, not at 99 + 50.
  loop.advance(99ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"posted", "now", "a@50"}));
  loop.advance(1ms);
  // Equal due times keep the order in which they were set.
  EXPECT_EQ(fired, (std::vector<std::string>{"posted", "now", "a@50", "b@100", "c@100"}));
  EXPECT_EQ(loop.now() - start, 100ms);
  EXPECT_EQ(loop.timers_pending(), 0u);
}

// wait_for_post returns once another thread posts, without running the work, which waits for
// run_pending.
TEST_F(SimTest, WorkPostedFromAnotherThreadWaitsForTheTest) {
  std::atomic<bool> ran = false;
  std::thread other([&] { loop.post([&] { ran = true; }); });
  EXPECT_TRUE(loop.wait_for_post(5s));
  other.join();
  EXPECT_FALSE(ran);
  loop.run_pending();
  EXPECT_TRUE(ran);
}

TEST_F(SimTest, LayoutsAndSwitching) {
  EXPECT_EQ(keys.layout_count(), 2u);
  EXPECT_EQ(keys.layout_name(0), "English (US)");
  EXPECT_EQ(keys.layout_name(1), "German");
  int changes = 0;
  keys.on_changed([&] { ++changes; });
  screen.add_window("Gedit", "notes");

  user.type("zy");
  // The layout change is announced through the loop, so on_changed runs only at run_pending.
  keys.set_active_layout(1);
  EXPECT_EQ(changes, 0);  // announced on the GUI loop
  loop.run_pending();
  EXPECT_EQ(changes, 1);
  user.type("zy");
  EXPECT_EQ(screen.text(), "zyzy");

  // The same characters come from swapped keys on de, as the events tell.
  const auto events = user.events_seen();
  // Each "zy" gives two presses and two releases, so events[0] and events[4] are the first presses
  // of each pass and events[6] is the press of Y on de.
  ASSERT_EQ(downs(events), (std::vector<vk_code>{'Z', 'Y', 'Z', 'Y'}));
  EXPECT_EQ(events[0].layout, 0u);
  EXPECT_EQ(events[4].layout, 1u);
  EXPECT_NE(events[0].native, events[4].native);
  EXPECT_EQ(events[0].native, events[6].native);  // us z and de y share a key
}

// "ab[cd|]e": text with the caret at '|' and the selection in brackets.
void set_rendered(sim_desktop& screen, const std::string& rendered) {
  std::u32string text;
  std::size_t caret = 0, open = std::u32string::npos, close = std::u32string::npos;
  std::size_t caret_at = 0;
  for (const char32_t c : sim_utf32(rendered)) {
    if (c == U'|')
      caret_at = text.size();
    else if (c == U'[')
      open = text.size();
    else if (c == U']')
      close = text.size();
    else
      text += c;
  }
  caret = caret_at;
  std::size_t anchor = caret;
  if (open != std::u32string::npos) anchor = caret == open ? close : open;
  screen.with_field(0, [&](sim_text_field& f) {
    f.set_text(text);
    f.select(anchor, caret);
  });
}

TEST_F(SimTest, TextFieldEditing) {
  struct row {
    const char* before;
    std::vector<key_chord> keys;
    const char* after;
    const char* clipboard = nullptr;
  };
  const key_chord shift_left{VK_LEFT, MOD_SHIFT}, shift_right{VK_RIGHT, MOD_SHIFT};
  // Shift with a movement key moves the caret and keeps the anchor. A plain Left or Right
  // collapses a selection to its start or end. Ctrl+End goes to the end of all text, while Home
  // and End stop at line ends. Alt or Ctrl with a letter types nothing. Cut and copy replace the
  // row's "old" clipboard with the selection before the paste.
  const row rows[] = {
      {"abc|", {{VK_BACK, 0}}, "ab|"},
      {"|abc", {{VK_BACK, 0}}, "|abc"},
      {"a|bc", {{VK_DELETE, 0}}, "a|c"},
      {"abc|", {{VK_DELETE, 0}}, "abc|"},
      {"abc|", {{VK_LEFT, 0}, {VK_LEFT, 0}}, "a|bc"},
      {"|abc", {{VK_LEFT, 0}}, "|abc"},
      {"a|bc", {{VK_RIGHT, 0}}, "ab|c"},
      {"abc|", {{VK_RIGHT, 0}}, "abc|"},
      {"ab|c", {{VK_HOME, 0}}, "|abc"},
      {"a|bc", {{VK_END, 0}}, "abc|"},
      {"ab\ncd|", {{VK_HOME, 0}}, "ab\n|cd"},
      {"a|b\ncd", {{VK_END, 0}}, "ab|\ncd"},
      {"a|b\ncd", {{VK_END, MOD_CTRL}}, "ab\ncd|"},
      {"abc|", {shift_left, shift_left}, "a[|bc]"},
      {"|abc", {shift_right}, "[a|]bc"},
      {"a[bc|]", {shift_left}, "a[b|]c"},
      {"ab|c", {{VK_HOME, MOD_SHIFT}}, "[|ab]c"},
      {"a[bc|]", {{VK_LEFT, 0}}, "a|bc"},
      {"a[|bc]", {{VK_RIGHT, 0}}, "abc|"},
      {"a[bc|]", {{VK_BACK, 0}}, "a|"},
      {"a[|bc]d", {{VK_DELETE, 0}}, "a|d"},
      {"a[bc|]d", {{'X', 0}}, "ax|d"},
      {"ab|c", {{'A', MOD_CTRL}}, "[abc|]"},
      {"ab|", {{VK_TAB, 0}}, "ab\t|"},
      {"ab|", {{VK_RETURN, 0}}, "ab\n|"},
      {"ab|", {{VK_ESCAPE, 0}}, "ab|"},
      {"ab|", {{'X', MOD_ALT}}, "ab|"},
      {"ab|", {{'X', MOD_CTRL}}, "ab|"},
      {"a|b", {{'V', MOD_CTRL}}, "aXY|b", "XY"},
      {"[ab|]c", {{'V', MOD_CTRL}}, "XY|c", "XY"},
      {"[ab|]c", {{'X', MOD_CTRL}, {VK_END, 0}, {'V', MOD_CTRL}}, "cab|", "old"},
      {"[ab|]c", {{'C', MOD_CTRL}, {VK_END, 0}, {'V', MOD_CTRL}}, "abcab|", "old"},
  };
  // One window serves every row; set_rendered resets its text and selection each time, while the
  // clipboard is loaded only on rows that name one.
  screen.add_window("Gedit", "notes");
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.before) + " -> " + r.after);
    set_rendered(screen, r.before);
    if (r.clipboard) {
      clip_format f;
      f.name = sim_clipboard::utf8_string;
      f.data = clip_bytes(r.clipboard);
      sim.sim_clip().copy_from_other_program({f});
    }
    for (const key_chord& k : r.keys) user.tap(k.vk, k.mods);
    EXPECT_EQ(screen.render(), r.after);
  }
}

// Text is typed as written whatever the Caps Lock state, and typing leaves Caps Lock as it was set
// and no key held. Every event from the user is marked as physical.
TEST_F(SimTest, TypingStringsAsTheUser) {
  struct row {
    std::uint32_t layout;
    bool caps;
    const char* text;
  };
  const row rows[] = {
      {0, false, "Hello, World! 123 ~`{}|\"'<>?"},
      {0, true, "Hello, World! 123"},
      {0, false, "two\nlines\tand a tab"},
      {1, false, "Grüße @ 5€ {x} [y] \\ µ ß"},
      {1, true, "Grün @ 5€ {x}"},  // no key types ß with Caps Lock on de
      // Dead keys: de has no key for these, only dead_acute, dead_grave, dead_circumflex.
      {1, false, "éâàÉê ^ café"},
      {1, true, "éâàÉ"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.text) + (r.caps ? " with Caps Lock" : ""));
    // Each row adds a new window whose field starts empty, so screen.text() holds only this row's
    // typing.
    screen.add_window("Gedit", r.text);
    keys.set_active_layout(r.layout);
    keys.set_locks(r.caps, false);
    EXPECT_TRUE(user.type(r.text));
    EXPECT_EQ(screen.text(), r.text);
    EXPECT_EQ(keys.modifiers().caps, r.caps);
    EXPECT_FALSE(keys.any_key_down());
  }
  for (const key_event& e : user.events_seen()) EXPECT_EQ(e.origin, key_origin::physical);
}

// "@" on de is four events: AltGr down, Q down with AltGr already held, Q up, AltGr up; the scan
// codes and extended flag are those the simulated keyboard reports for these keys.
TEST_F(SimTest, TheUsersKeysCarryTheirCodesAndModifiers) {
  screen.add_window("Gedit", "notes");
  keys.set_active_layout(1);
  user.type("@");
  const auto events = user.events_seen();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].vk, VK_RMENU);
  EXPECT_TRUE(events[0].extended);
  EXPECT_EQ(events[0].scan, 0x38);
  EXPECT_EQ(events[1].vk, 'Q');
  EXPECT_EQ(events[1].before.held, MOD_ALTGR);
  EXPECT_EQ(events[1].scan, 0x10);
  EXPECT_FALSE(events[1].extended);
  EXPECT_TRUE(events[1].down);
  EXPECT_FALSE(events[2].down);
  EXPECT_FALSE(events[3].down);
  EXPECT_EQ(events[3].vk, VK_RMENU);

  // Held keys and the locks as the program reads them.
  user.key_down(VK_LSHIFT);
  // The generic VK_SHIFT reads as down while the left shift is down, and modifiers() reports it as
  // held.
  EXPECT_TRUE(keys.is_down(VK_SHIFT));
  EXPECT_TRUE(keys.is_down(VK_LSHIFT));
  EXPECT_EQ(keys.modifiers().held, MOD_SHIFT);
  user.key_up(VK_LSHIFT);
  EXPECT_FALSE(keys.is_down(VK_SHIFT));
  user.tap(VK_CAPITAL);
  EXPECT_TRUE(keys.modifiers().caps);
  user.tap(VK_CAPITAL);
  EXPECT_FALSE(keys.modifiers().caps);
}

// Unlike sim_run_keys, type() skips a character no key can make and goes on, returning false at
// the end.
TEST_F(SimTest, CharactersWithoutKeysAreNotTyped) {
  screen.add_window("Gedit", "notes");
  EXPECT_FALSE(user.type("a✓b"));
  EXPECT_EQ(screen.text(), "ab");
}

TEST_F(SimTest, InjectedKeysAndTextReachTheFieldAndTheHook) {
  recording_handler hook;
  user.attach(&hook);
  screen.add_window("Gedit", "notes");
  user.type("hello");
  // send passes raw presses and releases; two Backspace taps take "hello" to "hel".
  const key_action erase[] = {{VK_BACK, true}, {VK_BACK, false}, {VK_BACK, true}, {VK_BACK, false}};
  sim.injector()->send(erase);
  EXPECT_EQ(screen.text(), "hel");
  // type_text uses the layout's keys where it can, pressing Shift for "!". Otherwise it sends
  // VK_PACKET carrying a UTF-16 unit in scan, so a character outside the BMP takes two packets.
  sim.injector()->type_text(U"p! €✓𝄞");
  EXPECT_EQ(screen.text(), "help! €✓𝄞");

  std::vector<key_event> injected;
  for (const key_event& e : hook.keys)
    if (e.origin == key_origin::self) injected.push_back(e);
  // Backspace twice, then p, Shift+1 and space by their keys, then the three characters the
  // layout lacks as packets, the last one as two UTF-16 units.
  ASSERT_EQ(downs(injected), (std::vector<vk_code>{VK_BACK, VK_BACK, 'P', VK_LSHIFT, '1', VK_SPACE,
                                                   VK_PACKET, VK_PACKET, VK_PACKET, VK_PACKET}));
  std::vector<std::uint16_t> units;
  for (const key_event& e : injected)
    if (e.vk == VK_PACKET && e.down) units.push_back(e.scan);
  EXPECT_EQ(units, (std::vector<std::uint16_t>{0x20AC, 0x2713, 0xD834, 0xDD1E}));

  // On de, the injector presses AltGr for @.
  keys.set_active_layout(1);
  hook.keys.clear();
  sim.injector()->type_text(U"@");
  EXPECT_EQ(screen.text(), "help! €✓𝄞@");
  EXPECT_EQ(downs(hook.keys), (std::vector<vk_code>{VK_RMENU, 'Q'}));
}

// Only the press of a chord set as intercepted, with exactly its modifiers held, may be swallowed.
// Every other event passes even though decide() always says swallow, and Shift+Space does not
// match the {VK_SPACE, 0} chord.
TEST_F(SimTest, OnlyInterceptedChordsCanBeSwallowed) {
  recording_handler hook;
  hook.decide = [](const key_event&) { return verdict::swallow; };
  user.attach(&hook);
  user.set_intercepted({{VK_SPACE, 0}});
  screen.add_window("Gedit", "notes");

  user.type("a b");
  EXPECT_EQ(screen.text(), "ab");  // 'a' and 'b' had passed already; Space was swallowed
  user.tap(VK_SPACE, MOD_SHIFT);   // not the intercepted chord
  EXPECT_EQ(screen.text(), "ab ");

  for (const key_event& e : hook.keys) {
    SCOPED_TRACE(e.vk);
    EXPECT_EQ(e.can_swallow, e.vk == VK_SPACE && e.down && e.before.held == 0);
  }
  // The swallowed press's release is reported too.
  ASSERT_GE(hook.keys.size(), 6u);
  // Index 3 follows a down, a up and the swallowed Space down, so it is the Space release, which
  // still reaches the hook.
  EXPECT_EQ(hook.keys[3].vk, VK_SPACE);
  EXPECT_FALSE(hook.keys[3].down);

  hook.decide = nullptr;
  user.type(" ");
  EXPECT_EQ(screen.text(), "ab  ");
}

// Keys that are not intercepted are applied to the field before the hook sees them; an intercepted
// key reaches the hook first. The Tab press therefore sees "a", while the presses of 'a' and 'b'
// see themselves already typed.
TEST_F(SimTest, KeysReachTheFieldBeforeTheHookUnlessIntercepted) {
  recording_handler hook;
  std::vector<std::string> seen_text;
  hook.decide = [&](const key_event& e) {
    if (e.down) seen_text.push_back(screen.text());
    return verdict::pass;
  };
  user.attach(&hook);
  user.set_intercepted({{VK_TAB, 0}});
  screen.add_window("Gedit", "notes");
  user.type("a\tb");
  EXPECT_EQ(seen_text, (std::vector<std::string>{"a", "a", "a\tb"}));
  EXPECT_EQ(screen.text(), "a\tb");
}

// Keys injected while the handler runs are queued until it returns and go out before the next user
// key, so "xyz" replaces the swallowed Space before "b".
TEST_F(SimTest, KeysSentByTheHandlerFollowTheKeyItHandles) {
  recording_handler hook;
  hook.decide = [&](const key_event& e) {
    if (e.vk == VK_SPACE && e.down) {
      sim.injector()->type_text(U"xyz");
      return verdict::swallow;
    }
    return verdict::pass;
  };
  user.attach(&hook);
  user.set_intercepted({{VK_SPACE, 0}});
  screen.add_window("Gedit", "notes");
  user.type("a b");
  EXPECT_EQ(screen.text(), "axyzb");
}

// run blocks on the engine thread until stop() and calls its ready callback once the hook is live.
// A second run fails while one is running, and set_run_fails makes later runs return false.
TEST_F(SimTest, TheHookOnItsOwnThread) {
  recording_handler hook;
  std::promise<void> started;
  std::thread engine([&] { EXPECT_TRUE(user.run(hook, [&] { started.set_value(); })); });
  started.get_future().wait();
  EXPECT_TRUE(user.running());
  EXPECT_FALSE(user.run(hook, {}));  // one hook at a time

  screen.add_window("Gedit", "notes");
  user.type("ab");
  // type() returns once the hook has handled every key, so this reads no race.
  EXPECT_EQ(downs(hook.keys), (std::vector<vk_code>{'A', 'B'}));
  for (const std::thread::id id : hook.threads) EXPECT_EQ(id, engine.get_id());
  EXPECT_EQ(screen.text(), "ab");

  user.stop();
  engine.join();
  EXPECT_FALSE(user.running());
  user.set_run_fails(true);
  EXPECT_FALSE(user.run(hook, {}));
}

TEST_F(SimTest, MouseButtonsReachTheHook) {
  recording_handler hook;
  user.attach(&hook);
  // The click reaches the attached hook with its button and position unchanged.
  user.click(mouse_button::right, {10, 20});
  ASSERT_EQ(hook.buttons.size(), 1u);
  EXPECT_EQ(hook.buttons[0].first, mouse_button::right);
  EXPECT_EQ(hook.buttons[0].second, (point{10, 20}));
}

// Keys go to the focused window. Foreground changes are announced on the loop, including the focus
// given by add_window, while the window added with false is announced only when focused. Closing
// the foreground window leaves none, and keys typed then go nowhere.
TEST_F(SimTest, FocusDecidesWhereKeysGoAndIsAnnouncedOnTheLoop) {
  std::vector<std::string> announced;
  screen.on_foreground_changed([&](const window_info& w) { announced.push_back(w.cls); });
  const auto editor = screen.add_window("Gedit", "notes", true, "gedit", 42);
  const auto mail = screen.add_window("Thunderbird", "inbox", false);
  user.type("to editor");
  screen.focus(mail);
  user.type("to mail");
  EXPECT_TRUE(announced.empty());
  loop.run_pending();
  EXPECT_EQ(announced, (std::vector<std::string>{"Gedit", "Thunderbird"}));
  EXPECT_EQ(screen.text(editor), "to editor");
  EXPECT_EQ(screen.text(mail), "to mail");

  const auto fg = screen.foreground();
  ASSERT_TRUE(fg.has_value());
  EXPECT_EQ(fg->id, mail);
  EXPECT_EQ(fg->title, "inbox");
  screen.focus(editor);
  EXPECT_EQ(screen.foreground()->instance, "gedit");
  EXPECT_EQ(screen.foreground()->pid, 42);
  screen.close_window(editor);
  EXPECT_EQ(screen.foreground(), std::nullopt);
  user.type("lost");  // to the bare desktop: nowhere
  EXPECT_EQ(screen.text(mail), "to mail");
}

// The callback runs on the loop once no key is held, or at the timeout if keys are still down, and
// only once either way. With nothing held it fires at the next run_pending. A release at 100 ms
// fires it, and the 500 ms timeout then adds nothing.
TEST_F(SimTest, WhenKeysReleasedWaitsForTheUserOrTheTimeout) {
  int fired = 0;
  sim.injector()->when_keys_released([&] { ++fired; }, 500ms);
  loop.run_pending();
  EXPECT_EQ(fired, 1);  // nothing held

  user.key_down(VK_LCONTROL);
  sim.injector()->when_keys_released([&] { ++fired; }, 500ms);
  loop.advance(100ms);
  EXPECT_EQ(fired, 1);
  user.key_up(VK_LCONTROL);
  loop.run_pending();
  EXPECT_EQ(fired, 2);
  loop.advance(1s);
  EXPECT_EQ(fired, 2);

  user.key_down(VK_LSHIFT);
  // Shift stays down past the 200 ms timeout, so the callback fires at 200 ms and the later
  // release does not fire it again.
  sim.injector()->when_keys_released([&] { ++fired; }, 200ms);
  loop.advance(199ms);
  EXPECT_EQ(fired, 2);
  loop.advance(1ms);
  EXPECT_EQ(fired, 3);
  user.key_up(VK_LSHIFT);
  loop.run_pending();
  EXPECT_EQ(fired, 3);
}

}  // namespace
}  // namespace quillo
