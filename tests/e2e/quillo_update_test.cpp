// Help > Check for Updates as a person meets it, against a local HTTPS server with the
// test's own certificate authority: the updater window with the new version and its change
// log, the verified download into the cache, and a tampered package refused. The real quillo
// on a private X server, through the accessibility tree.

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/atspi_driver.h"
#include "tests/support/desktop_env.h"
#include "tests/support/https_test_server.h"
#include "tests/support/quillo_fixture.h"
#include "tests/support/x_session.h"

namespace quillo {
namespace {

using namespace std::chrono_literals;
using test::a11y_node;
using test::a11y_state;

// Registered during static initialization, so the environment exists before any test runs; it
// holds the address of g_x, which each test passes to prepare_home.
test::x_server* g_x = nullptr;
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new test::desktop_environment(&g_x));

// GLib returns a newly allocated hex string; it is copied into out before g_free releases it.
std::string sha256(const std::string& data) {
  gchar* s = g_compute_checksum_for_data(G_CHECKSUM_SHA256,
                                         reinterpret_cast<const guchar*>(data.data()), data.size());
  std::string out = s;
  g_free(s);
  return out;
}

// 2u << 20 is 2,097,152 bytes of 'q'; the download checks below compare against exactly this size
// and content.
const std::string k_package(2u << 20, 'q');

class QuilloUpdate : public test::quillo_fixture {
 protected:
  // One server serves every test in the suite, with two trees: "" and "/bad" carry the same
  // version, change log and checksum files, so both offer 9.9.9 and only the package itself
  // differs between them.
  static void SetUpTestSuite() {
    server_ = new test::https_test_server();
    ASSERT_TRUE(server_->make_certificates());
    for (const char* base : {"", "/bad"}) {
      const std::string b = base;
      // An ASSERT failing here returns from SetUpTestSuite at once, leaving later files unserved
      // and the server not started.
      ASSERT_TRUE(server_->put(b + "/version.php", "<version>9.9.9</version>"));
      ASSERT_TRUE(server_->put(b + "/changelog.txt",
                               "Version 9.9.9\n- Faster expansion\n- A new updater\n"));
      ASSERT_TRUE(server_->put(b + "/quillo_amd64.deb.sha256", sha256(k_package) + "\n"));
    }
    ASSERT_TRUE(server_->put("/quillo_amd64.deb", k_package));
    // Eight extra bytes, so this package no longer matches the checksum published next to it.
    ASSERT_TRUE(server_->put("/bad/quillo_amd64.deb", k_package + "tampered"));
    ASSERT_TRUE(server_->start());
  }
  static void TearDownTestSuite() {
    server_->remove();
    delete server_;
  }

  // For example, preferences("/bad") yields four lines: the space trigger hotkey, "uc_check" set
  // to "0", the server's URL for "/bad", and the CA file quillo must trust for the local
  // certificate; automatic = true writes "1" instead.
  std::string preferences(const std::string& base, bool automatic = false) const {
    return "\"trigger_hotkey\" = \"32\"\n\"uc_check\" = \"" + std::string(automatic ? "1" : "0") +
           "\"\n\"update_base_url\" = \"" + server_->url(base) + "\"\n\"update_ca_file\" = \"" +
           server_->ca_file() + "\"\n";
  }
  // EXPECT rather than ASSERT: a missing control is recorded with a dump of the tree, and the
  // empty node goes back to the caller, which checks it.
  a11y_node named(const a11y_node& in, const std::string& role, const std::string& name) const {
    a11y_node n = in.find(role, name);
    EXPECT_TRUE(n) << "no " << role << " \"" << name << "\" in\n" << in.dump(12);
    return n;
  }
  static void shot(const std::string& name, const a11y_node& window) {
    // The predicate never holds, so this simply waits 400 ms while pumping events.
    test::pump_until([] { return false; }, 400ms);
    EXPECT_TRUE(test::screenshot(std::string(QUILLO_SHOT_DIR) + "/" + name, window.extents()));
    // A second copy goes to /work/shots only when that folder exists; its result is not checked.
    if (g_file_test("/work/shots", G_FILE_TEST_IS_DIR))
      test::screenshot("/work/shots/" + name, window.extents());
  }

