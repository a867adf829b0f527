#include "ui/main_window.h"

#include <gtk/gtk.h>

namespace quillo {

namespace {

struct window_state {
  main_window_hooks hooks;
  GtkWidget* window = nullptr;
};

window_state& state() {
  static window_state s;
  return s;
}

}  // namespace

void main_window(const main_window_hooks& hooks, bool start_hidden) {
  window_state& s = state();
  s.hooks = hooks;
  if (s.window) return;
  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(s.window), "Quillo");
  gtk_window_set_default_size(GTK_WINDOW(s.window), 995, 617);
  // Closing hides; the program keeps expanding until it is told to quit.
  g_signal_connect(s.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                     if (state().hooks.quit) state().hooks.quit(0);
                     return TRUE;
                   }),
                   nullptr);
  if (!start_hidden) gtk_widget_show_all(s.window);
}

void main_window_show() {
  if (GtkWidget* w = state().window) gtk_window_present(GTK_WINDOW(w));
}

void main_window_send_to_systray() {
  if (GtkWidget* w = state().window) gtk_widget_hide(w);
}

bool main_win_visible() {
  GtkWidget* w = state().window;
  return w && gtk_widget_get_visible(w);
}

bool main_window_has_unsaved_changes() { return false; }

bool main_window_apply_all_changes() { return true; }

void main_window_cancel_changes() {}

void main_win_update_ed(int) {}

void tell_main_win_we_just_imported_stuff() {}

void presses_stat_label_update() {}

void main_window_destroy() {
  window_state& s = state();
  if (s.window) gtk_widget_destroy(s.window);
  s.window = nullptr;
}

}  // namespace quillo
