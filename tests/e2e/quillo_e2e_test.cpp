// The quillo program itself under Xvfb: each test writes a library and preferences of its
// own into a scratch configuration folder, starts quillo on a private server next to the
// GTK test field, types with xdotool and reads the field. Nothing of the machine's user is
// touched: every XDG folder (and HOME) points into the server's scratch folder.

// GoogleTest first: Xlib's macros (None, Bool) would clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "abbr/abbr.h"
#include "tests/support/quillo_home.h"
#include "tests/support/quillo_run.h"
#include "tests/support/x_session.h"

namespace quillo {
namespace {

using namespace std::chrono_literals;
using test::wait_until;

constexpr char k_non_ascii[] = "Grüße, ©, →, €, 😀";

// Lines of mixed text, cut at a character boundary and padded with ASCII to exactly
// length: characters (code points) when in_chars, else bytes. Several line feeds and
// characters without a key on the US layout, and no '%' that would start a macro.
std::string mixed_text(std::size_t length, bool in_chars) {
  std::string out;
  std::size_t counted = 0;
  for (int line = 1; counted < length; ++line) {
    const std::string piece = "Grüße € line " + std::to_string(line) + ", well met.\n";
    for (std::size_t p = 0; p < piece.size() && counted < length;) {
      std::size_t n = 1;
      while (p + n < piece.size() && (static_cast<unsigned char>(piece[p + n]) & 0xC0) == 0x80) ++n;
      if (!in_chars && counted + n > length) return out.append(length - counted, 'x');
      out.append(piece, p, n);
      p += n;
      counted += in_chars ? 1 : n;
    }
  }
  return out;
}

// Words of plain ASCII, exactly length characters.
std::string plain_words(std::size_t length) {
  static const char* const k_words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta"};
  std::string out;
  for (std::size_t i = 0; out.size() < length; ++i) out += std::string(k_words[i % 6]) + " ";
  out.resize(length);
  out.back() = '.';
  return out;
}

// quillo types a replacement of up to 1000 bytes and pastes a longer one.
const std::string k_plain_900 = plain_words(900);
const std::string k_plain_2000 = plain_words(2000);
const std::string k_paste_5000_chars = mixed_text(5000, true);
const std::string k_bytes_1000 = mixed_text(1000, false);
const std::string k_bytes_1001 = mixed_text(1001, false);

// Typed slowly (with the preference that pauses after each character), the one keycode
// bound for it stays bound throughout.
std::string euros(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "€";
  return out;
}
const std::string k_euros = euros(40);

// One library for every test: the trigger-key ones wait for Space (the preferences below).
const std::vector<test::library_entry> k_library = {
    {"btw", "by the way", CASE_ADAPT, TRIGGER_WORD_END},
    {"omw", "on my way", CASE_ADAPT, TRIGGER_WORD_END},
    {"brb", "be right back", CASE_ADAPT, TRIGGER_WORD_END},
    {"imo", "in my opinion", CASE_ADAPT, TRIGGER_WORD_END},
    {"afaik", "as far as I know", CASE_ADAPT, TRIGGER_WORD_END},
    {"teh", "the", CASE_ADAPT, TRIGGER_WORD_END},
    {"ty|thx", "Thank you!", CASE_INSENSITIVE, TRIGGER_KEY},
    {";kr", "Kind regards,\n", CASE_SENSITIVE, TRIGGER_IMMEDIATE},
    {";->", "→", CASE_SENSITIVE, TRIGGER_IMMEDIATE},
    {";copy", "©", CASE_INSENSITIVE, TRIGGER_IMMEDIATE},
    {";gr", k_non_ascii, CASE_SENSITIVE, TRIGGER_IMMEDIATE},
    {";5000c", k_paste_5000_chars, CASE_SENSITIVE, TRIGGER_IMMEDIATE},
    {";1000b", k_bytes_1000, CASE_SENSITIVE, TRIGGER_IMMEDIATE},
    {";1001b", k_bytes_1001, CASE_SENSITIVE, TRIGGER_IMMEDIATE},
    // Output that holds keys for a long time: stopped or killed in the middle.
    {";slow", "ab€%(KeyDown Shift)%(Delay 8000)cd", CASE_SENSITIVE, TRIGGER_IMMEDIATE},
    {";held", "x%(KeyDown Shift)%(Delay 8000)abc", CASE_SENSITIVE, TRIGGER_IMMEDIATE},
    {";euros", k_euros, CASE_SENSITIVE, TRIGGER_IMMEDIATE},
    {";med", k_plain_900, CASE_SENSITIVE, TRIGGER_IMMEDIATE},
    {";long", k_plain_2000, CASE_SENSITIVE, TRIGGER_IMMEDIATE},
    {";fill", "Dear %(Input Name), hi %(Input Name).", CASE_SENSITIVE, TRIGGER_IMMEDIATE},
};

// The core keymap, every keysym of every keycode: quillo binds spare keycodes for
// characters without a key and must give them back.
std::vector<KeySym> core_keymap() {
  std::vector<KeySym> out;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return out;
  int lo = 0, hi = 0, per = 0;
  XDisplayKeycodes(d, &lo, &hi);
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(lo), hi - lo + 1, &per);
  out.assign(syms, syms + (hi - lo + 1) * per);
  XFree(syms);
  XCloseDisplay(d);
  return out;
}

// Keycodes the server holds down now.
std::vector<int> keys_down() {
  std::vector<int> out;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return {-1};
  char map[32] = {};
  XQueryKeymap(d, map);
  XCloseDisplay(d);
  for (int kc = 0; kc < 256; ++kc)
    if (map[kc / 8] & (1 << (kc % 8))) out.push_back(kc);
  return out;
}

const std::string k_space_trigger = "\"trigger_hotkey\" = \"32\"\n";

// A private server with the test field focused, and quillo on it once start() succeeds.
class quillo_desk {
 public:
  explicit quillo_desk(test::field_kind kind = test::field_kind::gtk) {
    if (!x.ok()) {
      error = x.error();
      return;
    }
    field = std::make_unique<test::test_field>(x, "QuilloE2EField", "Quillo e2e", kind);
    if (!field->ok()) error = "the test field did not start";
  }