  // Help > Check for Updates, clicked as a person does; the updater window once shown.
  a11y_node open_updater() {
    // Each failed step returns an empty node, so the caller's ASSERT_TRUE ends the test there.
    const a11y_node window = test::wait_for_window(app, "Quillo", 20s);
    EXPECT_TRUE(window) << app.dump(2);
    if (!window) return {};
    test::pump_until([&] { return window.is(a11y_state::showing); }, 10s);
    const a11y_node help = named(window, "menu", "Help");
    if (!help || !help.click()) return {};
    const a11y_node item = named(window, "menu item", "Check for Updates");
    if (!item) return {};
    // The item is clicked only once it shows, after the Help menu opened.
    test::pump_until([&] { return item.is(a11y_state::showing); }, 5s);
    if (!item.click()) return {};
    const a11y_node updater = wait_for_updater(20s);
    EXPECT_TRUE(updater) << app.dump(2);
    return updater;
  }

  // The updater window once it shows; empty when it did not in time.
  a11y_node wait_for_updater(std::chrono::milliseconds timeout) {
    a11y_node updater;
    test::pump_until(
        [&] {
          // The application node is looked up again on every round, so a window that appeared
          // after the last lookup is found.
          const a11y_node now = test::wait_for_application("", quillo->pid(), 1s);
          updater = test::wait_for_window(now, "Quillo Updater", 100ms);
          return static_cast<bool>(updater) && updater.is(a11y_state::showing);
        },
        timeout);
    return updater;
  }

