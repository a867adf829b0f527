// The typing tooltip's path from the key that completes a waiting abbreviation to the tip
// handed to the desktop: the hook's matching against 10,000 abbreviations in 200 folders,
// the scheduling, the GUI loop's timers, the caret and the text as output prepares it. The
// engine runs on its own threads against the simulated desktop, whose clock the benchmark
// moves past the 20 ms show delay without waiting for it; "with_delay_ms" adds it back.

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>

#include "abbr/abbr.h"
#include "ctl/simulate.h"
#include "engine/tooltip.h"

namespace {

using namespace quillo;

constexpr int k_abbrevs = 10000;
constexpr int k_folders = 200;

std::string long_replacement() {
  std::string s = "Dear %(Abbrev zqsig), on %(WeekdayName) %(#Day) %(MonthName) %(Year): ";
  while (s.size() < 2000) s += "the quick brown fox jumps over the lazy dog. ";
  return s;
}

folder_list make_library(bool long_text) {
  std::mt19937 rng(4242);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  folder_list list;
  list.push_back(abbr_create_absolute_parent_folder());
  folder* root = list.front().get();
  std::vector<folder*> folders;
  for (int f = 0; f < k_folders; ++f)
    folders.push_back(abbr_add_subfolder_to_folder(
        root, abbr_new_subfolder_of(root, "Folder " + std::to_string(f))));
  auto add = [&](folder* parent, std::string s, std::string replacement) {
    abbrev_ptr a = abbr_create_new_abbrev(ABBR_TEXT, parent);
    a->abbrev_strings = {std::move(s)};
    a->replacement = std::move(replacement);
    a->trigger_mode = TRIGGER_WORD_END;
    a->case_mode = CASE_ADAPT;
    abbr_add_abbrev_to_folder(parent, std::move(a), 0);
  };
  for (int i = 0; i < k_abbrevs - 2; ++i) {
    std::string s;
    for (int len = pick(2, 8); len > 0; --len) s += static_cast<char>('a' + pick(0, 25));
    add(folders[static_cast<std::size_t>(i % k_folders)], s, "Replacement " + std::to_string(i));
  }
  // The abbreviation typed, in the last folder, and the one its long text embeds.
  add(folders.back(), "zqtip", long_text ? long_replacement() : "by the way");
  add(folders.front(), "zqsig", "Jane Doe");
  return list;
}

// range(0): 0 a short replacement, 1 a 2,000-character one with date and embed macros.
void BM_KeyToTip(benchmark::State& state) {
  sim_session s;
  s.set_pref("show_tooltips", "1");
  s.set_pref("show_tooltips_wec", "1");
  s.set_library(make_library(state.range(0) == 1));
  s.sim().caret_tip().set_caret(rect{100, 200, 1, 18});
  std::string err;
  if (!s.start(&err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  sim_input& keys = s.sim().sim_keyboard_input();
  sim_event_loop& loop = s.sim().sim_loop();
  std::size_t shown = 0;
  double total_s = 0;
  for (auto _ : state) {
    keys.type("zqti");
    loop.run_pending();
    const std::size_t before = s.sim().caret_tip().tip_history().size();
    const auto start = std::chrono::steady_clock::now();
    keys.type("p");  // returns once the hook has handled the key
    loop.advance(k_tooltip_show_delay);
    const auto end = std::chrono::steady_clock::now();
    shown += s.sim().caret_tip().tip_history().size() - before;
    const double took = std::chrono::duration<double>(end - start).count();
    total_s += took;
    state.SetIterationTime(took);
    keys.tap(VK_END);  // starts afresh, and takes the tip away
    loop.run_pending();
  }
  if (shown != static_cast<std::size_t>(state.iterations()))
    state.SkipWithError("a tip was not shown");
  const double mean_ms = 1000.0 * total_s / static_cast<double>(state.iterations());
  state.counters["without_delay_ms"] = mean_ms;
  state.counters["with_delay_ms"] = mean_ms + static_cast<double>(k_tooltip_show_delay.count());
}
BENCHMARK(BM_KeyToTip)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
