// How a test starts quillo: its standard error lands in the file asked for, whatever the
// file's and the folder's names hold, added to or started afresh; the exit status is
// quillo's own, not a shell's.

#include "tests/support/quillo_run.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace quillo::test {
namespace {

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(QuilloProcess, StandardErrorGoesToItsFileAddedToOrAfresh) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quillo-run-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  // Quotes, a dollar and spaces: a path pasted into a shell command would break on them.
  const std::string dir = tmpl + "/it's \"odd\" $HOME";
  ASSERT_TRUE(std::filesystem::create_directories(dir));
  const std::string said = "quillo: unknown argument '--bogus'.";
  const struct {
    bool append;
    std::size_t times;
  } cases[] = {{true, 2}, {false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.append ? "appended" : "afresh");
    const std::string path = dir + (c.append ? "/added \"to\".err" : "/afresh $1.err");
    std::string errors;
    for (int start = 0; start < 2; ++start) {
      // The unknown argument ends quillo before it opens a display.
      quillo_process q({.args = {"--bogus"}, .stderr_path = path, .append = c.append, .cwd = dir});
      EXPECT_EQ(q.wait_exit(20s), 2);
      errors = q.errors();
    }
    EXPECT_EQ(count(errors, said), c.times) << errors;
  }
  // Without a file its standard error is ours, and there is nothing to read back.
  quillo_process q({.args = {"--help"}});
  EXPECT_TRUE(
      q.wait_line("Usage: quillo [--portable] [--systray] [--import FILE] "
                  "[--restarting] [--admin]",
                  20s));
  EXPECT_EQ(q.wait_exit(20s), 0);
  EXPECT_EQ(q.errors(), "");
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace quillo::test