  // Owned by the suite: created in SetUpTestSuite, deleted in TearDownTestSuite, shared by every
  // test in between.
  static inline test::https_test_server* server_ = nullptr;
};

TEST_F(QuilloUpdate, NewVersionShownAndDownloadedVerified) {
  // preferences("/") points quillo at the tree whose package matches its checksum.
  ASSERT_NO_FATAL_FAILURE(prepare_home(g_x, {{"btw", "by the way", 2, 3}}, preferences("/")));
  ASSERT_NO_FATAL_FAILURE(start_quillo());
  const a11y_node updater = open_updater();
  ASSERT_TRUE(updater);
  const a11y_node status = named(updater, "label", "Status");
  const a11y_node log = named(updater, "text", "Change log");
  const a11y_node update_now = named(updater, "push button", "Update Now");
  const a11y_node cancel = named(updater, "push button", "Cancel");
  ASSERT_TRUE(status && log && update_now && cancel);
  EXPECT_TRUE(named(updater, "label", "Heading"));
  EXPECT_TRUE(named(updater, "label", "Welcome"));

  ASSERT_TRUE(test::pump_until(
      [&] {
        return status.text().find("A new update (version 9.9.9) is available!") !=
               std::string::npos;
      },
      15s))
      << status.text() << errors();
  // The full status names both the offered version and the running one.
  EXPECT_EQ(status.text(),
            "A new update (version 9.9.9) is available! You are currently using version 0.1.0.");
  // The served change log ends in a newline; the text read back here does not.
  EXPECT_EQ(log.text(), "Version 9.9.9\n- Faster expansion\n- A new updater");
  EXPECT_TRUE(update_now.is(a11y_state::sensitive));
  shot("updater.png", updater);

  // The package lands in the cache once its checksum matched; Quillo keeps running.
  ASSERT_TRUE(update_now.click());
  const std::string deb = home + "/cache/quillo/updates/quillo_amd64.deb";
  // Waits for the full 2,097,152 bytes before comparing content, so a partly written file fails on
  // size rather than content.
  ASSERT_TRUE(test::pump_until(
      [&] { return test::https_test_server::read(deb).size() == k_package.size(); }, 20s))
      << status.text() << errors();
  EXPECT_EQ(test::https_test_server::read(deb), k_package);
  EXPECT_TRUE(test::pump_until(
      [&] { return status.text().find("Download complete!") != std::string::npos; }, 5s))
      << status.text();
  shot("updater_downloaded.png", updater);

  // Three seconds later the package goes to the desktop's installer (or the user is told
  // that none took it); Quillo itself runs nothing and keeps running.
  std::string told;
  // Labels are searched in every window of quillo, re-fetched each round; either message passes,
  // since whether the desktop has an installer differs between machines.
  test::pump_until(
      [&] {
        const a11y_node now = test::wait_for_application("", quillo->pid(), 1s);
        for (const a11y_node& label : now.find_all("label"))
          if (label.name().find("update installer") != std::string::npos) told = label.name();
        return !told.empty();
      },
      15s);
  EXPECT_TRUE(told.find("The update installer was opened") != std::string::npos ||
              told.find("Unable to open the update installer") != std::string::npos)
      << told << errors();
  test::pump_until([] { return false; }, 400ms);
  EXPECT_TRUE(test::screenshot(std::string(QUILLO_SHOT_DIR) + "/updater_handover.png"));
  if (g_file_test("/work/shots", G_FILE_TEST_IS_DIR))
    test::screenshot("/work/shots/updater_handover.png");
  // Quillo must still run after handing over the package.
  EXPECT_TRUE(quillo->running());
}

TEST_F(QuilloUpdate, TamperedPackageIsDeletedAndTheWebsiteOffered) {
  // preferences("/bad") makes the download the tampered package.
  ASSERT_NO_FATAL_FAILURE(prepare_home(g_x, {{"btw", "by the way", 2, 3}}, preferences("/bad")));
  ASSERT_NO_FATAL_FAILURE(start_quillo());
  const a11y_node updater = open_updater();
  ASSERT_TRUE(updater);
  const a11y_node status = named(updater, "label", "Status");
  const a11y_node update_now = named(updater, "push button", "Update Now");
  ASSERT_TRUE(status && update_now);
  // Update Now turns sensitive once the check has found 9.9.9.
  ASSERT_TRUE(test::pump_until([&] { return update_now.is(a11y_state::sensitive); }, 15s))
      << status.text() << errors();
  ASSERT_TRUE(update_now.click());
  ASSERT_TRUE(test::pump_until(
      [&] { return status.text().find("error downloading the update") != std::string::npos; }, 20s))
      << status.text() << errors();
  // The error message names the checksum as the cause.
  EXPECT_NE(status.text().find("checksum"), std::string::npos) << status.text();
  EXPECT_TRUE(update_now.is(a11y_state::sensitive));
  // After the failure the same button is relabelled "Yes", still sensitive.
  EXPECT_EQ(update_now.name(), "Yes");
  const std::string dir = home + "/cache/quillo/updates";
  // Neither the finished package nor its partial download remains in the cache.
  EXPECT_FALSE(g_file_test((dir + "/quillo_amd64.deb").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_FALSE(g_file_test((dir + "/quillo_amd64.deb.part").c_str(), G_FILE_TEST_EXISTS));
  shot("updater_failed.png", updater);
}

// With automatic checks on, the timer started at start-up checks once the window has the
// focus, and the updater opens by itself.
TEST_F(QuilloUpdate, AutomaticCheckOpensTheUpdaterForANewVersion) {
  // The true argument writes "uc_check" as "1", turning automatic checks on.
  ASSERT_NO_FATAL_FAILURE(prepare_home(g_x, {{"btw", "by the way", 2, 3}}, preferences("/", true)));
  ASSERT_NO_FATAL_FAILURE(start_quillo());
  const a11y_node window = test::wait_for_window(app, "Quillo", 20s);
  ASSERT_TRUE(window) << app.dump(2);
  // Longer than the 20 s used after a click: here the check waits on the start-up timer and the
  // window's focus.
  const a11y_node updater = wait_for_updater(30s);
  ASSERT_TRUE(updater) << app.dump(2) << errors();
  const a11y_node status = named(updater, "label", "Status");
  ASSERT_TRUE(status);
  EXPECT_NE(status.text().find("A new update (version 9.9.9) is available!"), std::string::npos)
      << status.text();
  // The check is recorded, so the next start stays quiet about the same version.
  EXPECT_TRUE(test::pump_until(
      [&] {
        // The preferences file must record the version just offered.
        return test::https_test_server::read(home + "/config/quillo/preferences.lt")
                   .find("\"uc_last_version\"=\"9.9.9\"") != std::string::npos;
      },
      5s))
      << test::https_test_server::read(home + "/config/quillo/preferences.lt");
}

}  // namespace
}  // namespace quillo
