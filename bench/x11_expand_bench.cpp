// The quillo program expanding into a real GTK (or Tk) text field: the time from the deciding key
// (a Space injected through XTEST by this process, after the abbreviation's letters are in
// the field) until the field holds the whole replacement, typed or pasted. quillo runs with
// a library and preferences of this benchmark's in a scratch folder. Needs an X server
// ($DISPLAY); run it through scripts/bench_x11.sh, which starts Xvfb. The field is polled,
// which costs a few milliseconds per look: figures are that coarse.

// Google Benchmark first: Xlib's macros (None, Bool) would clash with its names.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "abbr/abbr.h"
#include "bench/x11_bench_main.h"
#include "tests/support/quillo_home.h"
#include "tests/support/x_session.h"

namespace {

using namespace quillo;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// Words of lower-case letters: nothing the replacement's macro syntax or case adaptation
// would touch. Lines of ten words: the field does not wrap, and a line of 10,000 characters
// is wider than an X window may be.
std::string long_text(std::size_t chars) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> letter('a', 'z'), word(2, 9);
  std::string t;
  for (int words = 0; t.size() < chars; ++words) {
    if (!t.empty()) t += words % 10 == 0 ? '\n' : ' ';
    for (int n = word(rng); n > 0; --n) t += static_cast<char>(letter(rng));
  }
  t.resize(chars);
  if (t.back() == ' ' || t.back() == '\n') t.back() = 'x';
  return t;
}

// The long abbreviations by the length of their replacement.
std::string long_abbrev(std::size_t chars) { return chars == 1000 ? "lng" : "lngx"; }

