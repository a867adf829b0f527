/*
 * Exercises the macro layer through its public functions: the escape rule, the grammar that
 * accepts or rejects a "%(Name argument)" at the start of a text, splitting outside quotes, Delay
 * durations, Launch argument parsing and the executor. Most tests are tables of rows, looped over
 * with the input streamed into each failure message. The executor tests pass a recording_runner, a
 * macro_runner whose overrides append readable events such as "+9", "sleep 5" or "flush" to a
 * vector, so a whole run is checked as one joined string. Each row builds a fresh runner unless a
 * test reuses one on purpose to carry held modifiers between calls.
 */
#include "macros/macro_syntax.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quillo {
namespace {

// The rule counts the '%' characters directly before position p, and an odd count escapes. "%%%("
// at p=2 has two before it and is not escaped. "%a%(" at p=2 has none, because the 'a' breaks the
// run.
TEST(MacroEscape, OddRunOfPercentBeforeEscapes) {
  const std::tuple<const char*, std::size_t, bool> cases[] = {
      {"%(Key Tab)", 0, false},   {"%%(Key Tab)", 1, true},  {"%%%(Key Tab)", 2, false},
      {"%%%%(Key Tab)", 3, true}, {"a%%(Key Tab)", 2, true}, {"%a%(Key Tab)", 2, false},
  };
  for (const auto& [text, p, escaped] : cases)
    EXPECT_EQ(macro_is_escaped(text, p), escaped) << text << " at " << p;
}

// Only a name directly after "%(" counts, and a blank, tab, CR or LF separates it from the
// argument. Trailing blanks are trimmed, as "%(input )" gives an empty argument. Key, KeyUp,
// Delay, Launch and Abbrev need an argument, while Input and Fill do not. Only Launch treats a ")"
// inside double quotes as text. Names that merely begin with a known name, such as Delayed, are
// still accepted. Embed names such as Abbrev parse only when allow_embed is true.
TEST(MacroGrammar, ParsesOrRejects) {
  struct row {
    std::string text;
    bool allow_embed;
    bool ok;
    std::string name;
    std::string argument;
    // Length of the whole macro in bytes, including its closing ")" and excluding any text after
    // it. For "%(key \t\n Tab 3)rest" that is 2+3+4+5+1 = 15.
    std::size_t bytes;
    // Length in characters, which differs from bytes only for multi-byte input: the Input row
    // spans 19 bytes but 16 characters.
    std::size_t chars;
  };
  const row cases[] = {
      {"%(Key Tab)", false, true, "Key", "Tab", 10, 10},
      {"%(key \t\n Tab 3)rest", false, true, "key", "Tab 3", 15, 15},
      {"%(Key\rTab)", false, true, "Key", "Tab", 10, 10},
      {"%(Key a)b)", false, true, "Key", "a", 8, 8},  // the first ")" closes
      {"%(KeyDown Shift)", false, true, "KeyDown", "Shift", 16, 16},
      {"%(Delay 1s100ms)", false, true, "Delay", "1s100ms", 16, 16},
      {"%(Input)", false, true, "Input", "", 8, 8},
      {"%(Fill)", false, true, "Fill", "", 7, 7},
      {"%(input )", false, true, "input", "", 9, 9},
      {"%(Fill Your name)", false, true, "Fill", "Your name", 17, 17},
      {"%(Input na\xC3\xAFve \xE2\x82\xAC)", false, true, "Input", "na\xC3\xAFve \xE2\x82\xAC", 19,
       16},
      // Accepted by the beginning of the name.
      {"%(Delayed 5)", false, true, "Delayed", "5", 12, 12},
      {"%(Keyboard x)", false, true, "Keyboard", "x", 13, 13},
      // A ")" between double quotes does not close Launch.
      {R"~(%(Launch "/home/u/Folder (old)"))~", false, true, "Launch",
       R"~("/home/u/Folder (old)")~", 32, 32},
      {R"~(%(Launch "/bin/x" -parameters "a)b" "a ""q)"" b" -run-in "/t")x)~", false, true,
       "Launch", R"~("/bin/x" -parameters "a)b" "a ""q)"" b" -run-in "/t")~", 62, 62},
      {R"~(%(Input "a)b"))~", false, true, "Input", "\"a", 11, 11},  // only Launch minds quotes
      // Embed names only when asked.
      {"%(Abbrev sig)", false, false, "", "", 0, 0},
      {"%(Abbrev sig)", true, true, "Abbrev", "sig", 13, 13},
      {"%(Abbreviation sig)", true, true, "Abbreviation", "sig", 19, 19},
      {"%(Vizevedede sig)", true, true, "Vizevedede", "sig", 17, 17},
      {"%(Abbrev)", true, false, "", "", 0, 0},
      // Names that need an argument.
      {"%(Key)", false, false, "", "", 0, 0},
      {"%(Key )", false, false, "", "", 0, 0},
      {"%(Delay)", false, false, "", "", 0, 0},
      {"%(Launch)", false, false, "", "", 0, 0},
      {"%(KeyUp\t)", false, false, "", "", 0, 0},
      // Unterminated or not ours.
      {"%(Key Tab", false, false, "", "", 0, 0},
      {"%(Input", false, false, "", "", 0, 0},
      {"%(Input name", false, false, "", "", 0, 0},
      {R"~(%(Launch "/a)b)~", false, false, "", "", 0, 0},
      {"%(clipboard)", false, false, "", "", 0, 0},
      {"%(cursor)", true, false, "", "", 0, 0},
      {"%(Day)", false, false, "", "", 0, 0},
      {"%()", false, false, "", "", 0, 0},
      {"%(", false, false, "", "", 0, 0},
      {"%", false, false, "", "", 0, 0},
      {"(Key Tab)", false, false, "", "", 0, 0},
      {"% (Key Tab)", false, false, "", "", 0, 0},
      {"%( Key Tab)", false, false, "", "", 0, 0},
  };
  for (const row& c : cases) {
    const std::optional<parsed_macro> m = keysim_parse_valid_macro(c.text, c.allow_embed);
    // ASSERT stops the test on a wrong accept or reject, so the field checks below never read an
    // empty optional.
    ASSERT_EQ(m.has_value(), c.ok) << c.text;
    if (!m) continue;
    EXPECT_EQ(m->name, c.name) << c.text;
    EXPECT_EQ(m->argument, c.argument) << c.text;
    EXPECT_EQ(m->byte_length, c.bytes) << c.text;
    EXPECT_EQ(m->char_length, c.chars) << c.text;
  }
}

