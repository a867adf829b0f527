#pragma once
// The real desktop on an X11 session: RECORD observes keys, XTEST injects them, xkbcommon
// translates them, EWMH names the foreground window, XGrabKey holds hotkeys.

#include <functional>
#include <memory>
#include <string>

#include "platform/gtk/gtk_services.h"
#include "platform/platform.h"

namespace quillo {

// The exit status when the X server goes away (it ended, or closed our connection).
inline constexpr int x11_display_lost_status = 3;

struct x11_options {
  // The X display to use; empty: $DISPLAY.
  std::string display;
  // The services that live on the GTK main loop (the loop itself, clipboard, tray,
  // launching, caret, typing tooltip) come from platform/gtk, which initialises GTK on the
  // calling thread. false: none of them (clip(), tray_icon() and launcher() are nullptr,
  // caret() is unknown, the tooltip shows nothing), for programs and tests without GTK.
  bool gtk = true;
  gtk_services_options gtk_options;
  // When a connection to the X server breaks, the process says so on standard error,
  // removes its instance socket, runs this, and ends with x11_display_lost_status (GDK's
  // connection included). It runs once, on whichever thread noticed (the hook thread,
  // perhaps, while the GUI thread is blocked), within two seconds; it must not wait for
  // another thread. Kept for the life of the process, beyond the platform's.
  std::function<void()> on_display_lost;
  // The user's verified runtime folder: output writes down there the keys it holds and the
  // keycodes it binds while they last. Empty: no record is kept.
  std::string runtime_dir;
};

// Threads: input()->run() runs on the caller's thread (the hook thread), with connections
// of its own; keys()->translate() may be called there too. Everything else (injector,
// windows, hotkeys, keyboard state) belongs to the GUI thread.
// Everything the GUI thread receives (hotkeys, foreground and keymap changes, the
// injector's timers, loop()'s work) is dispatched from GLib's default main context, which a
// GTK main loop runs anyway; without one, iterate that context.
// nullptr with a message in err when there is no X display, or when the session is
// Wayland (RECORD and XTEST would reach only XWayland clients there).
std::unique_ptr<platform> platform_create_x11(const x11_options& options, std::string* err);

// Once this process is the only instance: gives back what a killed instance's output left
// on this display by its record (keys still down, keycodes still bound). A line for the
// user; empty when there was nothing, or p is not this backend.
std::string x11_give_back_leftovers(platform& p);

}  // namespace quillo
