/*
 * Tests watch_for_resume, which returns a resume_watch that calls its callback each time logind's
 * PrepareForSleep signal says the machine woke up, or returns nullptr and sets how to "not
 * noticed" when there is nothing to listen to. private_bus runs a dbus-daemon as a child process
 * and reads back its address, and the test points DBUS_SYSTEM_BUS_ADDRESS at it. A second
 * connection then takes the logind name and emits the signals itself. Callbacks only run while the
 * default main context is iterated, so the test iterates it by hand.
 */
#include "core/power_resume.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillo {
namespace {

using namespace std::chrono_literals;

// A bus daemon of the test's own, standing in for the system bus.
class private_bus {
 public:
  // The child's stdout is the pipe's write end, and --print-address=1 writes the bus address
  // there; if exec fails the child exits with 127, the address stays empty and the test's ASSERT
  // reports it.
  private_bus() {
    int out[2];
    // If the pipe fails, pid_ stays -1 and the address stays empty.
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::FILE* f = ::fdopen(out[0], "r");
    char line[1024];
    // Only the first line is read, and its trailing newline is stripped before the address is
    // used.
    if (f && std::fgets(line, sizeof line, f)) {
      address_ = line;
      while (!address_.empty() && address_.back() == '\n') address_.pop_back();
    }
    if (f) std::fclose(f);
  }
  // The daemon is only stopped and reaped if the fork succeeded.
  ~private_bus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// Iterates the default context with 1 ms pauses until done returns true or the timeout passes,
// five seconds unless one is given.
bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < end)
    g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
  return done();
}

// One process, in this order: the system bus is not there, then it is but logind is not on
// it, then logind is (GIO keeps the first system bus it reaches for the process).
TEST(PowerResume, LogindsSignalWhereThereIsOneAndNothingElse) {
  std::string how;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillo-test-bus", 1);
  // The address names a socket that does not exist, so there is no bus to watch.
  EXPECT_EQ(watch_for_resume([] {}, nullptr, &how), nullptr);
  EXPECT_EQ(how, "not noticed");

  private_bus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  // The bus is up but nobody owns the logind name, so there is still nothing to watch.
  EXPECT_EQ(watch_for_resume([] {}, nullptr, &how), nullptr);
  EXPECT_EQ(how, "not noticed");

  GError* error = nullptr;
  // A separate connection plays logind; MESSAGE_BUS_CONNECTION registers it with the bus so it can
  // own a name.
  GDBusConnection* logind = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_NE(logind, nullptr) << error->message;
  GVariant* owned = g_dbus_connection_call_sync(
      logind, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 0u), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  ASSERT_NE(owned, nullptr) << error->message;
  g_variant_unref(owned);

  int resumed = 0;
  std::unique_ptr<resume_watch> watch = watch_for_resume([&] { ++resumed; }, nullptr, &how);
  ASSERT_NE(watch, nullptr);
  EXPECT_EQ(how, "logind's PrepareForSleep signal");
  // Flushing sends the signal right away, so the iterations that follow can deliver it.
  const auto emit = [&](gboolean going_to_sleep) {
    g_dbus_connection_emit_signal(logind, nullptr, "/org/freedesktop/login1",
                                  "org.freedesktop.login1.Manager", "PrepareForSleep",
                                  g_variant_new("(b)", going_to_sleep), nullptr);
    g_dbus_connection_flush_sync(logind, nullptr, nullptr);
  };
  // Going to sleep is no resume; waking is, once per sleep.
  emit(TRUE);
  // The predicate is never true: this only gives a wrongly counted resume 300 ms to arrive.
  iterate_until([] { return false; }, 300ms);
  EXPECT_EQ(resumed, 0);
  emit(FALSE);
  EXPECT_TRUE(iterate_until([&] { return resumed == 1; }));
  emit(TRUE);
  emit(FALSE);
  EXPECT_TRUE(iterate_until([&] { return resumed == 2; }));
  // A watch that is gone hears nothing more.
  watch.reset();
  // Emitted after the watch is destroyed; the count has to stay at 2.
  emit(FALSE);
  iterate_until([] { return false; }, 300ms);
  EXPECT_EQ(resumed, 2);

  // The variable is unset, so later tests in the same process do not reach the daemon, which stops
  // when bus goes out of scope.
  g_object_unref(logind);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace quillo
