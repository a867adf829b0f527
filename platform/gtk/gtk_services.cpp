/*
 * Assembles the GTK-backed platform services. create first guards against D-Bus autolaunch and
 * opens the display when GTK has none yet; only then does it construct services. services owns the
 * event loop, clipboard, tray, shell, tooltip and optional caret tracker for its whole life and
 * hands out references to them. run and quit drive a single GMainLoop created on the first run.
 */
#include "platform/gtk/gtk_services.h"

#include "platform/gtk/gtk_services_p.h"

namespace quillo {

namespace {

using namespace gtk_detail;

class services final : public gtk_services {
 public:
  explicit services(const gtk_services_options& o)
      : clip_(o.clipboard_target_cap, o.clipboard_snapshot_budget), tray_(o.tray_id) {
    // Without a tracker, caret() yields nullopt.
    if (o.track_caret) caret_ = std::make_unique<caret_tracker>();
  }
  ~services() override {
    if (main_) g_main_loop_unref(main_);
  }

  event_loop& loop() override { return loop_; }
  clipboard& clip() override { return clip_; }
  tray& tray_icon() override { return tray_; }
  shell& launcher() override { return shell_; }
  std::optional<rect> caret() override { return caret_ ? caret_->caret() : std::nullopt; }

  // With no seat or pointer device, p is returned as default-constructed.
  point pointer() override {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* dev = seat ? gdk_seat_get_pointer(seat) : nullptr;
    point p;
    if (dev) gdk_device_get_position(dev, nullptr, &p.x, &p.y);
    return p;
  }

  void show_tip(point where, std::string_view text) override { tip_.show(where, text); }
  void hide_tip() override { tip_.hide(); }
  tray_kind tray_in_use() const override { return tray_.kind(); }

  // The main loop is reused by later runs, and a quit before any run does nothing.
  void run() override {
    if (!main_) main_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(main_);
  }
  void quit() override {
    if (main_) g_main_loop_quit(main_);
  }

 private:
  gtk_event_loop loop_;
  gtk_clipboard clip_;
  gtk_tray tray_;
  gtk_shell shell_;
  tooltip tip_;
  std::unique_ptr<caret_tracker> caret_;
  GMainLoop* main_ = nullptr;
};

}  // namespace

// The bus counts as usable only when its address is set, non-empty and not no_bus_address, which
// create writes itself.
bool gtk_detail::session_bus_usable() {
  const char* addr = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  return addr && *addr && g_strcmp0(addr, no_bus_address) != 0;
}

std::unique_ptr<gtk_services> gtk_services::create(const gtk_services_options& options,
                                                   std::string* err) {
  if (!session_bus_usable()) {
    // With no session bus, GTK's accessibility bridge and GIO's launcher would each
    // autolaunch one through X11 and leave it running; so would the programs we start.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", no_bus_address, TRUE);
    // FALSE keeps any NO_AT_BRIDGE value already set.
    g_setenv("NO_AT_BRIDGE", "1", FALSE);
  }
  // When a display is already open, GTK initialisation is skipped.
  if (!gdk_display_get_default()) {
    std::string name = "quillo";
    std::string flag = "--display";
    std::string display = options.display;
    // gtk_init_check may rearrange argv, so it is given this local array. The array holds the
    // program name and adds --display and its value only when a display was given.
    char* words[] = {name.data(), flag.data(), display.data(), nullptr};
    int argc = display.empty() ? 1 : 3;
    char** argv = words;
    if (!gtk_init_check(&argc, &argv)) {
      if (err) *err = "cannot open the display " + (display.empty() ? "(is DISPLAY set?)" : display);
      return nullptr;
    }
  }
  return std::make_unique<services>(options);
}

}  // namespace quillo