  // The trigger key is Space unless the preferences say otherwise. stderr_path: where
  // quillo's standard error goes; "" leaves it with ours.
  bool start(const std::string& preferences = k_space_trigger,
             const std::string& stderr_path = "",
             const std::vector<test::library_entry>& library = k_library) {
    env = test::prepare_quillo_home(x.dir(), library, preferences, &error);
    if (env.empty()) return false;
    quillo = std::make_unique<test::quillo_process>(
        test::quillo_options{.env = env, .stderr_path = stderr_path, .append = false});
    if (!quillo->wait_expanding()) {
      error = "quillo did not say it is expanding";
      return false;
    }
    return true;
  }

  // xdotool types at delay ms per key; it returns once the last key is sent.
  static bool type(const std::string& text, int delay_ms = 30) {
    const auto budget = 10s + std::chrono::milliseconds(3 * delay_ms * text.size());
    return test::run({"xdotool", "type", "--delay", std::to_string(delay_ms), text},
                     std::chrono::duration_cast<std::chrono::milliseconds>(budget)) == 0;
  }

  test::x_server x;
  std::vector<std::string> env;  // quillo's, once started
  std::unique_ptr<test::test_field> field;
  std::unique_ptr<test::quillo_process> quillo;
  std::string error;
};

#define START_QUILLO(d)                    \
  quillo_desk d;                           \
  ASSERT_TRUE(d.error.empty()) << d.error; \
  ASSERT_TRUE(d.start()) << d.error

#define START_QUILLO_IN(d, kind)           \
  quillo_desk d(kind);                     \
  ASSERT_TRUE(d.error.empty()) << d.error; \
  ASSERT_TRUE(d.start()) << d.error

struct expansion_case {
  std::string name;
  std::string typed;
  std::string expected;
  int delay_ms;
};

const std::vector<expansion_case> k_expansions = {
    {"Immediate", "x ;kr", "x Kind regards,\n", 30},
    // The Space that triggers is swallowed; the one before only ends a word.
    {"TriggerKeySpaceIsSwallowed", "a ty ", "a Thank you!", 30},
    {"WordEndKeepsTheDelimiter", "btw.", "by the way.", 30},
    {"AdaptsAllCapitals", "BTW ", "BY THE WAY ", 30},
    {"AdaptsFirstCapital", "Btw ", "By the way ", 30},
    {"NonAsciiThroughSpareKeycodes", "<;gr", std::string("<") + k_non_ascii, 30},
    // Ten back to back, every kind mixed: each abbreviation is typed while the previous
    // replacement is still going out, the non-ASCII ones binding spare keycodes meanwhile.
    {"TenInARowInOrder", "btw omw ty brb ;-> imo teh thx afaik ;copy .",
     "by the way on my way Thank you!be right back → in my opinion the Thank you!as far as I "
     "know © .",
     20},
};

void PrintTo(const expansion_case& c, std::ostream* os) { *os << c.name; }

class QuilloExpands : public testing::TestWithParam<expansion_case> {};

TEST_P(QuilloExpands, WhatXdotoolTypes) {
  const expansion_case& c = GetParam();
  START_QUILLO(d);
  ASSERT_TRUE(quillo_desk::type(c.typed, c.delay_ms));
  ASSERT_EQ(d.field->wait_for(c.expected), c.expected) << "typed: " << c.typed;
  // Nothing more arrives (no swallowed or held-back key comes out late), and the user's
  // next key lands after the replacement.
  ASSERT_TRUE(quillo_desk::type("#"));
  EXPECT_EQ(d.field->wait_for(c.expected + "#"), c.expected + "#");
}

INSTANTIATE_TEST_SUITE_P(Cases, QuilloExpands, testing::ValuesIn(k_expansions),
                         [](const testing::TestParamInfo<expansion_case>& i) {
                           return i.param.name;
                         });

// "btw nice": the user's "nice" comes while quillo erases "btw " and types the
// replacement, so quillo has to erase and retype those late keys after it.
class QuilloLateKeys : public testing::TestWithParam<int> {};

TEST_P(QuilloLateKeys, AfterTheDecidingKeyAreKept) {
  const int delay_ms = GetParam();
  constexpr int k_trials = 20;
  const std::string typed = "btw nice", expected = "by the way nice";
  std::string sorted_expected = expected;
  std::sort(sorted_expected.begin(), sorted_expected.end());
  START_QUILLO(d);

  int exact = 0, complete = 0;
  std::vector<std::string> wrong;
  for (int i = 0; i < k_trials; ++i) {
    // Delete also empties quillo's typed-key buffer, so each trial starts afresh.
    ASSERT_EQ(test::run({"xdotool", "key", "ctrl+a", "Delete"}), 0);
    ASSERT_EQ(d.field->wait_for(""), "");
    ASSERT_TRUE(quillo_desk::type(typed, delay_ms));
    // Done when right, or when the field has stopped changing for a while.
    std::string got = d.field->text(), last = got;
    auto still_since = std::chrono::steady_clock::now();
    wait_until(
        [&] {
          got = d.field->text();
          if (got != last) still_since = std::chrono::steady_clock::now(), last = got;
          return got == expected || std::chrono::steady_clock::now() - still_since > 600ms;
        },
        10s, [] { std::this_thread::sleep_for(20ms); });
    std::string sorted = got;
    std::sort(sorted.begin(), sorted.end());
    exact += got == expected;
    complete += sorted == sorted_expected;
    if (got != expected) wrong.push_back(got);
  }
  std::printf("late keys: %d/%d exact, %d/%d with nothing lost or added, at %d ms\n", exact,
              k_trials, complete, k_trials, delay_ms);
  for (const std::string& w : wrong) std::printf("  got \"%s\"\n", w.c_str());
  std::fflush(stdout);
  RecordProperty("exact", exact);
  RecordProperty("complete", complete);
  // Faster typing is only reported: it is the measure, not a promise.
  if (delay_ms >= 20) {
    EXPECT_EQ(complete, k_trials) << "characters the user typed were lost";
    EXPECT_EQ(exact, k_trials) << "characters the user typed landed out of order";
  }
}

INSTANTIATE_TEST_SUITE_P(Delays, QuilloLateKeys, testing::Values(20, 10, 5),
                         [](const testing::TestParamInfo<int>& i) {
                           return "At" + std::to_string(i.param) + "ms";
                         });

// Standard output of a shell command, byte for byte.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Starts with the PNG signature; zero bytes and every other value follow.
std::string png_like_bytes() {
  std::string b = "\x89PNG\r\n\x1a\n";
  std::mt19937 rng(11);
  while (b.size() < 4096) b += static_cast<char>(rng() & 0xFF);
  return b;
}

struct paste_case {
  std::string name;
  std::string abbrev;
  std::string replacement;
  bool pasted;
};

// Terminals paste with Ctrl+Shift+V, which a GtkTextView ignores, and no terminal is
// installed for these tests: the engine tests on the simulated desktop cover that key.
const std::vector<paste_case> k_pastes = {
    {"FiveThousandCharactersArePasted", ";5000c", k_paste_5000_chars, true},
    {"ThousandBytesAreTyped", ";1000b", k_bytes_1000, false},
    {"ThousandAndOneBytesArePasted", ";1001b", k_bytes_1001, true},
};

void PrintTo(const paste_case& c, std::ostream* os) { *os << c.name; }

class QuilloLongText : public testing::TestWithParam<paste_case> {};

// Another program owns the clipboard with text and an image. A pasted replacement must
// arrive exactly, and the clipboard must then hold what it held, target for target; a typed
// one must leave the owner alone.
TEST_P(QuilloLongText, ArrivesWholeAndTheClipboardIsKept) {
  const paste_case& c = GetParam();
  START_QUILLO(d);
  const std::string dir = d.x.dir(), log = dir + "/clip-owner.log";
  const std::string text = "copied earlier: Grüße €\r\nsecond line\n", image = png_like_bytes();
  test::write_file(dir + "/clip.txt", text);
  test::write_file(dir + "/clip.png", image);
  test::child_process owner(
      {QUILLO_CLIP_OWNER, "--log", log, "UTF8_STRING", dir + "/clip.txt",
       "text/plain;charset=utf-8", dir + "/clip.txt", "image/png", dir + "/clip.png"},
      {"GDK_BACKEND=x11", "NO_AT_BRIDGE=1"}, true);
  ASSERT_TRUE(owner.wait_line("ready", 20s));
  const std::vector<test::clip_target> before = test::clipboard_contents();
  ASSERT_EQ(before.size(), 4u) << before.front().bytes;
  ASSERT_TRUE(before[1] == (test::clip_target{"UTF8_STRING", text}));
  ASSERT_TRUE(before[3] == (test::clip_target{"image/png", image}));
  // Our own reads above are in the log already.
  const std::size_t mark = test::read_file(log).size();

  ASSERT_TRUE(quillo_desk::type(c.abbrev));
  ASSERT_EQ(d.field->wait_for(c.replacement, 60s), c.replacement);
  if (c.pasted) {
    // Every target read once for the copy, then the selection taken for the paste.
    EXPECT_TRUE(wait_until(
        [&] { return test::read_file(log).find("lost", mark) != std::string::npos; }, 5s));
    EXPECT_EQ(test::read_file(log).substr(mark),
              "request UTF8_STRING\nrequest text/plain;charset=utf-8\nrequest image/png\nlost\n");
  } else {
    // Reading the clipboard comes before pasting: by now it would show.
    EXPECT_EQ(test::read_file(log).substr(mark), "");
  }
  // The copy is offered again after the target fetched the paste, a moment after the text
  // arrived.
  std::vector<test::clip_target> after;
  wait_until([&] { return (after = test::clipboard_contents()) == before; }, 10s,
             [] { std::this_thread::sleep_for(50ms); });
  ASSERT_EQ(after.size(), before.size()) << after.front().bytes;
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i].name, before[i].name);
    EXPECT_TRUE(after[i].bytes == before[i].bytes)
        << before[i].name << ": " << after[i].bytes.size() << " bytes, not "
        << before[i].bytes.size();
  }
  // No modifier of the paste key is left held: the user's next key is a plain '#'.
  ASSERT_TRUE(quillo_desk::type("#"));
  EXPECT_EQ(d.field->wait_for(c.replacement + "#"), c.replacement + "#");
}

