// The engine against the simulated desktop: keys in, text out.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "abbr/abbr.h"
#include "ctl/simulate.h"
#include "engine/engine.h"
#include "prefs/prefs.h"

namespace quillo {
namespace {

struct ab_spec {
  std::vector<std::string> strings;
  std::string replacement;
  int trigger = TRIGGER_WORD_END;
  int case_mode = CASE_ADAPT;
  int anywhere = 0;
  int type = ABBR_TEXT;
};

folder_ptr make_folder(const std::string& name, const std::vector<ab_spec>& specs) {
  auto f = std::make_unique<folder>();
  f->name = name;
  f->uid = abbr_folder_get_uid();
  // Added at the end each time, so the list keeps the order given.
  for (const ab_spec& s : specs) {
    abbrev_ptr a = abbr_create_new_abbrev(static_cast<std::uint8_t>(s.type), f.get());
    a->abbrev_strings = s.strings;
    a->replacement = s.replacement;
    a->trigger_mode = s.trigger;
    a->case_mode = s.case_mode;
    a->anywhere = static_cast<std::uint8_t>(s.anywhere);
    abbr_add_abbrev_to_folder(f.get(), std::move(a), -1);
  }
  return f;
}

const std::vector<ab_spec>& standard_specs() {
  static const std::vector<ab_spec> specs = {
      {{"btw"}, "by the way"},
      {{";kr"}, "Kind regards,\n", TRIGGER_IMMEDIATE, CASE_INSENSITIVE},
      {{"ty", "thx"}, "Thank you!", TRIGGER_KEY, CASE_INSENSITIVE},
      {{"AB"}, "alpha beta", TRIGGER_WORD_END, CASE_SENSITIVE},
      {{"ib"}, "in between", TRIGGER_WORD_END, CASE_INSENSITIVE},
      {{"caf\xC3\xA9"}, "coffee shop"},
      {{"x@"}, "at x", TRIGGER_IMMEDIATE, CASE_SENSITIVE},
      {{";abc"}, "ABC def", TRIGGER_IMMEDIATE, CASE_SENSITIVE},
      {{";arr"}, "\xE2\x86\x92 ok", TRIGGER_IMMEDIATE, CASE_SENSITIVE},
      {{";pct"}, "50%%(x)", TRIGGER_IMMEDIATE, CASE_SENSITIVE},
      {{";run"}, "never typed", TRIGGER_IMMEDIATE, CASE_SENSITIVE, 0, ABBR_UNSUPPORTED},
  };
  return specs;
}

struct session_setup {
  std::string layout = "us";
  std::string window_class = "Gedit";
  std::vector<std::pair<std::string, std::string>> prefs;
};

// A started session with the standard library.
std::unique_ptr<sim_session> start(const session_setup& setup = {}) {
  auto s = std::make_unique<sim_session>(setup.layout, setup.window_class);
  for (const auto& [name, value] : setup.prefs) s->set_pref(name, value);
  s->set_library(make_folder("Everything", standard_specs()));
  std::string err;
  EXPECT_TRUE(s->start(&err)) << err;
  return s;
}

struct typing_case {
  const char* name;
  session_setup setup;
  const char* keys;
  const char* expected;  // the field, caret as "|"
};

void PrintTo(const typing_case& c, std::ostream* os) { *os << c.name; }

class typing : public ::testing::TestWithParam<typing_case> {};

TEST_P(typing, field_holds_expected_text) {
  const typing_case& c = GetParam();
  auto s = start(c.setup);
  std::string err;
  ASSERT_TRUE(s->type(c.keys, &err)) << err;
  EXPECT_EQ(s->text(true), c.expected);
  // Nothing the engine pressed stays down.
  for (vk_code vk : {VK_LSHIFT, VK_RSHIFT, VK_LCONTROL, VK_RCONTROL, VK_LMENU, VK_RMENU})
    EXPECT_FALSE(s->sim().sim_keys().is_down(vk)) << int{vk};
}

const session_setup k_space_trigger{"us", "Gedit", {{"trigger_hotkey", "32"}}};
const session_setup k_no_apostrophe{"us", "Gedit", {{"no_apostrophe_delim", "1"}}};
const session_setup k_te_mode{
    "us", "Gedit", {{"textexpander_mode", "1"}, {"default_trigger_mode", "5"}}};

INSTANTIATE_TEST_SUITE_P(
    engine, typing,
    ::testing::Values(
        // Word-ending mode: the character that ends the word follows the replacement.
        typing_case{"word_end_space", {}, "btw ", "by the way |"},
        typing_case{"word_end_full_stop", {}, "btw.", "by the way.|"},
        typing_case{"word_end_comma_mid_text", {}, "so btw, yes", "so by the way, yes|"},
        typing_case{"word_end_enter", {}, "btw{Enter}", "by the way\n|"},
        typing_case{"shift_keeps_waiting", {}, "btw{Shift}.", "by the way.|"},
        typing_case{"letter_cancels_wait", {}, "btwx ", "btwx |"},
        // Within a word.
        typing_case{"within_a_word_no", {}, "xbtw ", "xbtw |"},
        typing_case{"after_parenthesis", {}, "(btw)", "(by the way)|"},
        typing_case{"after_apostrophe_allowed", {}, "'btw ", "'by the way |"},
        typing_case{"after_apostrophe_refused", k_no_apostrophe, "'btw ", "'btw |"},
        typing_case{"digit_before_refuses", {}, "2btw ", "2btw |"},
        // Case modes.
        typing_case{"adapt_all_capitals", {}, "BTW ", "BY THE WAY |"},
        typing_case{"adapt_first_capital", {}, "Btw ", "By the way |"},
        typing_case{"adapt_one_capital_later", {}, "bTw ", "by the way |"},
        typing_case{"sensitive_exact", {}, "AB ", "alpha beta |"},
        typing_case{"sensitive_other_case", {}, "ab ", "ab |"},
        typing_case{"insensitive_keeps_replacement", {}, "IB ", "in between |"},
        // Immediate.
        typing_case{"immediate", {}, ";kr", "Kind regards,\n|"},
        typing_case{"immediate_not_after_letter", {}, "x;kr", "x;kr|"},
        typing_case{"unsupported_never_expands", {}, ";run", ";run|"},
        // Trigger key: Space is swallowed; a Shift keeps the abbreviation waiting.
        typing_case{"trigger_space", k_space_trigger, "ty ", "Thank you!|"},
        typing_case{"trigger_second_string", k_space_trigger, "thx ", "Thank you!|"},
        typing_case{"trigger_after_shift", k_space_trigger, "ty{Shift} ", "Thank you!|"},
        typing_case{"trigger_cancelled", k_space_trigger, "tyx ", "tyx |"},
        typing_case{"trigger_default_ctrl", {}, "ty{Ctrl}", "Thank you!|"},
        typing_case{"trigger_other_key_types", {}, "ty ", "ty |"},
        // TextExpander mode: every abbreviation waits for the end of a word; Escape does
        // not reset.
        typing_case{"te_mode_immediate_waits", k_te_mode, ";kr.", "Kind regards,\n.|"},
        typing_case{"te_mode_escape_keeps", k_te_mode, "bt{Escape}w ", "by the way |"},
        typing_case{"escape_resets", {}, "bt{Escape}w ", "btw |"},
        // Keys that reset what was typed, and keys that do not.
        typing_case{"arrow_resets", {}, "bt{End}w ", "btw |"},
        typing_case{"alt_numpad_keys_ignored", {}, "bt{Alt+End}w ", "by the way |"},
        typing_case{"ctrl_t_in_browser", {"us", "firefox", {}}, "bt{Ctrl+T}w ", "btw |"},
        typing_case{"ctrl_t_elsewhere", {}, "bt{Ctrl+T}w ", "by the way |"},
        typing_case{"backspace_fixes_typo", {}, "btx{BackSpace}w ", "by the way |"},
        // Output: Shift across capitals, characters without a key, the escaped macro.
        typing_case{"capitals", {}, ";abc", "ABC def|"},
        typing_case{"unicode_fallback", {}, ";arr", "\xE2\x86\x92 ok|"},
        typing_case{"escaped_macro", {}, ";pct", "50%(x)|"},
        // Layouts: a dead key composes in the application and in the buffer alike; AltGr.
        typing_case{"dead_key", {"de", "Gedit", {}}, "caf{dead_acute}e ", "coffee shop |"},
        // A dead key and a key it does not combine with: some applications show both, some
        // neither, so what follows cannot be erased by count; typing starts afresh after.
        typing_case{"dead_key_not_combining_keeps_the_text", {"de", "Gedit", {}},
                    "abc {dead_circumflex}btw ", "abc ^btw |"},
        typing_case{"dead_key_not_combining_then_a_word", {"de", "Gedit", {}},
                    "{dead_circumflex}btw btw ", "^btw by the way |"},
        typing_case{"dead_key_not_combining_before_a_word", {"de", "Gedit", {}},
                    "{dead_circumflex},btw ", "^,by the way |"},
        typing_case{"dead_key_combined_before_a_word", {"de", "Gedit", {}},
                    "{dead_circumflex}a btw ", "\xC3\xA2 by the way |"},
        typing_case{"altgr_immediate", {"de", "Gedit", {}}, "x{AltGr+Q}", "at x|"},
        typing_case{"three_byte_backspace", {"de", "Gedit", {}}, "x{AltGr+E}{BackSpace}AB ",
                    "xAB |"}),
    [](const ::testing::TestParamInfo<typing_case>& i) { return std::string(i.param.name); });

TEST(engine, no_abbreviations_types_through) {
  sim_session s;
  s.set_library(make_folder("Everything", {}));
  std::string err;
  ASSERT_TRUE(s.start(&err)) << err;
  ASSERT_TRUE(s.type("btw {BackSpace}x", &err)) << err;
  EXPECT_EQ(s.text(), "btwx");
}

TEST(engine, rotation_over_matches_of_same_text) {
  sim_session s;
  s.set_library(make_folder("Everything", {{{"xab"}, "[xab]", TRIGGER_WORD_END, CASE_SENSITIVE},
                                           {{"ab"}, "[ab]", TRIGGER_WORD_END, CASE_SENSITIVE, 1}}));
  std::string err;
  ASSERT_TRUE(s.start(&err)) << err;
  // Longest first, then the next each time the same text is typed, wrapping around.
  ASSERT_TRUE(s.type(" xab xab xab ", &err)) << err;
  EXPECT_EQ(s.text(), " [xab] x[ab] [xab] ");
}

TEST(engine, first_matching_top_level_folder_decides) {
  sim_session s;
  folder_list top;
  top.push_back(make_folder("First", {{{"zz"}, "first", TRIGGER_IMMEDIATE}}));
  top.push_back(make_folder("Second", {{{"zz"}, "second", TRIGGER_IMMEDIATE},
                                       {{"yy"}, "only second", TRIGGER_IMMEDIATE}}));
  s.set_library(std::move(top));
  std::string err;
  ASSERT_TRUE(s.start(&err)) << err;
  ASSERT_TRUE(s.type("zz yy", &err)) << err;
  EXPECT_EQ(s.text(), "first only second");
}

TEST(engine, disabled_folder_skipped_but_not_its_subfolders) {
  sim_session s;
  folder_ptr root = make_folder("Everything", {{{"aa"}, "root", TRIGGER_IMMEDIATE}});
  root->disabled = 1;
  folder_ptr sub = make_folder("Sub", {{{"bb"}, "sub", TRIGGER_IMMEDIATE}});
  sub->parent = root.get();
  root->subfolders.push_back(std::move(sub));
  s.set_library(std::move(root));
  std::string err;
  ASSERT_TRUE(s.start(&err)) << err;
  ASSERT_TRUE(s.type("aa bb", &err)) << err;
  EXPECT_EQ(s.text(), "aa sub");
}

TEST(engine, window_change_and_click_reset_typing) {
  auto s = start();
  const std::uint64_t other = s->sim().sim_screen().add_window("Other", "Other", false);
  std::string err;
  ASSERT_TRUE(s->type("bt", &err)) << err;
  s->sim().sim_screen().focus(other);
  ASSERT_TRUE(s->type("x", &err)) << err;
  s->sim().sim_screen().focus(s->window());
  ASSERT_TRUE(s->type("w ", &err)) << err;
  EXPECT_EQ(s->text(), "btw ");
  ASSERT_TRUE(s->type("bt", &err)) << err;
  s->sim().sim_keyboard_input().click(mouse_button::left, point{5, 5});
  ASSERT_TRUE(s->type("w ", &err)) << err;
  EXPECT_EQ(s->text(), "btw btw ");
}

// The sound hook is called once per replacement, only while the preference is on.
TEST(engine, sound_plays_once_per_replacement_when_the_preference_says_so) {
  struct row {
    const char* pref;
    int expected_sounds;
  };
  for (const row& r : {row{"1", 2}, row{"0", 0}}) {
    SCOPED_TRACE(r.pref);
    auto s = start({"us", "Gedit", {{"play_sound", r.pref}}});
    int sounds = 0;
    engine_get_hooks().play_sound = [&] { ++sounds; };
    std::string err;
    ASSERT_TRUE(s->type("btw btw x ", &err)) << err;
    engine_get_hooks().play_sound = {};
    EXPECT_EQ(s->text(), "by the way by the way x ");
    EXPECT_EQ(sounds, r.expected_sounds);
  }
}

TEST(engine, window_change_while_erasing_abandons_and_hook_works_again) {
  auto s = start({"us", "Gedit", {{"cont_window_changed", "0"}, {"play_sound", "1"}}});
  const std::uint64_t other = s->sim().sim_screen().add_window("Other", "Other", false);
  // The sound plays right before erasing: the user switches windows at that moment.
  bool switched = false;
  engine_get_hooks().play_sound = [&] {
    if (switched) return;
    switched = true;
    s->sim().sim_screen().focus(other);
  };
  std::string err;
  ASSERT_TRUE(s->type("btw ", &err)) << err;
  engine_get_hooks().play_sound = {};
  EXPECT_EQ(s->text(), "btw ");
  EXPECT_EQ(s->sim().sim_screen().text(other), "");
  s->sim().sim_screen().focus(s->window());
  ASSERT_TRUE(s->type("btw ", &err)) << err;
  EXPECT_EQ(s->text(), "btw by the way ");
}

// Keys the user types the moment the replacement starts reach the field before it, as
// X11 lets them: they are moved behind the replacement, and start the next word; an
// abbreviation completed among them expands after it, in order.
TEST(engine, keys_landing_before_the_replacement_move_behind_it) {
  struct row {
    const char* keys;
    const char* landing;  // typed the moment the first character of the output goes out
    const char* then;
    const char* expected;
    session_setup setup = {};
  };
  const row rows[] = {
      {"btw ", "n", "", "by the way n|"},
      {"so btw ", "ni", "ce", "so by the way nice|"},
      {";kr", "x", "", "Kind regards,\nx|"},
      // What landed early is the start of the next abbreviation.
      {"btw ", "ib", " ", "by the way in between |"},
      {"btw ", "ib ", "", "by the way in between |"},
      {"btw ", "ib so", "", "by the way in between so|"},
      {";kr", "btw ;kr", "", "Kind regards,\nby the way Kind regards,\n|"},
      {"btw ", "ib btw, ib", ".", "by the way in between by the way, in between.|"},
      {"btw ", "x;kr", "", "by the way x;kr|"},
      // A trigger key that reached the field is erased with its abbreviation.
      {"btw ", "ty a", "", "by the way Thank you!a|", k_space_trigger},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.keys + std::string(" + ") + r.landing);
    auto s = start(r.setup);
    s->sim().sim_keyboard_input().type_before_next_injected_key(r.landing);
    std::string err;
    ASSERT_TRUE(s->type(r.keys, &err)) << err;
    ASSERT_TRUE(s->type(r.then, &err)) << err;
    EXPECT_EQ(s->text(true), r.expected);
  }
}

// A fast typist's keys keep landing while the output puts earlier ones in order: each one
// reaches the field ahead of the run that mends the last, which must then be mended again,
// as often as it happens, until the field holds the text and then the keys in order.
TEST(engine, keys_landing_before_every_repair_end_in_order) {
  struct row {
    const char* keys;
    std::vector<std::string> landing;  // one piece before each run the engine types
    const char* expected;
  };
  const row rows[] = {
      {"btw ", {"a", "b", "c", "d", "e", "f", "g"}, "by the way abcdefg|"},
      {"so btw ", {"n", "i", "c", "e", " ", "t", "o", "o"}, "so by the way nice too|"},
      // An abbreviation completed among them expands after the last repair.
      {"btw ", {"w", "e", " ", "i", "b", " ", "s", "o"}, "by the way we in between so|"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.keys);
    auto s = start();
    s->sim().sim_keyboard_input().type_before_next_injected_runs(r.landing);
    std::string err;
    ASSERT_TRUE(s->type(r.keys, &err)) << err;
    EXPECT_EQ(s->text(true), r.expected);
  }
}

// The recording can drop some of a long run's keys: the run's place among the user's keys
// is still known, and keys that land before each repair run are mended by the next one.
TEST(engine, keys_landing_around_runs_the_hook_partly_missed_end_in_order) {
  struct row {
    const char* keys;
    std::vector<std::size_t> lost;     // of each run's characters, unheard by the hook
    std::vector<std::string> landing;  // one piece before each run the engine types
    const char* expected;
  };
  const row rows[] = {
      {"btw ", {3}, {"a", "bc"}, "by the way abc|"},
      {"so btw ", {4}, {"m", "o", "re"}, "so by the way more|"},
      // The repair runs lose keys too.
      {"btw ", {2, 3, 1}, {"a", "bc", "d"}, "by the way abcd|"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.keys + std::string(" landing ") + r.landing.front());
    auto s = start();
    s->sim().sim_keyboard_input().lose_echoes_in_next_injected_runs(r.lost);
    s->sim().sim_keyboard_input().type_before_next_injected_runs(r.landing);
    std::string err;
    ASSERT_TRUE(s->type(r.keys, &err)) << err;
    EXPECT_EQ(s->text(true), r.expected);
  }
}

// With Caps Lock on, a key the user types while the replacement goes out keeps the case
// the user's Caps Lock and Shift give it, wherever it lands.
TEST(engine, keys_landing_during_the_output_keep_the_users_caps_lock) {
  struct row {
    const char* keys;
    const char* landing;
    const char* expected;
  };
  // The simulated user types the characters given: under Caps Lock "x" takes Shift, "X"
  // does not.
  const row rows[] = {
      {"BTW ", "x", "BY THE WAY x|"},
      {"BTW ", "X", "BY THE WAY X|"},
      {";kr", "ab", "Kind regards,\nab|"},
      {"BTW ", "ib ", "BY THE WAY in between |"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.keys + std::string(" + ") + r.landing);
    auto s = start();
    s->sim().sim_keys().set_locks(true, false);
    s->sim().sim_keyboard_input().type_before_next_injected_key(r.landing);
    std::string err;
    ASSERT_TRUE(s->type(r.keys, &err)) << err;
    EXPECT_EQ(s->text(true), r.expected);
    EXPECT_TRUE(s->sim().sim_keys().modifiers().caps);
  }
}

TEST(engine, modifiers_held_through_the_replacement) {
  // Ctrl held while Enter ends the word: released for the output, down again afterwards.
  {
    auto s = start();
    std::string err;
    ASSERT_TRUE(s->type("btw{Ctrl down}{Enter}", &err)) << err;
    EXPECT_EQ(s->text(), "by the way\n");
    EXPECT_TRUE(s->sim().sim_keys().is_down(VK_LCONTROL));
    ASSERT_TRUE(s->type("{Ctrl up}", &err)) << err;
  }
  // Released by the user during the replacement: it stays up.
  {
    auto s = start({"us", "Gedit", {{"play_sound", "1"}}});
    engine_get_hooks().play_sound = [&] {
      s->sim().sim_keyboard_input().key_up(VK_LCONTROL);
    };
    std::string err;
    ASSERT_TRUE(s->type("btw{Ctrl down}{Enter}", &err)) << err;
    engine_get_hooks().play_sound = {};
    EXPECT_EQ(s->text(), "by the way\n");
    EXPECT_FALSE(s->sim().sim_keys().is_down(VK_LCONTROL));
  }
  // Right Alt (AltGr) held is never pressed again.
  {
    auto s = start({"de", "Gedit", {}});
    std::string err;
    ASSERT_TRUE(s->type("x{AltGr down}q", &err)) << err;
    EXPECT_EQ(s->text(), "at x");
    EXPECT_FALSE(s->sim().sim_keys().is_down(VK_RMENU));
    ASSERT_TRUE(s->type("{AltGr up}", &err)) << err;
  }
}

TEST(engine, waits_for_held_modifiers_where_the_system_needs_it) {
  sim_session s;
  s.set_wait_for_modifiers_up(std::chrono::seconds(20));
  s.set_library(make_folder("Everything", standard_specs()));
  std::string err;
  ASSERT_TRUE(s.start(&err)) << err;
  sim_input& in = s.sim().sim_keyboard_input();
  in.key_down(VK_LSHIFT);
  in.type("btw.");  // ">" with Shift held: it ends the word too
  // The output waits for Shift before it erases anything.
  EXPECT_EQ(s.text(), "BTW>");
  in.key_up(VK_LSHIFT);
  ASSERT_TRUE(s.wait_idle());
  EXPECT_EQ(s.text(), "BY THE WAY>");
  // The program touched Shift only after the user let go of it (to type the capitals).
  for (const key_event& e : in.events_seen()) {
    if (e.vk != VK_LSHIFT) continue;
    if (e.origin != key_origin::self && !e.down) break;
    EXPECT_NE(e.origin, key_origin::self) << (e.down ? "down" : "up");
  }
}

TEST(engine, caps_lock_off_while_typing_and_on_again) {
  auto s = start();
  s->sim().sim_keys().set_locks(true, false);
  std::string err;
  ASSERT_TRUE(s->type("btw ", &err)) << err;
  EXPECT_EQ(s->text(), "by the way ");
  EXPECT_TRUE(s->sim().sim_keys().modifiers().caps);
}

TEST(engine, capitals_typed_under_one_shift) {
  auto s = start();
  s->sim().sim_keyboard_input().clear_events_seen();
  std::string err;
  ASSERT_TRUE(s->type(";abc", &err)) << err;
  int shift_presses = 0;
  for (const key_event& e : s->sim().sim_keyboard_input().events_seen())
    if (e.origin == key_origin::self && e.down && (e.vk == VK_LSHIFT || e.vk == VK_RSHIFT))
      ++shift_presses;
  EXPECT_EQ(shift_presses, 1);
  EXPECT_EQ(s->text(), "ABC def");
}

TEST(engine, menu_expansion_types_at_the_caret) {
  auto s = start();
  std::string err;
  ASSERT_TRUE(s->type("x ", &err)) << err;
  auto a = std::make_unique<abbrev>();
  a->abbrev_strings = {"btw"};
  a->replacement = "by the way";
  a->case_mode = CASE_ADAPT;
  ASSERT_TRUE(mon_expand_abbrev(std::move(a)));
  ASSERT_TRUE(s->wait_idle());
  EXPECT_EQ(s->text(), "x by the way");
}

TEST(engine, last_typed_and_stop) {
  auto s = start();
  std::string err;
  ASSERT_TRUE(s->type("btw ", &err)) << err;
  const folder* root = abbr_get_absolute_parent_folder(ABBR_MAIN_LIST);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(mon_last_typed_folder_uid(), root->uid);
  EXPECT_EQ(mon_last_typed_nth_abbrev(), root->abbrevs.front()->uid);
  EXPECT_EQ(mon_installed_hooks(), 3u);
  ASSERT_TRUE(mon_stop(true));
  EXPECT_EQ(mon_installed_hooks(), 0u);
  EXPECT_FALSE(s->sim().sim_keyboard_input().running());
  // Stopped: typing passes through.
  s->sim().sim_keyboard_input().type("btw ");
  EXPECT_EQ(s->text(), "by the way btw ");
  // The session's own stop afterwards is harmless; start again works.
  ASSERT_TRUE(s->start(&err)) << err;
  ASSERT_TRUE(s->type("btw ", &err)) << err;
  EXPECT_EQ(s->text(), "by the way btw by the way ");
}

TEST(engine, library_replaced_while_waiting) {
  auto s = start();
  std::string err;
  ASSERT_TRUE(s->type("btw", &err)) << err;
  // The waiting abbreviation pointed into the old tree.
  s->set_library(make_folder("Everything", {{{"btw"}, "BETWEEN"}}));
  ASSERT_TRUE(s->type(" btw ", &err)) << err;
  EXPECT_EQ(s->text(), "btw BETWEEN ");
}

}  // namespace
}  // namespace quillo

