// The editor checks duplicates and shadowing on every change of the abbreviation entry, and
// the search box runs a query on every key: each must stay instant for a library of 100,000
// abbreviations.

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "abbr/abbr.h"
#include "prefs/prefs.h"
#include "ui/search_query.h"
#include "ui/shadowing.h"

namespace {

using namespace quillo;

constexpr int k_records = 100000;

// A sandbox root with 100 folders sharing the records: 2 to 8 letters, some behind a prefix,
// a mix of case and trigger modes, every tenth within a word.
folder* make_sandbox() {
  static bool made = false;
  if (made) return abbr_get_absolute_parent_folder(ABBR_SANDBOX);
  made = true;
  setting_set_int(prefs_lst, "default_trigger_mode", TRIGGER_IMMEDIATE);
  std::mt19937 rng(4242);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  folder_lst[ABBR_SANDBOX].clear();
  abbr_insert_folder_in_list(ABBR_SANDBOX, abbr_create_absolute_parent_folder(), -1);
  folder* root = abbr_get_absolute_parent_folder(ABBR_SANDBOX);
  std::vector<folder*> folders;
  for (int f = 0; f < 100; ++f)
    folders.push_back(abbr_add_subfolder_to_folder(
        root, abbr_new_subfolder_of(root, "Folder " + std::to_string(f))));
  for (int i = 0; i < k_records; ++i) {
    std::string s;
    if (pick(0, 4) == 0) s.push_back(';');
    for (int len = pick(2, 8); len > 0; --len) s += static_cast<char>('a' + pick(0, 25));
    folder* parent = folders[static_cast<std::size_t>(i) % folders.size()];
    abbrev_ptr a = abbr_create_new_abbrev(ABBR_TEXT, parent);
    a->abbrev_strings = {s};
    a->case_mode = pick(0, 2);
    a->trigger_mode = TRIGGER_IMMEDIATE + pick(0, 2);
    a->anywhere = pick(0, 9) == 0 ? 1 : 0;
    a->description = "Record " + std::to_string(i) + " about " + s;
    a->replacement = "Replacement text number " + std::to_string(i) + " for " + s;
    abbr_add_abbrev_to_folder(parent, std::move(a), -1);
  }
  return root;
}

std::vector<abbrev*> all_records() {
  std::vector<abbrev*> out;
  abbr_get_all_folders_and_abbrevs_from_folder_list(ABBR_SANDBOX, nullptr, &out);
  return out;
}

// The record being edited changes from one iteration to the next, as the user moves on.
void BM_find_shadowing(benchmark::State& state) {
  make_sandbox();
  const std::vector<abbrev*> records = all_records();
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    const shadow_report r = find_shadowing(*records[(i++ * 7919) % records.size()]);
    found += r.shadowed_by.size() + r.shadows.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["records"] = static_cast<double>(records.size());
}
BENCHMARK(BM_find_shadowing)->Unit(benchmark::kMillisecond);

// The worst case: a short immediate string within a word stops thousands of others.
void BM_find_shadowing_short_within_a_word(benchmark::State& state) {
  folder* root = make_sandbox();
  abbrev edited;
  edited.abbrev_strings = {"e"};
  edited.case_mode = CASE_INSENSITIVE;
  edited.trigger_mode = TRIGGER_IMMEDIATE;
  edited.anywhere = 1;
  edited.parent = root;
  std::size_t found = 0;
  for (auto _ : state) {
    const shadow_report r = find_shadowing(edited);
    found = r.shadows.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["shadowed"] = static_cast<double>(found);
}
BENCHMARK(BM_find_shadowing_short_within_a_word)->Unit(benchmark::kMillisecond);

void BM_do_dup_detection(benchmark::State& state) {
  make_sandbox();
  const std::vector<abbrev*> records = all_records();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(do_dup_detection(*records[(i++ * 7919) % records.size()]));
  }
}
BENCHMARK(BM_do_dup_detection)->Unit(benchmark::kMillisecond);

void BM_search_run_query(benchmark::State& state) {
  make_sandbox();
  const unsigned flags = search_flags_from_prefs(true);
  std::size_t found = 0;
  for (auto _ : state) {
    found = search_run_query(nullptr, "record 1 OR abc NOT zz", flags).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_search_run_query)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