INSTANTIATE_TEST_SUITE_P(Cases, QuilloLongText, testing::ValuesIn(k_pastes),
                         [](const testing::TestParamInfo<paste_case>& i) { return i.param.name; });

// What the field holds once it is right or has stopped changing for a while.
std::string settled_text(test::test_field& field, const std::string& expected,
                         std::chrono::milliseconds timeout = 20s) {
  std::string got = field.text(), last = got;
  auto still_since = std::chrono::steady_clock::now();
  wait_until(
      [&] {
        got = field.text();
        if (got != last) still_since = std::chrono::steady_clock::now(), last = got;
        return got == expected || std::chrono::steady_clock::now() - still_since > 1s;
      },
      timeout, [] { std::this_thread::sleep_for(20ms); });
  return got;
}

// Empties the field and quillo's typed-key buffer (Delete resets it). Ctrl+/ selects all in
// both toolkits' text views.
bool clear_field(test::test_field& field) {
  return test::run({"xdotool", "key", "ctrl+slash", "Delete"}) == 0 &&
         field.wait_for("") == "";
}

// The user's typing as it comes out of a text field, in GTK and in Tk, while quillo types
// replacements: keys typed on during a replacement, fast typing, Caps Lock, dead keys.
class QuilloTypingOn : public testing::TestWithParam<test::field_kind> {};

