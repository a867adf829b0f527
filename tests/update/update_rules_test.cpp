// The update check's decisions without a network: versions, the server's body, the
// schedule, the rate limit and what a finished check shows.
#include <gtest/gtest.h>

#include <string>

#include "update/update.h"

namespace quillo {
namespace {

TEST(UpdateVersions, ComparedAsDottedNumbers) {
  struct row {
    const char* a;
    const char* b;
    int expected;
  };
  const row rows[] = {
      {"0.10.0", "0.9.0", 1},  // text order would say older
      {"0.9.0", "0.10.0", -1},
      {"0.1.0", "0.1.0", 0},
      {"1.0", "1.0.0", 0},  // a missing part is 0
      {"1.0.1", "1.0", 1},
      {"2", "10", -1},
      {"9.9.9", "0.1.0", 1},
      {"1.0RC", "1.0rc", 0},  // the rest of a part without regard to case
      {"1.0rc", "1.0", 1},
      {"", "0.0.1", -1},
      {"2024.04.10", "2024.4.9", 1},
      {"99999999999999999999999", "1", 1},  // no overflow
  };
  // The swapped pair must give the negated result, so each row also checks the reverse order.
  // Example: "0.10.0" against "0.9.0" compares 10 with 9 in the second part and gives 1; swapped,
  // it gives -1.
  for (const row& r : rows) {
    EXPECT_EQ(update_compare_versions(r.a, r.b), r.expected) << r.a << " vs " << r.b;
    EXPECT_EQ(update_compare_versions(r.b, r.a), -r.expected) << r.b << " vs " << r.a;
  }
}

// QUILLO_VERSION must be defined for this file to compile, and the running version has to equal
// it.
TEST(UpdateVersions, RunningVersionIsTheProjectVersion) {
  EXPECT_EQ(updates_running_version(), QUILLO_VERSION);
}

TEST(UpdateVersionBody, FoundWithoutRegardToCaseAndBounded) {
  struct row {
    const char* body;
    bool ok;
    const char* version;
  };
  // Rows probe the bound and the allowed characters. Ten characters pass and eleven fail; empty,
  // unclosed, reversed, markup, non-ASCII and inner-blank bodies all fail. Surrounding line feeds
  // and blanks are trimmed.
  const row rows[] = {
      {"<version>0.2.0</version>", true, "0.2.0"},
      {"<html><VERSION>1.2.3</Version></html>", true, "1.2.3"},
      {"x\n<Version>\n 2.0 \n</version>\n", true, "2.0"},
      {"<version>1234567890</version>", true, "1234567890"},  // ten: the most
      {"<version>12345678901</version>", false, ""},          // eleven
      {"<version></version>", false, ""},
      {"<version>1.0", false, ""},  // never closed
      {"version 1.0", false, ""},
      {"", false, ""},
      {"</version>1.0<version>", false, ""},
      {"<version>1.0<b></version>", false, ""},    // markup
      {"<version>1.\xfc</version>", false, ""},    // not ASCII
      {"<version>1.0 beta</version>", false, ""},  // a blank inside
  };
  for (const row& r : rows) {
    // v starts as "unchanged" but is checked only on success. What a failed parse leaves in v is
    // not pinned down.
    std::string v = "unchanged";
    EXPECT_EQ(update_parse_version_body(r.body, &v), r.ok) << r.body;
    if (r.ok) {
      EXPECT_EQ(v, r.version) << r.body;
    }
  }
  // The exact text a failed parse produces. The network test compares against this function rather
  // than a literal.
  EXPECT_EQ(update_unexpected_string_message(),
            "Unexpected string returned when checking for the latest version. Please try again "
            "later, or visit https://quillo.app to download the latest version manually.");
}

// Upper-case hex comes back lower-cased, and anything after the first 64 characters is ignored.
// Sixty-three characters, or a non-hex character among the first 64, gives an empty result.
TEST(UpdateChecksumBody, FirstSixtyFourHexCharacters) {
  const std::string sum(64, 'a');
  EXPECT_EQ(update_parse_sha256_body(sum + "  quillo_amd64.deb\n"), sum);
  EXPECT_EQ(update_parse_sha256_body(std::string(64, 'F')), std::string(64, 'f'));
  EXPECT_EQ(update_parse_sha256_body(std::string(63, 'a')), "");
  EXPECT_EQ(update_parse_sha256_body(std::string(63, 'a') + "g"), "");
  EXPECT_EQ(update_parse_sha256_body("<html>404</html>"), "");
}

// One day in milliseconds is 86400000. A wait that won't fit in 32 bits is capped: 60 days is
// 5184000000 ms, above 4294967295, so it becomes 0xFFFFFFFF.
TEST(UpdateSchedule, IntervalAndRemainingTime) {
  constexpr std::uint32_t day = 86400000;
  constexpr std::time_t now = 1'800'000'000;
  struct row {
    const char* what;
    const char* days;
    bool on;
    bool running;
    std::time_t last;
    bool check_now;
    std::uint32_t wait_ms;
  };
  // Example: "checked an hour ago" with one day waits 86400000 - 3600000 = 82800000 ms. "Zero
  // days" is treated as one day and gives the same wait. A last time in the future waits a full
  // interval.
  const row rows[] = {
      {"never checked", "1", true, false, 0, true, day},
      {"checked a day ago", "1", true, false, now - 86400, true, day},
      {"checked an hour ago", "1", true, false, now - 3600, false, day - 3600000},
      {"two days, checked yesterday", "2", true, false, now - 86400, false, day},
      {"zero days is one day", "0", true, false, now - 3600, false, day - 3600000},
      {"not a number is one day", "often", true, false, 0, true, day},
      {"negative is one day", "-3", true, false, 0, true, day},
      {"off: wait an interval", "3", false, false, 0, false, 3 * day},
      {"running: wait an interval", "1", true, true, 0, false, day},
      {"clock set back: an interval", "1", true, false, now + 500, false, day},
      {"checked just now", "1", true, false, now, false, day},
      {"too long for a timer", "60", true, false, 0, true, 0xFFFFFFFFu},
      {"too long, checked lately", "60", true, false, now - 10, false, 0xFFFFFFFFu},
  };
  for (const row& r : rows) {
    const update_schedule s = update_compute_schedule(r.days, r.on, r.running, r.last, now);
    EXPECT_EQ(s.check_now, r.check_now) << r.what;
    EXPECT_EQ(s.wait_ms, r.wait_ms) << r.what;
  }
}

// The limit is five requests per 120-second window.
TEST(UpdateRateLimit, FivePerWindowThenAFreshCount) {
  update_rate_limiter l;
  // The first five requests, at 1000 to 1004, all pass.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(l.try_request(1000 + i, 5, 120)) << i;
  EXPECT_FALSE(l.try_request(1010, 5, 120));
  // Refused requests do not move the window: 120 s after the fifth request, still refused.
  EXPECT_FALSE(l.try_request(1004 + 120, 5, 120));
  // At 1125 a fresh window opens, one second after the 120 s that began with the fifth request at
  // 1004.
  EXPECT_TRUE(l.try_request(1004 + 121, 5, 120));
  // Together with the request at 1125 these make five in the new window, so the next request at
  // 1130 is refused.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(l.try_request(1130, 5, 120)) << i;
  EXPECT_FALSE(l.try_request(1130, 5, 120));
}

// The running version is "0.1.0" in every row. Mode 1 is a request the user made, so it always
// reports. Mode 0 is automatic: it reports only a newer version that differs from `last`, and only
// that case opens the window first. Silent mode 2 and automatic failures show nothing.
TEST(UpdateReport, WhatAFinishedCheckShows) {
  const std::string available =
      "<span foreground=\"#3ad2fc\"><b>A new update (version 0.2.0) is available! You are "
      "currently using version 0.1.0.</b></span>";
  const std::string none =
      "<span foreground=\"#3ad2fc\">There are no new updates available at this time. Feel free "
      "to check again real soon now though, y'hear?</span>";
  const std::string failed =
      "<span foreground=\"red\"><b>I'm sorry, but there was an issue when checking for "
      "updates: The server did not answer in time.</b></span>";
  struct row {
    const char* what;
    int mode;
    bool silent;
    bool success;
    const char* text;
    const char* last;
    bool report;
    bool open_first;
    bool available;
    std::string markup;
  };
  // "0.0.9" is older than "0.1.0" when compared as numbers, so the user is told that no update is
  // available.
  const row rows[] = {
      {"asked, newer", 1, false, true, "0.2.0", "", true, false, true, available},
      {"asked, same", 1, false, true, "0.1.0", "", true, false, false, none},
      {"asked, older (0.10 vs 0.9 order)", 1, false, true, "0.0.9", "", true, false, false, none},
      {"asked, failed", 1, false, false, "The server did not answer in time.", "", true, false,
       false, failed},
      {"asked silently, failed", 2, true, false, "x", "", false, false, false, ""},
      {"automatic, newer, new to us", 0, true, true, "0.2.0", "0.1.5", true, true, true, available},
      {"automatic, newer, same as last time", 0, true, true, "0.2.0", "0.2.0", false, false, false,
       ""},
      {"automatic, not newer", 0, true, true, "0.1.0", "0.0.1", false, false, false, ""},
      {"automatic, failed", 0, false, false, "x", "", false, false, false, ""},
  };
  for (const row& r : rows) {
    const update_report got =
        update_decide_report(r.mode, r.silent, r.success, r.text, "0.1.0", r.last);
    EXPECT_EQ(got.report, r.report) << r.what;
    EXPECT_EQ(got.open_window_first, r.open_first) << r.what;
    EXPECT_EQ(got.update_available, r.available) << r.what;
    EXPECT_EQ(got.markup, r.markup) << r.what;
  }
  // What the server sends never becomes markup.
  const update_report hostile = update_decide_report(1, false, true, "9<b>", "0.1.0", "");
  EXPECT_NE(hostile.markup.find("9&lt;b&gt;"), std::string::npos) << hostile.markup;
}

}  // namespace
}  // namespace quillo
