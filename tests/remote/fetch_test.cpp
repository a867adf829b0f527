// HTTPS sources against a local server whose certificate authority the test makes.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "abbr/abbr.h"
#include "remote/remote.h"
#include "tests/support/https_test_server.h"

namespace quillo {
namespace {

// A one-abbreviation set served as /set.kvo. The folder test expects its e attribute, "be right
// back", to become the replacement after import.
constexpr const char* k_set =
    "<Kelvo n=\"Team\" t=\"0\" d=\"0\" w=\"0\"><a a=\"brb\" d=\"Back\" e=\"be right back\" "
    "c=\"2\" t=\"3\" r=\"0\" x=\"0b0e07e50a1e00\" y=\"0b0e07e50a1e00\"/></Kelvo>";

class FetchTest : public ::testing::Test {
 protected:
  // One server serves the whole suite. Certificates are made first and every file is put before
  // start. /big is 3u << 20 bytes (3 MiB), so it exceeds the 1 MiB cap set below.
  static void SetUpTestSuite() {
    server_ = new test::https_test_server();
    ASSERT_TRUE(server_->make_certificates()) << "openssl could not make the certificates";
    ASSERT_TRUE(server_->put("/set.kvo", k_set));
    ASSERT_TRUE(server_->put("/slow", "late"));
    ASSERT_TRUE(server_->put("/big", std::string(3u << 20, 'x')));
    ASSERT_TRUE(server_->start()) << "the HTTPS server did not start";
    dir_ = server_->dir();
    port_ = server_->port();
  }
  static void TearDownTestSuite() {
    server_->remove();
    delete server_;
    server_ = nullptr;
  }

  static std::string url(const std::string& path) { return server_->url(path); }
  // These options trust the test's authority with a 2 s timeout; each test copies them and changes
  // what it needs.
  static ro_fetch_options trusted() {
    ro_fetch_options o;
    o.ca_file = server_->ca_file();
    o.timeout_seconds = 2;
    return o;
  }

