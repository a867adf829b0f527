/*
 * Maps a GTK widget's realized window to its X11 window id; a null widget, an unrealized one or a
 * non-X11 display gives 0.
 */
#include "platform/gtk/native_window.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace quillo {

std::uint64_t gtk_native_window_id(GtkWidget* window) {
  GdkWindow* w = window ? gtk_widget_get_window(window) : nullptr;
  if (!w) return 0;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_WINDOW(w)) return gdk_x11_window_get_xid(w);
#endif
  return 0;
}

}  // namespace quillo