namespace quillo {
namespace {

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  while (out.size() < n) out += unit;
  out.resize(n);
  return out;
}

clip_snapshot user_clipboard() {
  std::string png = "\x89PNG\r\n\x1a\n";
  png += std::string("\0\x01\x02\xff", 4);
  return {{"UTF8_STRING", clip_bytes("the user's text"), {}, 0},
          {"image/png", clip_bytes(png), {}, 0}};
}

TEST(engine_clipboard, long_text_pasted_and_clipboard_restored_exactly) {
  sim_session s;
  const std::string long_text = repeat("long text\n", 1001);
  const std::string short_text = repeat("short ", 1000);
  s.set_library(make_folder("Everything", {{{";long"}, long_text, TRIGGER_IMMEDIATE, CASE_SENSITIVE},
                                           {{";short"}, short_text, TRIGGER_IMMEDIATE, CASE_SENSITIVE},
                                           {{"lng"}, "line\none " + repeat("x", 1000)}}));
  std::string err;
  ASSERT_TRUE(s.start(&err)) << err;
  sim_clipboard& clip = s.sim().sim_clip();
  clip.copy_from_other_program(user_clipboard());

  // Over 1000 bytes: one paste, line feeds kept, then the user's formats back as they were.
  ASSERT_TRUE(s.type(";long", &err)) << err;
  EXPECT_EQ(s.text(), long_text);
  EXPECT_EQ(clip.fetch_count(), 1);
  EXPECT_EQ(clip.formats(), user_clipboard());

  // 1000 bytes: typed, the clipboard untouched.
  ASSERT_TRUE(s.type("{Ctrl+A}{BackSpace};short", &err)) << err;
  EXPECT_EQ(s.text(), short_text);
  EXPECT_EQ(clip.fetch_count(), 1);
  EXPECT_EQ(clip.formats(), user_clipboard());

  // Adapted case on a paste: the first character of the pasted text, and the word-ending
  // character after it.
  ASSERT_TRUE(s.type("{Ctrl+A}{BackSpace}Lng.", &err)) << err;
  EXPECT_EQ(s.text(), "Line\none " + repeat("x", 1000) + ".");
  EXPECT_EQ(clip.formats(), user_clipboard());
}

TEST(engine_clipboard, paste_key_follows_the_window_kind) {
  const std::string long_text = repeat("y", 1200);
  struct row {
    const char* window_class;
    bool pasted;
    bool shift_in_paste;
  };
  for (const row& r : {row{"Gedit", true, false}, row{"Gnome-terminal", true, true},
                       row{"XTerm", false, false}}) {
    sim_session s("us", r.window_class);
    s.set_library(make_folder("Everything", {{{";y"}, long_text, TRIGGER_IMMEDIATE}}));
    std::string err;
    ASSERT_TRUE(s.start(&err)) << err;
    s.sim().sim_clip().copy_from_other_program(user_clipboard());
    s.sim().sim_keyboard_input().clear_events_seen();
    ASSERT_TRUE(s.type(";y", &err)) << err;
    EXPECT_EQ(s.text(), long_text) << r.window_class;
    EXPECT_EQ(s.sim().sim_clip().fetch_count(), r.pasted ? 1 : 0) << r.window_class;
    bool shift_before_v = false, shift_down = false;
    for (const key_event& e : s.sim().sim_keyboard_input().events_seen()) {
      if (e.origin != key_origin::self) continue;
      if (e.vk == VK_LSHIFT) shift_down = e.down;
      if (e.vk == 'V' && e.down && (e.before.held & MOD_CTRL)) shift_before_v = shift_down;
    }
    EXPECT_EQ(shift_before_v, r.shift_in_paste) << r.window_class;
    EXPECT_EQ(s.sim().sim_clip().formats(), user_clipboard()) << r.window_class;
  }
}

}  // namespace
}  // namespace quillo