// A doubled quote inside quotes yields one quote, and a word that opens with a quote loses its
// quotes. A quote in mid-word is kept, though blanks between such quotes still do not split. Runs
// of separators collapse, "" yields an empty word, and an unclosed quote runs to the end.
TEST(MacroGrammar, SplitOutsideQuotes) {
  using words = std::vector<std::string>;
  const std::pair<const char*, words> cases[] = {
      {"a b  c", {"a", "b", "c"}},
      {"  a ", {"a"}},
      {"", {}},
      {R"~("a b" c)~", {"a b", "c"}},
      {R"~("a ""b"" c" d)~", {R"~(a "b" c)~", "d"}},
      {R"~(x"y z"w v)~", {R"~(x"y z"w)~", "v"}},
      {R"~("" x)~", {"", "x"}},
      {R"~("open ended)~", {"open ended"}},
      {R"~(a""b)~", {R"~(a"b)~"}},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(strsplit_not_inside_quotes(text, " ", true), expected) << text;
  // With true the separator matches case-sensitively, so "X" stays inside a word. With false both
  // "X" and "x" split.
  EXPECT_EQ(strsplit_not_inside_quotes("aXbxc", "x", true), (words{"aXb", "c"}));
  EXPECT_EQ(strsplit_not_inside_quotes("aXbxc", "x", false), (words{"a", "b", "c"}));
}

// Numbered parts add up: "s" means seconds, "ms" or a bare number means milliseconds, and the
// units ignore case. Reading stops at a blank or an unknown unit but keeps what was already
// summed. "1s5x" gives 1000, "10ms20" gives 30, and "3m" gives 0.
TEST(MacroDelay, DurationsInMilliseconds) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"1s100ms", 1100}, {"250", 250},      {"2s", 2000},   {"3m", 0},      {"", 0},
      {"100ms1s", 1100}, {"1S500MS", 1500}, {"5x", 0},      {"1s5x", 1000}, {"1s 2", 1000},
      {"s", 0},          {"1s2", 1002},     {"10ms20", 30}, {"0", 0},
  };
  for (const auto& [arg, ms] : cases) EXPECT_EQ(delay_macro_get_ms(arg), ms) << arg;
  // A count too large for the integer type must still give a positive result rather than wrapping
  // negative.
  EXPECT_GT(delay_macro_get_ms("99999999999999999999999999s"), 0);  // saturates, no overflow
}

