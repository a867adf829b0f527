// The backup every save makes. It runs on the GUI thread right after the library is written,
// so a 10,000-abbreviation library must be copied, listed and trimmed well within 50 ms.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "abbr/abbr.h"
#include "abbr/abbr_file.h"
#include "bench/bench_library.h"
#include "prefs/prefs.h"
#include "sync/backup.h"

namespace {

using namespace quillo;
namespace fs = std::filesystem;

// The benchmark library in both lists.
void make_library(int n) {
  bench::make_main_list(n);
  abbr_create_sandbox();
}

// A scratch data folder with the library saved and the default backup settings; the clock
// moves a second per backup, as saves by hand do.
class scratch {
 public:
  explicit scratch(int n) {
    std::string pattern = (fs::temp_directory_path() / "quillo-backup-bench-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    setting_set(gvar_lst, "prefs_file", dir_ + "/preferences.lt");
    setting_set(gvar_lst, "abbreviations_file", dir_ + "/abbreviations.kvo");
    setting_set_int(prefs_lst, "auto_backup", 1);
    setting_set_int(prefs_lst, "limit_total_backup", 1);
    setting_set_int(prefs_lst, "backup_max_count", 25);
    setting_set(prefs_lst, "backup_dir", dir_ + "/backups");
    setting_delete(prefs_lst, "backups");
    make_library(n);
    std::string err;
    abbr_dump_main_folder_list_to_file(dir_ + "/abbreviations.kvo", &err);
    backup_get_hooks().now = [this] { return now_++; };
  }
  ~scratch() {
    backup_get_hooks() = backup_hooks{};
    abbr_free_all_folder_lists();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  bool ok() const { return !dir_.empty(); }
  std::int64_t file_size() const {
    return static_cast<std::int64_t>(fs::file_size(dir_ + "/abbreviations.kvo"));
  }

 private:
  std::string dir_;
  std::time_t now_ = std::time(nullptr);
};

void run(benchmark::State& state, backup_source src) {
  scratch s(static_cast<int>(state.range(0)));
  if (!s.ok()) {
    state.SkipWithError("no scratch folder");
    return;
  }
  // Steady state: the list full, so every backup also deletes the oldest one.
  for (int i = 0; i < 25; ++i) backup_create_new(src);
  for (auto _ : state)
    if (!backup_create_new(src)) state.SkipWithError("backup failed");
  state.counters["file_MB"] = static_cast<double>(s.file_size()) / 1e6;
}

void BM_BackupOfSavedFile(benchmark::State& state) { run(state, backup_source::saved_file); }
BENCHMARK(BM_BackupOfSavedFile)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_BackupOfEditingCopy(benchmark::State& state) { run(state, backup_source::editing_copy); }
BENCHMARK(BM_BackupOfEditingCopy)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
