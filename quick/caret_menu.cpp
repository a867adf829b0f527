#include "quick/caret_menu.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "engine/engine.h"
#include "prefs/prefs.h"

namespace quillo {

acm_sort acm_sort_from_prefs(const setting_list& prefs) {
  acm_sort s;
  const int column = setting_get_int(prefs, "a_sc");
  s.column = column == 1 || column == 2 ? column : 1;
  s.order = setting_get(prefs, "a_so") == "desc" ? 1 : 0;
  s.folder_order = setting_get(prefs, "f_so") == "desc" ? 1 : 0;
  return s;
}

std::string acm_abbrev_label(const abbrev& a) {
  return a.description + " (" + abbr_abbrev_lst_to_string(a.abbrev_strings) + ")";
}

namespace {

std::vector<folder*> sorted_subfolders(folder* f, const acm_sort& sort) {
  std::vector<folder*> subs;
  subs.reserve(f->subfolders.size());
  for (const folder_ptr& sub : f->subfolders) subs.push_back(sub.get());
  abbr_sort_folder_lst(subs, 0, sort.folder_order);
  return subs;
}

std::vector<abbrev*> sorted_abbrevs(folder* f, const acm_sort& sort) {
  std::vector<abbrev*> list;
  list.reserve(f->abbrevs.size());
  for (const abbrev_ptr& a : f->abbrevs) list.push_back(a.get());
  abbr_sort_abbrev_lst(list, sort.column, sort.order);
  return list;
}

acm_entry empty_entry() {
  acm_entry e;
  e.what = acm_entry::kind::empty;
  e.label = k_acm_folder_is_empty;
  return e;
}

}  // namespace

std::vector<acm_entry> acm_layout_folder(folder* f, const acm_sort& sort, bool include_abbrevs,
                                         int depth) {
  std::vector<acm_entry> out;
  if (!f) return out;
  if (f->subfolders.empty() && f->abbrevs.empty()) {
    out.push_back(empty_entry());
    return out;
  }
  for (folder* sub : sorted_subfolders(f, sort)) {
    acm_entry e;
    e.what = acm_entry::kind::folder;
    e.label = sub->name;
    e.f = sub;
    if (depth != 0)
      e.children = acm_layout_folder(sub, sort, include_abbrevs, depth < 0 ? -1 : depth - 1);
    out.push_back(std::move(e));
  }
  if (!include_abbrevs) return out;
  for (abbrev* a : sorted_abbrevs(f, sort)) {
    acm_entry e;
    e.what = acm_entry::kind::abbrev;
    e.label = acm_abbrev_label(*a);
    e.a = a;
    e.type = a->type;
    out.push_back(std::move(e));
  }
  return out;
}

point acm_menu_position(rect anchor, int menu_width, int menu_height, rect monitor) {
  point p{anchor.x, anchor.y + anchor.h};
  if (p.x < monitor.x) p.x = monitor.x;
  if (p.x + menu_width > monitor.x + monitor.w) p.x = monitor.x + monitor.w - menu_width;
  const int bottom = monitor.y + monitor.h;
  const int room_below = bottom - p.y;
  const int room_above = anchor.y - monitor.y;
  if (menu_height > room_below) {
    const bool fits_above = menu_height <= room_above;
    // Neither way and more room below: downwards, and the menu scrolls.
    if (!fits_above && room_below > room_above) return p;
    p.y = anchor.y - menu_height;
  }
  return p;
}

// --- widgets ---
namespace {

using options_ptr = std::shared_ptr<const acm_build_options>;
constexpr char k_options_key[] = "quillo-acm-options";
constexpr char k_folder_key[] = "quillo-acm-folder";
constexpr char k_filled_key[] = "quillo-acm-filled";

GdkPixbuf* load_icon(const char* name) {
  GError* err = nullptr;
  GdkPixbuf* pb = gtk_icon_theme_load_icon(gtk_icon_theme_get_default(), name, 16,
                                           GTK_ICON_LOOKUP_GENERIC_FALLBACK, &err);
  if (err) g_error_free(err);
  return pb;
}

// Loaded once; the theme does not change while a menu is built.
struct icons {
  GdkPixbuf* folder = nullptr;
  GdkPixbuf* type[4] = {};
};
const icons& menu_icons() {
  static const icons i = [] {
    icons out;
    out.folder = load_icon("folder");
    out.type[ABBR_TEXT] = load_icon("text-x-generic");
    out.type[ABBR_PROGRAM] = load_icon("application-x-executable");
    out.type[ABBR_WEBSITE] = load_icon("text-html");
    out.type[ABBR_UNSUPPORTED] = load_icon("dialog-question");
    return out;
  }();
  return i;
}

options_ptr options_of(GtkWidget* menu) {
  auto* held = static_cast<options_ptr*>(g_object_get_data(G_OBJECT(menu), k_options_key));
  return held ? *held : nullptr;
}

void attach_options(GtkWidget* menu, const options_ptr& options) {
  if (options_of(menu) == options) return;
  g_object_set_data_full(G_OBJECT(menu), k_options_key, new options_ptr(options),
                         [](gpointer p) { delete static_cast<options_ptr*>(p); });
}

// An item with an icon and a plain label: underscores stay as they are.
GtkWidget* labelled_item(const std::string& text, GdkPixbuf* icon) {
  GtkWidget* item = gtk_menu_item_new();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  if (icon) gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(icon), FALSE, FALSE, 0);
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(item), box);
  atk_object_set_name(gtk_widget_get_accessible(item), text.c_str());
  gtk_widget_show_all(item);
  return item;
}

