/*
 * Tests the simulated clipboard, hotkey, tray, shell and system services, and the sim_platform
 * that hands them out through the platform interface. Callbacks from these services are not run
 * inside the call that causes them; they are handed to a sim_poster. gui_queue stores that work in
 * a deque, so each test can check that nothing fired before gui.run() and that the right thing
 * fired after. Clipboard tests cover exact byte round trips, which target supplies text, and
 * counting of pastes. The hotkey and single-instance tests destroy a service while handles or
 * peers still exist.
 */
#include "platform/sim/sim_services.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/sim_clipboard.h"
#include "platform/sim/sim_platform.h"

namespace quillo {
namespace {

// Stands for the GUI thread: work waits here until the test runs it.
class gui_queue {
 public:
  // The returned poster captures this, so the gui_queue must outlive every service it is given to.
  sim_poster poster() {
    return [this](std::function<void()> fn) { pending_.push_back(std::move(fn)); };
  }
  std::size_t size() const { return pending_.size(); }
  // Drains until empty, including work that the running work posts. Each function is moved out and
  // popped before it runs, so a push made during fn() never disturbs the element being executed.
  void run() {
    while (!pending_.empty()) {
      std::function<void()> fn = std::move(pending_.front());
      pending_.pop_front();
      fn();
    }
  }

