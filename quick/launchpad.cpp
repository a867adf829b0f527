/*
 * Builds and manages the one LaunchPad window: an icon, a prompt and a single entry. Its widgets
 * are held in a function-local static state and created on first use. Escape and closing only hide
 * the window and clear the entry, so the same widgets are reused. The destroy signal and
 * launchpad_destroy reset the state, so the next show builds a new window.
 */
#include "quick/launchpad.h"

#include <gtk/gtk.h>

#include <initializer_list>

#include "platform/gtk/native_window.h"

namespace quillo {
namespace {

// shown is set by the first real show and is what launchpad_get_HWND checks; hiding leaves it set.
struct launchpad_state {
  GtkWidget* window = nullptr;  // lpWin
  GtkWidget* entry = nullptr;
  bool shown = false;
};
launchpad_state& lp() {
  static launchpad_state s;
  return s;
}

// Tab and Enter end an abbreviation like a space: they must neither move the focus nor
// activate anything, so the entry gets a Space in their place.
gboolean on_entry_key(GtkWidget*, GdkEventKey* e, gpointer) {
  // The event is rewritten in place and FALSE is returned, so the entry's default handler receives
  // the space.
  switch (e->keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_KP_Tab:
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      e->keyval = GDK_KEY_space;
      // Shift is cleared so that Shift+Tab (ISO_Left_Tab) also becomes a plain space.
      e->state &= ~static_cast<guint>(GDK_SHIFT_MASK);
      break;
    default:
      break;
  }
  return FALSE;
}

gboolean on_window_key(GtkWidget*, GdkEventKey* e, gpointer) {
  if (e->keyval != GDK_KEY_Escape) return FALSE;
  launchpad_hide();
  return TRUE;
}

// Returning TRUE stops GTK from destroying the window, so it is hidden and kept for reuse.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  launchpad_hide();
  return TRUE;
}

void on_destroyed(GtkWidget* w, gpointer) {
  // Only the current window resets the state, so a destroy signal from an older window cannot wipe
  // a newer one.
  if (lp().window == w) lp() = launchpad_state{};
}

GtkWidget* launcher_icon() {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  for (const char* name : {"system-run", "application-x-executable"})
    if (gtk_icon_theme_has_icon(theme, name))
      return gtk_image_new_from_icon_name(name, GTK_ICON_SIZE_DIALOG);
  return gtk_image_new_from_icon_name("image-missing", GTK_ICON_SIZE_DIALOG);
}

// Only the column is shown here, so the window stays hidden until launchpad_show presents it.
void create() {
  launchpad_state& s = lp();
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), k_launchpad_title);
  gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(win), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(win), 7);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* top = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget* icon = launcher_icon();
  atk_object_set_name(gtk_widget_get_accessible(icon), "Launcher");
  gtk_box_pack_start(GTK_BOX(top), icon, FALSE, FALSE, 0);
  GtkWidget* prompt = gtk_label_new(k_launchpad_prompt);
  gtk_label_set_xalign(GTK_LABEL(prompt), 0.0f);
  gtk_box_pack_start(GTK_BOX(top), prompt, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(column), top, FALSE, FALSE, 0);

  GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_size_request(spacer, -1, 10);
  gtk_box_pack_start(GTK_BOX(column), spacer, FALSE, FALSE, 0);

  GtkWidget* bottom = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  GtkWidget* label = gtk_label_new(k_launchpad_entry_label);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 40);
  // Links the label to the entry, so the label's mnemonic focuses the entry.
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
  atk_object_set_name(gtk_widget_get_accessible(entry), "Vizevedede");
  gtk_box_pack_start(GTK_BOX(bottom), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bottom), entry, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(column), bottom, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(win), column);

  g_signal_connect(entry, "key-press-event", G_CALLBACK(on_entry_key), nullptr);
  g_signal_connect(win, "key-press-event", G_CALLBACK(on_window_key), nullptr);
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroyed), nullptr);
  gtk_widget_show_all(column);
  s.window = win;
  s.entry = entry;
}

}  // namespace

void launchpad_show(bool create_hidden) {
  launchpad_state& s = lp();
  if (!s.window) create();
  // A hidden build never sets shown, so launchpad_get_HWND still gives 0.
  if (create_hidden) return;
  s.shown = true;
  gtk_widget_grab_focus(s.entry);
  gtk_window_present(GTK_WINDOW(s.window));
}

void launchpad_hide() {
  launchpad_state& s = lp();
  if (!s.window) return;
  gtk_widget_hide(s.window);
  gtk_entry_set_text(GTK_ENTRY(s.entry), "");
}

void launchpad_hide_non_ui() {
  // The idle callback runs on the main loop, where GTK calls are allowed. The unary + turns the
  // captureless lambda into the plain function pointer that g_idle_add takes.
  g_idle_add(
      +[](gpointer) -> gboolean {
        launchpad_hide();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void launchpad_destroy() {
  // Destroying the window fires on_destroyed, which resets the state; the reset below also covers
  // the case where no window exists.
  if (GtkWidget* w = lp().window) gtk_widget_destroy(w);
  lp() = launchpad_state{};
}

std::uint64_t launchpad_get_HWND() {
  const launchpad_state& s = lp();
  return s.shown ? gtk_native_window_id(s.window) : 0;
}

GtkWidget* launchpad_window() { return lp().window; }

}  // namespace quillo
