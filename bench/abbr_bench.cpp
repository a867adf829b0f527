// The library copy is made on every apply and every cancel, and the search runs on every
// key typed in the search box: both must stay quick for large libraries.

#include <benchmark/benchmark.h>

#include <string>

#include "abbr/abbr.h"

namespace {

using namespace quillo;

// A root with 50 folders sharing n abbreviations.
folder_list make_library(int n) {
  folder_list list;
  list.push_back(abbr_create_absolute_parent_folder());
  folder* root = list.front().get();
  std::vector<folder*> folders;
  for (int f = 0; f < 50; ++f)
    folders.push_back(abbr_add_subfolder_to_folder(root, abbr_new_subfolder_of(root, "Folder " + std::to_string(f))));
  for (int i = 0; i < n; ++i) {
    // Round-robin placement: abbreviation i goes to folder i % 50, so i = 123 lands in Folder 23
    // and each folder gets about n / 50 entries.
    folder* parent = folders[static_cast<std::size_t>(i) % folders.size()];
    abbrev_ptr a = abbr_create_new_abbrev(ABBR_TEXT, parent);
    a->abbrev_strings = {"ab" + std::to_string(i)};
    // 7919 shares no factor with 1000, 10000 or 100000, so i * 7919 % n takes each number below n
    // once, in a scrambled order: for n = 1000, i = 1 gives 919. The descriptions are therefore
    // unsorted when the sort benchmark runs.
    a->description = "Description number " + std::to_string(i * 7919 % n);
    a->replacement = "The replacement text of abbreviation " + std::to_string(i) + ", with a few words.";
    abbr_add_abbrev_to_folder(parent, std::move(a), 0);
  }
  return list;
}

void BM_LibraryCopy(benchmark::State& state) {
  const folder_list lib = make_library(static_cast<int>(state.range(0)));
  // The copy is a temporary destroyed at the end of this statement, so each timed iteration pays
  // for both building and freeing it.
  for (auto _ : state) benchmark::DoNotOptimize(abbr_folder_list_duplicate(lib));
  // Items are abbreviations, so the reported rate is per abbreviation copied.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LibraryCopy)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SearchAllFields(benchmark::State& state) {
  // The search reads the global sandbox list, so the library is put there and freed once the
  // timing loop ends.
  folder_lst[ABBR_SANDBOX] = make_library(static_cast<int>(state.range(0)));
  const unsigned flags = ABBR_SEARCH_DESCRIPTION | ABBR_SEARCH_ABBREVS | ABBR_SEARCH_REPLACEMENT;
  for (auto _ : state)
    benchmark::DoNotOptimize(abbr_find_abbrevs_containing_string(nullptr, "NUMBER 12", nullptr, flags));
  abbr_free_folder_list(ABBR_SANDBOX);
}
BENCHMARK(BM_SearchAllFields)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SortByDescription(benchmark::State& state) {
  folder_lst[ABBR_SANDBOX] = make_library(static_cast<int>(state.range(0)));
  std::vector<abbrev*> all;
  abbr_get_all_folders_and_abbrevs_from_folder_list(ABBR_SANDBOX, nullptr, &all);
  for (auto _ : state) {
    // A fresh copy each iteration, because sorting all in place would leave every later iteration
    // sorting already sorted input.
    std::vector<abbrev*> list = all;
    abbr_sort_abbrev_lst(list, 1, 0);
    benchmark::DoNotOptimize(list.data());
  }
  abbr_free_folder_list(ABBR_SANDBOX);
}
BENCHMARK(BM_SortByDescription)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
