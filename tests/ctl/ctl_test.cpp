#include "ctl/ctl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "abbr/abbr.h"
#include "prefs/prefs.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

const std::string k_fixtures = std::string(QUILLO_TEST_DIR) + "/fixtures/";

struct run_result {
  int status;
  std::string out;
  std::string err;
};

run_result run(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = quilloctl_main(args, out, err);
  return {status, out.str(), err.str()};
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class CtlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("ctl_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    setting_list_clear(prefs_lst);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    setting_list_clear(prefs_lst);
  }
  fs::path dir_;
};

// Folders in tree order, each folder's abbreviations in stored order (the reverse of the
// file's), launchers repaired as the loader repairs them.
const char* const k_library_listing =
    "Everything\ta||b|w\t2\t1\t3\thttps://example.org/\n"
    "Everything\tcalc\t1\t1\t3\t/usr/bin/gnome-calculator\n"
    "Work\tbrb|be right back\t0\t1\t5\tbe right back\n"
    "Work\taddr\t0\t0\t4\t1 Main St\n"
    "Work\\Mail\tsig\t0\t2\t3\tBest,\\nAnn\\tB\n";

TEST_F(CtlTest, ListPrintsOneLinePerAbbreviation) {
  const run_result r = run({"list", k_fixtures + "library.kvo"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, k_library_listing);
}

TEST_F(CtlTest, CheckExitStatusTellsCleanProblemsAndUnreadable) {
  const fs::path copy = dir_ / "truncated.kvo";
  fs::copy_file(k_fixtures + "truncated.kvo", copy);
  const struct {
    std::string file;
    int status;
    bool says_something;
  } cases[] = {
      {k_fixtures + "library.kvo", 0, false},
      {copy.string(), 1, true},
      {(dir_ / "missing.kvo").string(), 2, true},
      {dir_.string(), 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const run_result r = run({"check", c.file});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(!(r.out + r.err).empty(), c.says_something);
  }
  // Inspecting a damaged library writes nothing beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(CtlTest, RoundTripKeepsTheLibrary) {
  const fs::path once = dir_ / "once.kvo";
  const fs::path twice = dir_ / "twice.kvo";
  const run_result r = run({"roundtrip", k_fixtures + "library.kvo", once.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(run({"roundtrip", once.string(), twice.string()}).status, 0);
  // Each load reverses a folder's abbreviations, so every save flips the stored order and
  // a second save restores it; folders keep their order throughout.
  EXPECT_EQ(run({"list", twice.string()}).out, k_library_listing);
  EXPECT_EQ(run({"list", once.string()}).out,
            "Everything\tcalc\t1\t1\t3\t/usr/bin/gnome-calculator\n"
            "Everything\ta||b|w\t2\t1\t3\thttps://example.org/\n"
            "Work\taddr\t0\t0\t4\t1 Main St\n"
            "Work\tbrb|be right back\t0\t1\t5\tbe right back\n"
            "Work\\Mail\tsig\t0\t2\t3\tBest,\\nAnn\\tB\n");
  EXPECT_EQ(slurp(once).find('\n'), std::string::npos);
}

TEST_F(CtlTest, RoundTripIntoAnUnwritablePlaceFails) {
  std::ofstream(dir_ / "file") << "x";
  const run_result r = run({"roundtrip", k_fixtures + "library.kvo", (dir_ / "file" / "out.kvo").string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(r.err.empty());
}

TEST_F(CtlTest, ExportHtmlWritesTheTable) {
  const fs::path out = dir_ / "lib.html";
  ASSERT_EQ(run({"export-html", k_fixtures + "library.kvo", out.string()}).status, 0);
  const std::string html = slurp(out);
  EXPECT_EQ(html.rfind("<html>", 0), 0u);
  EXPECT_NE(html.find("<b>sig</b>"), std::string::npos);
  EXPECT_NE(html.find("Best,&#10;Ann&#9;B"), std::string::npos);
  EXPECT_NE(html.find("</table></body></html>"), std::string::npos);
}

TEST_F(CtlTest, UsageErrors) {
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{}, 64},
      {{"frobnicate"}, 64},
      {{"list"}, 64},
      {{"roundtrip", "a"}, 64},
      {{"--help"}, 0},
  };
  for (const auto& c : cases) {
    const run_result r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE((r.out + r.err).find("Usage: quilloctl"), std::string::npos);
  }
}

}  // namespace
}  // namespace quillo

namespace quillo {
namespace {

const std::string k_examples = std::string(QUILLO_TEST_DIR) + "/../../data/sets/Examples.kvo";

TEST_F(CtlTest, SimulateTypesIntoTheSimulatedField) {
  const std::string prefs = (dir_ / "preferences.lt").string();
  std::ofstream(prefs) << "\"trigger_hotkey\"=\"32\"\n";
  struct row {
    std::vector<std::string> args;  // after "simulate --library <Examples>"
    std::string out;
  };
  const row rows[] = {
      {{"I saw teh cat btw."}, "I saw the cat by the way.\n"},
      // An arrow key ends the word: no expansion after it.
      {{"--show-caret", "Btw", "{Left}{Left} "}, "B |tw\n"},
      {{"BTW "}, "BY THE WAY \n"},
      {{"--layout", "de", "caf{dead_acute}e"}, "caf\xC3\xA9\n"},
      // Trigger-key abbreviations wait for Ctrl by default, for Space with these preferences.
      {{"ty "}, "ty \n"},
      {{"--prefs", prefs, "ty "}, "Thank you!\n"},
      {{"--clipboard", "kept", "--show-clipboard", ";kr"}, "Kind regards,\n\nclipboard: kept\n"},
  };
  for (const row& r : rows) {
    std::vector<std::string> args = {"simulate", "--library", k_examples};
    args.insert(args.end(), r.args.begin(), r.args.end());
    const run_result got = run(args);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, r.out) << r.args.back();
  }
}

// A Delay passes on the simulated desktop's own clock: the longest one a replacement can ask
// for (a minute) takes no real time, and what follows it is typed.
TEST_F(CtlTest, SimulateDelaysTakeNoRealTime) {
  const run_result got = run({"simulate", "--library", k_fixtures + "delay.kvo", "x ;d"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "x ab\n");
}

TEST_F(CtlTest, SimulateRefusesWhatItCannotDo) {
  const std::string bad_prefs = (dir_ / "bad.lt").string();
  std::ofstream(bad_prefs) << "\"open\"=\"never closed\n";
  struct row {
    std::vector<std::string> args;
    int status;
    std::string err_part;
  };
  const row rows[] = {
      {{"simulate", "btw"}, 64, "Usage: quilloctl simulate"},
      {{"simulate", "--library", k_examples}, 64, "Usage: quilloctl simulate"},
      {{"simulate", "--library", k_examples, "--layout", "fr", "x"}, 64, "us or de"},
      {{"simulate", "--library", k_examples, "--now", "tomorrow", "x"}, 64, "YYYY-MM-DD"},
      {{"simulate", "--library", (dir_ / "none.kvo").string(), "x"}, 2, "none.kvo"},
      {{"simulate", "--library", k_fixtures + "truncated.kvo", "x"}, 1, "truncated.kvo"},
      {{"simulate", "--library", k_examples, "ab{Nope}"}, 1, "Nope"},
      {{"simulate", "--library", k_examples, "--prefs", bad_prefs, "x"}, 1, "Invalid setting file."},
  };
  for (const row& r : rows) {
    const run_result got = run(r.args);
    EXPECT_EQ(got.status, r.status) << r.args.back();
    EXPECT_NE(got.err.find(r.err_part), std::string::npos) << got.err;
  }
  const run_result help = run({"simulate", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("BackSpace"), std::string::npos);
}

}  // namespace
}  // namespace quillo