std::string kind_name(const testing::TestParamInfo<test::field_kind>& i) {
  return i.param == test::field_kind::gtk ? "Gtk" : "Tk";
}

// An ordinary typing speed, a 900-character replacement that takes the field a while: the
// words typed on come after it, and the buffer still knows where the user is.
TEST_P(QuilloTypingOn, At80msDuringALongReplacementEndsInOrder) {
  START_QUILLO_IN(d, GetParam());
  const std::string expected = k_plain_900 + " more words by the way ";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(clear_field(*d.field));
    ASSERT_TRUE(quillo_desk::type(";med more words btw ", 80));
    EXPECT_EQ(settled_text(*d.field, expected), expected);
  }
}

// A replacement typed for seconds, as into a terminal that cannot paste: an abbreviation
// the user completes while it goes out expands after it, and the words around it stay in
// order.
TEST_P(QuilloTypingOn, AbbreviationTypedDuringALongReplacementExpandsAfterIt) {
  quillo_desk d(GetParam());
  ASSERT_TRUE(d.error.empty()) << d.error;
  ASSERT_TRUE(d.start(k_space_trigger + "\"use_clipboard_more_than\" = \"0\"\n\"ucmt\" = \"1\"\n"))
      << d.error;
  struct row {
    std::string typed, expected;
  };
  const row rows[] = {
      {";long btw ", k_plain_2000 + " by the way "},
      {";long btw omw so", k_plain_2000 + " by the way on my way so"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.typed);
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      ASSERT_TRUE(clear_field(*d.field));
      ASSERT_TRUE(quillo_desk::type(r.typed, 80));
      EXPECT_EQ(settled_text(*d.field, r.expected), r.expected);
    }
  }
}

// Key rollover gives gaps of 10 ms to every fast typist.
TEST_P(QuilloTypingOn, ParagraphAt10msComesOutExact) {
  START_QUILLO_IN(d, GetParam());
  const std::string typed = "I saw teh cat btw, omw now btw teh end btw. Afaik brb imo. ";
  const std::string expected =
      "I saw the cat by the way, on my way now by the way the end by the way. As far as I "
      "know be right back in my opinion. ";
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(clear_field(*d.field));
    ASSERT_TRUE(quillo_desk::type(typed + typed, 10));
    EXPECT_EQ(settled_text(*d.field, expected + expected), expected + expected);
  }
}

// Caps Lock on: the replacement adapts to the capitals typed, and the letters typed while
// it goes out keep the user's Caps Lock.
TEST_P(QuilloTypingOn, CapsLockAt10msKeepsTheUsersCase) {
  START_QUILLO_IN(d, GetParam());
  ASSERT_EQ(test::run({"xdotool", "key", "Caps_Lock"}), 0);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(clear_field(*d.field));
    ASSERT_TRUE(quillo_desk::type("btw xyz omw ", 10));
    const std::string expected = "BY THE WAY XYZ ON MY WAY ";
    EXPECT_EQ(settled_text(*d.field, expected), expected);
  }
}

// A dead key and a letter it cannot combine with: GTK shows both, Tk neither. Either way
// quillo must not erase by a count it cannot know; the next word expands again.
TEST_P(QuilloTypingOn, DeadKeyThatDoesNotCombineIsLeftAsTheFieldShowsIt) {
  quillo_desk d(GetParam());
  ASSERT_TRUE(d.error.empty()) << d.error;
  ASSERT_EQ(test::run({"setxkbmap", "-layout", "de"}), 0);
  ASSERT_TRUE(d.start()) << d.error;
  const std::string shown =
      GetParam() == test::field_kind::gtk ? "abc ^btw " : "abc tw ";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(clear_field(*d.field));
    ASSERT_TRUE(quillo_desk::type("abc "));
    ASSERT_EQ(test::run({"xdotool", "key", "dead_circumflex"}), 0);
    ASSERT_TRUE(quillo_desk::type("btw "));
    EXPECT_EQ(settled_text(*d.field, shown), shown);
    ASSERT_TRUE(quillo_desk::type("btw "));
    EXPECT_EQ(settled_text(*d.field, shown + "by the way "), shown + "by the way ");
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, QuilloTypingOn,
                         testing::Values(test::field_kind::gtk, test::field_kind::tk), kind_name);

// Words that differ between two texts: the fewest words to change, add or drop.
std::size_t words_apart(const std::string& a, const std::string& b) {
  auto split = [](const std::string& s) {
    std::vector<std::string> out;
    for (std::size_t p = 0, q; p < s.size(); p = q + 1) {
      q = s.find(' ', p);
      if (q == std::string::npos) q = s.size();
      if (q > p) out.push_back(s.substr(p, q - p));
    }
    return out;
  };
  const std::vector<std::string> x = split(a), y = split(b);
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[y.size()];
}

// A measure, not a check (run it with --gtest_also_run_disabled_tests): a long paragraph,
// half of it abbreviations of a library of 10,000 besides the usual ones, typed at 10, 15
// and 20 ms per key; prints the garbled places per 1,000 words. QUILLO_GARBLE_WORDS sets the
// length (500 words).
struct garble_case {
  test::field_kind kind;
  int delay_ms;
};