// The program path may be quoted or bare. A bare path keeps its blanks, as in "/opt/My App/run".
// Options ignore case and accept aliases: -parameters, -params and -PARAMS feed args, and
// -run-as-admin and -run-as-administrator set admin. Unknown options are skipped. Parsing fails
// only when the path is empty.
TEST(MacroLaunch, ArgumentToProgramAndArgumentVector) {
  struct row {
    const char* argument;
    bool ok;
    std::string path;
    std::vector<std::string> args;
    std::string run_in;
    // As the rows show, 0 is the default, 1 comes from -show-minimized and 2 from -show-maximized.
    int show_mode;
    bool admin;
  };
  const row cases[] = {
      {R"~("/usr/bin/gedit")~", true, "/usr/bin/gedit", {}, "", 0, false},
      {"/usr/bin/gedit", true, "/usr/bin/gedit", {}, "", 0, false},
      {"/opt/My App/run", true, "/opt/My App/run", {}, "", 0, false},
      {R"~("/home/u/Folder (old)")~", true, "/home/u/Folder (old)", {}, "", 0, false},
      {R"~("/home/u/say ""hi""")~", true, R"~(/home/u/say "hi")~", {}, "", 0, false},
      {R"~("/usr/bin/foo" -parameters "-a ""my file.txt""" -run-in "/tmp/w d" -show-maximized )~"
       R"~(-run-as-admin)~",
       true,
       "/usr/bin/foo",
       {"-a", "my file.txt"},
       "/tmp/w d",
       2,
       true},
      {R"~("/usr/bin/foo" -PARAMS "x" -Show-Minimized -run-as-administrator)~",
       true,
       "/usr/bin/foo",
       {"x"},
       "",
       1,
       true},
      {R"~("/usr/bin/foo" -unknown -params "a b")~",
       true,
       "/usr/bin/foo",
       {"a", "b"},
       "",
       0,
       false},
      // Hostile parameters stay arguments of the program: nothing is run by a shell.
      {R"~("/bin/echo" -parameters """; rm -rf ~"" $(id) `whoami` ;ls|c")~",
       true,
       "/bin/echo",
       {"; rm -rf ~", "$(id)", "`whoami`", ";ls|c"},
       "",
       0,
       false},
      {R"~("/bin/echo" -parameters "--date=%(AddDays 1) x")~",
       true,
       "/bin/echo",
       {"--date=%(AddDays 1)", "x"},
       "",
       0,
       false},
      // An option that wants a word but ends the text launches what was gathered.
      {R"~("/bin/x" -show-minimized -parameters)~", true, "/bin/x", {}, "", 1, false},
      {R"~("/bin/x" -run-in)~", true, "/bin/x", {}, "", 0, false},
      {R"~("" -show-minimized)~", false, "", {}, "", 0, false},
      {"", false, "", {}, "", 0, false},
  };
  for (const row& c : cases) {
    const std::optional<launch_request> r = launch_macro_parse(c.argument);
    // A failed ASSERT skips the remaining field checks for this table.
    ASSERT_EQ(r.has_value(), c.ok) << c.argument;
    if (!r) continue;
    EXPECT_EQ(r->path, c.path) << c.argument;
    EXPECT_EQ(r->args, c.args) << c.argument;
    EXPECT_EQ(r->run_in, c.run_in) << c.argument;
    EXPECT_EQ(r->show_mode, c.show_mode) << c.argument;
    EXPECT_EQ(r->run_as_admin, c.admin) << c.argument;
  }
}