void on_abbrev_activate(GtkMenuItem* item, gpointer a) {
  GtkWidget* menu = gtk_widget_get_parent(GTK_WIDGET(item));
  const options_ptr o = menu ? options_of(menu) : nullptr;
  if (o && o->callbacks.abbrev_chosen)
    o->callbacks.abbrev_chosen(GTK_WIDGET(item), static_cast<abbrev*>(a));
}

void on_folder_activate(GtkMenuItem* item, gpointer f) {
  GtkWidget* menu = gtk_widget_get_parent(GTK_WIDGET(item));
  const options_ptr o = menu ? options_of(menu) : nullptr;
  if (o && o->callbacks.folder_chosen)
    o->callbacks.folder_chosen(GTK_WIDGET(item), static_cast<folder*>(f));
}

gboolean on_folder_button(GtkWidget* item, GdkEventButton* e, gpointer f) {
  GtkWidget* menu = gtk_widget_get_parent(item);
  const options_ptr o = menu ? options_of(menu) : nullptr;
  if (!o || !o->callbacks.folder_button) return FALSE;
  return o->callbacks.folder_button(item, static_cast<folder*>(f), e->button) ? TRUE : FALSE;
}

void append_entry(GtkWidget* menu, const acm_entry& e, const options_ptr& o);

void fill_menu(GtkWidget* menu, folder* f, const options_ptr& o) {
  attach_options(menu, o);
  for (const acm_entry& e : acm_layout_folder(f, o->sort, o->include_abbrevs, 0))
    append_entry(menu, e, o);
}

// A submenu gets its entries when it is first shown: a library of thousands of
// abbreviations then opens as fast as its first level.
void on_submenu_show(GtkWidget* submenu, gpointer) {
  if (g_object_get_data(G_OBJECT(submenu), k_filled_key)) return;
  g_object_set_data(G_OBJECT(submenu), k_filled_key, GINT_TO_POINTER(1));
  auto* f = static_cast<folder*>(g_object_get_data(G_OBJECT(submenu), k_folder_key));
  if (const options_ptr o = options_of(submenu); o && f) fill_menu(submenu, f, o);
}

