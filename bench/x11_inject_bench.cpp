// Typing into a real GTK text field through the X11 injector: ASCII, and characters with
// no key on the layout (typed through spare keycodes bound in one batch), next to the rate
// at which the server takes raw XTEST key events. Needs an X server ($DISPLAY); run it
// through scripts/bench_x11.sh, which starts Xvfb. Each figure is from typing start until
// the field holds the whole text.

// Google Benchmark first: Xlib's macros (None, Bool) would clash with its names.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "bench/x11_bench_main.h"
#include "util/utf.h"
#include "platform/x11/x11_platform.h"
#include "tests/support/x_session.h"

namespace {

using namespace quillo;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr int kChars = 1000;

struct desk {
  std::unique_ptr<platform> p;
  std::unique_ptr<test::test_field> field;
  Display* raw = nullptr;
  std::string dir;
  ~desk() {
    field.reset();
    if (raw) XCloseDisplay(raw);
    p.reset();  // restores any bound keycode
    std::error_code ec;
    if (dir != "/tmp") std::filesystem::remove_all(dir, ec);
  }
};

std::unique_ptr<desk> g_desk;

desk* the_desk() {
  if (!g_desk) {
    g_desk = std::make_unique<desk>();
    desk* s = g_desk.get();
    char tmpl[] = "/tmp/quillo-x11-bench-XXXXXX";
    s->dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    std::string err;
    s->p = platform_create_x11({}, &err);
    if (!s->p) {
      std::fprintf(stderr, "x11_inject_bench: %s\n", err.c_str());
      return s;
    }
    s->field = std::make_unique<test::test_field>(s->dir, "QuilloBenchField", "Bench");
    s->raw = XOpenDisplay(nullptr);
  }
  return g_desk.get();
}

void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Polls the field every 20 ms (each poll costs the field a little work).
bool wait_for_text(desk& d, const std::string& expected) {
  return test::wait_until([&] { return d.field->text() == expected; }, 60s,
                          [] {
                            pump();
                            std::this_thread::sleep_for(20ms);
                          });
}

void clear_field(desk& d) {
  const key_action clear[] = {{VK_CONTROL, true}, {'A', true},       {'A', false},
                              {VK_CONTROL, false}, {VK_DELETE, true}, {VK_DELETE, false}};
  d.p->injector()->send(clear);
  wait_for_text(d, "");
  // Let the lazy restore of bound keycodes happen outside the timed part.
  test::wait_until([] { return false; }, 200ms, [] {
    pump();
    std::this_thread::sleep_for(5ms);
  });
}

std::u32string text_of(const std::u32string& alphabet) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::u32string t;
  for (int i = 0; i < kChars; ++i) t.push_back(alphabet[pick(rng)]);
  return t;
}

void type_into_field(benchmark::State& state, const std::u32string& text) {
  desk& d = *the_desk();
  if (!d.p || !d.field || !d.field->ok()) {
    state.SkipWithError("no X display or no test field");
    return;
  }
  const std::string expected = utf8_of(text);
  for (auto _ : state) {
    clear_field(d);
    const auto start = clock_type::now();
    if (!d.p->injector()->type_text(text)) {
      state.SkipWithError("type_text failed");
      return;
    }
    if (!wait_for_text(d, expected)) {
      state.SkipWithError("the field did not receive the text");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(clock_type::now() - start).count());
  }
  state.counters["chars_per_s"] =
      benchmark::Counter(static_cast<double>(kChars) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_TypeAscii(benchmark::State& state) {
  type_into_field(state, text_of(U"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,"));
}
BENCHMARK(BM_TypeAscii)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_TypeWithoutKeys(benchmark::State& state) {
  type_into_field(state, text_of(U"ä€✓𝄞"));
}
BENCHMARK(BM_TypeWithoutKeys)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// How fast the server takes key events; the field absorbs them afterwards, untimed.
void BM_RawXTest(benchmark::State& state) {
  desk& d = *the_desk();
  if (!d.raw || !d.field || !d.field->ok()) {
    state.SkipWithError("no X display or no test field");
    return;
  }
  const KeyCode kc = XKeysymToKeycode(d.raw, XK_x);
  for (auto _ : state) {
    clear_field(d);
    const auto start = clock_type::now();
    for (int i = 0; i < kChars; ++i) {
      XTestFakeKeyEvent(d.raw, kc, True, CurrentTime);
      XTestFakeKeyEvent(d.raw, kc, False, CurrentTime);
    }
    XSync(d.raw, False);
    state.SetIterationTime(std::chrono::duration<double>(clock_type::now() - start).count());
    wait_for_text(d, std::string(kChars, 'x'));
  }
  state.counters["chars_per_s"] =
      benchmark::Counter(static_cast<double>(kChars) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawXTest)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return quillo::bench::run_x11_benchmarks(argc, argv, "x11_inject_bench", [] { g_desk.reset(); });
}
