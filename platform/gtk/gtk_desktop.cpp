#include <atspi/atspi.h>
#include <unistd.h>

#include <algorithm>

#include "platform/gtk/gtk_services_p.h"

namespace quillo::gtk_detail {

namespace {

constexpr const char* caret_events[] = {"object:text-caret-moved",
                                        "object:state-changed:focused"};

// The typing tooltip: at most this wide before its lines wrap, dark text on pale yellow.
constexpr int k_tip_max_width = 500;
constexpr int k_tip_margin_x = 6;
constexpr int k_tip_margin_y = 3;
constexpr const char* k_tip_css =
    "window.quillo-tip { background-color: #ffffe1; border: 1px solid #767676; }\n"
    "label.quillo-tip { color: #1a1a1a; background-color: transparent; }\n";

}  // namespace

caret_tracker::caret_tracker() {
  if (!session_bus_usable()) return;
  const int rc = atspi_init();
  if (rc != 0 && rc != 1) return;  // 1: already initialised in this process
  // Each caret() asks the focused application; an application that hangs must not freeze
  // the GUI thread for long.
  atspi_set_timeout(300, 3000);
  listener_ = atspi_event_listener_new(&on_event, this, nullptr);
  for (const char* type : caret_events) {
    GError* e = nullptr;
    if (!atspi_event_listener_register(listener_, type, &e)) {
      g_clear_error(&e);
      g_object_unref(listener_);
      listener_ = nullptr;
      return;
    }
  }
}

caret_tracker::~caret_tracker() {
  if (listener_) {
    for (const char* type : caret_events) {
      atspi_event_listener_deregister(listener_, type, nullptr);
    }
    g_object_unref(listener_);
  }
  forget();
  // AT-SPI stays initialised for the life of the process: it cannot be started twice.
}

void caret_tracker::forget() {
  if (focus_) g_object_unref(focus_);
  focus_ = nullptr;
}

void caret_tracker::on_event(AtspiEvent* event, void* data) {
  auto* self = static_cast<caret_tracker*>(data);
  const bool focus_event = g_str_has_prefix(event->type, "object:state-changed");
  if (focus_event && event->detail1 == 0) {
    if (self->focus_ == event->source) self->forget();
  } else if (event->source) {
    if (self->focus_ != event->source) {
      self->forget();
      self->focus_ = ATSPI_ACCESSIBLE(g_object_ref(event->source));
    }
  }
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

std::optional<rect> caret_tracker::caret() {
  if (!focus_) return std::nullopt;
  GError* e = nullptr;
  // Our own windows answer AT-SPI on this very thread, which is blocked in the call.
  const guint pid = atspi_accessible_get_process_id(focus_, &e);
  if (e || pid == static_cast<guint>(getpid())) {
    g_clear_error(&e);
    return std::nullopt;
  }
  // The focus may have moved to a window that tells AT-SPI nothing (xterm).
  AtspiStateSet* states = atspi_accessible_get_state_set(focus_);
  const bool focused = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
  if (states) g_object_unref(states);
  if (!focused) return std::nullopt;
  AtspiText* text = atspi_accessible_get_text_iface(focus_);
  if (!text) return std::nullopt;
  std::optional<rect> out;
  const gint offset = atspi_text_get_caret_offset(text, &e);
  if (!e && offset >= 0) {
    AtspiRect* r = atspi_text_get_character_extents(text, offset, ATSPI_COORD_TYPE_SCREEN, &e);
    // At the end of the text the width is 0, but position and height hold.
    if (!e && r && r->height > 0) out = rect{r->x, r->y, r->width, r->height};
    if (r) g_boxed_free(ATSPI_TYPE_RECT, r);
  }
  g_clear_error(&e);
  g_object_unref(text);
  return out;
}

tooltip::~tooltip() {
  if (window_) gtk_widget_destroy(window_);
}

void tooltip::show(point where, std::string_view text) {
  if (!window_) {
    // Override-redirect: the window manager never manages it, so it cannot be given the
    // focus; the hints say the same to anything that looks. A toplevel made so, rather than
    // a popup, is in the accessibility tree, where a screen reader can read the tip.
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "quillo tip");
    gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_TOOLTIP);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    label_ = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(label_), 0.0f);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label_), PANGO_WRAP_WORD_CHAR);
    gtk_widget_set_margin_start(label_, k_tip_margin_x);
    gtk_widget_set_margin_end(label_, k_tip_margin_x);
    gtk_widget_set_margin_top(label_, k_tip_margin_y);
    gtk_widget_set_margin_bottom(label_, k_tip_margin_y);
    gtk_container_add(GTK_CONTAINER(window_), label_);
    // Colours of its own: the tip sits on other programs' windows, whatever their theme.
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, k_tip_css, -1, nullptr);
    for (GtkWidget* w : {window_, label_}) {
      GtkStyleContext* ctx = gtk_widget_get_style_context(w);
      gtk_style_context_add_class(ctx, "quillo-tip");
      gtk_style_context_add_provider(ctx, GTK_STYLE_PROVIDER(css),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    g_object_unref(css);
    // Not the tool tip role: GTK leaves windows of that role out of the tree.
    atk_object_set_role(gtk_widget_get_accessible(window_), ATK_ROLE_WINDOW);
    gtk_widget_realize(window_);
    gdk_window_set_override_redirect(gtk_widget_get_window(window_), TRUE);
  }
  const std::string s(text);
  gtk_label_set_text(GTK_LABEL(label_), s.c_str());
  atk_object_set_name(gtk_widget_get_accessible(window_), s.c_str());
  // Lines longer than the widest tip wrap, between words where they can.
  PangoLayout* layout = gtk_widget_create_pango_layout(label_, s.c_str());
  int natural = 0;
  pango_layout_get_pixel_size(layout, &natural, nullptr);
  g_object_unref(layout);
  const int widest = k_tip_max_width - 2 * k_tip_margin_x;
  const bool wrap = natural > widest;
  gtk_label_set_line_wrap(GTK_LABEL(label_), wrap);
  gtk_widget_set_size_request(label_, wrap ? widest : -1, -1);
  // A wrapping label still asks for its whole text's width unless told how many characters
  // fit, and the window takes what its content asks for.
  int fit = -1;
  if (wrap) {
    PangoFontMetrics* metrics =
        pango_context_get_metrics(gtk_widget_get_pango_context(label_), nullptr, nullptr);
    // As the label counts a character: the wider of an average character and a digit.
    const int char_width = std::max(pango_font_metrics_get_approximate_char_width(metrics),
                                    pango_font_metrics_get_approximate_digit_width(metrics));
    pango_font_metrics_unref(metrics);
    fit = std::max(1, widest * PANGO_SCALE / std::max(1, char_width));
  }
  gtk_label_set_max_width_chars(GTK_LABEL(label_), fit);
  gtk_window_resize(GTK_WINDOW(window_), 1, 1);  // shrink to the new text
  // Near a screen edge the tip slides back inside the monitor's work area.
  GtkRequisition size{};
  gtk_widget_get_preferred_size(window_, nullptr, &size);
  GdkMonitor* monitor =
      gdk_display_get_monitor_at_point(gdk_display_get_default(), where.x, where.y);
  int x = where.x;
  int y = where.y;
  if (monitor) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    x = std::max(area.x, std::min(x, area.x + area.width - size.width));
    y = std::max(area.y, std::min(y, area.y + area.height - size.height));
  }
  gtk_window_move(GTK_WINDOW(window_), x, y);
  gtk_widget_show_all(window_);
}

void tooltip::hide() {
  if (window_) gtk_widget_hide(window_);
}

}  // namespace quillo::gtk_detail
