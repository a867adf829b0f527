// Loading and saving the library file. A user's whole library is read at every start and
// written at every apply; 100,000 abbreviations must each take well under half a second.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "abbr/abbr.h"
#include "abbr/abbr_file.h"

namespace {

using namespace quillo;
namespace fs = std::filesystem;

// n text abbreviations with realistic text spread over 100 folders, in the main list.
void make_main_list(int n) {
  abbr_free_all_folder_lists();
  folder_lst[ABBR_MAIN_LIST].push_back(abbr_create_absolute_parent_folder());
  folder* root = folder_lst[ABBR_MAIN_LIST].front().get();
  std::vector<folder*> folders;
  for (int f = 0; f < 100; ++f)
    folders.push_back(abbr_add_subfolder_to_folder(root, abbr_new_subfolder_of(root, "Folder & " + std::to_string(f))));
  for (int i = 0; i < n; ++i) {
    folder* parent = folders[static_cast<std::size_t>(i) % folders.size()];
    abbrev_ptr a = abbr_create_new_abbrev(ABBR_TEXT, parent);
    a->abbrev_strings = {"ab" + std::to_string(i)};
    a->description = "Description <" + std::to_string(i) + ">";
    a->replacement = "Dear \"customer\",\nthank you for your message of " + std::to_string(i) +
                     ". We will answer soon.\n\nBest regards";
    abbr_add_abbrev_to_folder(parent, std::move(a), 0);
  }
}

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
