// A remote folder of 10,000 abbreviations refreshed after its file changed: the whole step
// the two-second timer runs (schedule test, load on the worker thread, swap into both
// copies), timed; meanwhile a 10 ms timer on the main loop measures the longest time the
// GUI thread went without serving it. Targets: under 0.5 s, and no stall over 50 ms.

#include <benchmark/benchmark.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "abbr/abbr.h"
#include "abbr/abbr_file.h"
#include "remote/remote.h"

namespace {

using namespace quillo;
using clock_type = std::chrono::steady_clock;

std::string write_source(const std::string& dir, int n) {
  auto root = std::make_unique<folder>();
  root->name = "Team";
  for (int k = 0; k < n; ++k) {
    auto a = std::make_unique<abbrev>();
    a->abbrev_strings = {"tm" + std::to_string(k)};
    a->description = "Description " + std::to_string(k);
    a->replacement = "Dear customer,\nthank you for your message of " + std::to_string(k) +
                     ". We will answer soon.\n\nBest regards";
    a->parent = root.get();
    root->abbrevs.push_back(std::move(a));
  }
  const std::string path = dir + "/team.kvo";
  std::FILE* fp = std::fopen(path.c_str(), "wb");
  std::string err;
  abbr_dump_all_subfolders_and_abbrevs_as_XML(root.get(), fp, true, false, false, &err);
  std::fclose(fp);
  return path;
}

struct stall_watch {
  clock_type::time_point last = clock_type::now();
  double max_ms = 0;
};

gboolean stall_tick(gpointer data) {
  auto* w = static_cast<stall_watch*>(data);
  const auto now = clock_type::now();
  w->max_ms = std::max(w->max_ms, std::chrono::duration<double, std::milli>(now - w->last).count());
  w->last = now;
  return G_SOURCE_CONTINUE;
}

void BM_RemoteRefresh10k(benchmark::State& state) {
  char tmpl[] = "/tmp/quillo-remote-bench-XXXXXX";
  const std::string dir = g_mkdtemp(tmpl);
  const std::string path = write_source(dir, 10000);
  for (auto& list : folder_lst) list.clear();
  for (int i : {ABBR_MAIN_LIST, ABBR_SANDBOX})
    abbr_insert_folder_in_list(i, abbr_create_absolute_parent_folder(), -1);
  std::string err;
  if (!ro_add_folder(path, FOLDER_REMOTE_FILE, RO_FREQ_IMMEDIATELY, &err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  folder_lst[ABBR_MAIN_LIST] = abbr_folder_list_duplicate(folder_lst[ABBR_SANDBOX]);

  double worst_stall = 0;
  std::time_t mtime = 1000;
  for (auto _ : state) {
    state.PauseTiming();
    utimbuf times{mtime, mtime};
    utime(path.c_str(), &times);
    ++mtime;
    stall_watch watch;
    const guint timer = g_timeout_add(10, stall_tick, &watch);
    // The timer's first tick comes 10 ms on: the watch starts as it would.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    watch.last = clock_type::now();
    state.ResumeTiming();
    const ro_check_result r = ro_check_remote_folders();
    state.PauseTiming();
    stall_tick(&watch);
    g_source_remove(timer);
    worst_stall = std::max(worst_stall, watch.max_ms);
    if (!r.any_replaced) state.SkipWithError("the folder was not replaced");
    state.ResumeTiming();
  }
  state.counters["max_gui_stall_ms"] = worst_stall;
  for (auto& list : folder_lst) list.clear();
  std::remove(path.c_str());
  g_rmdir(dir.c_str());
}
BENCHMARK(BM_RemoteRefresh10k)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
