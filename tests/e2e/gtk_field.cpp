// quillo_test_field: one GtkTextView in a window with a known class and title, for the X11
// end-to-end tests. It takes the input focus itself (there may be no window manager), says
// "ready" on stdout once focused, and on SIGUSR1 writes exactly what the view holds to the
// output file (through a rename, so a reader never sees half of it). Each focus-out it gets
// appends a line to FILE.events: a passive grab costs the focused window such a pair.
//
//   quillo_test_field --class NAME --title TITLE --out FILE

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct field {
  GtkWidget* window = nullptr;
  GtkTextBuffer* buffer = nullptr;
  std::string out;
  bool announced = false;
};

gboolean dump(gpointer data) {
  auto* f = static_cast<field*>(data);
  GtkTextIter a, b;
  gtk_text_buffer_get_bounds(f->buffer, &a, &b);
  gchar* text = gtk_text_buffer_get_text(f->buffer, &a, &b, TRUE);
  const std::string tmp = f->out + ".tmp";
  if (FILE* fp = std::fopen(tmp.c_str(), "wb")) {
    std::fwrite(text, 1, std::strlen(text), fp);
    std::fclose(fp);
    std::rename(tmp.c_str(), f->out.c_str());
  }
  g_free(text);
  return G_SOURCE_CONTINUE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* f = static_cast<field*>(data);
  if (!f->announced) {
    f->announced = true;
    std::printf("ready\n");
    std::fflush(stdout);
  }
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* f = static_cast<field*>(data);
  if (FILE* fp = std::fopen((f->out + ".events").c_str(), "ab")) {
    std::fputs("focus-out\n", fp);
    std::fclose(fp);
  }
  return FALSE;
}

gboolean on_map(GtkWidget* w, GdkEvent*, gpointer) {
  // Without a window manager nobody gives the new window the focus.
  GdkWindow* gw = gtk_widget_get_window(w);
  gdk_x11_display_error_trap_push(gdk_window_get_display(gw));
  XSetInputFocus(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw), RevertToParent, CurrentTime);
  gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gw));
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cls = "QuilloTestField", title = "Quillo test field";
  field f;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--class") cls = argv[i + 1];
    if (k == "--title") title = argv[i + 1];
    if (k == "--out") f.out = argv[i + 1];
  }
  gdk_set_allowed_backends("x11");
  g_set_prgname(cls.c_str());
  gtk_init(&argc, &argv);
  gdk_set_program_class(cls.c_str());

  f.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(f.window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(f.window), 600, 300);
  gtk_window_move(GTK_WINDOW(f.window), 0, 0);
  GtkWidget* view = gtk_text_view_new();
  f.buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  gtk_container_add(GTK_CONTAINER(f.window), view);
  g_signal_connect(view, "focus-in-event", G_CALLBACK(on_focus_in), &f);
  g_signal_connect(view, "focus-out-event", G_CALLBACK(on_focus_out), &f);
  g_signal_connect(f.window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(f.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(SIGUSR1, dump, &f);
  g_unix_signal_add(SIGTERM, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; },
                    nullptr);
  gtk_widget_show_all(f.window);
  gtk_widget_grab_focus(view);
  gtk_main();
  return 0;
}
