/*
 * Reports waking from sleep to a callback. watch_for_resume first tries the system bus: when it is
 * reachable and the logind name has an owner, a logind_watch subscribes to PrepareForSleep and
 * runs the callback on each signal carrying false, until the watch is destroyed. Otherwise the
 * callback is handed to the fallback's on_resume and an empty watch is returned. With no fallback
 * nothing is watched and nullptr comes back.
 */
#include "core/power_resume.h"

#include <gio/gio.h>

#include "platform/platform.h"

namespace quillo {

namespace {

constexpr char k_login1[] = "org.freedesktop.login1";

class logind_watch final : public resume_watch {
 public:
  // Takes over the bus reference that logind_bus returned, and the destructor drops it after
  // unsubscribing. The object itself is the subscription's user data, so the subscription has to
  // end before the object does.
  logind_watch(GDBusConnection* bus, std::function<void()> fn) : bus_(bus), fn_(std::move(fn)) {
    id_ = g_dbus_connection_signal_subscribe(bus_, k_login1, "org.freedesktop.login1.Manager",
                                             "PrepareForSleep", "/org/freedesktop/login1", nullptr,
                                             G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
  }
  ~logind_watch() override {
    g_dbus_connection_signal_unsubscribe(bus_, id_);
    g_object_unref(bus_);
  }

 private:
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* params, gpointer self) {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
    // Starts as TRUE so that the callback runs only when the signal actually carries false.
    gboolean going_to_sleep = TRUE;
    g_variant_get(params, "(b)", &going_to_sleep);
    // The same signal with false says the sleep is over.
    if (!going_to_sleep) static_cast<logind_watch*>(self)->fn_();
  }

  GDBusConnection* bus_;
  std::function<void()> fn_;
  guint id_ = 0;
};

class fallback_watch final : public resume_watch {};

// The system bus, when logind is on it; nullptr otherwise.
GDBusConnection* logind_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return nullptr;
  }
  // A system bus that restarts must not end the program, as GIO would by default.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  // Asks the bus daemon whether anyone owns the logind name, waiting at most 2000 ms. A failed or
  // late reply leaves owned FALSE, and the bus is then given up.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", k_login1), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
      &error);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  if (!owned) {
    g_object_unref(bus);
    return nullptr;
  }
  return bus;
}

}  // namespace

std::unique_ptr<resume_watch> watch_for_resume(std::function<void()> fn, system_services* fallback,
                                               std::string* how) {
  if (GDBusConnection* bus = logind_bus()) {
    *how = "logind's PrepareForSleep signal";
    return std::make_unique<logind_watch>(bus, std::move(fn));
  }
  if (!fallback) {
    *how = "not noticed";
    return nullptr;
  }
  fallback->on_resume(std::move(fn));
  *how = "the clocks";
  return std::make_unique<fallback_watch>();
}

}  // namespace quillo