namespace quillo {
namespace {

TEST(engine_macros, keys_selection_delay_formatting_and_caret) {
  sim_session s;
  s.set_library(make_folder(
      "Everything",
      {{{";m"},
        "old%(Key Shift+Home)%(Key Delete)Hi %(B)bold%(B)%(Delay 20ms) there%(cursor)!",
        TRIGGER_IMMEDIATE, CASE_SENSITIVE},
       {{";c"}, "\xC3\xA4%(cursor)\xC3\xB6%(Delay 1)\xC3\xBC", TRIGGER_IMMEDIATE, CASE_SENSITIVE},
       {{";e"}, "50%%(Key Tab) %%%(Key Tab)x", TRIGGER_IMMEDIATE, CASE_SENSITIVE}}));
  std::string err;
  ASSERT_TRUE(s.start(&err)) << err;
  s.sim().sim_keyboard_input().clear_events_seen();
  // Shift+Home selects the line typed so far, Delete removes it; bold is Ctrl+B twice.
  ASSERT_TRUE(s.type("x ;m", &err)) << err;
  EXPECT_EQ(s.text(true), "Hi bold there|!");
  int ctrl_b = 0;
  for (const key_event& e : s.sim().sim_keyboard_input().events_seen())
    if (e.origin == key_origin::self && e.down && e.vk == 'B' && (e.before.held & MOD_CTRL))
      ++ctrl_b;
  EXPECT_EQ(ctrl_b, 2);
  // The caret counts characters (two bytes each here), also past a macro after the mark.
  ASSERT_TRUE(s.type("{Ctrl+A}{BackSpace};c", &err)) << err;
  EXPECT_EQ(s.text(true), "\xC3\xA4|\xC3\xB6\xC3\xBC");
  // An odd run of "%" escapes the macro; an even run is typed as it is and the macro runs.
  ASSERT_TRUE(s.type("{Ctrl+A}{BackSpace};e", &err)) << err;
  EXPECT_EQ(s.text(), "50%(Key Tab) %%\tx");
}

TEST(engine_macros, dates_from_the_clock) {
  sim_session s;
  s.set_library(make_folder(
      "Everything", {{{";d"}, "%(Year)-%(Month)-%(Day) %(Hour24):%(Minute) %(AddDays 30)%(Day).%(Month)",
                      TRIGGER_IMMEDIATE, CASE_SENSITIVE}}));
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 1;  // February
  t.tm_mday = 14;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_isdst = -1;
  s.set_now(std::mktime(&t));
  std::string err;
  ASSERT_TRUE(s.start(&err)) << err;
  ASSERT_TRUE(s.type(";d", &err)) << err;
  EXPECT_EQ(s.text(), "2026-02-14 09:05 16.03");
}

TEST(engine_macros, clipboard_macro_and_key_macro_inside_a_paste) {
  sim_session s;
  const std::string head = repeat("a", 600), tail = repeat("b", 600);
  s.set_library(make_folder(
      "Everything", {{{";q"}, "[%(clipboard)]", TRIGGER_IMMEDIATE, CASE_SENSITIVE},
                     {{";p"}, head + "%(Key Tab)" + tail, TRIGGER_IMMEDIATE, CASE_SENSITIVE}}));
  std::string err;
  ASSERT_TRUE(s.start(&err)) << err;
  sim_clipboard& clip = s.sim().sim_clip();
  clip.copy_from_other_program(user_clipboard());
  ASSERT_TRUE(s.type(";q", &err)) << err;
  EXPECT_EQ(s.text(), "[the user's text]");
  // Over 1000 bytes: pasted in two parts, Tab pressed between them.
  ASSERT_TRUE(s.type("{Ctrl+A}{BackSpace};p", &err)) << err;
  EXPECT_EQ(s.text(), head + "\t" + tail);
  EXPECT_EQ(clip.fetch_count(), 2);
  EXPECT_EQ(clip.formats(), user_clipboard());
}

TEST(engine_macros, launchers_ask_the_desktop_with_separate_arguments) {
  sim_session s;
  ab_spec program{{";run"}, "", TRIGGER_IMMEDIATE, CASE_INSENSITIVE, 0, ABBR_PROGRAM};
  ab_spec site{{";web"}, "", TRIGGER_IMMEDIATE, CASE_INSENSITIVE, 0, ABBR_WEBSITE};
  ab_spec macro{{";lm"},
                "x%(Launch \"/usr/bin/env\" -parameters \"\"\"a b\"\" \"\"; rm -rf ~\"\"\")y",
                TRIGGER_IMMEDIATE, CASE_SENSITIVE};
  folder_ptr root = make_folder("Everything", {program, site, macro});
  for (const abbrev_ptr& a : root->abbrevs) {
    if (a->type == ABBR_PROGRAM) {
      a->prog.path = "/usr/bin/env";
      a->prog.params = "\"one two\" $(id) `id` ';' | %(clipboard)";
      a->prog.run_in = "/tmp";
    } else if (a->type == ABBR_WEBSITE) {
      a->web.url = "example.org/search?q=%(clipboard)";
    }
  }
  s.set_library(std::move(root));
  std::string err;
  ASSERT_TRUE(s.start(&err)) << err;
  s.sim().sim_clip().copy_from_other_program(
      {{std::string(sim_clipboard::utf8_string), clip_bytes("word"), {}, 0}});
  ASSERT_TRUE(s.type("1 ;run 2 ;web 3 ;lm", &err)) << err;
  // The typed abbreviations are erased; the text macro's own text stays around the launch.
  EXPECT_EQ(s.text(), "1  2  3 xy");
  const auto& requests = s.sim().sim_launcher().requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].what, shell_request::kind::run);
  EXPECT_EQ(requests[0].target, "/usr/bin/env");
  EXPECT_EQ(requests[0].args,
            (std::vector<std::string>{"one two", "$(id)", "`id`", "';'", "|", "word"}));
  EXPECT_EQ(requests[0].working_dir, "/tmp");
  EXPECT_EQ(requests[1].what, shell_request::kind::open);
  EXPECT_EQ(requests[1].target, "http://example.org/search?q=word");
  EXPECT_EQ(requests[2].what, shell_request::kind::run);
  EXPECT_EQ(requests[2].args, (std::vector<std::string>{"a b", "; rm -rf ~"}));
}

}  // namespace
}  // namespace quillo