class QuilloGarble : public testing::TestWithParam<garble_case> {};

TEST_P(QuilloGarble, DISABLED_PlacesPerThousandWords) {
  const garble_case& c = GetParam();
  std::vector<test::library_entry> library = k_library;
  char name[16], text[16];
  for (int i = 0; i < 10000; ++i) {
    std::snprintf(name, sizeof name, "R%04d", i);
    std::snprintf(text, sizeof text, "qz%04d", i);
    library.push_back({name, text, CASE_SENSITIVE, TRIGGER_WORD_END});
  }
  quillo_desk d(c.kind);
  ASSERT_TRUE(d.error.empty()) << d.error;
  ASSERT_TRUE(d.start(k_space_trigger, "", library)) << d.error;

  const char* env = std::getenv("QUILLO_GARBLE_WORDS");
  const int words = env ? std::max(10, std::atoi(env)) : 500;
  static const char* const k_plain[] = {"the", "cat", "sat", "on", "a", "mat", "and", "we", "went"};
  static const std::pair<const char*, const char*> k_short[] = {
      {"btw", "by the way"}, {"omw", "on my way"}, {"teh", "the"}, {"imo", "in my opinion"},
      {"brb", "be right back"}};
  std::mt19937 rng(5);
  std::string typed, expected;
  int replaced = 0;
  for (int w = 0; w < words; ++w) {
    const unsigned pick = rng() % 4;
    if (pick == 0) {
      const auto& [a, r] = k_short[rng() % 5];
      typed += a, expected += r, ++replaced;
    } else if (pick == 1) {
      const int n = static_cast<int>(rng() % 10000);
      std::snprintf(name, sizeof name, "R%04d", n);
      std::snprintf(text, sizeof text, "qz%04d", n);
      typed += name, expected += text, ++replaced;
    } else {
      const char* p = k_plain[rng() % 9];
      typed += p, expected += p;
    }
    const char* sep = rng() % 8 == 0 ? ", " : " ";
    typed += sep, expected += sep;
  }
  ASSERT_TRUE(quillo_desk::type(typed, c.delay_ms));
  const std::string got = settled_text(*d.field, expected, 60s);
  const std::size_t garbled = words_apart(expected, got);
  std::printf("garbled: %zu places in %d words (%d expansions) at %d ms per key in %s: %.1f per "
              "1,000 words\n",
              garbled, words, replaced, c.delay_ms, c.kind == test::field_kind::gtk ? "GTK" : "Tk",
              1000.0 * static_cast<double>(garbled) / words);
  if (garbled > 0) std::printf("expected: %s\ngot:      %s\n", expected.c_str(), got.c_str());
  std::fflush(stdout);
  RecordProperty("garbled", static_cast<int>(garbled));
}

INSTANTIATE_TEST_SUITE_P(
    Delays, QuilloGarble,
    testing::Values(garble_case{test::field_kind::gtk, 10}, garble_case{test::field_kind::gtk, 15},
                    garble_case{test::field_kind::gtk, 20}, garble_case{test::field_kind::tk, 10},
                    garble_case{test::field_kind::tk, 15}, garble_case{test::field_kind::tk, 20}),
    [](const testing::TestParamInfo<garble_case>& i) {
      return std::string(i.param.kind == test::field_kind::gtk ? "Gtk" : "Tk") + "At" +
             std::to_string(i.param.delay_ms) + "ms";
    });

TEST(QuilloStop, SigtermRestoresTheKeymapAndReleasesEveryKey) {
  quillo_desk d;
  ASSERT_TRUE(d.error.empty()) << d.error;
  const std::vector<KeySym> before = core_keymap();
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(d.start()) << d.error;

  const std::string expected = k_non_ascii;
  ASSERT_TRUE(quillo_desk::type(";gr"));
  ASSERT_EQ(d.field->wait_for(expected), expected);
  // At once: the spare keycodes are given back lazily, so they are still bound now and
  // the stop itself has to restore them.
  ASSERT_EQ(kill(d.quillo->pid(), SIGTERM), 0);
  EXPECT_TRUE(d.quillo->wait_line("stopped", 10s));
  EXPECT_EQ(d.quillo->wait_exit(10s), 0);

  EXPECT_EQ(core_keymap(), before);
  EXPECT_EQ(keys_down(), std::vector<int>{});
  // No modifier is left held in the server's eyes either: a plain "a" stays a plain "a".
  ASSERT_TRUE(quillo_desk::type("a"));
  EXPECT_EQ(d.field->wait_for(expected + "a"), expected + "a");
}

// A second start of the same user must neither run beside the first (both would expand)
// nor take its place.
TEST(QuilloInstance, ASecondStartTellsTheFirstAndLeaves) {
  START_QUILLO(d);
  const std::string errors = d.x.dir() + "/second.err";
  test::quillo_process second({.env = d.env, .stderr_path = errors, .append = false});
  EXPECT_EQ(second.wait_exit(30s), 0);
  EXPECT_EQ(test::read_file(errors), "quillo: Quillo is already running.\n");
  ASSERT_TRUE(d.quillo->running());
  // The second start brought the first one's window up; the field takes the keys again.
  ASSERT_EQ(test::run({"xdotool", "search", "--onlyvisible", "--class", "QuilloE2EField",
                       "windowfocus", "--sync"}),
            0);
  ASSERT_TRUE(quillo_desk::type("x omw y "));
  EXPECT_EQ(d.field->wait_for("x on my way y "), "x on my way y ");
}

// The top-level window GTK's connection made for quillo (its client leader); 0 if none.
Window quillo_gdk_window() {
  Window found = 0;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) {
      XClassHint hint{};
      if (!XGetClassHint(d, children[i], &hint)) continue;
      if (hint.res_name && std::string(hint.res_name) == "quillo") found = children[i];
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    XFree(children);
  }
  XCloseDisplay(d);
  return found;
}

