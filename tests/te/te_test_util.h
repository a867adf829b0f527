#pragma once
// Helpers of the TextExpander tests: fixtures on disk, a fixed time zone, and readable dumps
// of lists for comparisons that say where two lists differ.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "te/kvlist.h"
#include "te/plist.h"
#include "util/files.h"

namespace quillo::test {

inline std::string fixture_path(const std::string& name) {
  return std::string(QUILLO_TEST_DIR) + "/fixtures/" + name;
}

inline std::string fixture(const std::string& name) {
  std::string out, err;
  if (!read_entire_file(fixture_path(name), &out, &err)) return "unreadable fixture: " + err;
  return out;
}

// Sets TZ for the scope of a test; local-time conversions follow it.
class scoped_tz {
 public:
  explicit scoped_tz(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~scoped_tz() {
    if (had_)
      ::setenv("TZ", old_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  scoped_tz(const scoped_tz&) = delete;
  scoped_tz& operator=(const scoped_tz&) = delete;

 private:
  std::string old_;
  bool had_ = false;
};

// Reads a bare or whole property list, failing the test on error.
inline kvlist parse_ok(std::string_view text, bool check_header = false) {
  kvlist out;
  std::string err;
  if (!te_importer_handle_snippet_file_data(text, check_header, &out, &err)) {
    ADD_FAILURE() << "parse failed: " << err << "\n" << text;
  }
  return out;
}

// One line per node, nested lists indented: equal dumps mean equal lists.
inline std::string dump(const kvlist& l, int depth = 0) {
  return te_kvlist_to_xml_string(l, false, true, true, depth + 1);
}

}  // namespace quillo::test
