// The typing tooltip against the simulated desktop: keys in, the tip that the desktop was
// asked to show out, with the simulated GUI loop's clock moved by the test.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "abbr/abbr.h"
#include "ctl/simulate.h"
#include "engine/engine.h"
#include "engine/tooltip.h"
#include "macros/insertion.h"

namespace quillo {
namespace {

using namespace std::chrono_literals;

// replacement is stored as the program path, the website URL or the plain replacement text,
// depending on type, as make_library decides.
struct ab_spec {
  std::string string;
  std::string replacement;
  int trigger = TRIGGER_WORD_END;
  int type = ABBR_TEXT;
  std::string description = "";
};

// A function-local static, built once and shared by every test.
const std::vector<ab_spec>& library_specs() {
  static const std::vector<ab_spec> specs = {
      {"btw", "by the way"},
      {"ib", "in between"},
      {"ty", "Thank you!", TRIGGER_KEY},
      {";kr", "Kind regards,", TRIGGER_IMMEDIATE},
      {"ed", "/usr/bin/gedit", TRIGGER_WORD_END, ABBR_PROGRAM, "Text editor"},
      {"web", "https://example.org/a?b=1", TRIGGER_WORD_END, ABBR_WEBSITE},
      {"yr", "in %(Year)"},
      {"cb", "[%(clipboard)]"},
      {"emb", "<%(Abbrev btw)>"},
      {"pct", "100%%(x)"},
      {"sig", "Jane Doe\r\nExample Ltd\n"},
      {"long", std::string(2000, 'x')},
      {"unk", "never shown", TRIGGER_WORD_END, ABBR_UNSUPPORTED},
  };
  return specs;
}

// Returns a new folder on each call, since every session takes ownership of the library it is
// given. Every abbreviation is put in adaptive case mode.
folder_ptr make_library() {
  auto f = std::make_unique<folder>();
  f->name = "Everything";
  f->uid = abbr_folder_get_uid();
  for (const ab_spec& s : library_specs()) {
    abbrev_ptr a = abbr_create_new_abbrev(static_cast<std::uint8_t>(s.type), f.get());
    a->abbrev_strings = {s.string};
    a->trigger_mode = s.trigger;
    a->case_mode = CASE_ADAPT;
    a->description = s.description;
    if (s.type == ABBR_PROGRAM)
      a->prog.path = s.replacement;
    else if (s.type == ABBR_WEBSITE)
      a->web.url = s.replacement;
    else
      a->replacement = s.replacement;
    abbr_add_abbrev_to_folder(f.get(), std::move(a), -1);
  }
  return f;
}

using pref_list = std::vector<std::pair<std::string, std::string>>;

// Tips are on for word-end abbreviations only; trigger-key tips stay off unless a case adds them,
// as k_all_tips does.
const pref_list k_word_end_tips = {{"show_tooltips", "1"}, {"show_tooltips_wec", "1"}};
const pref_list k_all_tips = {{"show_tooltips", "1"},
                              {"show_tooltips_wec", "1"},
                              {"show_tooltips_trigger", "1"},
                              {"trigger_hotkey", "17"}};
const rect k_caret{100, 200, 1, 18};
// The caret's x, with y at its bottom edge (200 + 18 = 218). This is where a tip is expected
// whenever the caret is known.
const point k_below_caret{100, 218};

class tooltip_sim : public ::testing::Test {
 protected:
  // Preferences, library, clock, caret and pointer are all set before s->start, so the engine sees
  // them from its first key. A nullopt caret means its position is unknown.
  void start(const pref_list& prefs, std::optional<rect> caret = k_caret) {
    s = std::make_unique<sim_session>();
    for (const auto& [name, value] : prefs) s->set_pref(name, value);
    s->set_library(make_library());
    s->set_now(1717243200);  // 2024-06-01 12:00 UTC
    tips().set_caret(caret);
    tips().set_pointer(point{300, 40});
    std::string err;
    ASSERT_TRUE(s->start(&err)) << err;
  }

  sim_caret_tip& tips() { return s->sim().caret_tip(); }
  sim_event_loop& loop() { return s->sim().sim_loop(); }

  // An ASSERT inside a helper only returns from the helper, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void type(const std::string& keys) {
    std::string err;
    ASSERT_TRUE(s->type(keys, &err)) << keys << ": " << err;
  }