namespace quillo {
namespace {

// A clock that never reaches the end of a long wait: only a stop request ends it. A test that
// hangs here has found output that cannot be stopped, so the wait gives up after a safety
// bound and says so.
struct stoppable_clock {
  std::mutex lock;
  std::condition_variable cv;
  bool long_wait_entered = false;
  bool gave_up = false;

  void sleep(std::chrono::milliseconds ms, std::stop_token stop) {
    if (ms < std::chrono::seconds(1)) return;  // short pauses pass at once
    {
      std::lock_guard guard(lock);
      long_wait_entered = true;
    }
    cv.notify_all();
    std::mutex m;
    std::condition_variable_any wake;
    std::unique_lock l(m);
    if (!wake.wait_for(l, stop, std::chrono::seconds(30), [] { return false; }) &&
        !stop.stop_requested())
      gave_up = true;
  }
  bool wait_entered() {
    std::unique_lock guard(lock);
    return cv.wait_for(guard, std::chrono::seconds(10), [&] { return long_wait_entered; });
  }
};

struct stop_case {
  const char* name;
  const char* replacement;
  bool expansion_off;  // turned off instead of stopping the engine
  const char* left;    // what the field holds afterwards
};

// Stopping the engine, or turning expansion off, while a replacement waits in a Delay: the
// output ends inside the wait, types nothing after it, and releases what its key macros
// pressed.
TEST(engine_stop, ends_output_inside_a_delay_leaving_no_key_down) {
  const stop_case cases[] = {
      {"stop", "a%(KeyDown Shift)%(Delay 99999999s)b", false, "a"},
      {"expansion_off", "a%(KeyDown Shift)%(Delay 99999999s)b", true, "a"},
      {"stop_with_ctrl_held", "x%(KeyDown Ctrl)%(Delay 2s)%(KeyUp Ctrl)y", false, "x"},
  };
  for (const stop_case& c : cases) {
    SCOPED_TRACE(c.name);
    stoppable_clock clock;
    sim_session s;
    s.set_sleep([&](std::chrono::milliseconds ms, std::stop_token stop) { clock.sleep(ms, stop); });
    s.set_library(make_folder("Everything", {{{";d"}, c.replacement, TRIGGER_IMMEDIATE}}));
    std::string err;
    ASSERT_TRUE(s.start(&err)) << err;
    s.sim().sim_keyboard_input().type(";d");
    ASSERT_TRUE(clock.wait_entered());
    if (c.expansion_off) {
      ASSERT_TRUE(mon_uninstall_keyboard_hook());
      ASSERT_TRUE(s.wait_idle());
    } else {
      ASSERT_TRUE(mon_stop(true));
    }
    EXPECT_FALSE(clock.gave_up);
    EXPECT_EQ(s.text(), c.left);
    for (vk_code vk : {VK_LSHIFT, VK_RSHIFT, VK_LCONTROL, VK_RCONTROL})
      EXPECT_FALSE(s.sim().sim_keys().is_down(vk)) << int{vk};
  }
}

// The next replacement after expansion is turned on again is typed whole: a stop ends
// only the output it was meant for.
TEST(engine_stop, expansion_on_again_types_whole_replacements) {
  stoppable_clock clock;
  sim_session s;
  s.set_sleep([&](std::chrono::milliseconds ms, std::stop_token stop) { clock.sleep(ms, stop); });
  s.set_library(make_folder("Everything", {{{";d"}, "a%(Delay 99s)b", TRIGGER_IMMEDIATE},
                                           {{";e"}, "a%(Delay 10ms)b", TRIGGER_IMMEDIATE}}));
  std::string err;
  ASSERT_TRUE(s.start(&err)) << err;
  s.sim().sim_keyboard_input().type(";d");
  ASSERT_TRUE(clock.wait_entered());
  ASSERT_TRUE(mon_uninstall_keyboard_hook());
  ASSERT_TRUE(s.wait_idle());
  ASSERT_TRUE(mon_install_keyboard_hook());
  ASSERT_TRUE(s.type(" ;e", &err)) << err;
  EXPECT_EQ(s.text(), "a ab");
}

}  // namespace
}  // namespace quillo