 private:
  std::deque<std::function<void()>> pending_;
};

// Builds a clip_format from a target name and raw bytes, leaving any other fields at their
// defaults.
clip_format format(std::string name, std::vector<std::byte> data) {
  clip_format f;
  f.name = std::move(name);
  f.data = std::move(data);
  return f;
}

// Bytes that a text round trip would damage: NUL, high bytes, a lone CR.
std::vector<std::byte> image_bytes() {
  return {std::byte{0x89}, std::byte{'P'},  std::byte{'N'},  std::byte{'G'}, std::byte{0x0D},
          std::byte{0x00}, std::byte{0xFF}, std::byte{0x00}, std::byte{0x1A}};
}

TEST(SimClipboardTest, SnapshotAndRestoreGiveBackEveryFormatExactly) {
  gui_queue gui;
  sim_clipboard clip(gui.poster());
  const clip_snapshot copied = {format("UTF8_STRING", clip_bytes("caf\xC3\xA9")),
                                format("text/html", clip_bytes("<b>caf\xC3\xA9</b>")),
                                format("image/png", image_bytes())};
  // Loads the clipboard as if another program had copied, with three targets in this order.
  clip.copy_from_other_program(copied);

  std::optional<clip_snapshot> saved;
  clip.snapshot([&saved](clip_snapshot s) { saved = std::move(s); });
  EXPECT_FALSE(saved) << "answers arrive on the GUI thread, not inside the call";
  gui.run();
  ASSERT_TRUE(saved);
  // The snapshot must hold every target in the order offered, with the image's NUL and high bytes
  // unchanged.
  EXPECT_EQ(*saved, copied);

  int fetched = 0;
  // set_text replaces the offer with two UTF-8 text targets; fetch_text acts as another program's
  // paste, and the callback counting that paste runs only once the queue does.
  clip.set_text("replacement", [&fetched] { ++fetched; });
  ASSERT_EQ(clip.formats().size(), 2u);
  EXPECT_EQ(clip.formats()[0].name, "UTF8_STRING");
  EXPECT_EQ(clip.formats()[1].name, "text/plain;charset=utf-8");
  EXPECT_EQ(clip.fetch_text(), "replacement");
  gui.run();
  EXPECT_EQ(fetched, 1);

  // Restoring puts back all three targets byte for byte; the set_text callback stays at 1 after
  // the program reads text again.
  clip.restore(*saved);
  EXPECT_EQ(clip.formats(), copied);
  EXPECT_EQ(clip.fetch("image/png"), image_bytes());
  std::optional<std::string> text;
  clip.text([&text](std::optional<std::string> t) { text = std::move(t); });
  gui.run();
  EXPECT_EQ(text, "caf\xC3\xA9");
  EXPECT_EQ(fetched, 1) << "a paste of the restored formats is not a paste of our text";
}

// Pastes through fetch_text and through a named target each post one callback, so the count goes
// from 0 to 2 only at gui.run(). Once another program copies, the offer ends. Fetching its data
// neither calls our callback nor raises fetch_count.
TEST(SimClipboardTest, OnFetchedFiresForEachPasteWhileTheOfferStands) {
  gui_queue gui;
  sim_clipboard clip(gui.poster());
  int fetched = 0;
  clip.set_text("abc", [&fetched] { ++fetched; });

  std::optional<std::string> own;
  clip.text([&own](std::optional<std::string> t) { own = std::move(t); });
  gui.run();
  EXPECT_EQ(own, "abc");
  EXPECT_EQ(fetched, 0) << "the program's own read is no paste";

  EXPECT_EQ(clip.fetch_text(), "abc");
  EXPECT_EQ(fetched, 0) << "delivered through the GUI thread";
  EXPECT_EQ(clip.fetch("text/plain;charset=utf-8"), clip_bytes("abc"));
  gui.run();
  EXPECT_EQ(fetched, 2);
  EXPECT_TRUE(clip.owned_by_program());

  clip.copy_from_other_program({format("STRING", clip_bytes("theirs"))});
  EXPECT_FALSE(clip.owned_by_program());
  EXPECT_EQ(clip.fetch_text(), "theirs");
  gui.run();
  EXPECT_EQ(fetched, 2);
  EXPECT_EQ(clip.fetch_count(), 2);
}

TEST(SimClipboardTest, TextComesFromTheFirstTextFormatOffered) {
  struct row {
    const char* what;
    clip_snapshot formats;
    std::optional<std::string> text;
  };
  // UTF8_STRING is taken over STRING even when STRING is listed first, text/plain is used when no
  // UTF-8 target exists, and no text target gives nullopt.
  const row rows[] = {
      {"UTF8_STRING before STRING",
       {format("STRING", clip_bytes("latin")), format("UTF8_STRING", clip_bytes("utf8"))},
       "utf8"},
      {"text/plain when no UTF-8 target",
       {format("image/png", image_bytes()), format("text/plain", clip_bytes("plain"))},
       "plain"},
      {"an image alone", {format("image/png", image_bytes())}, std::nullopt},
      {"empty clipboard", {}, std::nullopt},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Built without a poster; the callback has already run when text is checked on the next lines,
    // so answers here come inside the call.
    sim_clipboard clip;
    clip.copy_from_other_program(r.formats);
    // Starts as a non-empty value so a callback that never runs cannot pass a row that expects
    // nullopt.
    std::optional<std::string> text = "unset";
    clip.text([&text](std::optional<std::string> t) { text = std::move(t); });
    EXPECT_EQ(text, r.text);
    EXPECT_EQ(clip.fetch_text(), r.text);
  }
}

// add returns nullptr when the chord is taken by another program or already registered by us. The
// returned registration holds the chord until destroyed. press_hotkey reports whether one of our
// chords matched exactly, and the on_hotkey call is posted.
TEST(SimHotkeysTest, TakenChordsAndReleaseByHandle) {
  gui_queue gui;
  auto keys = std::make_unique<sim_hotkeys>(gui.poster());
  std::vector<int> fired;
  keys->on_hotkey([&fired](int id) { fired.push_back(id); });
  const key_chord ctrl_alt_x{'X', MOD_CTRL | MOD_ALT};
  const key_chord ctrl_alt_y{'Y', MOD_CTRL | MOD_ALT};
  const key_chord ctrl_alt_shift_y{'Y', MOD_CTRL | MOD_ALT | MOD_SHIFT};

  keys->take_by_other_program(ctrl_alt_x);
  EXPECT_EQ(keys->add(1, ctrl_alt_x), nullptr);
  EXPECT_FALSE(keys->press_hotkey(ctrl_alt_x)) << "the other program gets that press";

  std::unique_ptr<registration> y = keys->add(7, ctrl_alt_y);
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(keys->add(8, ctrl_alt_y), nullptr) << "already ours";
  EXPECT_TRUE(keys->press_hotkey(ctrl_alt_y));
  EXPECT_FALSE(keys->press_hotkey(ctrl_alt_shift_y)) << "chords match exactly";
  EXPECT_TRUE(fired.empty());
  gui.run();
  EXPECT_EQ(fired, std::vector<int>{7});

  // Destroying the handle releases the chord, so a later add with a new id succeeds.
  y.reset();
  EXPECT_FALSE(keys->is_registered(ctrl_alt_y));
  EXPECT_FALSE(keys->press_hotkey(ctrl_alt_y));
  std::unique_ptr<registration> again = keys->add(9, ctrl_alt_y);
  ASSERT_NE(again, nullptr);

  keys->release_by_other_program(ctrl_alt_x);
  std::unique_ptr<registration> x = keys->add(1, ctrl_alt_x);
  EXPECT_NE(x, nullptr);
  // The live registrations are id 9 on Ctrl+Alt+Y and id 1 on Ctrl+Alt+X.
  EXPECT_EQ(keys->registered_count(), 2u);

  // Handles that outlive the service release nothing and do not touch freed memory.
  keys.reset();
  again.reset();
  x.reset();
}

TEST(SimTrayTest, RecordsCallsAndRefusesClicksThatCannotHappen) {
  gui_queue gui;
  // menu_item fields are id, label, enabled and checked, as the log below shows; an id of 0 with
  // an empty label is a separator and logs as "-".
  sim_tray tray(gui.poster());
  std::vector<int> chosen;
  std::vector<mouse_button> clicks;
  tray.on_menu([&chosen](int id) { chosen.push_back(id); });
  tray.on_click([&clicks](mouse_button b) { clicks.push_back(b); });

  // Icon and menu clicks return false while the icon is hidden, and no callback is posted for
  // them.
  EXPECT_FALSE(tray.click_icon(mouse_button::left)) << "not shown yet";
  menu_item open{1, "Open", true, false};
  menu_item separator{0, "", true, false};
  menu_item pause{2, "Pause", true, true};
  menu_item sync{3, "Sync", false, false};
  tray.show("quillo.png", "Quillo", {open, separator, pause, sync});

  // Only a known, enabled, non-separator item accepts a click, and the callback waits for
  // gui.run().
  EXPECT_TRUE(tray.click_menu_item(2));
  EXPECT_FALSE(tray.click_menu_item(3)) << "disabled";
  EXPECT_FALSE(tray.click_menu_item(0)) << "separator";
  EXPECT_FALSE(tray.click_menu_item(42)) << "unknown";
  EXPECT_TRUE(tray.click_icon(mouse_button::right));
  gui.run();
  EXPECT_EQ(chosen, std::vector<int>{2});
  EXPECT_EQ(clicks, std::vector<mouse_button>{mouse_button::right});

  tray.hide();
  EXPECT_FALSE(tray.click_menu_item(1));
  // Each show logs the icon, the quoted tooltip and the menu in order, with flags in parentheses;
  // hide logs a bare "hide".
  EXPECT_EQ(tray.log(),
            (std::vector<std::string>{"show quillo.png 'Quillo' [1 Open | - | 2 Pause (checked) | "
                                      "3 Sync (disabled)]",
                                      "hide"}));
}

TEST(SimShellTest, RecordsRequestsAndFailsOnDemand) {
  // set_failure makes calls fail with the given message until it is cleared with nullopt; failed
  // requests are still logged.
  sim_shell sh;
  std::string err;
  EXPECT_TRUE(sh.open("https://example.org/a b", &err));
  // Arguments are program, argument list, working directory, show mode, elevation flag and error
  // output.
  EXPECT_TRUE(sh.run("/usr/bin/tool", {"a", "b c"}, "/tmp", show_mode::minimized, true, &err));
  sh.set_failure("No application is registered for this file.");
  EXPECT_FALSE(sh.open("/home/u/file.xyz", &err));
  EXPECT_EQ(err, "No application is registered for this file.");
  sh.set_failure(std::nullopt);
  EXPECT_TRUE(sh.run("tool", {}, "", show_mode::normal, false, nullptr));

  EXPECT_TRUE(sh.run("/opt/my tool", {"a, b", "say \"hi\"", "C:\\dir\\", "x\ny\tz\r\x01\x7f", "", "é"},
                     "/a \"b\"", show_mode::maximized, false, nullptr));

  // The log leaves out an empty directory, the normal show mode and a false elevation flag. Each
  // argument is quoted with backslash escapes, so separators and control characters inside it stay
  // visible.
  EXPECT_EQ(sh.log(), (std::vector<std::string>{
                          R"(open "https://example.org/a b")",
                          R"(run "/usr/bin/tool" ["a", "b c"] in "/tmp" minimized elevated)",
                          R"(open "/home/u/file.xyz")",
                          R"(run "tool" [])",
                          // A comma, a quote or a line break in an argument reads as itself.
                          R"(run "/opt/my tool" ["a, b", "say \"hi\"", "C:\\dir\\", )"
                          R"("x\ny\tz\r\x01\x7f", "", "é"] in "/a \"b\"" maximized)",
                      }));
  // requests() keeps the arguments as given, without the log's escaping.
  EXPECT_EQ(sh.requests()[1].args, (std::vector<std::string>{"a", "b c"}));
}