// "[" and "]" in these cases stand for the marks around text an insertion macro put in.
std::string marked(std::string_view s) {
  // Swaps each "[" and "]" for the insertion marks. Every other byte is copied unchanged, so a
  // test text can be written readably.
  std::string out;
  for (const char c : s) {
    if (c == '[')
      out += k_inserted_open;
    else if (c == ']')
      out += k_inserted_close;
    else
      out += c;
  }
  return out;
}

// Inserted text is plain text of the Launch macro: its blanks, quotes and ")" neither end
// the macro nor make options or arguments.
TEST(MacroLaunch, InsertedTextStaysOnePieceOfItsWord) {
  using p = launcher_text_piece;
  // Each row gives a Launch argument written with brackets, then the path, the expected
  // param_pieces, and whether run-as-admin ends up set.
  struct row {
    const char* argument;
    std::string path;
    launcher_text pieces;
    bool admin;
  };
  // Text inside the marks becomes one piece flagged true, even across blanks and quotes. An option
  // written inside it, like "-run-as-admin" in the first row, is not applied, while the same
  // option outside the marks in the second row is. Marks inside a quoted path are dropped from the
  // path.
  const row rows[] = {
      {"/bin/env -params \"-a [x \"y\") -run-as-admin] z\"", "/bin/env",
       {p{"-a ", false}, p{"x \"y\") -run-as-admin", true}, p{" z", false}}, false},
      {"/bin/env -params [-x -run-in /] -run-as-admin", "/bin/env",
       {p{"-x -run-in /", true}}, true},
      {"[https://e.org/a b\")]", "https://e.org/a b\")", {}, false},
      {"\"/opt/[my tool]\" -params a", "/opt/my tool", {p{"a", false}}, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.argument);
    const std::optional<launch_request> req = launch_macro_parse(marked(r.argument));
    ASSERT_TRUE(req.has_value());
    EXPECT_EQ(req->path, r.path);
    EXPECT_EQ(req->param_pieces, r.pieces);
    EXPECT_EQ(req->run_as_admin, r.admin);
    // The flat params string must not contain the open mark.
    EXPECT_EQ(req->params.find(k_inserted_open), std::string::npos);
  }
  // The macro ends at its own ")", not at one of the inserted text.
  const std::string text = marked("%(Launch a -params [b) \"c]) rest");
  const std::optional<parsed_macro> m = keysim_parse_valid_macro(text, false);
  ASSERT_TRUE(m.has_value());
  // The ")" inside the marked text is skipped, so byte_length ends at the ")" after the closing
  // mark and " rest" is left over.
  EXPECT_EQ(text.substr(m->byte_length), " rest");
  // Here the only ")" lies inside the marks, so the macro has no closing parenthesis and does not
  // parse.
  EXPECT_EQ(keysim_parse_valid_macro(marked("%(Launch a [b)"), false), std::nullopt);
  EXPECT_EQ(strip_inserted_marks(marked("a[b]c")), "abc");
}

