// The hook thread matches after every key while holding the library lock, and rebuilds the
// index under that lock whenever the library changes: both must stay quick for large
// libraries. The plain walk is measured beside the index for comparison.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <string_view>

#include "abbr/abbr.h"
#include "engine/key_buffer.h"
#include "engine/match.h"

namespace {

using namespace quillo;

constexpr std::string_view k_text =
    "Thanks for your note about the meeting on Tuesday. I have attached the draft agenda and "
    "the figures from last quarter; please check the totals (especially the travel costs) "
    "before we send it on. If anything is missing, let me know and I'll add it tonight.\n"
    "Best regards, and see you at ten o'clock.\n";

// A root with 50 folders sharing n abbreviations of 2 to 8 lower-case letters, some behind
// a prefix as many users give them.
folder_list make_library(int n) {
  std::mt19937 rng(12345);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  folder_list list;
  list.push_back(abbr_create_absolute_parent_folder());
  folder* root = list.front().get();
  std::vector<folder*> folders;
  for (int f = 0; f < 50; ++f)
    folders.push_back(abbr_add_subfolder_to_folder(
        root, abbr_new_subfolder_of(root, "Folder " + std::to_string(f))));
  for (int i = 0; i < n; ++i) {
    std::string s;
    const int prefix = pick(0, 9);
    if (prefix < 2) s.push_back(prefix == 0 ? ';' : ',');
    for (int len = pick(2, 8); len > 0; --len) s += static_cast<char>('a' + pick(0, 25));
    folder* parent = folders[static_cast<std::size_t>(i) % folders.size()];
    abbrev_ptr a = abbr_create_new_abbrev(ABBR_TEXT, parent);
    a->abbrev_strings = {s};
    a->anywhere = pick(0, 19) == 0 ? 1 : 0;
    a->replacement = "Replacement " + std::to_string(i);
    abbr_add_abbrev_to_folder(parent, std::move(a), 0);
  }
  return list;
}

// One typed character appended, then the decision asked for, as the hook does per key.
template <typename Collect>
void per_key(benchmark::State& state, Collect collect) {
  key_buffer buf;
  buf.resize(key_buffer_size_for(9));  // a prefix and 8 letters at most
  std::size_t pos = 0;
  std::size_t matches = 0;
  for (auto _ : state) {
    buf.append(k_text.substr(pos, 1));
    pos = pos + 1 == k_text.size() ? 0 : pos + 1;
    const std::vector<abbrev_match> got = collect(buf.view());
    matches += got.size();
    benchmark::DoNotOptimize(got.data());
  }
  state.counters["matches/key"] =
      benchmark::Counter(static_cast<double>(matches) / static_cast<double>(state.iterations()));
}

void BM_IndexKey(benchmark::State& state) {
  const folder_list lib = make_library(static_cast<int>(state.range(0)));
  match_index index;
  index.rebuild(lib, 1);
  per_key(state, [&](std::string_view b) { return index.collect(b, 0); });
}
BENCHMARK(BM_IndexKey)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kNanosecond);

void BM_PlainWalkKey(benchmark::State& state) {
  const folder_list lib = make_library(static_cast<int>(state.range(0)));
  per_key(state, [&](std::string_view b) { return mon_collect_matches(lib, b, 0); });
}
BENCHMARK(BM_PlainWalkKey)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_IndexRebuild(benchmark::State& state) {
  const folder_list lib = make_library(static_cast<int>(state.range(0)));
  match_index index;
  std::uint64_t generation = 0;
  for (auto _ : state) index.rebuild(lib, ++generation);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_IndexRebuild)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
