// A desktop notification service for the tests: owns org.freedesktop.Notifications on the
// session bus, prints "ready" once it does, then one line per notice:
// "notice <app> | <summary> | <body>".

#include <gio/gio.h>

#include <cstdio>

namespace {

// Serves the Notify and GetCapabilities calls of the notification interface described by this XML.
// main parses the XML, asks to own the name and runs a main loop. Once the bus connection exists,
// on_bus registers on_call at the standard object path. on_name then says ready, and on_lost exits
// with status 1. Each Notify prints one line and returns a new id.
const char k_interface[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "</interface></node>";

// Ids returned by Notify start at 1 and grow by one per notice.
guint g_next_id = 1;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* call, gpointer) {
  // Any other method name is taken as Notify, the only other method the interface declares.
  if (g_strcmp0(method, "GetCapabilities") == 0) {
    const gchar* caps[] = {"body", "body-markup", nullptr};
    g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
    return;
  }
  const gchar *app = nullptr, *summary = nullptr, *body = nullptr;
  // Arguments 0, 3 and 4 of Notify are the app name, summary and body. "&s" borrows the strings
  // from params, so they stay valid only during this call.
  g_variant_get_child(params, 0, "&s", &app);
  g_variant_get_child(params, 3, "&s", &summary);
  g_variant_get_child(params, 4, "&s", &body);
  std::printf("notice %s | %s | %s\n", app, summary, body);
  std::fflush(stdout);
  g_dbus_method_invocation_return_value(call, g_variant_new("(u)", g_next_id++));
}

void on_bus(GDBusConnection* conn, const gchar*, gpointer data) {
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  auto* info = static_cast<GDBusNodeInfo*>(data);
  // interfaces[0] is the single interface the XML declares.
  g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications", info->interfaces[0],
                                    &vtable, nullptr, nullptr, nullptr);
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

void on_lost(GDBusConnection*, const gchar*, gpointer) {
  std::fprintf(stderr, "notice_server: could not own the name\n");
  std::exit(1);
}

}  // namespace

int main() {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(k_interface, nullptr);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                 on_bus, on_name, on_lost, info, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
