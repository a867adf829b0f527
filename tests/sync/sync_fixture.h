#pragma once
// The cloud-sync tests' set-up: a cloud folder in a scratch folder, sync on in normal mode,
// the window's hooks recorded, and helpers that write the sync file as another computer
// would.

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "abbr/abbr.h"
#include "abbr/abbr_file.h"
#include "prefs/prefs.h"
#include "sync/cloud_sync.h"
#include "tests/abbr/file_helpers.h"

namespace quillo::test {

// What sync asked of the window, in order.
struct sync_record {
  std::vector<std::string> events;
  bool unsaved = false;
  bool answer_sync = true;
  int questions = 0;
  int reloads = 0;
  std::optional<std::string> editing_copy_backup = "/backups/editing.kvo";
  std::optional<std::string> file_backup = "/backups/cloud.kvo";
  std::vector<std::string> files_backed_up;
};

class SyncTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    sync_reset_run_state();
    gvar_lst = setting_list{};
    cloud_ = path("cloud");
    std::filesystem::create_directories(cloud_ + "/Quillo");
    std::filesystem::create_directories(path("data"));
    setting_set_int(prefs_lst, "use_diff_abbrev_dir", 1);
    setting_set(prefs_lst, "diff_abbrev_dir", cloud_);
    setting_set_int(prefs_lst, "sync_te", 0);
    setting_set(gvar_lst, "data_dir", path("data"));
    setting_set(gvar_lst, "abbreviations_file", sync_file());
    make_root(ABBR_MAIN_LIST);
    make_root(ABBR_SANDBOX);
    install_ui();
  }
  void TearDown() override {
    sync_reset_run_state();
    sync_get_ui() = sync_ui{};
    // Sources the checks left on the default context.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    gvar_lst = setting_list{};
    FileTest::TearDown();
  }

  void install_ui() {
    sync_ui& ui = sync_get_ui();
    ui = sync_ui{};
    ui.has_unsaved_changes = [this] { return rec_.unsaved; };
    ui.ask_unsaved_changes = [this] {
      ++rec_.questions;
      rec_.events.push_back("question");
      return rec_.answer_sync;
    };
    ui.show_syncing = [this](bool on) { rec_.events.push_back(on ? "syncing on" : "syncing off"); };
    ui.library_reloaded = [this] {
      ++rec_.reloads;
      rec_.events.push_back("reloaded");
    };
    ui.backup_editing_copy = [this] {
      rec_.events.push_back("backup editing copy");
      return rec_.editing_copy_backup;
    };
    ui.backup_file = [this](const std::string& file) {
      rec_.events.push_back("backup file");
      rec_.files_backed_up.push_back(file);
      return rec_.file_backup;
    };
  }

 public:
  std::string sync_file() const { return cloud_ + "/Quillo/abbreviations.kvo"; }

  // The library file text holding one abbreviation per description.
  std::string library_text(const std::vector<std::string>& descriptions) {
    folder_list saved;
    saved.swap(folder_lst[ABBR_SANDBOX]);
    folder* root = make_root(ABBR_SANDBOX);
    for (const std::string& d : descriptions) make_text(root, {d + "-abbr"}, d, d + " text");
    const std::string tmp = path("library-text.kvo");
    std::string err;
    EXPECT_TRUE(abbr_dump_sandbox_folder_list_to_file(tmp, &err)) << err;
    folder_lst[ABBR_SANDBOX].swap(saved);
    std::string text = read_bytes(tmp);
    std::filesystem::remove(tmp);
    return text;
  }

  // Another computer's version arrives whole, by a rename, last written `age` ago (an age
  // past the settle interval is read at once). Each call gives the file a new stamp.
  void arrive(const std::string& text, std::chrono::milliseconds age = std::chrono::seconds(5)) {
    const std::string tmp = cloud_ + "/Quillo/.incoming";
    write_bytes(tmp, text);
    set_age(tmp, age);
    std::filesystem::rename(tmp, sync_file());
  }
  void arrive_library(const std::vector<std::string>& descriptions) {
    arrive(library_text(descriptions));
  }

  static void set_age(const std::string& file, std::chrono::milliseconds age) {
    const std::int64_t ns = g_get_real_time() * 1000 -
                            std::chrono::duration_cast<std::chrono::nanoseconds>(age).count();
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns % 1'000'000'000);
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }

  // The descriptions of the live library's root.
  static std::vector<std::string> live() {
    folder* root = abbr_get_absolute_parent_folder(ABBR_MAIN_LIST);
    std::vector<std::string> out;
    if (!root) return out;
    for (const auto& a : root->abbrevs) out.push_back(a->description);
    std::sort(out.begin(), out.end());
    return out;
  }

  // Runs the default main context until done() or the time is up.
  static bool run_until(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(2000);
    }
    return true;
  }
  static void run_for(std::chrono::milliseconds span) {
    run_until([] { return false; }, span);
  }

  std::size_t count_messages(message_kind kind) const {
    std::size_t n = 0;
    for (const auto& m : messages_.messages) n += m.kind == kind;
    return n;
  }

  std::string cloud_;
  sync_record rec_;
  message_recorder messages_;
};

}  // namespace quillo::test