GtkWidget* folder_item(folder* f, GtkWidget* menu, const options_ptr& o) {
  GtkWidget* item = labelled_item(f->name, menu_icons().folder);
  GtkWidget* submenu = gtk_menu_new();
  atk_object_set_name(gtk_widget_get_accessible(submenu), f->name.c_str());
  attach_options(submenu, o);
  g_object_set_data(G_OBJECT(submenu), k_folder_key, f);
  g_signal_connect(submenu, "show", G_CALLBACK(on_submenu_show), nullptr);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
  g_signal_connect(item, "activate", G_CALLBACK(on_folder_activate), f);
  g_signal_connect(item, "button-press-event", G_CALLBACK(on_folder_button), f);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

void append_entry(GtkWidget* menu, const acm_entry& e, const options_ptr& o) {
  switch (e.what) {
    case acm_entry::kind::folder:
      folder_item(e.f, menu, o);
      break;
    case acm_entry::kind::abbrev: {
      const int type = e.type <= ABBR_UNSUPPORTED ? int{e.type} : int{ABBR_UNSUPPORTED};
      GtkWidget* item = labelled_item(e.label, menu_icons().type[type]);
      g_signal_connect(item, "activate", G_CALLBACK(on_abbrev_activate), e.a);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
      break;
    }
    case acm_entry::kind::empty: {
      GtkWidget* item = labelled_item(e.label, nullptr);
      gtk_widget_set_sensitive(item, FALSE);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
      break;
    }
  }
}

void maybe_separator(GtkWidget* menu, const acm_build_options& options) {
  if (!options.add_separator) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  const bool has_items = children != nullptr;
  g_list_free(children);
  if (!has_items) return;
  GtkWidget* sep = gtk_separator_menu_item_new();
  gtk_widget_show(sep);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), sep);
}

}  // namespace

void acm_build_append_to_menu(GtkWidget* menu, const acm_build_options& options,
                              folder_list& library) {
  maybe_separator(menu, options);
  acm_build_options once = options;
  once.add_separator = false;
  for (const folder_ptr& root : library) acm_build_append_to_menu_folder(menu, once, root.get());
}

void acm_build_append_to_menu_folder(GtkWidget* menu, const acm_build_options& options, folder* f) {
  if (!f) return;
  maybe_separator(menu, options);
  fill_menu(menu, f, std::make_shared<const acm_build_options>(options));
}

GtkWidget* acm_folder_to_menu_item(folder* f, GtkWidget* menu, const acm_build_options& options) {
  if (!f) return nullptr;
  return folder_item(f, menu, std::make_shared<const acm_build_options>(options));
}

void acm_build_append_to_menu_abbrevs(GtkWidget* menu, folder* f,
                                      const acm_build_options& options) {
  if (!f) return;
  const auto o = std::make_shared<const acm_build_options>(options);
  attach_options(menu, o);
  for (abbrev* a : sorted_abbrevs(f, o->sort)) {
    acm_entry e;
    e.what = acm_entry::kind::abbrev;
    e.label = acm_abbrev_label(*a);
    e.a = a;
    e.type = a->type;
    append_entry(menu, e, o);
  }
}

