// Loading and saving the library file. A user's whole library is read at every start and
// written at every apply; 100,000 abbreviations must each take well under half a second.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "abbr/abbr.h"
#include "abbr/abbr_file.h"
#include "bench/bench_library.h"

namespace {

using namespace quillo;
namespace fs = std::filesystem;

// The benchmark library; the "&" in its folder names is escaped on every save.
void make_main_list(int n) { bench::make_main_list(n, "Folder & "); }

std::string bench_file(int n) {
  return (fs::temp_directory_path() / ("quillo_bench_" + std::to_string(n) + ".kvo")).string();
}

long max_rss_mb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

void BM_Save(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  make_main_list(n);
  const std::string path = bench_file(n);
  std::string err;
  for (auto _ : state)
    if (!abbr_dump_main_folder_list_to_file(path, &err)) state.SkipWithError(err.c_str());
  state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
  abbr_free_all_folder_lists();
}
BENCHMARK(BM_Save)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_LoadMainList(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  make_main_list(n);
  const std::string path = bench_file(n);
  std::string err;
  abbr_dump_main_folder_list_to_file(path, &err);
  for (auto _ : state) abbr_load_main_list_from_file(path);
  state.counters["max_rss_MB"] = static_cast<double>(max_rss_mb());
  abbr_free_all_folder_lists();
  fs::remove(path);
}
BENCHMARK(BM_LoadMainList)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