namespace quillo {
namespace {

struct keyless_case {
  const char* name;
  std::optional<std::size_t> spare;  // keys the desktop holds ready for characters without one
  const char* window_class;
  const char* expected;
  int pastes;
};

// "→ ok ©": two characters without a key on the US layout. With fewer spare keys than that
// the replacement is pasted, decided before the abbreviation is erased; a window that cannot
// paste keeps what was typed rather than losing it, unless some spare key can type it in
// rounds.
TEST(engine_keyless, pasted_when_spare_keys_run_short) {
  const keyless_case cases[] = {
      {"unlimited_typed", std::nullopt, "Gedit", "\xE2\x86\x92 ok \xC2\xA9", 0},
      {"enough_typed", 2, "Gedit", "\xE2\x86\x92 ok \xC2\xA9", 0},
      {"none_free_pasted", 0, "Gedit", "\xE2\x86\x92 ok \xC2\xA9", 1},
      {"too_few_pasted", 1, "Gedit", "\xE2\x86\x92 ok \xC2\xA9", 1},
      {"too_few_no_paste_typed_in_rounds", 1, "XTerm", "\xE2\x86\x92 ok \xC2\xA9", 0},
      {"none_free_no_paste_left_as_typed", 0, "XTerm", ";k", 0},
  };
  for (const keyless_case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_session s("us", c.window_class);
    s.set_library(
        make_folder("Everything", {{{";k"}, "\xE2\x86\x92 ok \xC2\xA9", TRIGGER_IMMEDIATE}}));
    std::string err;
    ASSERT_TRUE(s.start(&err)) << err;
    s.sim().sim_keyboard_input().injector().set_keyless_capacity(c.spare);
    s.sim().sim_clip().copy_from_other_program(user_clipboard());
    ASSERT_TRUE(s.type(";k", &err)) << err;
    EXPECT_EQ(s.text(), c.expected);
    EXPECT_EQ(s.sim().sim_clip().fetch_count(), c.pastes);
    EXPECT_EQ(s.sim().sim_clip().formats(), user_clipboard());
  }
}

// The spare keys run out after the replacement was found typeable (another program took
// them meanwhile): what could not be typed is pasted in its place, in order, and the user's
// clipboard comes back.
TEST(engine_keyless, spare_keys_taken_while_typing_then_pasted_in_place) {
  sim_session s;
  s.set_pref("play_sound", "1");
  const std::string text = "ab \xE2\x86\x92 cd \xC2\xA9 ef";
  s.set_library(
      make_folder("Everything", {{{";k"}, text, TRIGGER_IMMEDIATE, CASE_SENSITIVE}}));
  std::string err;
  ASSERT_TRUE(s.start(&err)) << err;
  sim_key_injector& inj = s.sim().sim_keyboard_input().injector();
  // Called after the choice between typing and pasting, before anything is erased.
  engine_get_hooks().play_sound = [&] { inj.set_keyless_capacity(0); };
  s.sim().sim_clip().copy_from_other_program(user_clipboard());
  ASSERT_TRUE(s.type(";k", &err)) << err;
  engine_get_hooks().play_sound = {};
  EXPECT_EQ(s.text(), text);
  EXPECT_EQ(s.sim().sim_clip().fetch_count(), 2);
  EXPECT_EQ(s.sim().sim_clip().formats(), user_clipboard());
}

// Nobody owned the clipboard before a paste: afterwards nobody does, and the replacement is
// not left on offer.
TEST(engine_clipboard, empty_clipboard_is_empty_again_after_a_paste) {
  sim_session s;
  const std::string long_text = repeat("private ", 1600);
  s.set_library(make_folder("Everything", {{{";p"}, long_text, TRIGGER_IMMEDIATE}}));
  std::string err;
  ASSERT_TRUE(s.start(&err)) << err;
  sim_clipboard& clip = s.sim().sim_clip();
  clip.clear();
  ASSERT_TRUE(s.type(";p", &err)) << err;
  EXPECT_EQ(s.text(), long_text);
  EXPECT_EQ(clip.fetch_count(), 1);
  EXPECT_FALSE(clip.owned_by_program());
  EXPECT_EQ(clip.formats(), clip_snapshot{});
  EXPECT_EQ(clip.fetch_text(), std::nullopt);
}

}  // namespace
}  // namespace quillo

