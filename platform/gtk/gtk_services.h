#pragma once
// The desktop services that live on the GTK main loop: the loop itself, the clipboard, the
// tray icon, launching, the caret (through AT-SPI), the pointer and the typing tooltip.
// A desktop backend owns one gtk_services and hands out its parts from its accessors.
//
// Threads: everything here runs on the thread that created the gtk_services and runs the
// GLib main loop (the GUI thread), except event_loop::post, which is safe from any thread.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace quillo {

struct gtk_services_options {
  // The X display GTK opens when it is not open yet ("" : $DISPLAY).
  std::string display;
  // A clipboard target larger than this is left out of a snapshot. GTK has already fetched
  // it by then: the cap bounds what a snapshot holds while it waits to be restored, not
  // the transfer itself.
  std::size_t clipboard_target_cap = std::size_t{64} << 20;
  // A snapshot answers after this long with the targets that have arrived: an owner that
  // does not answer would otherwise hold it for about 30 s per target.
  std::chrono::milliseconds clipboard_snapshot_budget{3000};
  // Follow the caret through AT-SPI. Needs a session bus; without one the caret is simply
  // unknown.
  bool track_caret = true;
  // The application id the tray icon registers under.
  std::string tray_id = "quillo";
};

enum class tray_kind { none, indicator, status_icon };

class gtk_services {
 public:
  // Initialises GTK on the calling thread when it is not yet. nullptr with *err when no
  // display can be opened. When DBUS_SESSION_BUS_ADDRESS is unset it is set to "disabled:"
  // for the whole process, so that nothing here (nor a program it starts) autolaunches a bus.
  static std::unique_ptr<gtk_services> create(const gtk_services_options& options,
                                              std::string* err);
  virtual ~gtk_services() = default;

  virtual event_loop& loop() = 0;
  virtual clipboard& clip() = 0;
  virtual tray& tray_icon() = 0;
  // Opens through GIO's default handlers. A show mode has no counterpart and is ignored (the
  // window manager places new windows); an elevated start goes through pkexec, which has not
  // been tried with a polkit agent.
  virtual shell& launcher() = 0;

  // The caret of the focused text in screen coordinates, from AT-SPI; nullopt when no
  // accessible text has the focus, the application does not report it, or there is no bus.
  // Asks the focused application synchronously (bounded by a short AT-SPI time-out).
  virtual std::optional<rect> caret() = 0;
  virtual point pointer() = 0;
  // A small window at `where` (moved inside the monitor near an edge) that never takes the
  // focus; a second call changes its text and moves it.
  virtual void show_tip(point where, std::string_view text) = 0;
  virtual void hide_tip() = 0;

  // Which tray the last tray::show used (none before the first one).
  virtual tray_kind tray_in_use() const = 0;
  // Runs the GLib main loop until quit().
  virtual void run() = 0;
  virtual void quit() = 0;
};

}  // namespace quillo
