// The quillo program expanding into a real GTK text field: the time from the deciding key
// (a Space injected through XTEST by this process, after the abbreviation's letters are in
// the field) until the field holds the whole replacement. quillo runs with a library and
// preferences of this benchmark's in a scratch folder. Needs an X server ($DISPLAY); run
// it through scripts/bench_x11.sh, which starts Xvfb. The field is polled, which costs a
// few milliseconds per look: figures are that coarse.

// Google Benchmark first: Xlib's macros (None, Bool) would clash with its names.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "tests/e2e/x_session.h"

namespace {

using namespace quillo;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr int k_long_chars = 1000;  // the longest text quillo types rather than pastes

// Words of lower-case letters: nothing the replacement's macro syntax or case adaptation
// would touch.
std::string long_text() {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> letter('a', 'z'), word(2, 9);
  std::string t;
  while (t.size() < k_long_chars) {
    if (!t.empty()) t += ' ';
    for (int n = word(rng); n > 0; --n) t += static_cast<char>(letter(rng));
  }
  t.resize(k_long_chars);
  if (t.back() == ' ') t.back() = 'x';
  return t;
}

struct desk {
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

std::unique_ptr<desk> g_desk;

desk* the_desk() {
  if (g_desk) return g_desk.get();
  g_desk = std::make_unique<desk>();
  desk& d = *g_desk;
  char tmpl[] = "/tmp/quillo-x11-expand-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return &d;
  d.dir = tmpl;
  const std::string config = d.dir + "/config", run = d.dir + "/run";
  std::filesystem::create_directories(config + "/quillo");
  std::filesystem::create_directories(d.dir + "/data");
  std::filesystem::create_directories(run);
  ::chmod(run.c_str(), 0700);
  // Word-ending abbreviations, case-sensitive: the Space decides and stays in the text.
  std::ofstream(config + "/quillo/abbreviations.kvo", std::ios::binary)
      << R"(<Quillo n="Bench" t="0" d="0" w="0" m="1">)"
      << R"(<a a="btw" d="" e="by the way" c="0" t="5" r="0"/>)"
      << R"(<a a="lng" d="" e=")" << long_text() << R"(" c="0" t="5" r="0"/>)"
      << "</Quillo>";
  std::ofstream(config + "/quillo/preferences.lt", std::ios::binary) << "";

  d.field = std::make_unique<test::test_field>(d.dir, "QuilloExpandBench", "Expand bench");
  if (!d.field->ok()) return &d;
  d.quillo = std::make_unique<test::child_process>(
      std::vector<std::string>{QUILLO_BINARY},
      std::vector<std::string>{
          "HOME=" + d.dir, "XDG_CONFIG_HOME=" + config, "XDG_DATA_HOME=" + d.dir + "/data",
          "XDG_CACHE_HOME=" + d.dir + "/cache", "XDG_RUNTIME_DIR=" + run, "NO_AT_BRIDGE=1"},
      true);
  if (!d.quillo->wait_line("expanding; stop with SIGTERM or Ctrl+C", 30s)) {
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

bool wait_for_text(desk& d, const std::string& expected, std::chrono::milliseconds timeout) {
  return test::wait_until([&] { return d.field->text() == expected; }, timeout,
                          [] { std::this_thread::sleep_for(1ms); });
}

// Types the abbreviation's letters (an unhurried typist: one key per 15 ms), waits until
// the field shows them, then times the Space up to the complete replacement.
void expand(benchmark::State& state, const std::string& abbrev, const std::string& replacement) {
  desk* d = the_desk();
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
    state.SetIterationTime(std::chrono::duration<double>(clock_type::now() - start).count());
  }
}

void BM_ExpandShort(benchmark::State& state) { expand(state, "btw", "by the way"); }
BENCHMARK(BM_ExpandShort)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(25)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_Expand1000Chars(benchmark::State& state) { expand(state, "lng", long_text()); }
BENCHMARK(BM_Expand1000Chars)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) {
    std::printf("x11_expand_bench: skipped, no DISPLAY (run scripts/bench_x11.sh)\n");
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_desk.reset();
  return 0;
}
