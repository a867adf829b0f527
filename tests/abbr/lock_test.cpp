/*
 * Checks the lock that guards the main abbreviation list between editing code and the hook thread,
 * and the backup of the library file. Readers hold abbr_main_list_guard while they walk the tree;
 * a flush of the sandbox or a free of the main list must wait for them, destroy the popup menu
 * before the swap, and release the lock before messaging the hook thread, whose answer decides the
 * flush's result. The backup tests move the library file in a temporary folder to a time-stamped
 * name with the lowest free counter.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "abbr/abbr.h"
#include "util/hook_msg.h"
#include "tests/abbr/abbr_fixture.h"

namespace quillo::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Walks the main list as the hook thread's matching does; the caller holds the lock.
// Returns the number of abbreviations, or -1 when a parent link is wrong.
int walk_main_list() {
  int n = 0;
  for (const auto& top : folder_lst[ABBR_MAIN_LIST]) {
    std::vector<const folder*> pending{top.get()};
    while (!pending.empty()) {
      const folder* f = pending.back();
      pending.pop_back();
      for (const auto& a : f->abbrevs) {
        // A wrong parent, an abbreviation without strings or one with an empty first string all
        // mean the reader saw a list in mid-change.
        if (a->parent != f || a->abbrev_strings.empty() || a->abbrev_strings[0].empty()) return -1;
        ++n;
      }
      for (const auto& sub : f->subfolders) {
        if (sub->parent != f) return -1;
        pending.push_back(sub.get());
      }
    }
  }
  return n;
}

class LockTest : public AbbrTest {
 protected:
  // n abbreviations in two folders, in the sandbox and in the main list. Built in the
  // sandbox, as the main list may only change under the lock while readers run.
  void make_library(int n) {
    // The sandbox is cleared first so each call starts over; with n = 3, abbreviations 0 and 2
    // land in B and 1 in A. The flush result is dropped because no hook may be set to answer.
    folder_lst[ABBR_SANDBOX].clear();
    folder* root = make_root(ABBR_SANDBOX);
    folder* a = make_folder(root, "A");
    folder* b = make_folder(a, "B");
    for (int k = 0; k < n; ++k) make_text(k % 2 ? a : b, {"s" + std::to_string(k)}, "d");
    (void)abbr_flush_sandbox_to_main();
  }
};

TEST_F(LockTest, FlushReplacesTheMainListThenReportsTheHookThreadsAnswer) {
  // flushed is true only when a hook exists and answers a non-zero number; no hook, no answer and
  // 0 all give false, yet the main list is replaced in every case, holding the three built plus
  // the one named new.
  const struct {
    bool hook_set;
    std::optional<int> answer;
    bool flushed;
  } cases[] = {
      {false, std::nullopt, false},
      {true, std::nullopt, false},
      {true, 0, false},
      {true, 1, true},
      {true, 7, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "hook " << c.hook_set << " answer "
                                    << (c.answer ? std::to_string(*c.answer) : "none"));
    reset_globals();
    make_library(3);
    make_text(abbr_get_absolute_parent_folder(ABBR_SANDBOX), {"new"}, "d");
    const folder* old_root = abbr_get_absolute_parent_folder(ABBR_MAIN_LIST);
    std::vector<std::string> events;
    // Records whether the main root was still the old one when the menu went, which proves the
    // menu is destroyed before the swap.
    abbr_get_hooks().destroy_popup_menu = [&] {
      events.push_back(abbr_get_absolute_parent_folder(ABBR_MAIN_LIST) == old_root
                           ? "menu destroyed while the old list is in place"
                           : "menu destroyed too late");
    };
    if (c.hook_set) {
      // Counting the main list here shows the hook thread is told only after the swap: 4 means the
      // new list is in place. The message value itself is compared exactly.
      abbr_get_hooks().tell_hook_thread = [&](unsigned msg) {
        std::ostringstream event;
        event << "told 0x" << std::hex << msg << " with " << std::dec
              << abbr_get_n_abbrevs_in_folder(abbr_get_absolute_parent_folder(ABBR_MAIN_LIST))
              << " in the main list";
        events.push_back(event.str());
        return c.answer;
      };
    }

    EXPECT_EQ(abbr_flush_sandbox_to_main(), c.flushed);
    if (c.hook_set)
      EXPECT_THAT(events, ElementsAre("menu destroyed while the old list is in place",
                                      "told 0x80c4 with 4 in the main list"));
    else
      EXPECT_THAT(events, ElementsAre("menu destroyed while the old list is in place"));
    EXPECT_EQ(abbr_get_n_abbrevs_in_folder(abbr_get_absolute_parent_folder(ABBR_MAIN_LIST)), 4);
  }
}

TEST_F(LockTest, WritersOfTheMainListWaitWhileAReaderHoldsTheLock) {
  const struct {
    const char* name;
    void (*write)();
    bool main_list_left;
  } writers[] = {
      {"flush", [] { (void)abbr_flush_sandbox_to_main(); }, true},
      {"free", [] { abbr_free_folder_list(ABBR_MAIN_LIST); }, false},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.name);
    reset_globals();
    make_library(4);
    const folder* old_root = abbr_get_absolute_parent_folder(ABBR_MAIN_LIST);
    std::mutex m;
    std::condition_variable cv;
    bool reader_holds = false;
    bool release = false;
    int seen_while_writing = 0;
    bool old_root_kept = false;

    // The reader takes the guard before it signals, so the writer thread is only started once the
    // lock is held, and it keeps the lock until released.
    std::thread reader([&] {
      abbr_main_list_guard guard;
      std::unique_lock lk(m);
      reader_holds = true;
      cv.notify_all();
      cv.wait(lk, [&] { return release; });
      // The writer has had time to run up to the lock: the list must still be the old one.
      old_root_kept = abbr_get_absolute_parent_folder(ABBR_MAIN_LIST) == old_root;
      seen_while_writing = walk_main_list();
    });
    {
      std::unique_lock lk(m);
      cv.wait(lk, [&] { return reader_holds; });
    }
    std::atomic<bool> written{false};
    std::thread writer([&] {
      w.write();
      written = true;
    });
    // A timing check: a writer that skipped the lock would normally have finished within 100 ms.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(written.load()) << "the writer went ahead while a reader held the lock";
    {
      std::lock_guard lk(m);
      release = true;
    }
    cv.notify_all();
    reader.join();
    writer.join();
    EXPECT_TRUE(old_root_kept);
    EXPECT_EQ(seen_while_writing, 4);
    EXPECT_TRUE(written.load());
    // free leaves the main list empty while flush leaves a new one, as the table records.
    EXPECT_EQ(!folder_lst[ABBR_MAIN_LIST].empty(), w.main_list_left);
  }
}

// Stress run: a reader walks the main list under the guard nonstop while 200 flushes add one
// abbreviation each and every 50th round frees and rebuilds the list.
TEST_F(LockTest, ReaderWalkingTheMainListDuringRepeatedFlushesAndFrees) {
  make_library(40);
  std::atomic<bool> stop{false};
  std::atomic<int> walks{0};
  std::atomic<int> broken{0};
  std::thread reader([&] {
    while (!stop.load()) {
      int n;
      {
        abbr_main_list_guard guard;
        n = walk_main_list();
      }
      if (n < 0) ++broken;
      ++walks;
    }
  });
  folder* sandbox_root = abbr_get_absolute_parent_folder(ABBR_SANDBOX);
  for (int round = 0; round < 200; ++round) {
    // subfolders[0] is A, so A grows by one abbreviation per round.
    make_text(sandbox_root->subfolders[0].get(), {"r" + std::to_string(round)}, "d");
    (void)abbr_flush_sandbox_to_main();
    if (round % 50 == 49) {
      abbr_free_folder_list(ABBR_MAIN_LIST);
      make_library(40);
      // make_library clears the sandbox, so the previous root pointer no longer points at a live
      // folder and must be fetched again.
      sandbox_root = abbr_get_absolute_parent_folder(ABBR_SANDBOX);
    }
  }
  // Let the reader get some walks in even on a slow machine.
  while (walks.load() < 50) std::this_thread::sleep_for(1ms);
  stop = true;
  reader.join();
  EXPECT_EQ(broken.load(), 0);
}

// A stand-in for the keyboard hook thread: it answers each message after walking the main
// list under the library lock, as the real hook procedure does.
class fake_hook_thread {
 public:
  fake_hook_thread() : thread_([this] { run(); }) {}
  // HOOK_MSG_QUIT is queued behind any pending messages, so those are handled before the thread
  // returns.
  ~fake_hook_thread() {
    {
      std::lock_guard lk(m_);
      inbox_.push_back(HOOK_MSG_QUIT);
    }
    cv_.notify_all();
    thread_.join();
  }
  fake_hook_thread(const fake_hook_thread&) = delete;
  fake_hook_thread& operator=(const fake_hook_thread&) = delete;

  // Posts msg and waits for the answer; nullopt when none came in time (the requester would
  // otherwise hang for good if the lock were held).
  std::optional<int> request(unsigned msg) {
    std::unique_lock lk(m_);
    // Numbering each request lets the waiter tell its own answer from an earlier one, since
    // answered_ only counts up.
    const unsigned ticket = ++sent_;
    inbox_.push_back(msg);
    cv_.notify_all();
    if (!cv_.wait_for(lk, 3s, [&] { return answered_ >= ticket; })) return std::nullopt;
    return last_answer_;
  }

  std::vector<unsigned> received() {
    std::lock_guard lk(m_);
    return received_;
  }

 private:
  // m_ is released before the library guard is taken and the guard is dropped before m_ is taken
  // again, so the two locks are never held together.
  void run() {
    for (;;) {
      unsigned msg;
      {
        std::unique_lock lk(m_);
        cv_.wait(lk, [&] { return !inbox_.empty(); });
        msg = inbox_.front();
        inbox_.pop_front();
        received_.push_back(msg);
      }
      // The quit message is still recorded in received_ before the loop ends.
      if (msg == HOOK_MSG_QUIT) return;
      int abbrevs;
      {
        abbr_main_list_guard guard;
        abbrevs = walk_main_list();
      }
      {
        std::lock_guard lk(m_);
        last_answer_ = abbrevs;
        ++answered_;
      }
      cv_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<unsigned> inbox_;
  std::vector<unsigned> received_;
  unsigned sent_ = 0;
  unsigned answered_ = 0;
  int last_answer_ = 0;
  std::thread thread_;  // last: starts once the members above exist
};

// If the flush still held the lock when it called tell_hook_thread, the fake thread would block on
// the guard, request would time out after 3 s, and the flush would return false after more than 2
// s.
TEST_F(LockTest, FlushDoesNotHoldTheLockWhileTheHookThreadAnswers) {
  make_library(5);
  make_text(abbr_get_absolute_parent_folder(ABBR_SANDBOX), {"added"}, "d");
  fake_hook_thread hook_thread;
  abbr_get_hooks().tell_hook_thread = [&](unsigned msg) { return hook_thread.request(msg); };

  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(abbr_flush_sandbox_to_main())
      << "no answer: the flush still held the library lock when it told the hook thread";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_THAT(hook_thread.received(), ElementsAre(HOOK_MSG_ADJUST_BUFFER_DROP_WAITING));
  // Five built plus added: a ping after the flush walks the new list and answers 6.
  EXPECT_EQ(hook_thread.request(HOOK_MSG_PING), 6) << "the hook thread saw the new main list";
}

// Backups.

class BackupTest : public AbbrTest {
 protected:
  void SetUp() override {
    AbbrTest::SetUp();
    std::string pattern = ::testing::TempDir() + "abbr_backup_XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, so dir receives the name of the folder it
    // created.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    // The error_code form keeps a failed removal from throwing during TearDown.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    AbbrTest::TearDown();
  }

  void write(const std::string& name, const std::string& content) const {
    std::ofstream(dir + "/" + name, std::ios::binary) << content;
  }
  std::string read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir + "/" + name); }

  // 5 March 2024 14:07:09 local time.
  static std::time_t fixed_time() {
    // tm_year counts from 1900 and tm_mon from 0; tm_isdst = -1 lets mktime decide whether
    // daylight saving applies.
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 14;
    tm.tm_min = 7;
    tm.tm_sec = 9;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
  }

  std::string dir;
};

TEST_F(BackupTest, RenamesToTheFirstFreeCounterWithoutReplacingAnything) {
  // The backup takes the lowest counter not in use: with 3 taken, counters 0 to 2 exist and 3 is
  // chosen; the library file is moved, not copied, and no older backup changes.
  const struct {
    int taken;  // backups already there, counters 0 to taken-1
    const char* expected;
  } cases[] = {
      {0, "abbreviations_backup0Mar05_2024_14_07_09.kvo"},
      {1, "abbreviations_backup1Mar05_2024_14_07_09.kvo"},
      {3, "abbreviations_backup3Mar05_2024_14_07_09.kvo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.taken);
    // Emptied per case so files from an earlier case do not shift the counter.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    write("abbreviations.kvo", "library");
    for (int k = 0; k < c.taken; ++k)
      write("abbreviations_backup" + std::to_string(k) + "Mar05_2024_14_07_09.kvo", "older");

    std::string used;
    ASSERT_TRUE(abbr_backup_abbrev_file_in_dir_at(dir, fixed_time(), &used));
    EXPECT_EQ(used, dir + "/" + c.expected);
    EXPECT_EQ(read(used), "library");
    EXPECT_FALSE(exists("abbreviations.kvo"));
    for (int k = 0; k < c.taken; ++k)
      EXPECT_EQ(read(dir + "/abbreviations_backup" + std::to_string(k) + "Mar05_2024_14_07_09.kvo"),
                "older");
  }
}

// Counters 0 to 2499 are all taken, so the backup fails without touching the out argument, the
// library file or counter 2500.
TEST_F(BackupTest, GivesUpAfterTwentyFiveHundredTakenNames) {
  write("abbreviations.kvo", "library");
  for (int k = 0; k < 2500; ++k)
    write("abbreviations_backup" + std::to_string(k) + "Mar05_2024_14_07_09.kvo", "older");
  std::string used = "untouched";
  EXPECT_FALSE(abbr_backup_abbrev_file_in_dir_at(dir, fixed_time(), &used));
  EXPECT_EQ(used, "untouched");
  EXPECT_EQ(read(dir + "/abbreviations.kvo"), "library");
  EXPECT_FALSE(exists("abbreviations_backup2500Mar05_2024_14_07_09.kvo"));
}

TEST_F(BackupTest, MissingLibraryFileIsAFailure) {
  // Without a library file nothing is created, and a folder that does not exist also fails.
  EXPECT_FALSE(abbr_backup_abbrev_file_in_dir_at(dir, fixed_time()));
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  EXPECT_FALSE(abbr_backup_abbrev_file_in_dir(dir + "/no-such-folder"));
}

TEST_F(BackupTest, ClockVersionStampsTheNameWithTheCurrentTime) {
  write("abbreviations.kvo", "library");
  std::string used;
  ASSERT_TRUE(abbr_backup_abbrev_file_in_dir(dir, &used));
  // The real clock is used, so only the name's shape is checked; the counter is 0 in a fresh
  // folder.
  EXPECT_THAT(used.substr(dir.size()),
              MatchesRegex("/abbreviations_backup0[A-Z][a-z][a-z][0-9][0-9]_[0-9]+_[0-9][0-9]_"
                           "[0-9][0-9]_[0-9][0-9]\\.kvo"));
  EXPECT_EQ(read(used), "library");
}

}  // namespace
}  // namespace quillo::test
