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

namespace quillo {
namespace {

std::string read_text(const std::string& path) {
  gchar* text = nullptr;
  if (!g_file_get_contents(path.c_str(), &text, nullptr, nullptr)) return {};
  std::string out = text;
  g_free(text);
  return out;
}

constexpr const char* k_set =
    "<Kelvo n=\"Team\" t=\"0\" d=\"0\" w=\"0\"><a a=\"brb\" d=\"Back\" e=\"be right back\" "
    "c=\"2\" t=\"3\" r=\"0\" x=\"0b0e07e50a1e00\" y=\"0b0e07e50a1e00\"/></Kelvo>";

class FetchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/quillo-https-test-XXXXXX";
    dir_ = g_mkdtemp(tmpl);
    // Two authorities: the server's, and another one a client may wrongly be given.
    const std::string script =
        "set -e; cd '" + dir_ +
        "'; mkdir www\n"
        "for ca in ca other; do openssl req -x509 -newkey rsa:2048 -nodes -days 2 "
        "-subj /CN=$ca -keyout $ca.key -out $ca.pem 2>/dev/null; done\n"
        "openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout server.key "
        "-out server.csr 2>/dev/null\n"
        "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > san.ext\n"
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile san.ext -out server.pem 2>/dev/null\n";
    ASSERT_EQ(std::system(script.c_str()), 0) << "openssl could not make the certificates";
    ASSERT_TRUE(g_file_set_contents((dir_ + "/www/set.kvo").c_str(), k_set, -1, nullptr));
    ASSERT_TRUE(g_file_set_contents((dir_ + "/www/slow").c_str(), "late", -1, nullptr));
    const std::string big(3u << 20, 'x');
    ASSERT_TRUE(g_file_set_contents((dir_ + "/www/big").c_str(), big.data(),
                                    static_cast<gssize>(big.size()), nullptr));

    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      execlp("python3", "python3", QUILLO_HTTPS_SERVER, (dir_ + "/server.pem").c_str(),
             (dir_ + "/server.key").c_str(), (dir_ + "/www").c_str(), (dir_ + "/port").c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200 && port_.empty(); ++i) {
      port_ = read_text(dir_ + "/port");
      if (port_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(port_.empty()) << "the HTTPS server did not start";
  }
  static void TearDownTestSuite() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    const std::string cmd = "rm -rf '" + dir_ + "'";
    (void)std::system(cmd.c_str());
  }

  static std::string url(const std::string& path) { return "https://127.0.0.1:" + port_ + path; }
  static ro_fetch_options trusted() {
    ro_fetch_options o;
    o.ca_file = dir_ + "/ca.pem";
    o.timeout_seconds = 2;
    return o;
  }

  static inline std::string dir_;
  static inline std::string port_;
  static inline pid_t pid_ = -1;
};

TEST_F(FetchTest, FetchesAndThenAsksOnlyWhetherItChanged) {
  ro_fetch_result first = ro_fetch_url(url("/set.kvo"), trusted());
  ASSERT_EQ(first.what, ro_fetch_result::fetched) << first.error;
  EXPECT_EQ(first.body, k_set);
  ASSERT_FALSE(first.etag.empty());
  EXPECT_GT(first.last_modified, 0);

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
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << r.what;
  }
  // The cap's message says what was wrong.
  EXPECT_NE(ro_fetch_url(url("/big"), small).error.find("larger"), std::string::npos);
}

TEST_F(FetchTest, UrlFolderRefreshesFromTheServer) {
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
  folder_lst[ABBR_SANDBOX] = abbr_folder_list_duplicate(folder_lst[ABBR_MAIN_LIST]);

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
  EXPECT_EQ(kept->last_update_failed, 1);
  ro_get_hooks() = ro_hooks{};
  for (auto& list : folder_lst) list.clear();
}

}  // namespace
}  // namespace quillo