// Splitting follows the same quote rules as the Launch options. Text a shell would expand, such as
// "$(id)", and unfinished macros stay literal words.
TEST(MacroLaunch, ParametersToArgv) {
  using args = std::vector<std::string>;
  const std::pair<const char*, args> cases[] = {
      {"", {}},
      {"  -v\t--x=1 ", {"-v", "--x=1"}},
      {R"~(--name="a b" c)~", {"--name=a b", "c"}},
      {R"~("" x)~", {"", "x"}},
      {R"~("say ""hi""")~", {R"~(say "hi")~"}},
      {"$(id) ; rm", {"$(id)", ";", "rm"}},
      {"%(Key Tab) %(Year", {"%(Key Tab)", "%(Year"}},
  };
  for (const auto& [params, expected] : cases)
    EXPECT_EQ(launch_params_to_argv(params), expected) << params;
}

// Records what the executor asks of the engine as readable text.
class recording_runner : public macro_runner {
 public:
  // One entry per engine request, in call order. Key events are written as "+" or "-" followed by
  // the key number.
  std::vector<std::string> events;
  // Shared state the executor updates on KeyDown and KeyUp, read back through held().
  held_modifiers mods;
  // Returned by pause_for_extended_keys; when true, the executor adds "sleep 75" around key
  // events.
  bool pause = false;
  bool english_us = true;
  // Returned by input_field, so a test can simulate a filled, empty or abandoned field.
  int input_result = 0;
  // Copies of every launch request, so a test can check more than the path logged in events.
  std::vector<launch_request> launches;

  void send_keys(std::span<const key_action> actions) override {
    for (const key_action& k : actions)
      events.push_back((k.down ? "+" : "-") + std::to_string(k.vk));
  }
  void sleep(std::chrono::milliseconds ms) override {
    events.push_back("sleep " + std::to_string(ms.count()));
  }
  // Maps a single character to key 0xDE with no modifiers. That is why the "%(Key \xC3\xA9)" row
  // records "+222" and "-222". Any other character has no chord.
  std::optional<key_chord> chord_for(char32_t c) override {
    if (c == U'\u00E9') return key_chord{0xDE, 0};
    return std::nullopt;
  }
  bool layout_is_english_us() override { return english_us; }
  held_modifiers& held() override { return mods; }
  bool pause_for_extended_keys() override { return pause; }
  void flush_collected() override { events.push_back("flush"); }
  int input_field(const std::string& name) override {
    events.push_back("input " + name);
    return input_result;
  }
  void launch(const launch_request& r) override {
    events.push_back("launch " + r.path);
    launches.push_back(r);
  }
};

// Joins the events with ", " and no trailing separator, so an empty vector gives "".
std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& e : v) s += (s.empty() ? "" : ", ") + e;
  return s;
}

// Result is the number of bytes consumed from offset p. It is 0 when the text at p is not a macro
// here and -1 when the macro is escaped. For "%%%(Key Tab)" at p=2 the result is 12-2 = 10. A
// chord presses modifiers in order, then the key, then releases in reverse, with "sleep 5" after
// the modifiers go down and after they come up. Every handled macro starts with "flush".
TEST(MacroExecutor, RunsTypedMacros) {
  struct row {
    std::string text;
    std::size_t p;
    int result;
    std::string events;
  };
  const row cases[] = {
      {"%(Key Tab)", 0, 10, "flush, +9, -9"},
      {"x%(key tab)y", 1, 10, "flush, +9, -9"},
      {"%(Key Tab 3)", 0, 12, "flush, +9, -9, +9, -9, +9, -9"},
      {"%(Key Tab 0)", 0, 12, "flush"},
      {"%(Key Ctrl + B)", 0, 15, "flush"},  // the lone "+" is the repeat count: 0
      {"%(Key Ctrl+Shift+End)", 0, 21, "flush, +17, sleep 5, +16, +35, -35, -16, -17, sleep 5"},
      {"%(Key Ctrl+B)", 0, 13, "flush, +17, sleep 5, +66, -66, -17, sleep 5"},
      {"%(Key \xC3\xA9)", 0, 9, "flush, +222, -222"},  // through the layout
      {"%(Key Nope)", 0, 11, "flush"},                 // no such key: nothing pressed
      {"%(KeyDown Shift)", 0, 16, "flush, +16"},
      {"%(KeyUp Shift)", 0, 14, "flush, -16"},
      {"%(Delay 1s100ms)", 0, 16, "flush, sleep 1100"},
      {"%(Delay 3m)", 0, 11, "flush"},
      {"%(Input Name)", 0, 13, "flush, input Name"},
      {"%(Fill)", 0, 7, "flush, input "},
      {"%(Launch /bin/true)", 0, 19, "flush, launch /bin/true"},
      // Consumed without effect.
      {"%(Delayed 5)", 0, 12, ""},
      {"%(Inputs)", 0, 9, ""},
      // Not macros here: output as text.
      {"%(Keyboard x)", 0, 0, ""},
      {"%(Key)", 0, 0, ""},
      {"%(Delay)", 0, 0, ""},
      {"%(Abbrev sig)", 0, 0, ""},
      {"%(Day)", 0, 0, ""},
      {"%(Key Tab", 0, 0, ""},
      {"a(Key Tab)", 0, 0, ""},
      {"%(Key Tab)", 5, 0, ""},
      // The escape rule.
      {"%%(Key Tab)", 1, -1, ""},
      {"%%%(Key Tab)", 2, 12 - 2, "flush, +9, -9"},
      {"%%%%(Key Tab)", 3, -1, ""},
  };
  for (const row& c : cases) {
    recording_runner run;
    // Any input macro should report 4 through produced.
    run.input_result = 4;
    // 99 is a sentinel: every row expects it overwritten, with 0 whenever no input ran, even for
    // escaped or non-macro text.
    int produced = 99;
    EXPECT_EQ(keysim_handle_this_macro(c.text, c.p, run, &produced), c.result) << c.text;
    EXPECT_EQ(joined(run.events), c.events) << c.text;
    EXPECT_EQ(produced, c.events.find("input") != std::string::npos ? 4 : 0) << c.text;
  }
}

// The four offsets are where each KeyDown begins: 16 + 3 ("abc") = 19, 19 + 15 = 34, and 34 + 14 =
// 48. Reusing one runner lets the held modifiers accumulate across the calls.
TEST(MacroExecutor, HeldModifiersFollowKeyMacros) {
  recording_runner run;
  run.english_us = false;
  const std::string text = "%(KeyDown Shift)abc%(KeyDown Ctrl)%(KeyDown Alt)%(KeyDown RAlt)";
  int produced = 0;
  EXPECT_EQ(keysim_handle_this_macro(text, 0, run, &produced), 16);
  // After Shift alone only the first field is set.
  EXPECT_EQ(run.mods, (held_modifiers{1, 0, 0, 0}));
  EXPECT_EQ(keysim_handle_this_macro(text, 19, run, &produced), 15);
  EXPECT_EQ(keysim_handle_this_macro(text, 34, run, &produced), 14);
  EXPECT_EQ(keysim_handle_this_macro(text, 48, run, &produced), 15);
  EXPECT_EQ(run.mods, (held_modifiers{1, 1, 1, 1}));
  // Alt is the left Alt on a layout other than US English.
  EXPECT_EQ(joined(run.events), "flush, +16, flush, +17, sleep 5, flush, +164, flush, +165");

  // A full press or a release lets go.
  for (const char* m : {"%(Key Shift)", "%(KeyUp Ctrl)", "%(Key LAlt)", "%(KeyUp RAlt)"})
    keysim_handle_this_macro(m, 0, run, &produced);
  // All four were released by a full press or a KeyUp, so the state equals a default-constructed
  // held_modifiers.
  EXPECT_EQ(run.mods, (held_modifiers{}));

  recording_runner chord;
  keysim_handle_this_macro("%(KeyDown LCtrl+RShift)", 0, chord, &produced);
  // A chord in KeyDown marks every modifier in it as held.
  EXPECT_EQ(chord.mods, (held_modifiers{1, 1, 0, 0}));
}

TEST(MacroExecutor, PausesForExtendedKeysWhenAsked) {
  recording_runner run;
  run.pause = true;
  int produced = 0;
  keysim_handle_this_macro("%(Key Tab)", 0, run, &produced);
  keysim_handle_this_macro("%(KeyUp Tab)", 0, run, &produced);
  // With pausing on, each key event is followed by "sleep 75". A KeyUp also sleeps once before its
  // release.
  EXPECT_EQ(joined(run.events), "flush, +9, sleep 75, -9, sleep 75, flush, sleep 75, -9, sleep 75");
}

TEST(MacroExecutor, FillInFieldResults) {
  recording_runner run;
  int produced = 0;
  int chars = 0;
  // -1 from input_field is passed through produced.
  run.input_result = -1;  // abandoned: the output stops
  EXPECT_EQ(keysim_handle_this_macro("%(Input na\xC3\xAFve)", 0, run, &produced, &chars), 15);
  EXPECT_EQ(produced, -1);
  // The optional last argument receives the macro's length in characters: 14, one less than its 15
  // bytes.
  EXPECT_EQ(chars, 14);
  EXPECT_EQ(joined(run.events), "flush, input na\xC3\xAFve");
  run.input_result = 0;
  EXPECT_EQ(keysim_handle_this_macro("%(Fill)", 0, run, &produced, &chars), 7);
  EXPECT_EQ(produced, 0);
  EXPECT_EQ(chars, 7);
  EXPECT_EQ(keysim_handle_this_macro("%%(Fill)", 1, run, &produced, &chars), -1);
  // An escaped macro consumes nothing and reports 0 characters.
  EXPECT_EQ(chars, 0);
}

TEST(MacroExecutor, LaunchHandsOverProgramAndArguments) {
  recording_runner run;
  int produced = 0;
  const std::string text =
      R"~(%(Launch "/usr/bin/my tool (beta)" -parameters """; rm -rf ~"" $(id)" -show-maximized))~";
  // The result covers only the macro, so the trailing "tail" is left for the caller.
  EXPECT_EQ(keysim_handle_this_macro(text + "tail", 0, run, &produced),
            static_cast<int>(text.size()));
  ASSERT_EQ(run.launches.size(), 1u);
  const launch_request& r = run.launches[0];
  EXPECT_EQ(r.path, "/usr/bin/my tool (beta)");
  EXPECT_EQ(r.params, R"~("; rm -rf ~" $(id))~");
  // params keeps the quoting as written, while args holds the words after
  // launch_params_to_argv-style splitting.
  EXPECT_EQ(r.args, (std::vector<std::string>{"; rm -rf ~", "$(id)"}));
  EXPECT_EQ(r.show_mode, 2);
  EXPECT_EQ(joined(run.events), "flush, launch /usr/bin/my tool (beta)");

  recording_runner empty;
  // An empty quoted path is still consumed as a 12-byte macro, but no launch reaches the runner.
  EXPECT_EQ(keysim_handle_this_macro(R"~(%(Launch ""))~", 0, empty, &produced), 12);
  EXPECT_TRUE(empty.launches.empty());
}

}  // namespace
}  // namespace quillo

