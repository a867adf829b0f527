// The output thread resolves insertion macros before it types anything, while the user waits
// for the replacement: a long replacement full of macros must still be quick. Each stage
// rescans the whole text, so the cost is measured for all stages together and for the
// date/time stage alone (the one that formats).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <string_view>

#include "abbr/abbr.h"
#include "macros/insertion.h"

namespace {

using namespace quillo;

constexpr std::string_view k_filler =
    "Thanks for your note about the meeting. Please check the totals before we send it on; ";

// Macros used in turn, 100 in all, standing between filler text that brings the whole text
// to 10,000 characters.
constexpr std::string_view k_macros[] = {
    "%(Day)", "%(MonthName)",  "%(AddDays 1)", "%(Hour24)",      "%(clipboard)",
    "%(B)",   "%(Abbrev sig)", "%(I)",         "%(#WeekOfYear)", "%%(Day)",
};

std::string make_text() {
  std::string text;
  const std::size_t per_gap = 10000 / 100;
  for (int i = 0; i < 100; ++i) {
    const std::string_view macro = k_macros[i % std::size(k_macros)];
    text += i == 50 ? "%(cursor)" : macro;
    const std::size_t gap = per_gap - std::min(per_gap, (i == 50 ? 9 : macro.size()));
    for (std::size_t n = 0; n < gap; ++n) text += k_filler[n % k_filler.size()];
  }
  return text;
}

struct bench_env {
  bench_env() {
    sig.abbrev_strings = {"sig"};
    sig.replacement = "Best regards, %(WeekdayName)";
    sig.case_mode = CASE_SENSITIVE;
    loc = newlocale(LC_ALL_MASK, "C", nullptr);
    env.time_locale = loc;
    env.now = [] { return static_cast<std::time_t>(1772874303); };
    env.clipboard_text = [] { return std::optional<std::string>("clipboard text"); };
    env.find_abbrev = [this](std::string_view name) -> const abbrev* {
      return name == "sig" ? &sig : nullptr;
    };
  }
  ~bench_env() { freelocale(loc); }
  abbrev sig;
  locale_t loc;
  insertion_env env;
};

void BM_InsertionMacrosExecute(benchmark::State& state) {
  bench_env b;
  const std::string text = make_text();
  const std::vector<std::string> chain = {"typed"};
  for (auto _ : state) {
    int cursor_back = 0;
    std::string out = insertion_macros_execute(text, false, &cursor_back, chain, b.env);
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(cursor_back);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_InsertionMacrosExecute);

void BM_DateTimeStage(benchmark::State& state) {
  bench_env b;
  const std::string text = make_text();
  for (auto _ : state) {
    std::string out = date_time_insertion_macros_execute(text, b.env);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DateTimeStage);

}  // namespace

BENCHMARK_MAIN();
