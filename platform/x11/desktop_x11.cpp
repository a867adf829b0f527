#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <utility>

#include "platform/x11/detail/x11_parts.h"

namespace quillo::x11 {

namespace {

// Without a window manager nothing announces focus changes on the root window.
constexpr std::chrono::milliseconds kFocusPoll{250};

// One property as bytes (8-bit formats) or as longs (32-bit formats, as Xlib returns them).
struct property {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> bytes;
  std::vector<unsigned long> longs;
};

std::optional<property> get_property(Display* d, Window w, Atom name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, name, 0, 1 << 20, False, type, &actual, &format, &count, &after,
                         &data) != Success ||
      actual == None) {
    if (data) XFree(data);
    return std::nullopt;
  }
  property p;
  p.type = actual;
  p.format = format;
  if (format == 8) p.bytes.assign(data, data + count);
  if (format == 32) {
    const auto* l = reinterpret_cast<const unsigned long*>(data);
    p.longs.assign(l, l + count);
  }
  XFree(data);
  return p;
}

std::optional<Window> window_property(Display* d, Window w, Atom name) {
  std::optional<property> p = get_property(d, w, name, XA_WINDOW);
  if (!p || p->longs.empty()) return std::nullopt;
  return static_cast<Window>(p->longs.front());
}

}  // namespace

desktop_x11::desktop_x11(Display* gui, event_loop& loop, gtk_services* gtk)
    : gui_(gui), loop_(loop), gtk_(gtk) {
  net_active_ = XInternAtom(gui_, "_NET_ACTIVE_WINDOW", False);
  net_check_ = XInternAtom(gui_, "_NET_SUPPORTING_WM_CHECK", False);
  net_name_ = XInternAtom(gui_, "_NET_WM_NAME", False);
  net_pid_ = XInternAtom(gui_, "_NET_WM_PID", False);
  utf8_ = XInternAtom(gui_, "UTF8_STRING", False);
}

desktop_x11::~desktop_x11() {
  if (poll_timer_) loop_.cancel(*poll_timer_);
}

std::optional<window_info> desktop_x11::describe(Window w) {
  XClassHint hint{};
  if (!XGetClassHint(gui_, w, &hint)) return std::nullopt;
  window_info info;
  info.id = w;
  if (hint.res_class) info.cls = hint.res_class;
  if (hint.res_name) info.instance = hint.res_name;
  if (hint.res_class) XFree(hint.res_class);
  if (hint.res_name) XFree(hint.res_name);
  if (auto p = get_property(gui_, w, net_name_, utf8_); p && p->format == 8)
    info.title.assign(p->bytes.begin(), p->bytes.end());
  else if (auto q = get_property(gui_, w, XA_WM_NAME, AnyPropertyType); q && q->format == 8)
    info.title.assign(q->bytes.begin(), q->bytes.end());
  if (auto p = get_property(gui_, w, net_pid_, XA_CARDINAL); p && !p->longs.empty())
    info.pid = static_cast<int>(p->longs.front());
  return info;
}

std::optional<Window> desktop_x11::active_window() {
  const Window root = DefaultRootWindow(gui_);
  if (window_property(gui_, root, net_check_)) {
    std::optional<Window> w = window_property(gui_, root, net_active_);
    if (!w || *w == None) return std::nullopt;
    return w;
  }
  // No window manager: the focus, walked up to the first window with a class (the
  // toolkit's focus window is often a child of the top-level one).
  Window focus = None;
  int revert = 0;
  XGetInputFocus(gui_, &focus, &revert);
  if (focus == None || focus == PointerRoot) return std::nullopt;
  for (Window w = focus; w != None && w != root;) {
    XClassHint hint{};
    if (XGetClassHint(gui_, w, &hint)) {
      if (hint.res_class) XFree(hint.res_class);
      if (hint.res_name) XFree(hint.res_name);
      return w;
    }
    Window r = None, parent = None, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(gui_, w, &r, &parent, &children, &n)) break;
    if (children) XFree(children);
    w = parent;
  }
  return std::nullopt;
}

std::optional<window_info> desktop_x11::foreground() {
  // The window may vanish between two requests: its BadWindow only means "none".
  error_trap trap(gui_);
  std::optional<Window> w = active_window();
  if (!w) return std::nullopt;
  std::optional<window_info> info = describe(*w);
  if (trap.sync() != 0) return std::nullopt;
  return info;
}

void desktop_x11::on_foreground_changed(std::function<void(const window_info&)> fn) {
  changed_ = std::move(fn);
  XSelectInput(gui_, DefaultRootWindow(gui_), PropertyChangeMask);
  XFlush(gui_);
  if (std::optional<window_info> now = foreground()) last_ = now->id;
  if (!poll_timer_) poll();
}

void desktop_x11::poll() {
  poll_timer_ = loop_.after(kFocusPoll, [this] {
    poll_timer_.reset();
    if (!window_property(gui_, DefaultRootWindow(gui_), net_check_)) check_changed();
    poll();
  });
}

void desktop_x11::check_changed() {
  if (!changed_) return;
  std::optional<window_info> now = foreground();
  // Between two windows the active one briefly reads None: wait for the next one.
  if (!now || (last_ && *last_ == now->id)) return;
  last_ = now->id;
  changed_(*now);
}

void desktop_x11::on_event(XEvent& ev) {
  if (ev.type == PropertyNotify && ev.xproperty.window == DefaultRootWindow(gui_) &&
      ev.xproperty.atom == net_active_)
    check_changed();
}

point desktop_x11::pointer() {
  Window root = None, child = None;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(gui_, DefaultRootWindow(gui_), &root, &child, &rx, &ry, &wx, &wy, &mask);
  return point{rx, ry};
}

}  // namespace quillo::x11