  // The text of the tip on the screen now; nullopt when none.
  std::optional<std::string> shown() const {
    // The current tip only. tip_history keeps every tip that was ever shown.
    const auto& t = s->sim().caret_tip().tip();
    return t ? std::optional<std::string>(t->text) : std::nullopt;
  }

  std::unique_ptr<sim_session> s;
};

struct tip_case {
  const char* name;
  pref_list prefs;
  const char* keys;
  std::optional<std::string> expected;  // nullopt: no tip at all
};

// Labels a failing parameter by its name instead of a byte dump of the struct.
void PrintTo(const tip_case& c, std::ostream* os) { *os << c.name; }

class tooltip_texts : public tooltip_sim, public ::testing::WithParamInterface<tip_case> {};

// Each case types keys, lets the show delay pass and compares every tip ever shown.
TEST_P(tooltip_texts, shows_what_the_key_will_expand_to) {
  const tip_case& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start(c.prefs));
  ASSERT_NO_FATAL_FAILURE(type(c.keys));
  // Empty right after typing, because the show delay has not passed yet. After exactly
  // k_tooltip_show_delay, the history holds one tip at k_below_caret, or none.
  EXPECT_TRUE(tips().tip_history().empty()) << "shown before the delay";
  loop().advance(k_tooltip_show_delay);
  std::vector<sim_caret_tip::shown_tip> expected;
  if (c.expected) expected.push_back({k_below_caret, *c.expected});
  EXPECT_EQ(tips().tip_history(), expected);
}

// Unlike k_word_end_tips, this list leaves show_tooltips_wec unset.
const pref_list k_te_word_end = {
    {"show_tooltips", "1"}, {"textexpander_mode", "1"}, {"default_trigger_mode", "5"}};

// The final lambda turns each case's name into the test name, so names must be unique and must be
// valid identifiers. In line_ends, CRLF becomes \n and the trailing line end is dropped.
INSTANTIATE_TEST_SUITE_P(
    engine, tooltip_texts,
    ::testing::Values(
        // The preferences.
        tip_case{
            "master_switch_off",
            {{"show_tooltips", "0"}, {"show_tooltips_wec", "1"}, {"show_tooltips_trigger", "1"}},
            "btw",
            std::nullopt},
        tip_case{"word_end", k_word_end_tips, "btw", "by the way"},
        tip_case{"word_end_option_off",
                 {{"show_tooltips", "1"}, {"show_tooltips_trigger", "1"}},
                 "btw",
                 std::nullopt},
        tip_case{"trigger_key",
                 {{"show_tooltips", "1"}, {"show_tooltips_trigger", "1"}},
                 "ty",
                 "Thank you!"},
        tip_case{"trigger_key_option_off", k_word_end_tips, "ty", std::nullopt},
        // TextExpander mode gives every abbreviation the default mode, and shows its tips
        // even without the word-ending option.
        tip_case{"textexpander_mode", k_te_word_end, ";kr", "Kind regards,"},
        tip_case{"immediate_never_waits", k_all_tips, ";kr", std::nullopt},
        tip_case{"unsupported_type", k_all_tips, "unk", std::nullopt},
        // The text as the output prepares it: case adapted, macros resolved.
        tip_case{"first_capital", k_word_end_tips, "Btw", "By the way"},
        tip_case{"all_capitals", k_word_end_tips, "BTW", "BY THE WAY"},
        tip_case{"date_macro", k_word_end_tips, "yr", "in 2024"},
        tip_case{"embedded_abbreviation", k_word_end_tips, "emb", "<by the way>"},
        tip_case{"escaped_macro_as_written", k_word_end_tips, "pct", "100%%(x)"},
        tip_case{"line_ends", k_word_end_tips, "sig", "Jane Doe\nExample Ltd"},
        tip_case{"long_text_cut", k_word_end_tips, "long",
                 std::string(k_tooltip_max_chars, 'x') + "\xE2\x80\xA6"},
        // Launchers say what they open.
        tip_case{"program", k_word_end_tips, "ed", "Launch Text editor (/usr/bin/gedit)"},
        tip_case{"website", k_word_end_tips, "web", "Launch https://example.org/a?b=1"},
        // Backspace back onto an abbreviation shows it again.
        tip_case{"backspace", k_word_end_tips, "btwx{BackSpace}", "by the way"}),
    [](const ::testing::TestParamInfo<tip_case>& i) { return std::string(i.param.name); });