// --- the caret menu ---
namespace {

// The window that had the focus wait 100 ms after the menu closed before the output, so it
// has taken the keyboard back.
constexpr guint k_choose_delay_ms = 100;

struct acm_state {
  GtkWidget* menu = nullptr;  // g_context_menu
  std::uint64_t hwnd = 0;     // the window that was in the foreground
  rect anchor;                // where the menu goes
  guint caret_wait = 0;       // the source that waits for the caret, while it runs
  gint64 caret_wait_started = 0;
  // The main list the menu's records point into; a menu from an older one chooses nothing.
  std::uint64_t generation = 0;
};
acm_state& st() {
  static acm_state s;
  return s;
}

void destroy_now() {
  acm_state& s = st();
  if (s.caret_wait) g_source_remove(std::exchange(s.caret_wait, 0u));
  GtkWidget* menu = std::exchange(s.menu, nullptr);
  if (menu) gtk_widget_destroy(menu);
}

// The pointer over the menu or one of its open submenus.
bool pointer_inside_menu() {
  GtkWidget* menu = st().menu;
  if (!menu) return false;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  int px = 0, py = 0;
  gdk_device_get_position(pointer, nullptr, &px, &py);
  const auto inside = [&](GtkWidget* m) {
    GtkWidget* top = gtk_widget_get_toplevel(m);
    GdkWindow* w = top ? gtk_widget_get_window(top) : nullptr;
    if (!w || !gdk_window_is_visible(w)) return false;
    int x = 0, y = 0;
    gdk_window_get_origin(w, &x, &y);
    return px >= x && py >= y && px < x + gdk_window_get_width(w) &&
           py < y + gdk_window_get_height(w);
  };
  // The open chain: each menu's selected item's submenu.
  for (GtkWidget* m = menu; m;) {
    if (inside(m)) return true;
    GtkWidget* selected = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(m));
    m = selected ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(selected)) : nullptr;
    if (m && !gtk_widget_get_mapped(m)) m = nullptr;
  }
  return false;
}

gboolean destroy_on_idle(gpointer spare);

// The GUI thread, known once a menu was shown; before that there is nothing to destroy.
std::atomic<bool> g_ever_shown{false};
std::thread::id g_gui_thread;

void destroy_from_any_thread(bool spare_inside) {
  if (!g_ever_shown.load()) return;
  gpointer spare = GINT_TO_POINTER(spare_inside ? 1 : 0);
  if (std::this_thread::get_id() == g_gui_thread)
    destroy_on_idle(spare);
  else
    g_idle_add(destroy_on_idle, spare);
}

gboolean destroy_on_idle(gpointer spare) {
  // A click on the menu itself is the menu's to handle: it chooses on the release.
  if (GPOINTER_TO_INT(spare) && pointer_inside_menu()) return G_SOURCE_REMOVE;
  destroy_now();
  return G_SOURCE_REMOVE;
}

void on_menu_deactivate(GtkMenuShell* shell, gpointer) {
  // After this the chosen item's activate still runs: the menu goes on idle.
  g_idle_add(
      +[](gpointer m) -> gboolean {
        if (st().menu == m) destroy_now();
        return G_SOURCE_REMOVE;
      },
      shell);
}

struct pending_choice {
  abbrev_ptr copy;
};

gboolean expand_after_delay(gpointer data) {
  std::unique_ptr<pending_choice> c(static_cast<pending_choice*>(data));
  mon_expand_abbrev(std::move(c->copy));
  return G_SOURCE_REMOVE;
}

rect monitor_at(point p) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* mon = display ? gdk_display_get_monitor_at_point(display, p.x, p.y) : nullptr;
  if (!mon) return rect{0, 0, 1 << 15, 1 << 15};
  GdkRectangle g;
  gdk_monitor_get_geometry(mon, &g);
  return rect{g.x, g.y, g.width, g.height};
}

rect pointer_anchor() {
  if (desktop* screen = platform_get().screen()) {
    const point p = screen->pointer();
    return rect{p.x, p.y, 0, 0};
  }
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  int x = 0, y = 0;
  if (GdkDevice* d = seat ? gdk_seat_get_pointer(seat) : nullptr)
    gdk_device_get_position(d, nullptr, &x, &y);
  return rect{x, y, 0, 0};
}

// gtk_menu_popup_at_cursor_pos_func: at the anchor chosen before the popup.
void gtk_menu_popup_at_cursor_pos_func(GtkMenu* menu, gint* x, gint* y, gboolean* push_in,
                                       gpointer) {
  const rect anchor = st().anchor;
  GtkRequisition size{};
  gtk_widget_get_preferred_size(GTK_WIDGET(menu), nullptr, &size);
  const rect mon = monitor_at(point{anchor.x, anchor.y});
  const point at = acm_menu_position(anchor, size.width, size.height, mon);
  *x = at.x;
  *y = at.y;
  // A menu taller than the monitor is moved onto it and scrolls.
  *push_in = TRUE;
}