enum class connection_end {
  server_killed,      // Xvfb gets SIGKILL: every connection breaks at once
  gdk_client_killed,  // the server drops GTK's connection alone, as xkill would
};

struct display_lost_case {
  std::string name;
  connection_end how;
};

void PrintTo(const display_lost_case& c, std::ostream* os) { *os << c.name; }

class QuilloDisplayLost : public testing::TestWithParam<display_lost_case> {};

// The program must not vanish in silence, lose the preferences, or leave a socket that a
// later start would wait on.
TEST_P(QuilloDisplayLost, SaysSoSavesThePreferencesAndExitsThree) {
  const display_lost_case& c = GetParam();
  quillo_desk d;
  ASSERT_TRUE(d.error.empty()) << d.error;
  const std::string dir = d.x.dir(), errors = dir + "/quillo.err";
  const std::string prefs = dir + "/config/quillo/preferences.lt",
                    socket = dir + "/run/quillo.sock";
  // Backups already on: the start would otherwise make the first one and save the
  // preferences with its list before the connection is lost.
  ASSERT_TRUE(d.start(k_space_trigger + "\"auto_backup\" = \"1\"\n", errors)) << d.error;
  ASSERT_TRUE(std::filesystem::exists(socket));
  // The test wrote only the trigger key and backups; a save writes every preference.
  ASSERT_EQ(test::read_file(prefs).find("delim_chars"), std::string::npos);

  if (c.how == connection_end::server_killed) {
    ASSERT_GT(d.x.pid(), 0);
    ASSERT_EQ(kill(d.x.pid(), SIGKILL), 0);
  } else {
    const Window gdk = quillo_gdk_window();
    ASSERT_NE(gdk, 0u) << "no window of GTK's connection";
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    XKillClient(x, gdk);
    XSync(x, False);
    XCloseDisplay(x);
  }
  EXPECT_EQ(d.quillo->wait_exit(20s), 3);
  const std::string said = test::read_file(errors);
  EXPECT_NE(said.find("quillo: the connection to the X display \"" + d.x.display() +
                      "\" was lost: the X server has ended or closed it.\n"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("quillo: the preferences were saved.\n"), std::string::npos) << said;
  const std::string saved = test::read_file(prefs);
  EXPECT_NE(saved.find("\"trigger_hotkey\"=\"32\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"delim_chars\""), std::string::npos) << saved;
  EXPECT_FALSE(std::filesystem::exists(socket));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuilloDisplayLost,
    testing::Values(display_lost_case{"ServerKilled", connection_end::server_killed},
                    display_lost_case{"GtkConnectionKilled", connection_end::gdk_client_killed}),
    [](const testing::TestParamInfo<display_lost_case>& i) { return i.param.name; });

// What stands at the preferences' or the library's path without being a readable file of
// them is the user's: quillo starts at once (a FIFO once held its start, with the instance
// lock taken), runs, stops, and leaves every one of them as it found it.
TEST(QuilloFiles, WhatCannotBeReadIsLeftAsItIs) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    const char* file;  // in the configuration folder
    std::function<void(const std::string&)> make;
    std::function<bool(const std::string&)> unchanged;
  };
  const auto fifo = [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
  const auto is_fifo = [](const std::string& p) { return fs::is_fifo(p); };
  const auto link_to = [](std::string target) {
    return [target](const std::string& p) { fs::create_symlink(target, p); };
  };
  const auto links_to = [](std::string target) {
    return [target](const std::string& p) {
      return fs::is_symlink(p) && fs::read_symlink(p) == target &&
             !fs::exists(fs::path(target).parent_path());
    };
  };
  const Case cases[] = {
      {"preferences that are a FIFO", "preferences.lt", fifo, is_fifo},
      {"preferences behind a read error", "preferences.lt", link_to("/proc/self/mem"),
       [](const std::string& p) { return fs::read_symlink(p) == "/proc/self/mem"; }},
      {"a library that is a FIFO", "abbreviations.kvo", fifo, is_fifo},
      {"a library on a drive not mounted", "abbreviations.kvo",
       link_to("/media/quillo-e2e/lib.kvo"), links_to("/media/quillo-e2e/lib.kvo")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::x_server x;
    ASSERT_TRUE(x.ok()) << x.error();
    std::string err;
    std::vector<std::string> env = test::prepare_quillo_home(x.dir(), k_library, "", &err);
    ASSERT_FALSE(env.empty()) << err;
    const std::string path = x.dir() + "/config/quillo/" + c.file;
    fs::remove(path);
    c.make(path);
    test::quillo_process quillo({.env = env});
    // A library that cannot be opened brings a box asking whether to try again; Escape
    // closes it, which answers No.
    if (std::string(c.file) == "abbreviations.kvo") {
      const std::vector<std::string> box = {"xdotool", "search", "--onlyvisible", "--name",
                                            "^Quillo$"};
      std::vector<std::string> answer = box;
      answer.insert(answer.end(), {"windowfocus", "--sync", "key", "Escape"});
      // Tried again while the box is still being mapped (a window found may be gone).
      ASSERT_TRUE(wait_until([&] { return test::run(answer) == 0; }, 30s));
    }
    ASSERT_TRUE(quillo.wait_line(test::k_quillo_expanding, 30s));
    // quillo says so just before it sets up its handling of SIGTERM; a signal in between
    // would end it at once.
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(kill(quillo.pid(), SIGTERM), 0);
    EXPECT_TRUE(quillo.wait_line("stopped", 10s));
    EXPECT_EQ(quillo.wait_exit(10s), 0);
    EXPECT_TRUE(c.unchanged(path));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(x.dir() + "/config/quillo"))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"abbreviations.kvo", "preferences.lt"}));
  }
}

