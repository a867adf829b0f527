#pragma once
// Pointer and key input through XTEST on the test's X server, with the GLib loop run between
// events so that the views see each step as a person's hand would produce it.
// gtest must be included before this header: Xlib's None and Bool macros break its headers.

#include <gtk/gtk.h>

#include <chrono>
#include <string>
#include <vector>

namespace quillo::test {

struct point {
  int x = 0;
  int y = 0;
};

void pump(std::chrono::milliseconds ms);
void move_to(point p);
void button(unsigned b, bool down);
void click(point p, unsigned b = 1);
// Alt (left) down or up.
void alt_key(bool down);

point on_screen(GdkWindow* w, int x, int y);
// The middle of a view's row (in its first column), on the screen.
point row_center(GtkTreeView* v, GtkTreePath* path);
point row_center(GtkTreeView* v, const std::string& path);
// Press, pass the drag threshold, travel to `to`, drop (with Alt held when asked).
void drag(point from, point to, bool alt);

// The shown pop-up menus, innermost last.
std::vector<GtkMenu*> open_menus();
GtkWidget* menu_item(GtkMenu* menu, const std::string& label);
std::vector<std::string> menu_labels(GtkMenu* menu);
point item_center(GtkWidget* item);
// Right-clicks at p and waits for the menu; null when none opened.
GtkMenu* right_click_menu(point p);
// Hovers item until its submenu shows; the submenu, or null.
GtkMenu* open_submenu(GtkWidget* item);

// The whole screen as a PNG in dir.
bool screenshot(const std::string& path);

}  // namespace quillo::test