// A menu that belongs to no window of ours, placed by a function: the positioning API
// that replaced this one needs a window of ours to place the menu against.
void popup(GtkWidget* menu, rect anchor) {
  st().anchor = anchor;
  // A hotkey comes without a GTK event, so the device to grab with is named here.
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_menu_popup_for_device(GTK_MENU(menu), pointer, nullptr, nullptr,
                            gtk_menu_popup_at_cursor_pos_func, nullptr, nullptr, 0,
                            gtk_get_current_event_time());
  G_GNUC_END_IGNORE_DEPRECATIONS
  // Keyboard users start on the first entry.
  gtk_menu_shell_select_first(GTK_MENU_SHELL(menu), TRUE);
}

// The hotkey's press took the keyboard from the focused window for a moment, and a window
// without the focus reports no caret: it is asked again until it has the keys back, for a
// little while, before the menu goes to the pointer instead.
constexpr gint64 k_caret_wait_us = 100 * 1000;
constexpr guint k_caret_poll_ms = 10;

gboolean wait_for_caret(gpointer) {
  acm_state& s = st();
  desktop* screen = platform_get().screen();
  const std::optional<rect> caret = screen ? screen->caret() : std::nullopt;
  if (!caret && g_get_monotonic_time() - s.caret_wait_started < k_caret_wait_us)
    return G_SOURCE_CONTINUE;
  s.caret_wait = 0;
  if (s.menu) popup(s.menu, caret ? *caret : pointer_anchor());
  return G_SOURCE_REMOVE;
}

}  // namespace

void cb_acm_abbrev_clicked(GtkWidget*, abbrev* a) {
  acm_state& s = st();
  if (!a || s.generation != abbr_main_list_generation()) return;
  // The popup never took the focus from the remembered window: X keeps it there while the
  // menu holds the keyboard, and gives the keys back when the menu closes.
  auto* c = new pending_choice{abbr_duplicate_abbrev(*a, nullptr, true)};
  g_timeout_add(k_choose_delay_ms, expand_after_delay, c);
}

void acm_show_abbrev_menu_at_cursor(folder* f) {
  acm_state& s = st();
  destroy_now();
  if (!g_ever_shown.load()) {
    g_gui_thread = std::this_thread::get_id();
    g_ever_shown = true;
  }
  if (desktop* screen = platform_get().screen()) {
    const std::optional<window_info> fg = screen->foreground();
    s.hwnd = fg ? fg->id : 0;
  }
  s.generation = abbr_main_list_generation();
  GtkWidget* menu = gtk_menu_new();
  atk_object_set_name(gtk_widget_get_accessible(menu), "Quillo menu");
  acm_build_options o;
  o.sort = acm_sort_from_prefs(prefs_lst);
  o.callbacks.abbrev_chosen = cb_acm_abbrev_clicked;
  if (f)
    acm_build_append_to_menu_folder(menu, o, f);
  else
    acm_build_append_to_menu(menu, o, folder_lst[ABBR_MAIN_LIST]);
  s.menu = menu;
  g_signal_connect(menu, "deactivate", G_CALLBACK(on_menu_deactivate), nullptr);
  desktop* screen = platform_get().screen();
  if (!screen || setting_get(prefs_lst, "acm_placement") != "keyboard")
    return popup(menu, pointer_anchor());
  if (const std::optional<rect> caret = screen->caret()) return popup(menu, *caret);
  s.caret_wait_started = g_get_monotonic_time();
  s.caret_wait = g_timeout_add(k_caret_poll_ms, wait_for_caret, nullptr);
}

// On the GUI thread at once: whoever frees the records the menu shows calls this first.
void acm_destroy_popup_menu() { destroy_from_any_thread(false); }

void acm_destroy_popup_menu_unless_clicked() { destroy_from_any_thread(true); }

GtkWidget* acm_popup_menu() { return st().menu; }

}  // namespace quillo