// Right Ctrl as the trigger key, tapped faster than the hook hears of the grabbed press:
// its release must not be lost, or every later expansion waits for it.
TEST(QuilloTrigger, RightCtrlTapLeavesNothingHeld) {
  quillo_desk d;
  ASSERT_TRUE(d.error.empty()) << d.error;
  ASSERT_TRUE(d.start("\"play_sound\" = \"0\"\n")) << d.error;  // trigger key: Ctrl, the default
  std::string expected;
  for (int round = 0; round < 4; ++round) {
    ASSERT_TRUE(quillo_desk::type("thx"));
    ASSERT_EQ(test::run({"xdotool", "key", "Control_R"}), 0);
    expected += "Thank you!";
    ASSERT_EQ(d.field->wait_for(expected), expected) << "round " << round;
    ASSERT_TRUE(quillo_desk::type(" btw"));
    ASSERT_EQ(d.field->wait_for(expected + " btw"), expected + " btw");
    // A functional bound, not a measure: a Right Ctrl marked held made this wait 2 s.
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(quillo_desk::type("."));
    expected += " by the way.";
    ASSERT_EQ(d.field->wait_for(expected), expected) << "round " << round;
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s) << "round " << round;
  }
}

struct long_output_case {
  std::string name;
  std::string preferences;
  std::string abbrev;
  // What the field shows once the output is well under way.
  std::function<bool(const std::string& field)> under_way;
};

// A pause after each character keeps the keycode of "€" bound for the whole output.
const std::string k_slow_typing =
    k_space_trigger + "\"pause_for\" = \"1\"\n\"pause_ms\" = \"100\"\n";

// A Delay with Shift held by a key macro; characters typed one by one with a keycode bound.
const std::vector<long_output_case> k_long_outputs = {
    {"ShiftHeldInADelay", k_space_trigger, ";slow",
     [](const std::string& f) { return f == "ab€" && !keys_down().empty(); }},
    {"KeycodeBoundWhileTyping", k_slow_typing, ";euros",
     [](const std::string& f) { return f.size() >= 5 * 3; }},
};

void PrintTo(const long_output_case& c, std::ostream* os) { *os << c.name; }

// Starts quillo, types the abbreviation and waits until the field shows that the output is
// where the case wants it.
void start_output_until(quillo_desk& d, const std::string& preferences, const std::string& abbrev,
                        const std::function<bool(const std::string& field)>& until) {
  ASSERT_TRUE(d.start(preferences)) << d.error;
  ASSERT_TRUE(quillo_desk::type(abbrev));
  ASSERT_TRUE(wait_until([&] { return until(d.field->text()); }, 10s,
                         [] { std::this_thread::sleep_for(10ms); }))
      << d.field->text();
}

class QuilloSigterm : public testing::TestWithParam<long_output_case> {};

// SIGTERM in the middle of a long output: quillo ends at once, types nothing more, leaves
// no key down and no keycode bound.
TEST_P(QuilloSigterm, StopsTheOutputAtOnce) {
  const long_output_case& c = GetParam();
  quillo_desk d;
  ASSERT_TRUE(d.error.empty()) << d.error;
  const std::vector<KeySym> before = core_keymap();
  ASSERT_NO_FATAL_FAILURE(start_output_until(d, c.preferences, c.abbrev, c.under_way));
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(d.quillo->pid(), SIGTERM), 0);
  EXPECT_EQ(d.quillo->wait_exit(10s), 0);
  const auto took = std::chrono::steady_clock::now() - sent;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  std::printf("%s: quillo ended %lld ms after SIGTERM\n", c.name.c_str(),
              static_cast<long long>(ms));
  EXPECT_LT(took, 2s);
  EXPECT_EQ(keys_down(), std::vector<int>{});
  EXPECT_EQ(core_keymap(), before);
  // Nothing more arrives; the user's next key is a plain one.
  std::this_thread::sleep_for(300ms);
  const std::string left = d.field->text();
  ASSERT_TRUE(quillo_desk::type("a"));
  EXPECT_EQ(d.field->wait_for(left + "a"), left + "a");
}

INSTANTIATE_TEST_SUITE_P(Cases, QuilloSigterm, testing::ValuesIn(k_long_outputs),
                         [](const testing::TestParamInfo<long_output_case>& i) {
                           return i.param.name;
                         });

// Another program took every spare keycode: characters without a key cannot be typed, so the
// replacement is pasted, whole, and the other program's keycodes stay as it set them.
TEST(QuilloKeycodes, AllSpareKeycodesTakenMeansPasted) {
  START_QUILLO(d);
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  int lo = 0, hi = 0, per = 0;
  XDisplayKeycodes(x, &lo, &hi);
  KeySym* syms = XGetKeyboardMapping(x, static_cast<KeyCode>(lo), hi - lo + 1, &per);
  std::vector<int> taken;
  for (int kc = lo; kc <= hi; ++kc) {
    bool spare = true;
    for (int i = 0; i < per; ++i) spare = spare && syms[(kc - lo) * per + i] == NoSymbol;
    if (!spare) continue;
    // Runic letters: nothing the replacement holds.
    KeySym mine[2] = {static_cast<KeySym>(0x10016A0 + taken.size()),
                      static_cast<KeySym>(0x10016A0 + taken.size())};
    XChangeKeyboardMapping(x, kc, 2, mine, 1);
    taken.push_back(kc);
  }
  XFree(syms);
  XSync(x, False);
  ASSERT_FALSE(taken.empty());
  const std::vector<KeySym> with_ours_taken = core_keymap();

  const std::string expected = std::string("<") + k_non_ascii;
  ASSERT_TRUE(quillo_desk::type("<;gr"));
  EXPECT_EQ(d.field->wait_for(expected), expected);
  EXPECT_EQ(core_keymap(), with_ours_taken);
  ASSERT_TRUE(quillo_desk::type("#"));
  EXPECT_EQ(d.field->wait_for(expected + "#"), expected + "#");
  XCloseDisplay(x);
}

