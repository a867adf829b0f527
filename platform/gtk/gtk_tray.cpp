#include <libayatana-appindicator/app-indicator.h>

#include "platform/gtk/gtk_services_p.h"

namespace quillo::gtk_detail {

namespace {

constexpr const char* item_id_key = "quillo-menu-id";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* close_timer_key = "quillo-close-timer";
// How long the pointer may stay out of the menu before it closes.
constexpr guint close_delay_ms = 500;

void stop_close_timer(GtkWidget* menu) {
  if (guint id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(menu), close_timer_key))) {
    g_source_remove(id);
    g_object_set_data(G_OBJECT(menu), close_timer_key, nullptr);
  }
}

// A tray menu left by the pointer closes after a moment unless the pointer comes back, so
// that it does not stay open over the desktop when the user has moved on.
void close_when_left(GtkWidget* menu) {
  g_signal_connect(menu, "enter-notify-event",
                   G_CALLBACK(+[](GtkWidget* m, GdkEventCrossing*, gpointer) -> gboolean {
                     stop_close_timer(m);
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(menu, "leave-notify-event",
                   G_CALLBACK(+[](GtkWidget* m, GdkEventCrossing* e, gpointer) -> gboolean {
                     // Moving onto an item of the menu is no leaving.
                     if (e->detail == GDK_NOTIFY_INFERIOR) return FALSE;
                     stop_close_timer(m);
                     const guint id = g_timeout_add(
                         close_delay_ms,
                         +[](gpointer data) -> gboolean {
                           auto* left = static_cast<GtkWidget*>(data);
                           g_object_set_data(G_OBJECT(left), close_timer_key, nullptr);
                           gtk_menu_popdown(GTK_MENU(left));
                           return G_SOURCE_REMOVE;
                         },
                         m);
                     g_object_set_data(G_OBJECT(m), close_timer_key, GUINT_TO_POINTER(id));
                     return FALSE;
                   }),
                   nullptr);
  // A menu closed or destroyed otherwise leaves no timer behind.
  for (const char* signal : {"hide", "destroy"}) {
    g_signal_connect(menu, signal, G_CALLBACK(+[](GtkWidget* m, gpointer) { stop_close_timer(m); }),
                     nullptr);
  }
}

}  // namespace

gtk_tray::gtk_tray(std::string id) : id_(std::move(id)) {}

gtk_tray::~gtk_tray() {
  if (indicator_) g_object_unref(indicator_);
  if (status_icon_) {
    g_signal_handlers_disconnect_by_data(status_icon_, this);
    g_object_unref(status_icon_);
  }
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

// An indicator needs a StatusNotifierWatcher (the desktop's tray host) on the session bus.
bool gtk_tray::watcher_present() {
  if (!session_bus_usable()) return false;
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus) {
    g_clear_error(&e);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", watcher_name), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &e);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&e);
    return false;
  }
  gboolean has = FALSE;
  g_variant_get(reply, "(b)", &has);
  g_variant_unref(reply);
  return has;
}

GtkWidget* gtk_tray::build_menu(const std::vector<menu_item>& items) {
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  for (const auto& it : items) {
    GtkWidget* w = nullptr;
    if (it.label.empty()) {
      w = gtk_separator_menu_item_new();
    } else if (it.checked || it.checkable) {
      // Labels carry their mnemonic ("_Open"), as elsewhere in the program's menus.
      w = gtk_check_menu_item_new_with_mnemonic(it.label.c_str());
      // Before the signal is connected: setting the state activates the item.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), it.checked ? TRUE : FALSE);
    } else {
      w = gtk_menu_item_new_with_mnemonic(it.label.c_str());
    }
    gtk_widget_set_sensitive(w, it.enabled);
    g_object_set_data(G_OBJECT(w), item_id_key, GINT_TO_POINTER(it.id));
    if (!it.label.empty()) {
      g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer self) {
                         auto* t = static_cast<gtk_tray*>(self);
                         if (t->on_menu_) {
                           t->on_menu_(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item),
                                                                         item_id_key)));
                         }
                       }),
                       this);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  }
  gtk_widget_show_all(menu);
  close_when_left(menu);
  return menu;
}

// GtkStatusIcon is deprecated in GTK 3 but is the only tray for desktops without a
// StatusNotifierWatcher (XEmbed trays).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

void gtk_tray::show(std::string icon_path, std::string tooltip, std::vector<menu_item> items) {
  if (kind_ == tray_kind::none) {
    kind_ = watcher_present() ? tray_kind::indicator : tray_kind::status_icon;
  }
  GtkWidget* old_menu = menu_;
  menu_ = build_menu(items);
  if (kind_ == tray_kind::indicator) {
    if (!indicator_) {
      indicator_ = G_OBJECT(app_indicator_new(id_.c_str(), icon_path.c_str(),
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
    }
    auto* ind = APP_INDICATOR(indicator_);
    app_indicator_set_icon_full(ind, icon_path.c_str(), tooltip.c_str());
    // An indicator has no tooltip and no click: its title is the nearest to a tooltip.
    app_indicator_set_title(ind, tooltip.c_str());
    app_indicator_set_menu(ind, GTK_MENU(menu_));
    app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
  } else {
    if (!status_icon_) {
      status_icon_ = G_OBJECT(gtk_status_icon_new());
      g_signal_connect(status_icon_, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer self) {
                         auto* t = static_cast<gtk_tray*>(self);
                         if (t->on_click_) t->on_click_(mouse_button::left);
                       }),
                       this);
      g_signal_connect(status_icon_, "popup-menu",
                       G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer self) {
                         auto* t = static_cast<gtk_tray*>(self);
                         gtk_menu_popup_at_pointer(GTK_MENU(t->menu_), nullptr);
                         if (t->on_click_) t->on_click_(mouse_button::right);
                       }),
                       this);
    }
    auto* icon = GTK_STATUS_ICON(status_icon_);
    if (g_file_test(icon_path.c_str(), G_FILE_TEST_EXISTS)) {
      gtk_status_icon_set_from_file(icon, icon_path.c_str());
    } else {
      gtk_status_icon_set_from_icon_name(icon, icon_path.c_str());
    }
    gtk_status_icon_set_tooltip_text(icon, tooltip.c_str());
    gtk_status_icon_set_visible(icon, TRUE);
  }
  if (old_menu) {
    gtk_widget_destroy(old_menu);
    g_object_unref(old_menu);
  }
}

void gtk_tray::hide() {
  if (indicator_) app_indicator_set_status(APP_INDICATOR(indicator_), APP_INDICATOR_STATUS_PASSIVE);
  if (status_icon_) gtk_status_icon_set_visible(GTK_STATUS_ICON(status_icon_), FALSE);
}

bool gtk_tray::on_desktop() const {
  // An indicator is only made when a watcher (a tray host) runs; a status icon needs an
  // XEmbed tray to have taken it.
  if (indicator_)
    return app_indicator_get_status(APP_INDICATOR(indicator_)) == APP_INDICATOR_STATUS_ACTIVE;
  return status_icon_ && gtk_status_icon_get_visible(GTK_STATUS_ICON(status_icon_)) &&
         gtk_status_icon_is_embedded(GTK_STATUS_ICON(status_icon_));
}

#pragma GCC diagnostic pop

void gtk_tray::on_menu(std::function<void(int id)> fn) { on_menu_ = std::move(fn); }
void gtk_tray::on_click(std::function<void(mouse_button)> fn) { on_click_ = std::move(fn); }

}  // namespace quillo::gtk_detail
