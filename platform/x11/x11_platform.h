#pragma once
// The real desktop on an X11 session: RECORD observes keys, XTEST injects them, xkbcommon
// translates them, EWMH names the foreground window, XGrabKey holds hotkeys.

#include <memory>
#include <string>

#include "platform/platform.h"

namespace quillo {

struct x11_options {
  // The X display to use; empty: $DISPLAY.
  std::string display;
};

// Everything the GUI thread receives (hotkeys, foreground and keymap changes, the
// injector's timers, loop()'s work) is dispatched from GLib's default main context, which a
// GTK main loop runs anyway; without one, iterate that context.
// nullptr with a message in err when there is no X display, or when the session is
// Wayland (RECORD and XTEST would reach only XWayland clients there).
std::unique_ptr<platform> platform_create_x11(const x11_options& options, std::string* err);

}  // namespace quillo
