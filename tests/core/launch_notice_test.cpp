/*
 * Tests the notice shown when a launch fails. launch_notice_for builds a summary and a body from
 * the target and the reason, escaping markup in the reason, replacing bytes that are not UTF-8 and
 * cutting long targets. launch_notice_post can be called from any thread; it only queues the
 * notice on the default GLib main context, where a given callback, or the default sender when none
 * is given, runs once. Nothing runs a main loop here, so the tests iterate the context by hand.
 * The NotificationServer fixture starts a private session bus and serves its own Notify method to
 * capture what actually arrives.
 */
#include "core/launch_notice.h"

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quillo {
namespace {

// Only the reason is escaped: "/tmp/<b>" stays as it is in the summary while "<not>" and "&" in
// the reason become entities.
TEST(launch_notice, TextNamesTargetAndReasonSafely) {
  struct row {
    const char* name;
    std::string target, reason;
    launch_notice expected;
  };
  // 305 bytes in all, so the summary keeps the first 200 bytes of the target followed by a fixed
  // marker sequence.
  const std::string long_target = "/opt/" + std::string(300, 'x');
  const std::vector<row> rows = {
      {"program",
       "/usr/bin/tool",
       "Failed to execute child process (No such file or directory)",
       {"Could not launch /usr/bin/tool",
        "Failed to execute child process (No such file or directory)"}},
      {"address",
       "https://example.org/?a=1&b=2",
       "No application is registered",
       {"Could not launch https://example.org/?a=1&b=2", "No application is registered"}},
      // Servers that read markup would hide or misdraw these.
      {"markup in the reason",
       "/tmp/<b>",
       "Operation <not> supported & more",
       {"Could not launch /tmp/<b>", "Operation &lt;not&gt; supported &amp; more"}},
      // A file name in another encoding would make the bus refuse the whole call.
      {"not UTF-8",
       "/tmp/caf\xE9",
       "bad \xFF",
       {"Could not launch /tmp/caf\xEF\xBF\xBD", "bad \xEF\xBF\xBD"}},
      {"long target",
       long_target,
       "x",
       {"Could not launch " + long_target.substr(0, 200) + "\xE2\x80\xA6", "x"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(launch_notice_for(r.target, r.reason), r.expected);
  }
}

// Runs the default main context until done or about two seconds passed.
template <typename Done>
bool iterate_until(Done done) {
  // The two-second cap makes a notice that never comes fail the test instead of hanging it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // FALSE makes each iteration return at once when nothing is ready; the comma runs the iteration
  // and the 1 ms sleep as one loop body.
  while (!done() && std::chrono::steady_clock::now() < until)
    g_main_context_iteration(nullptr, FALSE),
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Checked once more, since time may have run out just as the work finished.
  return done();
}

// Posting from another thread returns at once and the notice is handed over only on the main
// context, once.
TEST(launch_notice, PostingFromAnotherThreadDeliversOnceOnTheMainContext) {
  std::vector<launch_notice> sent;
  std::thread::id sender;
  // The callback records the notice and the thread it runs on.
  std::thread poster([&] {
    launch_notice_post("/usr/bin/tool", "gone", [&](const launch_notice& n) {
      sent.push_back(n);
      sender = std::this_thread::get_id();
    });
  });
  poster.join();
  // The poster has already finished, so an empty list shows that posting did not call the callback
  // on its own thread.
  EXPECT_TRUE(sent.empty());  // nothing runs before the main context does
  EXPECT_TRUE(iterate_until([&] { return !sent.empty(); }));
  // Twenty more iterations give a second delivery the chance to show up.
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], launch_notice_for("/usr/bin/tool", "gone"));
  // The callback ran on the thread that iterated the default context, which is the test's own.
  EXPECT_EQ(sender, std::this_thread::get_id());
}

// A notification service of the test's own on a private session bus.
class NotificationServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTestDBus starts a private bus and points the session bus address at it, so both serve() and
    // the code under test reach it.
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  void TearDown() override {
    // Teardown runs in the reverse order of setup: the name is released and the object
    // unregistered before the connection is dropped, and the bus goes down last.
    if (owner_) g_bus_unown_name(owner_);
    if (conn_) {
      if (registration_) g_dbus_connection_unregister_object(conn_, registration_);
      g_object_unref(conn_);
    }
    if (info_) g_dbus_node_info_unref(info_);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  void serve() {
    // The only method described is Notify, with its eight arguments in and a notification id out.
    static const char* xml =
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='as' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method></interface></node>";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    conn_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(conn_, nullptr);
    // Keeps arguments 0, 3 and 4 (application name, summary and body) as "app | summary | body"
    // and answers with id 7; self is the fixture passed as user data at registration.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* params, GDBusMethodInvocation* call, gpointer self) {
          const gchar *app = nullptr, *summary = nullptr, *body = nullptr;
          g_variant_get_child(params, 0, "&s", &app);
          g_variant_get_child(params, 3, "&s", &summary);
          g_variant_get_child(params, 4, "&s", &body);
          static_cast<NotificationServer*>(self)->received_.push_back(std::string(app) + " | " +
                                                                      summary + " | " + body);
          g_dbus_method_invocation_return_value(call, g_variant_new("(u)", 7u));
        },
        nullptr,
        nullptr,
        {}};
    registration_ =
        g_dbus_connection_register_object(conn_, "/org/freedesktop/Notifications",
                                          info_->interfaces[0], &vtable, this, nullptr, nullptr);
    ASSERT_GT(registration_, 0u);
    // Owning the name completes asynchronously, so serve() iterates until the bus reports an
    // owner; a notice posted before that would find nobody.
    owner_ = g_bus_own_name_on_connection(conn_, "org.freedesktop.Notifications",
                                          G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                          nullptr);
    // The name is ours once the bus said so.
    ASSERT_TRUE(iterate_until([&] {
      GVariant* r = g_dbus_connection_call_sync(
          conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "NameHasOwner", g_variant_new("(s)", "org.freedesktop.Notifications"),
          G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      gboolean has = FALSE;
      if (r) g_variant_get(r, "(b)", &has), g_variant_unref(r);
      return has == TRUE;
    }));
  }

  GTestDBus* bus_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
  std::vector<std::string> received_;
};

TEST_F(NotificationServer, NoticeReachesTheDesktopsService) {
  serve();
  // No callback is given, so the default sender delivers the notice over the bus; the body arrives
  // with its markup escaped.
  std::thread poster([] { launch_notice_post("/usr/bin/tool", "Permission <denied>"); });
  poster.join();
  EXPECT_TRUE(received_.empty());
  EXPECT_TRUE(iterate_until([&] { return !received_.empty(); }));
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(received_, std::vector<std::string>{
                           "Quillo | Could not launch /usr/bin/tool | Permission &lt;denied&gt;"});
}

// Without a service the bus answers that nobody has the name: the answer is handled on the
// main loop, said on stdout, and nothing waits for it.
TEST_F(NotificationServer, NoServiceIsSaidQuietly) {
  bool sent = false;
  testing::internal::CaptureStdout();
  // The callback calls the sender itself, so the stdout capture started above covers what it
  // prints.
  launch_notice_post("/usr/bin/tool", "gone", [&](const launch_notice& n) {
    launch_notice_send(n);
    sent = true;
  });
  EXPECT_TRUE(iterate_until([&] { return sent; }));
  // About half a second of iterating gives the bus's error reply time to arrive and be printed.
  for (int i = 0; i < 500; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("launch: Could not launch /usr/bin/tool (no notification: "),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace quillo
