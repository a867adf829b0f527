#pragma once
// main() of the benchmarks that need an X display: without one they skip, so a plain
// build's bench folder can be run whole.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace quillo::bench {

// release runs after the benchmarks, before static destruction, while the display is up.
template <class Release>
int run_x11_benchmarks(int argc, char** argv, const char* name, Release release) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::printf("%s: skipped, no DISPLAY (run scripts/bench_x11.sh)\n", name);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  release();
  return 0;
}

}  // namespace quillo::bench
