// Cloud sync's reload: another computer's save of a 10,000-abbreviation library reaches this
// one's live library. The whole path is timed: the folder monitor's event, the wait for the
// file to settle, the read and the swap into the main list. The target is under a second.

#include <benchmark/benchmark.h>
#include <glib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "abbr/abbr.h"
#include "abbr/abbr_file.h"
#include "prefs/prefs.h"
#include "sync/cloud_sync.h"

namespace {

using namespace quillo;
namespace fs = std::filesystem;

// n text abbreviations over 100 folders in list i, the newest described by stamp.
void make_list(int i, int n, const std::string& stamp) {
  folder_lst[i].clear();
  folder_lst[i].push_back(abbr_create_absolute_parent_folder());
  folder* root = folder_lst[i].front().get();
  std::vector<folder*> folders;
  for (int f = 0; f < 100; ++f)
    folders.push_back(abbr_add_subfolder_to_folder(
        root, abbr_new_subfolder_of(root, "Folder " + std::to_string(f))));
  for (int k = 0; k < n; ++k) {
    folder* parent = folders[static_cast<std::size_t>(k) % folders.size()];
    abbrev_ptr a = abbr_create_new_abbrev(ABBR_TEXT, parent);
    a->abbrev_strings = {"ab" + std::to_string(k)};
    a->description = k == 0 ? stamp : "Description " + std::to_string(k);
    a->replacement = "Dear customer,\nthank you for your message of " + std::to_string(k) +
                     ". We will answer soon.\n\nBest regards";
    abbr_add_abbrev_to_folder(parent, std::move(a), 0);
  }
}

bool live_has(const std::string& stamp) {
  for (const folder_ptr& root : folder_lst[ABBR_MAIN_LIST])
    for (const auto& f : root->subfolders)
      for (const auto& a : f->abbrevs)
        if (a->description == stamp) return true;
  return false;
}

struct cloud {
  std::string dir, file;
  cloud() {
    dir =
        (fs::temp_directory_path() / ("quillo_sync_bench_" + std::to_string(::getpid()))).string();
    fs::create_directories(dir + "/Quillo");
    file = dir + "/Quillo/abbreviations.kvo";
    setting_set_int(prefs_lst, "use_diff_abbrev_dir", 1);
    setting_set(prefs_lst, "diff_abbrev_dir", dir);
    setting_set_int(prefs_lst, "sync_te", 0);
  }
  ~cloud() {
    sync_reset_run_state();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // The other computer's save: its library written beside the file and renamed over it.
  void arrive(int n, const std::string& stamp) {
    make_list(ABBR_SANDBOX, n, stamp);
    std::string err;
    const std::string tmp = dir + "/Quillo/.incoming";
    abbr_dump_sandbox_folder_list_to_file(tmp, &err);
    fs::rename(tmp, file);
  }
};

// From the rename to the library replaced, through the monitor (no timer runs here).
void BM_ReloadAfterRemoteSave(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  cloud c;
  c.arrive(n, "start");
  make_list(ABBR_MAIN_LIST, n, "start");
  sync_update_timestamp(0);
  sync_watch_update();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string stamp = "round " + std::to_string(++round);
    make_list(ABBR_SANDBOX, n, stamp);
    std::string err;
    const std::string tmp = c.dir + "/Quillo/.incoming";
    abbr_dump_sandbox_folder_list_to_file(tmp, &err);
    state.ResumeTiming();
    fs::rename(tmp, c.file);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!live_has(stamp) && std::chrono::steady_clock::now() < end)
      g_main_context_iteration(nullptr, TRUE);
    if (!live_has(stamp)) state.SkipWithError("the change was not read");
  }
  abbr_free_all_folder_lists();
}
BENCHMARK(BM_ReloadAfterRemoteSave)
    ->Arg(10000)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The read and swap alone, with the file already settled.
void BM_ReadAndReplace(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  cloud c;
  c.arrive(n, "x");
  for (auto _ : state) {
    std::string err;
    folder_list fresh = abbr_read_main_list_file(c.file, &err);
    if (fresh.empty()) state.SkipWithError(err.c_str());
    abbr_replace_main_list(std::move(fresh), c.file);
  }
  abbr_free_all_folder_lists();
}
BENCHMARK(BM_ReadAndReplace)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
