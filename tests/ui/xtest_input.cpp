/*
 * Drives a live X session for UI tests by faking pointer motion, button and Alt-key events through
 * XTest, then pumping the GTK loop so the app reacts. Every input helper flushes the Xlib
 * connection and pumps for a short while before returning, so calls can be chained in sequence.
 * Position helpers turn widget-local coordinates (tree rows, menu items) into screen points. Menu
 * helpers find mapped popups among the toplevels and wait, with timeouts, for context menus and
 * submenus to appear. A PNG of the root window can be saved.
 */
#include <gtest/gtest.h>
// clang-format off
#include "tests/ui/xtest_input.h"
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on

#include "tests/support/x_session.h"

namespace quillo::test {

using namespace std::chrono_literals;

namespace {

// Needs GTK initialised on the X11 backend, since it reads the Xlib handle of the default GDK
// display.
Display* xd() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

}  // namespace

void pump(std::chrono::milliseconds ms) {
  // The predicate never holds, so only the timeout ends the wait.
  pump_until([] { return false; }, ms);
}

void move_to(point p) {
  // Screen number -1 means XTest uses the screen the pointer is currently on.
  XTestFakeMotionEvent(xd(), -1, p.x, p.y, CurrentTime);
  XFlush(xd());
  pump(40ms);
}

void button(unsigned b, bool down) {
  XTestFakeButtonEvent(xd(), b, down ? True : False, CurrentTime);
  XFlush(xd());
  pump(40ms);
}

void click(point p, unsigned b) {
  move_to(p);
  button(b, true);
  button(b, false);
}

void alt_key(bool down) {
  XTestFakeKeyEvent(xd(), XKeysymToKeycode(xd(), XK_Alt_L), down ? True : False, CurrentTime);
  XFlush(xd());
  pump(40ms);
}

point on_screen(GdkWindow* w, int x, int y) {
  int ox = 0, oy = 0;
  gdk_window_get_origin(w, &ox, &oy);
  return {ox + x, oy + y};
}

point row_center(GtkTreeView* v, GtkTreePath* path) {
  GdkRectangle r{};
  gtk_tree_view_get_cell_area(v, path, gtk_tree_view_get_column(v, 0), &r);
  // The point lies 24 pixels into the first column and halfway down the row; e.g. r.y 40 and
  // height 20 give y 50 in bin-window coordinates before the origin is added.
  return on_screen(gtk_tree_view_get_bin_window(v), r.x + 24, r.y + r.height / 2);
}

point row_center(GtkTreeView* v, const std::string& path) {
  GtkTreePath* p = gtk_tree_path_new_from_string(path.c_str());
  const point c = row_center(v, p);
  gtk_tree_path_free(p);
  return c;
}

void drag(point from, point to, bool alt) {
  move_to(from);
  button(1, true);
  // These four steps move the pointer 20 pixels right and 8 down in total before the path toward
  // the target begins.
  for (int i = 1; i <= 4; ++i) move_to({from.x + 5 * i, from.y + 2 * i});
  // Integer division still reaches the target exactly, because at i = 6 the offset is (to - from)
  // * 6 / 6.
  for (int i = 1; i <= 6; ++i)
    move_to({from.x + (to.x - from.x) * i / 6, from.y + (to.y - from.y) * i / 6});
  if (alt) alt_key(true);
  // After Alt is pressed, a one-pixel move and a move back make motion events that carry the
  // modifier.
  move_to({to.x + 1, to.y});
  move_to(to);
  pump(150ms);
  button(1, false);
  pump(300ms);
  if (alt) alt_key(false);
}

std::vector<GtkMenu*> open_menus() {
  std::vector<GtkMenu*> out;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    // Only mapped menus count; right_click_menu takes the last one found.
    if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(child)) out.push_back(GTK_MENU(child));
  }
  g_list_free(tops);
  return out;
}

GtkWidget* menu_item(GtkMenu* menu, const std::string& label) {
  GtkWidget* found = nullptr;
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = items; l; l = l->next) {
    if (!GTK_IS_MENU_ITEM(l->data)) continue;
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(l->data));
    // There is no break, so when labels repeat, the last matching item is returned.
    if (text && label == text) found = GTK_WIDGET(l->data);
  }
  g_list_free(items);
  return found;
}

std::vector<std::string> menu_labels(GtkMenu* menu) {
  std::vector<std::string> out;
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = items; l; l = l->next) {
    if (GTK_IS_SEPARATOR_MENU_ITEM(l->data) || !GTK_IS_MENU_ITEM(l->data)) continue;
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(l->data));
    // A missing label becomes an empty string, so every menu item still gets an entry.
    out.emplace_back(text ? text : "");
  }
  g_list_free(items);
  return out;
}

point item_center(GtkWidget* item) {
  GtkAllocation a{};
  gtk_widget_get_allocation(item, &a);
  return on_screen(gtk_widget_get_window(item), a.x + a.width / 2, a.y + a.height / 2);
}

GtkMenu* right_click_menu(point p) {
  click(p, 3);
  if (!pump_until([] { return !open_menus().empty(); }, 3s)) return nullptr;
  // Past the time in which a release still belongs to the click that opened the menu.
  pump(600ms);
  return open_menus().back();
}

GtkMenu* open_submenu(GtkWidget* item) {
  if (!item) return nullptr;
  move_to(item_center(item));
  GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item));
  // Hovering the item should map its submenu; the helper returns null if that has not happened
  // within 3 seconds.
  if (!sub || !pump_until([&] { return gtk_widget_get_mapped(sub); }, 3s)) return nullptr;
  pump(200ms);
  return GTK_MENU(sub);
}

bool screenshot(const std::string& path) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                               gdk_window_get_height(root));
  if (!shot) return false;
  const bool ok = gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
  return ok;
}

}  // namespace quillo::test
