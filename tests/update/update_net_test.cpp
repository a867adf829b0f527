// The update check against a local HTTPS server whose certificate authority the test makes:
// what it accepts, what it refuses, and how the result reaches the GUI thread.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "prefs/prefs.h"
#include "tests/support/https_test_server.h"
#include "update/update.h"

namespace quillo {
namespace {

// Gives the lowercase hex SHA-256 digest that GLib computes for the bytes. The string GLib
// allocates is copied into out and then freed, so callers own nothing. The suite serves this
// digest beside the package so that the download has a digest to match.
std::string sha256(const std::string& data) {
  gchar* s = g_compute_checksum_for_data(G_CHECKSUM_SHA256,
                                         reinterpret_cast<const guchar*>(data.data()), data.size());
  std::string out = s;
  g_free(s);
  return out;
}

// Counts the lines of text that are exactly `line`. A hit counts only at the start of text or
// right after a line feed, and the needle carries its own line feed. So "/version.php" matches
// neither inside "/same/version.php" nor at the head of "/version.php?x". Example: text
// "/a\n/b/a\n/a\n" with line "/a" finds hits at 0, 5 and 8. The hit at 5 follows 'b' and is
// skipped, so the count is 2.
std::size_t count_lines(const std::string& text, const std::string& line) {
  std::size_t n = 0, at = 0;
  const std::string needle = line + "\n";
  while ((at = text.find(needle, at)) != std::string::npos) {
    if (at == 0 || text[at - 1] == '\n') ++n;
    at += needle.size();
  }
  return n;
}

// Package body of 300000 bytes. The .sha256 file put beside it carries its digest, and the
// tampered copy under /bad appends bytes to it.
const std::string k_package(300000, 'p');

// Makes the servers once for the whole suite. Each test then resets the rate limit, the network
// options and both preference lists, and gets a fresh folder under /tmp.
class UpdateNet : public ::testing::Test {
 protected:
  // Certificates must exist before any server starts, and the two extra servers reuse server_'s
  // files. The refusal rows rely on them: "wrongname" serves a certificate for another host, and
  // "selfsigned" serves a self-signed one.
  static void SetUpTestSuite() {
    server_ = new test::https_test_server();
    wrong_name_ = new test::https_test_server();
    self_signed_ = new test::https_test_server();
    ASSERT_TRUE(server_->make_certificates()) << "openssl could not make the certificates";
    // The opening and closing tags differ in case and sit inside HTML, yet VersionAndChangeLog
    // expects 9.9.9 from this body.
    ASSERT_TRUE(server_->put("/version.php", "<html><body><Version>9.9.9</VERSION></body>"));
    ASSERT_TRUE(server_->put("/changelog.txt", "9.9.9: everything is new\n"));
    ASSERT_TRUE(server_->put("/same/version.php", "<version>0.1.0</version>"));
    ASSERT_TRUE(server_->put("/long/version.php", "<version>10.10.10.10</version>"));
    ASSERT_TRUE(server_->put("/quillo_amd64.deb", k_package));
    // The digest is followed by two blanks and a file name. The checksum parser keeps only the
    // first 64 hex characters.
    ASSERT_TRUE(server_->put("/quillo_amd64.deb.sha256", sha256(k_package) + "  x.deb\n"));
    // The served bytes no longer match the digest beside them, so verification must refuse the
    // download.
    ASSERT_TRUE(server_->put("/bad/quillo_amd64.deb", k_package + "tampered"));
    ASSERT_TRUE(server_->put("/bad/quillo_amd64.deb.sha256", sha256(k_package)));
    ASSERT_TRUE(server_->put("/huge.sha256", std::string(64, '0')));
    ASSERT_TRUE(server_->start()) << "the HTTPS server did not start";
    wrong_name_->share_certificates_of(*server_);
    ASSERT_TRUE(wrong_name_->start("wrongname"));
    self_signed_->share_certificates_of(*server_);
    ASSERT_TRUE(self_signed_->start("selfsigned"));
  }
  // Each server is removed before it is deleted, in the reverse order of creation.
  static void TearDownTestSuite() {
    self_signed_->remove();
    wrong_name_->remove();
    server_->remove();
    delete self_signed_;
    delete wrong_name_;
    delete server_;
  }
  // Resets the rate limit so that requests from earlier tests don't count against this one. The
  // 1.5 s timeouts let the "never answers" row finish inside the 4 s bound that the refusal test
  // asserts.
  void SetUp() override {
    update_checker_reset_rate_limit();
    update_get_net_options() = update_net_options{};
    // By default only the test's own authority is trusted. Rows that need another trust store set
    // ca_file themselves.
    update_get_net_options().ca_file = server_->ca_file();
    update_get_net_options().connect_timeout_ms = 1500;
    update_get_net_options().text_timeout_ms = 1500;
    update_get_net_options().stall_timeout_ms = 1500;
    setting_list_clear(prefs_lst);
    // g_mkdtemp fills in the XXXXXX inside tmpl and returns that same buffer, so dir_ must copy it
    // before tmpl goes out of scope.
    char tmpl[] = "/tmp/quillo-update-test-XXXXXX";
    dir_ = g_mkdtemp(tmpl);
  }
  void TearDown() override {
    const std::string cmd = "rm -rf '" + dir_ + "'";
    (void)std::system(cmd.c_str());
    setting_list_clear(prefs_lst);
    // gvar_lst is cleared here as well, because the automatic-check test stores prefs_file in it.
    setting_list_clear(gvar_lst);
  }