// ty is a trigger-key abbreviation, so its tip needs k_all_tips.
TEST_F(tooltip_sim, only_the_latest_of_two_quick_abbreviations_shows) {
  ASSERT_NO_FATAL_FAILURE(start(k_all_tips));
  // Both within the show delay: the first tip never appears, not even briefly.
  ASSERT_NO_FATAL_FAILURE(type("ty"));
  loop().advance(10ms);
  // The second abbreviation comes 10ms after the first, inside the show delay, so the first
  // pending tip is replaced rather than shown.
  ASSERT_NO_FATAL_FAILURE(type(" ib"));
  loop().advance(k_tooltip_show_delay);
  const std::vector<sim_caret_tip::shown_tip> expected = {{k_below_caret, "in between"}};
  EXPECT_EQ(tips().tip_history(), expected);
  // The first one's hide timer does not end the second tip early; its own does.
  loop().advance(k_tooltip_hide_delay - k_tooltip_show_delay - 10ms + 2ms);
  EXPECT_EQ(shown(), "in between");
  loop().advance(8ms);
  EXPECT_EQ(shown(), std::nullopt);
}

TEST_F(tooltip_sim, a_tip_typed_past_before_its_delay_never_appears) {
  ASSERT_NO_FATAL_FAILURE(start(k_word_end_tips));
  // The x turns btw into btwx, which is not an abbreviation, before the delay ends. Waiting the
  // whole hide delay shows the pending tip is dropped, not merely delayed.
  ASSERT_NO_FATAL_FAILURE(type("btwx"));
  loop().advance(k_tooltip_hide_delay);
  EXPECT_TRUE(tips().tip_history().empty());
}

