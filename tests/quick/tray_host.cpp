// A notification area for the tests: owns the X tray selection of screen 0, embeds every
// icon that asks to dock, and reports on standard output:
//   "ready"                   the selection is ours and announced
//   "docked X Y W H"          an icon was embedded at that place on the screen
// so that a test can see the icon, click it and photograph it.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>

#include <cstdio>

namespace {

GtkWidget* g_box = nullptr;
Atom g_opcode = None;

gboolean report_place(gpointer socket) {
  GtkWidget* w = GTK_WIDGET(socket);
  GdkWindow* win = gtk_widget_get_window(w);
  if (!win || !gtk_widget_get_mapped(w)) return G_SOURCE_CONTINUE;
  GtkAllocation a;
  gtk_widget_get_allocation(w, &a);
  if (a.width <= 1 || a.height <= 1) return G_SOURCE_CONTINUE;
  int x = 0, y = 0;
  gdk_window_get_origin(win, &x, &y);
  if (!gtk_widget_get_has_window(w)) {
    x += a.x;
    y += a.y;
  }
  std::printf("docked %d %d %d %d\n", x, y, a.width, a.height);
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

GdkFilterReturn on_xevent(GdkXEvent* xev, GdkEvent*, gpointer) {
  auto* e = static_cast<XEvent*>(xev);
  // SYSTEM_TRAY_REQUEST_DOCK is opcode 0; data.l[2] names the icon's window.
  if (e->type != ClientMessage || e->xclient.message_type != g_opcode || e->xclient.data.l[1] != 0)
    return GDK_FILTER_CONTINUE;
  GtkWidget* socket = gtk_socket_new();
  gtk_widget_set_size_request(socket, 24, 24);
  gtk_box_pack_start(GTK_BOX(g_box), socket, FALSE, FALSE, 4);
  gtk_widget_show(socket);
  gtk_socket_add_id(GTK_SOCKET(socket), static_cast<Window>(e->xclient.data.l[2]));
  g_timeout_add(100, report_place, socket);
  return GDK_FILTER_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "Tray");
  gtk_window_set_default_size(GTK_WINDOW(win), 96, 32);
  g_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_container_add(GTK_CONTAINER(win), g_box);
  // A panel's place: the bottom right corner, above the windows the tests open.
  gtk_window_set_keep_above(GTK_WINDOW(win), TRUE);
  GdkRectangle screen{};
  gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
  gtk_window_move(GTK_WINDOW(win), screen.width - 120, screen.height - 48);
  gtk_widget_show_all(win);

  GdkWindow* gdk_win = gtk_widget_get_window(win);
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk_win));
  const Window owner = GDK_WINDOW_XID(gdk_win);
  const Atom selection = XInternAtom(dpy, "_NET_SYSTEM_TRAY_S0", False);
  g_opcode = XInternAtom(dpy, "_NET_SYSTEM_TRAY_OPCODE", False);
  const long horizontal = 0;
  XChangeProperty(dpy, owner, XInternAtom(dpy, "_NET_SYSTEM_TRAY_ORIENTATION", False), XA_CARDINAL,
                  32, PropModeReplace, reinterpret_cast<const unsigned char*>(&horizontal), 1);
  gdk_window_add_filter(gdk_win, on_xevent, nullptr);
  XSetSelectionOwner(dpy, selection, owner, CurrentTime);
  if (XGetSelectionOwner(dpy, selection) != owner) {
    std::fprintf(stderr, "tray_host: the tray selection is held by another client\n");
    return 1;
  }
  // Icons that started before us wait for this announcement.
  XClientMessageEvent m{};
  m.type = ClientMessage;
  m.window = DefaultRootWindow(dpy);
  m.message_type = XInternAtom(dpy, "MANAGER", False);
  m.format = 32;
  m.data.l[0] = CurrentTime;
  m.data.l[1] = static_cast<long>(selection);
  m.data.l[2] = static_cast<long>(owner);
  XSendEvent(dpy, DefaultRootWindow(dpy), False, StructureNotifyMask,
             reinterpret_cast<XEvent*>(&m));
  XFlush(dpy);
  std::puts("ready");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
