// quilloctl's TextExpander commands: a settings file into a library file and back.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "ctl/ctl.h"
#include "te/plist.h"
#include "te/textexpander.h"
#include "tests/te/te_test_util.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// Exit status and both output streams of one in-process run of quilloctl.
struct run_result {
  int status;
  std::string out, err;
};

// Runs quilloctl_main with string streams, so a test reads both outputs without starting a
// process.
run_result run(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = quilloctl_main(args, out, err);
  return {status, out.str(), err.str()};
}

class CtlTextExpander : public ::testing::Test {
 protected:
  void SetUp() override {
    // A per-process folder name keeps runs that overlap from sharing files.
    dir_ = fs::temp_directory_path() / ("ctl_te_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(CtlTextExpander, ImportThenExport) {
  const run_result imported =
      run({"import", "textexpander", test::fixture_path("Settings.textexpander"), path("lib.kvo")});
  ASSERT_EQ(imported.status, 0) << imported.err;
  // The counts in the message must match what the export later reads back: 4 groups and 9
  // snippets.
  EXPECT_EQ(imported.out, "imported 9 snippets from 4 groups into " + path("lib.kvo") + "\n");
  const run_result listed = run({"list", path("lib.kvo")});
  // The list output is tab-separated; the checked line keeps the group's non-ASCII name intact.
  EXPECT_NE(listed.out.find("Privé ✓\tlogo\t3"), std::string::npos) << listed.out;

  const run_result exported =
      run({"export", "textexpander", path("lib.kvo"), path("out.textexpander")});
  ASSERT_EQ(exported.status, 0) << exported.err;
  te_import_result back;
  std::string err;
  ASSERT_EQ(import_te_snippets_get_folder_lst(path("out.textexpander"), nullptr, &back, &err), 0)
      << err;
  ASSERT_EQ(back.folders.size(), 4u);
  std::size_t snippets = 0;
  for (const auto& f : back.folders) snippets += f->abbrevs.size();
  EXPECT_EQ(snippets, 9u);
  // The unsupported snippet went through the library file and came back whole.
  for (const auto& a : back.folders[1]->abbrevs)
    if (a->abbrev_strings[0] == "logo") {
      EXPECT_EQ(a->type, ABBR_UNSUPPORTED);
      EXPECT_TRUE(te_kv(a->te_snippet_kv)->get("richText"));
      EXPECT_TRUE(te_kv(a->te_snippet_kv)->dict_value("extraInfo"));
    }
}

TEST_F(CtlTextExpander, FailuresSayWhy) {
  const run_result damaged =
      run({"import", "textexpander", test::fixture_path("damaged_key_without_value.textexpander"),
           path("lib.kvo")});
  // A damaged file exits with 1 and the reader's line-numbered message behind the file name, and
  // no library file is left behind.
  EXPECT_EQ(damaged.status, 1);
  EXPECT_EQ(damaged.err,
            "quilloctl: Error importing TextExpander snippet file " +
                test::fixture_path("damaged_key_without_value.textexpander") +
                ": Line 12: Expected data element after <key> but found nothing (10).\n");
  EXPECT_FALSE(fs::exists(path("lib.kvo")));
  // An unknown import format exits with 64, and a missing library exits with 2.
  EXPECT_EQ(run({"import", "csv", "a", "b"}).status, 64);
  EXPECT_EQ(run({"export", "textexpander", path("none.kvo"), path("x")}).status, 2);
}

}  // namespace
}  // namespace quillo