// Chinese text: characters of the common block, none of them on a keyboard key, hundreds of
// them different (far more than the spare keycodes an X server has), a line feed after every
// fifty.
std::string chinese_text(std::size_t chars) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<char32_t> ideograph(0x4E00, 0x62FF);
  std::string t;
  for (std::size_t n = 1; n <= chars; ++n) {
    const char32_t c = n % 51 == 0 && n < chars ? U'\n' : ideograph(rng);
    if (c < 0x80) {
      t += static_cast<char>(c);
    } else {
      t += static_cast<char>(0xE0 | (c >> 12));
      t += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      t += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return t;
}
std::string chinese_abbrev(std::size_t chars) { return chars == 300 ? "zhs" : "zhl"; }

// By default quillo pastes a replacement over 1000 bytes; these preferences make it type
// everything, or paste everything.
enum class output { typed, pasted };

struct desk {
  output mode = output::typed;
  test::field_kind kind = test::field_kind::gtk;
  std::string dir;
  std::unique_ptr<test::test_field> field;
  std::unique_ptr<test::child_process> quillo;
  Display* raw = nullptr;
  bool ready = false;
  ~desk() {
    quillo.reset();  // SIGTERM: quillo gives back what it bound
    field.reset();
    if (raw) XCloseDisplay(raw);
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

// One quillo at a time: two on one display would both expand.
std::unique_ptr<desk> g_desk;

desk* the_desk(output mode, test::field_kind kind = test::field_kind::gtk) {
  if (g_desk && g_desk->mode == mode && g_desk->kind == kind) return g_desk.get();
  g_desk.reset();
  g_desk = std::make_unique<desk>();
  desk& d = *g_desk;
  d.mode = mode;
  d.kind = kind;
  char tmpl[] = "/tmp/quillo-x11-expand-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return &d;
  d.dir = tmpl;
  // Word-ending abbreviations, case-sensitive: the Space decides and stays in the text.
  const std::vector<test::library_entry> library = {
      {"btw", "by the way", CASE_SENSITIVE, TRIGGER_WORD_END},
      {long_abbrev(1000), long_text(1000), CASE_SENSITIVE, TRIGGER_WORD_END},
      {long_abbrev(10000), long_text(10000), CASE_SENSITIVE, TRIGGER_WORD_END},
      {chinese_abbrev(300), chinese_text(300), CASE_SENSITIVE, TRIGGER_WORD_END},
      {chinese_abbrev(1000), chinese_text(1000), CASE_SENSITIVE, TRIGGER_WORD_END},
  };
  // The threshold is kept off only while its "ucmt" companion exists.
  const std::string prefs = mode == output::typed
                                ? "\"use_clipboard_more_than\" = \"0\"\n\"ucmt\" = \"1\"\n"
                                : "\"output_method\" = \"1\"\n";
  std::string err;
  const std::vector<std::string> env = test::prepare_quillo_home(d.dir, library, prefs, &err);
  if (env.empty()) {
    std::fprintf(stderr, "x11_expand_bench: %s\n", err.c_str());
    return &d;
  }

  d.field = std::make_unique<test::test_field>(d.dir, "QuilloExpandBench", "Expand bench", kind);
  if (!d.field->ok()) return &d;
  d.quillo = std::make_unique<test::child_process>(std::vector<std::string>{QUILLO_BINARY}, env,
                                                   true);
  if (!d.quillo->wait_line(test::k_quillo_expanding, 30s)) {
    std::fprintf(stderr, "x11_expand_bench: quillo did not start expanding\n");
    return &d;
  }
  d.raw = XOpenDisplay(nullptr);
  d.ready = d.raw != nullptr;
  return &d;
}

void tap(Display* x, KeySym sym, bool with_ctrl = false) {
  const KeyCode ctrl = XKeysymToKeycode(x, XK_Control_L);
  if (with_ctrl) XTestFakeKeyEvent(x, ctrl, True, CurrentTime);
  XTestFakeKeyEvent(x, XKeysymToKeycode(x, sym), True, CurrentTime);
  XTestFakeKeyEvent(x, XKeysymToKeycode(x, sym), False, CurrentTime);
  if (with_ctrl) XTestFakeKeyEvent(x, ctrl, False, CurrentTime);
  XSync(x, False);
}

// The text's keys in one burst, as fast as the server takes them; letters, Space and line
// ends only.
void raw_type(Display* x, const std::string& text) {
  for (char c : text) {
    const KeySym sym = c == ' ' ? XK_space : c == '\n' ? XK_Return : static_cast<KeySym>(c);
    const KeyCode kc = XKeysymToKeycode(x, sym);
    XTestFakeKeyEvent(x, kc, True, CurrentTime);
    XTestFakeKeyEvent(x, kc, False, CurrentTime);
  }
  XSync(x, False);
}

bool wait_for_text(desk& d, const std::string& expected, std::chrono::milliseconds timeout) {
  return test::wait_until([&] { return d.field->text() == expected; }, timeout,
                          [] { std::this_thread::sleep_for(1ms); });
}

// Types the abbreviation's letters (an unhurried typist: one key per 15 ms), waits until
// the field shows them, then times the Space up to the complete replacement.
void expand(benchmark::State& state, output mode, const std::string& abbrev,
            const std::string& replacement, std::size_t chars = 0) {
  desk* d = the_desk(mode);
  if (!d->ready) {
    state.SkipWithError("no X display, no test field or no quillo");
    return;
  }
  const std::string expected = replacement + " ";
  for (auto _ : state) {
    tap(d->raw, XK_a, true);  // Ctrl+A, then Delete: empties the field and quillo's buffer
    tap(d->raw, XK_Delete);
    if (!wait_for_text(*d, "", 10s)) {
      state.SkipWithError("the field could not be emptied");
      return;
    }
    for (char c : abbrev) {
      tap(d->raw, static_cast<KeySym>(c));
      std::this_thread::sleep_for(15ms);
    }
    if (!wait_for_text(*d, abbrev, 10s)) {
      state.SkipWithError("the field did not receive the abbreviation");
      return;
    }
    const auto start = clock_type::now();
    tap(d->raw, XK_space);
    if (!wait_for_text(*d, expected, 30s)) {
      state.SkipWithError("the replacement did not arrive");
      return;
    }
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    state.SetIterationTime(seconds);
    // By hand: a rate counter would divide by the CPU time of this process.
    if (chars > 0) state.counters["chars_per_second"] = static_cast<double>(chars) / seconds;
    // After a paste (Chinese is pasted too) quillo gives the clipboard back a moment later
    // (a grace of 100 ms): the next Ctrl+A must not come in the middle of that.
    if (mode == output::pasted || chars > 0) std::this_thread::sleep_for(400ms);
  }
}

void BM_ExpandShort(benchmark::State& state) { expand(state, output::typed, "btw", "by the way"); }
BENCHMARK(BM_ExpandShort)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(25)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// The argument is the replacement's length in characters.
void BM_ExpandTyped(benchmark::State& state) {
  const auto chars = static_cast<std::size_t>(state.range(0));
  expand(state, output::typed, long_abbrev(chars), long_text(chars));
}
BENCHMARK(BM_ExpandTyped)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_ExpandPasted(benchmark::State& state) {
  const auto chars = static_cast<std::size_t>(state.range(0));
  expand(state, output::pasted, long_abbrev(chars), long_text(chars));
}
BENCHMARK(BM_ExpandPasted)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// Chinese with typing chosen in the preferences: characters without a key, more different
// ones than the spare keycodes hold. The argument is the length in characters; the figure to
// read is chars_per_second.
void BM_ExpandChinese(benchmark::State& state) {
  const auto chars = static_cast<std::size_t>(state.range(0));
  expand(state, output::typed, chinese_abbrev(chars), chinese_text(chars), chars);
}
BENCHMARK(BM_ExpandChinese)
    ->Arg(300)
    ->Arg(1000)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// A typed 1,000-character replacement against the same text typed as raw XTEST keys into
// the same field, alternately in each iteration: the rates (characters per second, from the
// deciding key, or the first raw key, to the whole text in the field) and their ratio. The
// field, not the sender, sets the pace; the ratio shows what quillo adds to it. The argument
// is the field: 0 GTK, 1 Tk.
void BM_TypedAgainstRaw(benchmark::State& state) {
  const test::field_kind kind = state.range(0) == 0 ? test::field_kind::gtk : test::field_kind::tk;
  desk* d = the_desk(output::typed, kind);
  if (!d->ready) {
    state.SkipWithError("no X display, no test field or no quillo");
    return;
  }
  const std::string text = long_text(1000);
  const std::string abbrev = long_abbrev(1000);
  // The user's keys come from xdotool, as in the end-to-end tests. Ctrl+/ selects all in
  // both toolkits; Delete also empties quillo's buffer.
  auto clear = [&] {
    return test::run({"xdotool", "key", "ctrl+slash", "Delete"}) == 0 &&
           wait_for_text(*d, "", 10s);
  };
  double typed_s = 0, raw_s = 0;
  for (auto _ : state) {
    if (!clear()) {
      state.SkipWithError("the field could not be emptied");
      return;
    }
    test::run({"xdotool", "type", "--delay", "15", abbrev});
    if (!wait_for_text(*d, abbrev, 10s)) {
      state.SkipWithError("the field did not receive the abbreviation");
      return;
    }
    auto start = clock_type::now();
    test::run({"xdotool", "key", "space"});
    if (!wait_for_text(*d, text + " ", 30s)) {
      const std::string got = d->field->text();
      std::fprintf(stderr, "x11_expand_bench: quillo %s; %zu of %zu characters, first difference at %zu\n",
                   d->quillo->running() ? "runs" : "ended", got.size(), text.size() + 1,
                   static_cast<std::size_t>(
                       std::mismatch(got.begin(), got.end(), text.begin(), text.end()).first -
                       got.begin()));
      state.SkipWithError("the replacement did not arrive");
      return;
    }
    const double typed = std::chrono::duration<double>(clock_type::now() - start).count();
    if (!clear()) {
      state.SkipWithError("the field could not be emptied");
      return;
    }
    start = clock_type::now();
    raw_type(d->raw, text);
    if (!wait_for_text(*d, text, 30s)) {
      state.SkipWithError("the raw keys did not arrive");
      return;
    }
    const double raw = std::chrono::duration<double>(clock_type::now() - start).count();
    state.SetIterationTime(typed);
    typed_s += typed;
    raw_s += raw;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["quillo_cps"] = 1000.0 * n / typed_s;
  state.counters["raw_cps"] = 1000.0 * n / raw_s;
  state.counters["ratio"] = raw_s / typed_s;
}
BENCHMARK(BM_TypedAgainstRaw)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return quillo::bench::run_x11_benchmarks(argc, argv, "x11_expand_bench", [] { g_desk.reset(); });
}