// What ends a tip that is on the screen.
TEST_F(tooltip_sim, hidden_by_the_next_relevant_input) {
  struct row {
    const char* name;
    const char* keys;  // "" for a mouse click
    std::optional<std::string> after;
    const char* field;
  };
  // field shows what each input did: x continues the word, Ctrl expands ty, End and the click
  // leave btw unexpanded, and Shift leaves btw waiting.
  const row rows[] = {
      {"printable_key", "x", std::nullopt, "btwx"},
      {"expansion_by_ctrl_trigger", "{Ctrl}", std::nullopt, "Thank you!"},
      {"key_that_resets", "{End}", std::nullopt, "btw"},
      {"mouse_button", "", std::nullopt, "btw"},
      // A Shift keeps the abbreviation waiting, and its tip.
      {"shift_keeps_it", "{Shift}", "by the way", "btw"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_NO_FATAL_FAILURE(start(k_all_tips));
    // Rows named with "trigger" type the trigger-key abbreviation ty; the others type the word-end
    // btw.
    const bool trigger = std::string(r.name).find("trigger") != std::string::npos;
    ASSERT_NO_FATAL_FAILURE(type(trigger ? "ty" : "btw"));
    loop().advance(k_tooltip_show_delay);
    ASSERT_TRUE(shown());
    if (*r.keys) {
      ASSERT_NO_FATAL_FAILURE(type(r.keys));
    } else {
      // A click does not go through type, so wait_idle lets the engine handle it before the
      // checks.
      s->sim().sim_keyboard_input().click(mouse_button::left, point{5, 5});
      s->wait_idle();
    }
    EXPECT_EQ(shown(), r.after);
    EXPECT_EQ(s->text(), r.field);
    // Each row gets its own session, ended here before the next start.
    s.reset();
  }
}

TEST_F(tooltip_sim, hidden_three_seconds_after_the_key) {
  ASSERT_NO_FATAL_FAILURE(start(k_word_end_tips));
  ASSERT_NO_FATAL_FAILURE(type("btw"));
  // One step covers the show delay and stops 1ms before hide_delay measured from the key. The
  // final 1ms hides the tip.
  loop().advance(k_tooltip_hide_delay - 1ms);
  EXPECT_EQ(shown(), "by the way");
  loop().advance(1ms);
  EXPECT_EQ(shown(), std::nullopt);
  // The abbreviation still waits for the end of the word.
  ASSERT_NO_FATAL_FAILURE(type(" "));
  // Hiding the tip does not drop the abbreviation; the space still expands it.
  EXPECT_EQ(s->text(), "by the way ");
}

TEST_F(tooltip_sim, unknown_caret) {
  struct row {
    const char* dont_tooltip_invalid_cursor;
    std::vector<sim_caret_tip::shown_tip> expected;
  };
  const row rows[] = {
      {"1", {}},
      // Otherwise the tip goes just below the pointer.
      {"0", {{point{300, 60}, "by the way"}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.dont_tooltip_invalid_cursor);
    pref_list prefs = k_word_end_tips;
    prefs.emplace_back("dont_tooltip_invalid_cursor", r.dont_tooltip_invalid_cursor);
    // A nullopt caret makes the caret position unknown, so the preference decides what happens.
    ASSERT_NO_FATAL_FAILURE(start(prefs, std::nullopt));
    ASSERT_NO_FATAL_FAILURE(type("btw"));
    loop().advance(k_tooltip_show_delay);
    EXPECT_EQ(tips().tip_history(), r.expected);
    s.reset();
  }
}

// The clipboard's owner answers on the GUI loop: the tip waits for the answer instead of
// the loop waiting for the owner, and reading leaves the clipboard as it was.
TEST_F(tooltip_sim, clipboard_macro_is_read_without_blocking_or_changing_it) {
  // start is not used here, because the GUI poster and the clipboard contents must be set before
  // s->start.
  s = std::make_unique<sim_session>();
  s->sim().set_gui_poster(s->sim().sim_loop().poster());
  for (const auto& [name, value] : k_word_end_tips) s->set_pref(name, value);
  s->set_library(make_library());
  tips().set_caret(k_caret);
  s->sim().sim_clip().copy_from_other_program(
      {{"UTF8_STRING", clip_bytes("copied"), "", 0}, {"image/png", clip_bytes("PNG"), "", 0}});
  // A snapshot of every offered format, so the check after reading catches any format that was
  // lost or replaced.
  const clip_snapshot before = s->sim().sim_clip().formats();
  std::string err;
  ASSERT_TRUE(s->start(&err)) << err;
  ASSERT_NO_FATAL_FAILURE(type("cb"));
  loop().advance(k_tooltip_show_delay);
  // The clipboard owner's answer is queued on the loop, and the tip appears only after run_pending
  // delivers it.
  loop().run_pending();
  const std::vector<sim_caret_tip::shown_tip> expected = {{k_below_caret, "[copied]"}};
  EXPECT_EQ(tips().tip_history(), expected);
  EXPECT_EQ(s->sim().sim_clip().formats(), before);
  EXPECT_FALSE(s->sim().sim_clip().owned_by_program());
}

TEST_F(tooltip_sim, nothing_is_shown_after_the_tooltip_is_destroyed) {
  ASSERT_NO_FATAL_FAILURE(start(k_word_end_tips));
  ASSERT_NO_FATAL_FAILURE(type("btw"));
  loop().advance(k_tooltip_show_delay);
  ASSERT_EQ(shown(), "by the way");
  // After this, no later abbreviation may show a tip, so the history stays at one entry.
  mon_destroy_tooltip_window();
  EXPECT_EQ(shown(), std::nullopt);
  ASSERT_NO_FATAL_FAILURE(type(" ib"));
  loop().advance(k_tooltip_hide_delay);
  EXPECT_EQ(tips().tip_history().size(), 1u);
}

TEST(tooltip, shown_text_limits) {
  struct row {
    const char* name;
    std::string in;
    std::string out;
  };
  std::string eleven_lines;
  for (int i = 1; i <= 11; ++i) eleven_lines += std::to_string(i) + "\n";
  const std::string ellipsis = "\xE2\x80\xA6";
  std::string arrows;
  // One more arrow than k_tooltip_max_chars. Each arrow is 3 bytes, so the kept text is 3 *
  // k_tooltip_max_chars bytes, followed by the ellipsis.
  for (std::size_t i = 0; i <= k_tooltip_max_chars; ++i) arrows += "\xE2\x86\x92";
  const row rows[] = {
      {"plain", "by the way", "by the way"},
      {"trailing_line_ends", "a\r\n\r\n", "a"},
      {"lone_carriage_return", "a\rb", "a\nb"},
      {"invalid_utf8_repaired",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"too_many_lines", eleven_lines, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10" + ellipsis},
      {"exactly_the_limit", std::string(k_tooltip_max_chars, 'y'),
       std::string(k_tooltip_max_chars, 'y')},
      // Characters, not bytes, are counted: no character is cut in half.
      {"multibyte_cut", arrows, arrows.substr(0, 3 * k_tooltip_max_chars) + ellipsis},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(mon_tooltip_shown_text(r.in), r.out);
  }
}

}  // namespace
}  // namespace quillo