namespace quillo {
namespace {

// Every prefix of a macro lacks its closing ")" and is no macro; every offset of every
// prefix is safe to hand to the executor.
TEST(MacroGrammar, TruncatedMacrosAreText) {
  // Each text holds a macro whose closing ")" is the last byte, so every shorter prefix lacks it.
  const std::string texts[] = {
      "%(Key Ctrl+Shift+End 2)",
      "%(Delay 1s100ms)",
      "%(Input na\xC3\xAFve)",
      R"~(%(Launch "/a (b)/c" -parameters "x ""y)"" z" -show-minimized))~",
      "%%%(KeyDown Shift)",
  };
  for (const std::string& text : texts) {
    for (std::size_t n = 0; n < text.size(); ++n) {
      const std::string prefix = text.substr(0, n);
      const std::size_t start = prefix.find("%(");
      if (start != std::string::npos) {
        // Parsing starts at the first "%(" in the prefix, with embed names allowed, and must fail.
        EXPECT_FALSE(keysim_parse_valid_macro(std::string_view(prefix).substr(start), true))
            << prefix;
      }
      // Offsets run to prefix.size() inclusive, one past the last byte. Each call must return 0 or
      // -1 and record no event.
      for (std::size_t p = 0; p <= prefix.size(); ++p) {
        recording_runner run;
        int produced = 0;
        const int r = keysim_handle_this_macro(prefix, p, run, &produced);
        EXPECT_LE(r, 0) << prefix << " at " << p;
        EXPECT_TRUE(run.events.empty()) << prefix << " at " << p;
      }
    }
  }
}

}  // namespace
}  // namespace quillo
