// A desktop's tray host as seen on the session bus: owns the watcher name, accepts item
// registrations and reports each on standard output:
//   "ready"                          the name is ours
//   "registered SERVICE PATH"        an item registered
//   "item ICON|TITLE|STATUS|MENU"    that item's properties, again after each of its signals
//   "menu LABEL[ (checked)]"         one entry of its menu, in order
// so that a test can check what an item shows without a desktop.

#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <utility>

namespace {

// Introspection data for the single interface that main exports at /StatusNotifierWatcher; on_call
// serves its two methods and on_get its three read-only properties.
const char k_xml[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "</interface></node>";

// Holds the service name and object path of the latest registered item, joined with no separator.
// For example, ":1.42" and "/StatusNotifierItem" give ":1.42/StatusNotifierItem". Each
// registration overwrites it, so RegisteredStatusNotifierItems lists at most one entry.
std::string g_items;

// Returns the string stored under key in an a{sv} dictionary. A missing key, or a value that is
// neither a string nor an object path, gives an empty string, so callers can print the result
// without checks.
std::string prop_string(GVariant* all, const char* key) {
  GVariant* v = g_variant_lookup_value(all, key, nullptr);
  if (!v) return {};
  std::string out = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
                            g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
                        ? g_variant_get_string(v, nullptr)
                        : "";
  g_variant_unref(v);
  return out;
}

// Walks one dbusmenu layout node, a (ia{sv}av) tuple, depth first. The root (id 0) prints nothing,
// and every other node prints one "menu" line before its children. Each child is unboxed from its
// variant before the recursive call.
void print_menu(GVariant* node) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  if (id != 0) {
    const std::string label = prop_string(props, "label");
    // A separator prints "-" in place of its label. A toggle-state of 1 adds " (checked)"; an
    // absent or other state adds nothing.
    const bool separator = prop_string(props, "type") == "separator";
    GVariant* state = g_variant_lookup_value(props, "toggle-state", G_VARIANT_TYPE_INT32);
    std::printf("menu %s%s\n", separator ? "-" : label.c_str(),
                state && g_variant_get_int32(state) == 1 ? " (checked)" : "");
    if (state) g_variant_unref(state);
  }
  for (gsize i = 0, n = g_variant_n_children(children); i < n; ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    print_menu(child);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(props);
  g_variant_unref(children);
}

// Reads what the item shows; its service may take a moment to export everything.
void describe(GDBusConnection* bus, const std::string& service, const std::string& path) {
  GError* e = nullptr;
  // A single GetAll call fetches every property of the item interface, waiting up to 5000 ms. On
  // failure, an "error" line is printed and the menu is skipped.
  GVariant* all = g_dbus_connection_call_sync(
      bus, service.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
      g_variant_new("(s)", "org.kde.StatusNotifierItem"), G_VARIANT_TYPE("(a{sv})"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
  if (!all) {
    std::printf("error %s\n", e->message);
    g_clear_error(&e);
    std::fflush(stdout);
    return;
  }
  GVariant* dict = g_variant_get_child_value(all, 0);
  // The Menu value is kept apart from the dictionary because its object path is needed for
  // GetLayout after the dictionary is released.
  const std::string menu = prop_string(dict, "Menu");
  std::printf("item %s|%s|%s|%s\n", prop_string(dict, "IconName").c_str(),
              prop_string(dict, "Title").c_str(), prop_string(dict, "Status").c_str(),
              menu.c_str());
  g_variant_unref(dict);
  g_variant_unref(all);
  if (!menu.empty()) {
    // GetLayout asks from parent id 0 with depth -1 and an empty property list, so print_menu
    // receives the whole tree. The reply is a revision and then the root node, which is why child
    // 1 is taken.
    GVariant* layout = g_dbus_connection_call_sync(
        bus, service.c_str(), menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
        G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
    if (layout) {
      GVariant* root = g_variant_get_child_value(layout, 1);
      print_menu(root);
      g_variant_unref(root);
      g_variant_unref(layout);
    } else {
      std::printf("error %s\n", e->message);
      g_clear_error(&e);
    }
  }
  // Flushing once at the end lets the reader of the pipe get the item line and all its menu lines
  // together.
  std::fflush(stdout);
}

// Both methods take one string. The empty reply is sent first, so the registering client has its
// answer before describe makes blocking calls back to that client.
void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*,
             const gchar* method, GVariant* params, GDBusMethodInvocation* inv, gpointer) {
  const gchar* arg = nullptr;
  g_variant_get(params, "(&s)", &arg);
  const std::string a = arg ? arg : "";
  g_dbus_method_invocation_return_value(inv, nullptr);
  // RegisterStatusNotifierHost is answered but otherwise ignored.
  if (std::string(method) != "RegisterStatusNotifierItem") return;
  // The argument is either the item's object path (on the sender) or its bus name.
  const std::string service = a.starts_with("/") ? sender : a;
  // For example, a sender ":1.7" passing "/X" gives service ":1.7" with path "/X", while passing
  // the bus name ":1.9" gives ":1.9" with the default path "/StatusNotifierItem".
  const std::string path = a.starts_with("/") ? a : "/StatusNotifierItem";
  std::printf("registered %s %s\n", service.c_str(), path.c_str());
  std::fflush(stdout);
  g_items = service;
  g_items += path;
  describe(bus, service, path);
  // Whatever the item announces (a new icon, title, status or menu) is read again.
  auto* where = new std::pair<std::string, std::string>(service, path);
  // The subscription matches every signal from that sender, on any interface, member or path, so
  // each one triggers a full describe. The pair is owned by the subscription and deleted by the
  // destroy callback. The unary plus turns the captureless lambdas into plain function pointers.
  g_dbus_connection_signal_subscribe(
      bus, service.c_str(), nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection* c, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
          gpointer data) {
        auto* w = static_cast<std::pair<std::string, std::string>*>(data);
        describe(c, w->first, w->second);
      },
      where,
      +[](gpointer data) { delete static_cast<std::pair<std::string, std::string>*>(data); });
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop,
                 GError**, gpointer) {
  const std::string p = prop;
  if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (p == "ProtocolVersion") return g_variant_new_int32(0);
  const gchar* items[] = {g_items.c_str(), nullptr};
  // An empty g_items gives length 0 and so an empty array; otherwise the array has one element.
  return g_variant_new_strv(items, g_items.empty() ? 0 : 1);
}

}  // namespace

int main() {
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus) {
    std::fprintf(stderr, "sni_watcher: %s\n", e->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(k_xml, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
  // The object is exported before the name is requested, so a client that sees the name appear can
  // call it at once.
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable,
                                    nullptr, nullptr, nullptr);
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
  guint32 answer = 0;
  if (r) {
    g_variant_get(r, "(u)", &answer);
    g_variant_unref(r);
  }
  // A failed call leaves answer at 0, so it exits here as well.
  if (answer != 1) {  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
    std::fprintf(stderr, "sni_watcher: the watcher name is taken\n");
    return 1;
  }
  // "ready" is printed only once the name is owned, which is what the test waits for before
  // starting quillo.
  std::puts("ready");
  std::fflush(stdout);
  // Everything after this happens in callbacks dispatched by the default main loop; nothing here
  // quits the loop.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