namespace quillo {
namespace {

// Fill-in fields: the engine types a field's name, selects it and waits while the user
// types; Tab goes on with the rest, Escape or another window abandons it.
folder_ptr fill_in_library() {
  return make_folder(
      "Everything",
      {{{";n"}, "Dear %(Input Name), hi %(Fill Name).", TRIGGER_IMMEDIATE, CASE_SENSITIVE},
       {{";two"}, "%(Input First) %(Input Last)!", TRIGGER_IMMEDIATE, CASE_SENSITIVE},
       {{";u"}, "<%(Input)>%(Input)", TRIGGER_IMMEDIATE, CASE_SENSITIVE},
       {{";c"}, "[%(cursor)] %(Input Name).", TRIGGER_IMMEDIATE, CASE_SENSITIVE},
       {{";d"}, "%(Input Name) <%(cursor)>", TRIGGER_IMMEDIATE, CASE_SENSITIVE},
       {{"btw"}, "by the way"}});
}

std::unique_ptr<sim_session> start_fill_in(
    const std::vector<std::pair<std::string, std::string>>& prefs = {}) {
  auto s = std::make_unique<sim_session>();
  for (const auto& [name, value] : prefs) s->set_pref(name, value);
  s->set_library(fill_in_library());
  std::string err;
  EXPECT_TRUE(s->start(&err)) << err;
  return s;
}

// Until the replacement in hand is over (the engine counts as idle while it waits for
// the user in a field).
bool wait_output_over(sim_session& s) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (keysim_expanding_right_now()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return s.wait_idle();
}

void expect_no_modifier_down(sim_session& s) {
  for (vk_code vk : {VK_LSHIFT, VK_RSHIFT, VK_LCONTROL, VK_RCONTROL, VK_LMENU, VK_RMENU})
    EXPECT_FALSE(s.sim().sim_keys().is_down(vk)) << int{vk};
}

TEST(engine_fill_in, placeholder_is_typed_selected_and_waits) {
  auto s = start_fill_in();
  std::string err;
  ASSERT_TRUE(s->type("x ;n", &err)) << err;
  EXPECT_EQ(s->text(true), "x Dear [|Name]");
  EXPECT_TRUE(keysim_expanding_right_now());
  expect_no_modifier_down(*s);
  ASSERT_TRUE(s->type("Bob{Tab}", &err)) << err;
  EXPECT_EQ(s->text(true), "x Dear Bob, hi Bob.|");
}

struct fill_case {
  const char* name;
  const char* abbrev;
  std::vector<const char*> fields;  // typed into each field the engine waits in, in order
  const char* expected;             // the field, caret as "|"
};

void PrintTo(const fill_case& c, std::ostream* os) { *os << c.name; }

class fill_in : public ::testing::TestWithParam<fill_case> {};

// Each piece is typed while the engine waits in a field; the Tab that ends a field never
// reaches the text, and a name filled once fills its other places without waiting.
TEST_P(fill_in, fields_filled_as_typed) {
  const fill_case& c = GetParam();
  auto s = start_fill_in();
  std::string err;
  ASSERT_TRUE(s->type(c.abbrev, &err)) << err;
  s->sim().sim_keyboard_input().clear_events_seen();
  for (const char* keys : c.fields) {
    ASSERT_TRUE(keysim_expanding_right_now()) << "no field waits for " << keys;
    ASSERT_TRUE(s->type(keys, &err)) << err;
  }
  ASSERT_TRUE(wait_output_over(*s));
  EXPECT_EQ(s->text(true), c.expected);
  // The Tab was held back, not typed and erased again.
  for (const key_event& e : s->sim().sim_keyboard_input().events_seen()) {
    EXPECT_FALSE(e.origin == key_origin::self && e.vk == VK_BACK);
    if (e.vk == VK_TAB && e.down) {
      EXPECT_TRUE(e.can_swallow);
    }
  }
  EXPECT_EQ(s->text().find('\t'), std::string::npos);
  expect_no_modifier_down(*s);
}

INSTANTIATE_TEST_SUITE_P(
    engine, fill_in,
    ::testing::Values(
        fill_case{"same_name_asked_once", ";n", {"Bob{Tab}"}, "Dear Bob, hi Bob.|"},
        fill_case{"backspace_in_the_field", ";n", {"Bobx{BackSpace}{Tab}"}, "Dear Bob, hi Bob.|"},
        fill_case{"shift_tab_ends_it_too", ";n", {"Al{Shift+Tab}"}, "Dear Al, hi Al.|"},
        fill_case{"abbreviation_in_a_field_stays", ";n", {"btw {Tab}"},
                  "Dear btw , hi btw .|"},
        fill_case{"two_names", ";two", {"Ann{Tab}", "Lee{Tab}"}, "Ann Lee!|"},
        fill_case{"unnamed_asked_each_time", ";u", {"a{Tab}", "b{Tab}"}, "<a>b|"},
        // The caret mark before a field: the count of what the field left puts it back.
        fill_case{"caret_over_typed_field", ";c", {"X{Tab}"}, "[|] X."},
        fill_case{"caret_over_edited_field", ";c", {"Bobb{BackSpace}{Tab}"}, "[|] Bob."},
        fill_case{"caret_backspace_on_placeholder", ";c", {"{BackSpace}Al{Tab}"}, "[|] Al."},
        // An arrow key first keeps the placeholder, and the count includes it.
        fill_case{"caret_arrow_keeps_placeholder", ";c", {"{Right}X{Tab}"}, "[|] NameX."},
        fill_case{"caret_end_keeps_placeholder", ";c", {"{End}X{Tab}"}, "[|] NameX."},
        fill_case{"caret_arrow_then_backspace", ";c", {"{Right}{BackSpace}{Tab}"}, "[|] Nam."},
        // A caret mark after the field counts only what follows it.
        fill_case{"caret_mark_after_field", ";d", {"{Right}X{Tab}"}, "NameX <|>"}),
    [](const ::testing::TestParamInfo<fill_case>& i) { return std::string(i.param.name); });

// Escape, or another window, abandons the replacement: what was typed stays, nothing more
// is typed, the caret stays, and the next abbreviation expands as usual.
TEST(engine_fill_in, escape_or_window_change_abandons) {
  struct row {
    const char* name;
    bool switch_window;
    const char* in_other;  // typed in the other window
  };
  for (const row& r : {row{"escape", false, ""}, row{"window_change", true, ""},
                       row{"key_in_other_window", true, "x"}}) {
    SCOPED_TRACE(r.name);
    auto s = start_fill_in({{"cont_window_changed", "0"}});
    const std::uint64_t other = s->sim().sim_screen().add_window("Other", "Other", false);
    std::string err;
    ASSERT_TRUE(s->type(";c", &err)) << err;
    ASSERT_TRUE(s->type("Bo", &err)) << err;
    if (r.switch_window) {
      s->sim().sim_screen().focus(other);
      ASSERT_TRUE(s->type(r.in_other, &err)) << err;
    } else {
      ASSERT_TRUE(s->type("{Escape}", &err)) << err;
    }
    ASSERT_TRUE(wait_output_over(*s));
    EXPECT_EQ(s->sim().sim_screen().render(s->window()), "[] Bo|");
    EXPECT_EQ(s->sim().sim_screen().text(other), r.in_other);
    expect_no_modifier_down(*s);
    s->sim().sim_screen().focus(s->window());
    ASSERT_TRUE(s->type(" btw ", &err)) << err;
    EXPECT_EQ(s->text(true), "[] Bo by the way |");
  }
}

// Turning expansion off or stopping the engine ends the wait at once, types nothing more
// and leaves no key down; afterwards replacements with fields work again.
TEST(engine_fill_in, stop_or_expansion_off_ends_the_wait) {
  for (const bool stop_engine : {false, true}) {
    SCOPED_TRACE(stop_engine ? "stop" : "expansion_off");
    auto s = start_fill_in();
    std::string err;
    ASSERT_TRUE(s->type(";n", &err)) << err;
    ASSERT_TRUE(keysim_expanding_right_now());
    if (stop_engine) {
      ASSERT_TRUE(mon_stop(true));
    } else {
      ASSERT_TRUE(mon_uninstall_keyboard_hook());
      ASSERT_TRUE(wait_output_over(*s));
    }
    EXPECT_FALSE(keysim_expanding_right_now());
    // Keys pass through untouched meanwhile.
    s->sim().sim_keyboard_input().type("b\t");
    EXPECT_EQ(s->text(), "Dear b\t");
    expect_no_modifier_down(*s);
    if (stop_engine)
      ASSERT_TRUE(s->start(&err)) << err;
    else
      ASSERT_TRUE(mon_install_keyboard_hook());
    ASSERT_TRUE(s->type(" ;n", &err)) << err;
    ASSERT_TRUE(s->type("Al{Tab}", &err)) << err;
    EXPECT_EQ(s->text(), "Dear b\t Dear Al, hi Al.");
  }
}

// A field may wait for minutes: the watch that installs the keyboard hook afresh after a
// long silence must not end it.
TEST(engine_fill_in, a_long_wait_outlasts_the_hook_watch) {
  auto s = start_fill_in();
  std::string err;
  ASSERT_TRUE(s->type(";n", &err)) << err;
  for (int i = 0; i < 100; ++i) check_if_hooks_need_to_be_reinstalled_timeout_callback();
  ASSERT_TRUE(s->wait_idle());
  ASSERT_TRUE(keysim_expanding_right_now());
  ASSERT_TRUE(s->type("Bob{Tab}", &err)) << err;
  ASSERT_TRUE(wait_output_over(*s));
  EXPECT_EQ(s->text(), "Dear Bob, hi Bob.");
}

// Pasted output: what was collected before a field is pasted before its placeholder, the
// user's clipboard is back while the field waits, and again at the end.
TEST(engine_fill_in, pasted_replacement_pastes_before_each_field) {
  auto s = start_fill_in({{"output_method", "1"}});
  sim_clipboard& clip = s->sim().sim_clip();
  clip.copy_from_other_program(user_clipboard());
  std::string err;
  ASSERT_TRUE(s->type(";n", &err)) << err;
  EXPECT_EQ(s->text(true), "Dear [|Name]");
  EXPECT_EQ(clip.fetch_count(), 1);
  EXPECT_EQ(clip.formats(), user_clipboard());
  ASSERT_TRUE(s->type("Bob{Tab}", &err)) << err;
  ASSERT_TRUE(wait_output_over(*s));
  EXPECT_EQ(s->text(true), "Dear Bob, hi Bob.|");
  EXPECT_EQ(clip.fetch_count(), 3);
  EXPECT_EQ(clip.formats(), user_clipboard());
}

}  // namespace
}  // namespace quillo
