#include "core/launch_notice.h"

#include <gio/gio.h>
#include <glib.h>

#include <cstdio>
#include <memory>
#include <utility>

namespace quillo {

namespace {

// Said on stdout when the desktop could not be told; flushed, as the notice would have been
// seen at once.
void say_unsent(const std::string& summary, const char* why) {
  std::printf("launch: %s (no notification: %s)\n", summary.c_str(), why);
  std::fflush(stdout);
}

// A target as long as a whole parameter line would flood the bubble.
constexpr std::size_t k_max_target_chars = 200;

std::string shortened(const std::string& target) {
  if (g_utf8_strlen(target.c_str(), -1) <= static_cast<glong>(k_max_target_chars)) return target;
  const char* end = g_utf8_offset_to_pointer(target.c_str(), k_max_target_chars);
  return std::string(target.c_str(), end) + "\xE2\x80\xA6";
}

std::string escaped(const std::string& text) {
  gchar* e = g_markup_escape_text(text.c_str(), -1);
  std::string out(e);
  g_free(e);
  return out;
}

// Text from the desktop or a file name need not be UTF-8; D-Bus refuses strings that are not.
std::string valid_utf8(const std::string& text) {
  gchar* v = g_utf8_make_valid(text.c_str(), -1);
  std::string out(v);
  g_free(v);
  return out;
}

struct pending {
  launch_notice notice;
  std::function<void(const launch_notice&)> send;
};

gboolean deliver(gpointer data) {
  std::unique_ptr<pending> p(static_cast<pending*>(data));
  p->send(p->notice);
  return G_SOURCE_REMOVE;
}

void on_notify_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> summary(static_cast<std::string*>(data));
  GError* error = nullptr;
  if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error))
    g_variant_unref(reply);
  if (error) {
    say_unsent(*summary, error->message);
    g_error_free(error);
  }
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<launch_notice> n(static_cast<launch_notice*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    say_unsent(n->summary, error ? error->message : "no session bus");
    if (error) g_error_free(error);
    return;
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
  GVariant* args = g_variant_new("(susssasa{sv}i)", "Quillo", 0u, "dialog-error",
                                 n->summary.c_str(), n->body.c_str(), &actions, &hints, -1);
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify", args, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, on_notify_done,
                         new std::string(n->summary));
  g_object_unref(bus);
}

}  // namespace

launch_notice launch_notice_for(const std::string& target, const std::string& reason) {
  launch_notice n;
  n.summary = "Could not launch " + shortened(valid_utf8(target));
  n.body = escaped(valid_utf8(reason));
  return n;
}

void launch_notice_post(const std::string& target, const std::string& reason,
                        std::function<void(const launch_notice&)> send) {
  auto* p =
      new pending{launch_notice_for(target, reason), send ? std::move(send) : launch_notice_send};
  // Always queued, even on the GUI thread: the caller may hold locks the sending needs.
  g_idle_add_full(G_PRIORITY_DEFAULT, deliver, p, nullptr);
}

void launch_notice_send(const launch_notice& notice) {
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new launch_notice(notice));
}

}  // namespace quillo