TEST(SimSystemServicesTest, GuidsResumeAndSounds) {
  gui_queue gui;
  sim_system_services sys(gui.poster());
  // GUIDs come from a counter starting at 1, so tests can predict them.
  EXPECT_EQ(sys.new_guid(), "00000000-0000-0000-0000-000000000001");
  EXPECT_EQ(sys.new_guid(), "00000000-0000-0000-0000-000000000002");

  int resumed = 0;
  sys.on_resume([&resumed] { ++resumed; });
  // resume() only posts the on_resume callback; it runs at gui.run().
  sys.resume();
  EXPECT_EQ(resumed, 0);
  gui.run();
  EXPECT_EQ(resumed, 1);

  const std::byte wav[] = {std::byte{'R'}, std::byte{'I'}, std::byte{'F'}, std::byte{'F'}};
  // The sound's bytes are recorded per call and compared by value.
  sys.play_sound(wav);
  ASSERT_EQ(sys.sounds().size(), 1u);
  EXPECT_EQ(sys.sounds()[0], std::vector<std::byte>(std::begin(wav), std::end(wav)));
}

TEST(SimSystemServicesTest, SingleInstanceAcrossSimulatedProcesses) {
  using claim = system_services::instance_claim;
  gui_queue gui;
  // Held by unique_ptr so it can be destroyed partway, as if the first process exited.
  auto first = std::make_unique<sim_system_services>(gui.poster());
  std::vector<std::string> received;
  std::string err;
  // Handing over with no claimed first instance fails and explains why.
  EXPECT_FALSE(first->hand_over("nobody listens", &err));
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(
      first->claim_single_instance([&received](std::string t) { received.push_back(t); }, &err),
      claim::first);

  // Shares first's hub, standing for a second process on the same machine.
  sim_system_services later(gui.poster(), first->hub());
  EXPECT_EQ(later.claim_single_instance([](std::string) {}, &err), claim::later);
  // Handing over succeeds at once, but the first instance receives the string only at gui.run().
  EXPECT_TRUE(later.hand_over("/home/u/my library.kvo", &err));
  EXPECT_TRUE(received.empty());
  gui.run();
  EXPECT_EQ(received, std::vector<std::string>{"/home/u/my library.kvo"});

  first.reset();
  EXPECT_FALSE(later.hand_over("x", &err));
  // With the first instance gone, hand_over fails and a new claim becomes the first.
  EXPECT_EQ(later.claim_single_instance([](std::string) {}, &err), claim::first);
}