  // Every call passes 5 and 120 to the checker. With those values the sixth call in a row is
  // refused, as SixthRequestInTheWindowNeverReachesTheServer expects. log is optional and receives
  // the change log.
  static std::string check(const std::string& url, bool* ok, std::string* log = nullptr) {
    std::string changelog;
    std::string out = update_checker_check_for_updates(url, 5, 120, ok, &changelog);
    if (log) *log = changelog;
    return out;
  }

  static inline test::https_test_server* server_ = nullptr;
  static inline test::https_test_server* wrong_name_ = nullptr;
  static inline test::https_test_server* self_signed_ = nullptr;
  std::string dir_;
};

TEST_F(UpdateNet, VersionAndChangeLog) {
  bool ok = false;
  std::string log;
  EXPECT_EQ(check(server_->url("/version.php"), &ok, &log), "9.9.9");
  EXPECT_TRUE(ok);
  EXPECT_EQ(log, "9.9.9: everything is new");  // one trailing line feed dropped

  // Up to date, and no change log beside it: still a success.
  EXPECT_EQ(check(server_->url("/same/version.php"), &ok, &log), "0.1.0");
  EXPECT_TRUE(ok);
  EXPECT_EQ(log, "");

  // The body has eleven characters, so the check fails and returns the fixed message instead of a
  // version.
  EXPECT_EQ(check(server_->url("/long/version.php"), &ok), update_unexpected_string_message());
  EXPECT_FALSE(ok);
}

TEST_F(UpdateNet, RefusesWhatItShouldNotTake) {
  struct row {
    const char* what;
    std::string url;
    std::string ca_file;
    const char* message_part;
  };
  // Each row gives a URL, the authority file to trust and a fragment the error must contain. An
  // empty ca_file stands for the system store, as the row names say.
  const row rows[] = {
      {"certificate for another host", wrong_name_->url("/version.php"), server_->ca_file(),
       "host name"},
      {"self-signed, with the test's authority", self_signed_->url("/version.php"),
       server_->ca_file(), "certificate"},
      {"self-signed, with the system's authorities", self_signed_->url("/version.php"), "",
       "certificate"},
      {"authority not trusted (system store)", server_->url("/version.php"), "", "certificate"},
      {"another authority", server_->url("/version.php"), server_->other_ca_file(), "certificate"},
      {"redirect to plain HTTP", server_->url("/to-http"), server_->ca_file(), "http"},
      {"four redirects", server_->url("/hop/4/version.php"), server_->ca_file(), "redirects"},
      {"endless body", server_->url("/huge"), server_->ca_file(), "more than 4 KB"},
      {"never answers", server_->url("/never"), server_->ca_file(), "did not answer in time"},
      {"not found", server_->url("/missing/version.php"), server_->ca_file(), "404"},
  };
  for (const row& r : rows) {
    // Resets the limit for each row, since ten rows would pass the five requests allowed per
    // window.
    update_checker_reset_rate_limit();
    update_get_net_options().ca_file = r.ca_file;
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    const std::string msg = check(r.url, &ok);
    EXPECT_FALSE(ok) << r.what;
    EXPECT_FALSE(msg.empty()) << r.what;
    EXPECT_NE(msg, "9.9.9") << r.what;
    EXPECT_NE(msg.find(r.message_part), std::string::npos) << r.what << ": " << msg;
    // Each refusal must come back in under 4 s. With 1.5 s timeouts, a row that waited on the
    // network twice would still fit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << r.what;
  }
  // Three redirects are allowed.
  update_checker_reset_rate_limit();
  update_get_net_options().ca_file = server_->ca_file();
  bool ok = false;
  // Three hops are accepted and four are refused, so the redirect limit lies between the two.
  EXPECT_EQ(check(server_->url("/hop/3/version.php"), &ok), "9.9.9");
  EXPECT_TRUE(ok);
}

TEST_F(UpdateNet, SixthRequestInTheWindowNeverReachesTheServer) {
  // The server is shared by every test, and its request log keeps earlier tests' lines. Only the
  // growth of the count is compared.
  const std::size_t before = count_lines(server_->requests(), "/version.php");
  bool ok = false;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(check(server_->url("/version.php"), &ok), "9.9.9") << i;
    EXPECT_TRUE(ok);
  }
  EXPECT_EQ(check(server_->url("/version.php"), &ok), k_update_too_quickly);
  EXPECT_FALSE(ok);
  // The log grew by five, not six: the refused sixth call never reached the server.
  EXPECT_EQ(count_lines(server_->requests(), "/version.php"), before + 5);
}

TEST_F(UpdateNet, DownloadIsVerifiedBeforeItTakesItsName) {
  const std::string target = dir_ + "/quillo_amd64.deb";
  std::uint64_t last_progress = 0;
  int calls = 0;
  std::string err;
  // The progress callback must report the full package size as the total on every call, with a
  // count that never decreases. Returning true lets the download go on.
  ASSERT_TRUE(update_download_verified(
      server_->url("/quillo_amd64.deb"), target,
      [&](std::uint64_t now, std::uint64_t total) {
        ++calls;
        EXPECT_EQ(total, k_package.size());
        EXPECT_GE(now, last_progress);
        last_progress = now;
        return true;
      },
      &err))
      << err;
  EXPECT_EQ(test::https_test_server::read(target), k_package);
  // Success leaves only the target, with no ".part" file beside it.
  EXPECT_FALSE(g_file_test((target + ".part").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_GT(calls, 0);

  // Stopped by the user: nothing left behind.
  err.clear();
  // A callback that returns false stops the download. The call then fails with the cancellation
  // text and leaves no ".part" file.
  EXPECT_FALSE(update_download_verified(
      server_->url("/quillo_amd64.deb"), dir_ + "/stopped.deb",
      [](std::uint64_t, std::uint64_t) { return false; }, &err));
  EXPECT_EQ(err, "The download was cancelled.");
  EXPECT_FALSE(g_file_test((dir_ + "/stopped.deb.part").c_str(), G_FILE_TEST_EXISTS));

  struct row {
    const char* what;
    std::string url;
    const char* message_part;
  };
  // "no checksum" points at the change log, which has no .sha256 file put beside it on the server.
  // "/huge" must trip the 1u << 20 (1 MiB) cap passed below.
  const row rows[] = {
      {"tampered package", server_->url("/bad/quillo_amd64.deb"), "checksum"},
      {"no checksum", server_->url("/changelog.txt"), "checksum"},
      {"larger than the cap", server_->url("/huge"), "more than"},
  };
  for (const row& r : rows) {
    const std::string to = dir_ + "/got.deb";
    err.clear();
    // A null progress callback is accepted. After each failure neither the target nor its ".part"
    // file may exist.
    EXPECT_FALSE(update_download_verified(r.url, to, nullptr, &err, 1u << 20)) << r.what;
    EXPECT_NE(err.find(r.message_part), std::string::npos) << r.what << ": " << err;
    EXPECT_FALSE(g_file_test(to.c_str(), G_FILE_TEST_EXISTS)) << r.what;
    EXPECT_FALSE(g_file_test((to + ".part").c_str(), G_FILE_TEST_EXISTS)) << r.what;
  }
}

// The whole check as the program runs it: a worker thread, the result on the main loop.
TEST_F(UpdateNet, AutomaticCheckReportsANewVersionOnce) {
  // Points prefs_file into the test folder, so that saving the check time writes a file the test
  // can read at the end.
  setting_set(gvar_lst, "prefs_file", dir_ + "/preferences.lt");
  setting_set(prefs_lst, "update_base_url", server_->url("/"));
  setting_set(prefs_lst, "update_ca_file", server_->ca_file());
  update_get_net_options().ca_file.clear();  // the preference's authority is the one used
  setting_set(prefs_lst, "uc_check", "1");
  setting_set(prefs_lst, "uc_check_days", "1");
  int shown = 0;
  std::vector<std::string> results;
  update_hooks h;
  h.show_window = [&] { ++shown; };
  h.got_result = [&](const std::string& markup, bool available, const std::string& log) {
    EXPECT_TRUE(available);
    EXPECT_EQ(log, "9.9.9: everything is new");
    results.push_back(markup);
  };
  updates_set_hooks(h);
  // Runs the default GLib main context until the worker finishes or 10 s pass. The result is
  // delivered on the main loop, so without these iterations the hooks would never run.
  const auto run_until_done = [] {
    const gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (updates_check_running() && g_get_monotonic_time() < end)
      g_main_context_iteration(nullptr, FALSE);
    ASSERT_FALSE(updates_check_running());
  };

  const std::time_t before = std::time(nullptr);
  // Mode 0 with silent set, as in the automatic rows of the report test. It must start a worker at
  // once.
  updates_check_for_updates(0, true);
  ASSERT_TRUE(updates_check_running());
  run_until_done();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_NE(results[0].find("A new update (version 9.9.9) is available!"), std::string::npos);
  EXPECT_EQ(shown, 1);  // the window opens first
  EXPECT_GE(updates_get_last_update_check_time(), before);
  EXPECT_EQ(setting_get(prefs_lst, "uc_last_version"), "9.9.9");
  EXPECT_NE(test::https_test_server::read(dir_ + "/preferences.lt").find("uc_last_check"),
            std::string::npos);

  // Checked just now: the schedule waits.
  updates_check_for_updates(0, true);
  // The last check was moments ago, so the schedule is not due and no worker starts.
  EXPECT_FALSE(updates_check_running());

  // Due again, same version as last time: silent.
  updates_set_last_update_check_time(0);
  // With the check time reset to 0 the check is due again. uc_last_version is already 9.9.9,
  // though, so no result or window follows.
  updates_check_for_updates(0, true);
  run_until_done();
  EXPECT_EQ(results.size(), 1u);
  EXPECT_EQ(shown, 1);

  // The timer checks only while the main window has the focus.
  updates_set_last_update_check_time(0);
  // The hooks are copied in again after each change, so every change to h is passed through
  // updates_set_hooks.
  h.main_window_has_focus = [] { return false; };
  updates_set_hooks(h);
  // Without the focus, the timer call returns true and starts no check. With the focus, it returns
  // false and starts one.
  EXPECT_TRUE(updates_timeout_update_check());
  EXPECT_FALSE(updates_check_running());
  h.main_window_has_focus = [] { return true; };
  updates_set_hooks(h);
  EXPECT_FALSE(updates_timeout_update_check());
  EXPECT_TRUE(updates_check_running());
  run_until_done();
  EXPECT_EQ(results.size(), 1u);

  // The user asks while an automatic check runs: that check answers the window they opened.
  updates_set_last_update_check_time(0);
  // An automatic check is left running. Then the user asks in mode 1, not silent.
  updates_check_for_updates(0, true);
  ASSERT_TRUE(updates_check_running());
  // The window opens at once (shown becomes 2), and the running automatic check delivers its
  // result. It does so even though the version equals the last one reported.
  updates_check_for_updates(1, false);
  EXPECT_EQ(shown, 2);
  run_until_done();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_NE(results[1].find("A new update (version 9.9.9)"), std::string::npos);
  // Clears the hooks so that lambdas holding references to this test's locals are not called after
  // it returns.
  updates_set_hooks({});
}

}  // namespace
}  // namespace quillo
