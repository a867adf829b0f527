// Preferences are read from the engine threads on every key; lookups must stay cheap.

#include <benchmark/benchmark.h>

#include <string>

#include "prefs/settings.h"

namespace {

using namespace quillo;

// Builds n settings named preference_name_0 to preference_name_(n-1), each value holding a quoted
// number and a second line.
setting_list make_prefs(int n) {
  setting_list list;
  for (int i = 0; i < n; ++i)
    setting_set(list, "preference_name_" + std::to_string(i), "value \"" + std::to_string(i) + "\"\nline two");
  return list;
}

void BM_SettingGetLast(benchmark::State& state) {
  const setting_list list = make_prefs(static_cast<int>(state.range(0)));
  // The lookup uses a capitalised spelling of the last name added; for 100 settings this is
  // PREFERENCE_NAME_99.
  const std::string name = "PREFERENCE_NAME_" + std::to_string(state.range(0) - 1);
  for (auto _ : state) benchmark::DoNotOptimize(setting_get_int(list, name));
}
BENCHMARK(BM_SettingGetLast)->Arg(100)->Arg(200);

void BM_SettingsParse(benchmark::State& state) {
  // Serialising happens once, outside the loop; each iteration parses the same text into a fresh
  // list, and throughput is iterations times the text size.
  const std::string text = settings_serialize(make_prefs(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    setting_list list;
    benchmark::DoNotOptimize(settings_parse(text, list));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_SettingsParse)->Arg(200);

}  // namespace

BENCHMARK_MAIN();