TEST(SimPlatformTest, ServicesDeliverThroughTheGuiPoster) {
  gui_queue gui;
  sim_platform p;
  // Routes callbacks from every service of p to gui.
  p.set_gui_poster(gui.poster());
  platform& base = p;
  // The platform interface hands out the same objects the sim_ accessors return, so the test can
  // drive them directly.
  ASSERT_EQ(base.clip(), &p.sim_clip());
  ASSERT_EQ(base.hotkey_service(), &p.sim_hotkey_service());
  ASSERT_EQ(base.tray_icon(), &p.sim_tray_icon());
  ASSERT_EQ(base.launcher(), &p.sim_launcher());
  ASSERT_EQ(base.system(), &p.sim_system());

  std::vector<int> fired;
  base.hotkey_service()->on_hotkey([&fired](int id) { fired.push_back(id); });
  // h keeps the registration alive through the press below.
  const auto h = base.hotkey_service()->add(3, key_chord{VK_F1, MOD_WIN});
  ASSERT_TRUE(p.sim_hotkey_service().press_hotkey(key_chord{VK_F1, MOD_WIN}));
  // Exactly one item is queued: the hotkey callback waiting for the GUI thread.
  EXPECT_EQ(gui.size(), 1u);
  gui.run();
  EXPECT_EQ(fired, std::vector<int>{3});
}

}  // namespace
}  // namespace quillo