// The owner of the clipboard now; 0 when nobody owns it.
unsigned long clipboard_owner() {
  Display* x = XOpenDisplay(nullptr);
  if (!x) return ~0ul;
  const Window owner = XGetSelectionOwner(x, XInternAtom(x, "CLIPBOARD", False));
  XCloseDisplay(x);
  return owner;
}

// Nobody owned the clipboard before a paste: once the paste took the text, nobody does
// again, and the replacement (which may be private) is not left on offer.
TEST(QuilloClipboard, EmptyClipboardIsEmptyAgainAfterAPaste) {
  START_QUILLO(d);
  ASSERT_EQ(clipboard_owner(), 0ul);
  ASSERT_TRUE(quillo_desk::type(";1001b"));
  ASSERT_EQ(d.field->wait_for(k_bytes_1001, 30s), k_bytes_1001);
  EXPECT_TRUE(wait_until([] { return clipboard_owner() == 0ul; }, 5s,
                         [] { std::this_thread::sleep_for(20ms); }));
  EXPECT_EQ(output_of("timeout 10 xclip -selection clipboard -o 2>/dev/null"), "");
}

struct leftover_case {
  std::string name;
  std::string preferences;
  std::string abbrev;
  // What the field shows once the output holds what a kill leaves behind.
  std::function<bool(const std::string& field)> holding;
  bool keys_left_down;
  bool keycodes_left_bound;
};

const std::vector<leftover_case> k_leftovers = {
    {"ShiftHeldInADelay", k_space_trigger, ";held",
     [](const std::string& f) { return f == "x" && !keys_down().empty(); }, true, false},
    {"KeycodeBoundWhileTyping", k_slow_typing, ";euros",
     [](const std::string& f) { return f.size() >= 5 * 3; }, false, true},
};

void PrintTo(const leftover_case& c, std::ostream* os) { *os << c.name; }

class QuilloKilled : public testing::TestWithParam<leftover_case> {};

// SIGKILL in the middle of an output leaves keys down or keycodes bound; the next start
// gives them back from the record the killed instance kept.
TEST_P(QuilloKilled, NextStartGivesBackWhatWasLeft) {
  const leftover_case& c = GetParam();
  quillo_desk d;
  ASSERT_TRUE(d.error.empty()) << d.error;
  const std::vector<KeySym> before = core_keymap();
  ASSERT_NO_FATAL_FAILURE(start_output_until(d, c.preferences, c.abbrev, c.holding));
  ASSERT_EQ(kill(d.quillo->pid(), SIGKILL), 0);
  d.quillo->wait_exit(10s);
  // What the kill left, as the user would find it.
  EXPECT_EQ(!keys_down().empty(), c.keys_left_down);
  EXPECT_EQ(core_keymap() != before, c.keycodes_left_bound);
  const std::string left = d.field->text();

  ASSERT_TRUE(d.start(c.preferences)) << d.error;
  EXPECT_EQ(keys_down(), std::vector<int>{});
  EXPECT_EQ(core_keymap(), before);
  ASSERT_TRUE(quillo_desk::type(" hello"));
  EXPECT_EQ(d.field->wait_for(left + " hello"), left + " hello");
}

INSTANTIATE_TEST_SUITE_P(Cases, QuilloKilled, testing::ValuesIn(k_leftovers),
                         [](const testing::TestParamInfo<leftover_case>& i) {
                           return i.param.name;
                         });

// A fill-in field: quillo types the placeholder and selects it, and the user's typing
// replaces it. Tab goes on with the rest without reaching the field, and the second place of
// the same name fills itself; Escape stops the replacement and keeps what was typed.
// Pasted, the text before each field is pasted before its placeholder is typed.
TEST(QuilloFillIn, TabGoesOnWithTheNameAndEscapeStops) {
  struct row {
    const char* typed;
    const char* end_key;
    std::string expected;
    bool pasted = false;
  };
  const row rows[] = {
      {"Bob", "Tab", "x Dear Bob, hi Bob."},
      {"Bo", "Escape", "x Dear Bo"},
      {"Bob", "Tab", "x Dear Bob, hi Bob.", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.end_key) + (r.pasted ? " pasted" : ""));
    quillo_desk d;
    ASSERT_TRUE(d.error.empty()) << d.error;
    ASSERT_TRUE(d.start(k_space_trigger + (r.pasted ? "\"output_method\" = \"1\"\n" : "")))
        << d.error;
    ASSERT_TRUE(quillo_desk::type("x ;fill"));
    ASSERT_EQ(d.field->wait_for("x Dear Name"), "x Dear Name");
    // A person reads the field before typing; the placeholder is selected by then.
    std::this_thread::sleep_for(700ms);
    ASSERT_TRUE(quillo_desk::type(r.typed));
    ASSERT_EQ(d.field->wait_for(std::string("x Dear ") + r.typed),
              std::string("x Dear ") + r.typed);
    ASSERT_EQ(test::run({"xdotool", "key", r.end_key}), 0);
    ASSERT_EQ(settled_text(*d.field, r.expected), r.expected);
    // No modifier is left held and nothing comes out late: the next keys land after it, and
    // expansion works as before.
    ASSERT_TRUE(quillo_desk::type("# btw "));
    EXPECT_EQ(d.field->wait_for(r.expected + "# by the way "), r.expected + "# by the way ");
  }
}

}  // namespace
}  // namespace quillo