  static inline test::https_test_server* server_ = nullptr;
  static inline std::string dir_;
  static inline std::string port_;
};

TEST_F(FetchTest, FetchesAndThenAsksOnlyWhetherItChanged) {
  ro_fetch_result first = ro_fetch_url(url("/set.kvo"), trusted());
  ASSERT_EQ(first.what, ro_fetch_result::fetched) << first.error;
  EXPECT_EQ(first.body, k_set);
  ASSERT_FALSE(first.etag.empty());
  EXPECT_GT(first.last_modified, 0);

  // Sending back the first answer's tag makes the request conditional, and not_modified comes with
  // no body.
  ro_fetch_options again = trusted();
  again.etag = first.etag;
  const ro_fetch_result second = ro_fetch_url(url("/set.kvo"), again);
  EXPECT_EQ(second.what, ro_fetch_result::not_modified) << second.error;
  EXPECT_TRUE(second.body.empty());

  // Another tag: the server's content is new to us, sent whole.
  again.etag = "\"stale\"";
  EXPECT_EQ(ro_fetch_url(url("/set.kvo"), again).what, ro_fetch_result::fetched);
}

TEST_F(FetchTest, RefusesWhatItShouldNotTake) {
  struct row {
    const char* what;
    std::string address;
    ro_fetch_options opts;
  };
  // Each row changes one thing from trusted(): a 1 MiB cap, another authority file, a 1 s timeout,
  // a path the server lacks, or plain HTTP to the same port.
  ro_fetch_options small = trusted();
  small.max_bytes = 1u << 20;
  ro_fetch_options wrong_ca = trusted();
  wrong_ca.ca_file = dir_ + "/other.pem";
  ro_fetch_options impatient = trusted();
  impatient.timeout_seconds = 1;
  const row rows[] = {
      {"larger than the cap", url("/big"), small},
      {"certificate of an unknown authority", url("/set.kvo"), wrong_ca},
      {"server too slow", url("/slow"), impatient},
      {"not found", url("/missing"), trusted()},
      {"plain HTTP", "http://127.0.0.1:" + port_ + "/set.kvo", trusted()},
  };
  for (const row& r : rows) {
    const auto start = std::chrono::steady_clock::now();
    const ro_fetch_result got = ro_fetch_url(r.address, r.opts);
    EXPECT_EQ(got.what, ro_fetch_result::failed) << r.what;
    EXPECT_FALSE(got.error.empty()) << r.what;
    EXPECT_TRUE(got.body.empty()) << r.what;
    // Every refusal, including the slow server, must end within 4 s, which is twice the normal
    // timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << r.what;
  }
  // The cap's message says what was wrong.
  EXPECT_NE(ro_fetch_url(url("/big"), small).error.find("larger"), std::string::npos);
}

TEST_F(FetchTest, UrlFolderRefreshesFromTheServer) {
  // Both lists are emptied and given fresh roots, and the hooks are reset and pointed at the test
  // authority, so the outcome does not depend on earlier tests.
  for (auto& list : folder_lst) list.clear();
  for (int i : {ABBR_MAIN_LIST, ABBR_SANDBOX})
    abbr_insert_folder_in_list(i, abbr_create_absolute_parent_folder(), -1);
  ro_get_hooks() = ro_hooks{};
  ro_get_hooks().ca_file = dir_ + "/ca.pem";
  folder* root = abbr_get_absolute_parent_folder(ABBR_MAIN_LIST);
  folder* f = abbr_add_subfolder_to_folder(root, abbr_new_subfolder_of(root, "Shared"));
  f->kind = FOLDER_REMOTE_URL;
  f->source = url("/set.kvo");
  f->update_freq = RO_FREQ_DAILY;
  const std::uint32_t uid = f->uid;
  // The sandbox list starts as a copy of the main one. The checks look the folder up by uid in
  // both lists, since the refresh may replace the folder object.
  folder_lst[ABBR_SANDBOX] = abbr_folder_list_duplicate(folder_lst[ABBR_MAIN_LIST]);

  // The uid is queued for a manual update before each check, because the folder is set to daily
  // updates.
  ro_add_uid_to_manual_update_list(uid);
  ro_check_result r = ro_check_remote_folders();
  EXPECT_TRUE(r.any_replaced);
  for (int i : {ABBR_MAIN_LIST, ABBR_SANDBOX}) {
    folder* now = abbr_folder_from_uid(i, uid);
    ASSERT_NE(now, nullptr);
    ASSERT_EQ(now->abbrevs.size(), 1u);
    EXPECT_EQ(now->abbrevs[0]->replacement, "be right back");
    EXPECT_EQ(now->kind, FOLDER_REMOTE_URL);
    EXPECT_EQ(now->source, url("/set.kvo"));
  }
  // Asked again: the server says unchanged, the content stays and no failure is marked.
  ro_add_uid_to_manual_update_list(uid);
  ro_check_remote_folders();
  folder* kept = abbr_folder_from_uid(ABBR_MAIN_LIST, uid);
  ASSERT_EQ(kept->abbrevs.size(), 1u);
  EXPECT_EQ(kept->last_update_failed, 0);

  // A server the client does not trust: a failure, the content kept.
  ro_get_hooks().ca_file = dir_ + "/other.pem";
  ro_add_uid_to_manual_update_list(uid);
  ro_check_remote_folders();
  kept = abbr_folder_from_uid(ABBR_MAIN_LIST, uid);
  EXPECT_EQ(kept->abbrevs.size(), 1u);
  // The failed check sets last_update_failed to 1, while the abbreviation from the earlier fetch
  // stays.
  EXPECT_EQ(kept->last_update_failed, 1);
  // Hooks and lists are reset at the end, so later tests start from defaults.
  ro_get_hooks() = ro_hooks{};
  for (auto& list : folder_lst) list.clear();
}

}  // namespace
}  // namespace quillo
