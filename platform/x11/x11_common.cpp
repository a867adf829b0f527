#include "platform/x11/detail/x11_common.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <X11/Xlib-xcb.h>
#include <errno.h>
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>
#include <utility>

namespace quillo::x11 {

namespace {

// Our connections and the first error each trap saw. The handler is process-wide in Xlib,
// so errors on connections that are not ours go to whoever handled them before us (GDK).
struct error_registry {
  std::mutex lock;
  std::set<Display*> ours;
  std::map<Display*, int> trapped;  // display -> first error code (0: none yet)
  XErrorHandler previous = nullptr;
};

error_registry& registry() {
  static error_registry r;
  return r;
}

int on_x_error(Display* d, XErrorEvent* e) {
  error_registry& r = registry();
  XErrorHandler previous = nullptr;
  {
    std::lock_guard guard(r.lock);
    if (r.ours.count(d)) {
      auto it = r.trapped.find(d);
      if (it != r.trapped.end() && it->second == 0) it->second = e->error_code;
      return 0;
    }
    previous = r.previous;
  }
  return previous ? previous(d, e) : 0;
}

// Reinstalled before each trap: a toolkit opened after us may have replaced the handler.
void install_handler() {
  error_registry& r = registry();
  XErrorHandler old = XSetErrorHandler(on_x_error);
  std::lock_guard guard(r.lock);
  if (old != on_x_error) r.previous = old;
}

struct lost_registry {
  std::mutex lock;
  std::function<void()> platform;
  std::function<void()> program;
  int exit_status = 1;
};

lost_registry& lost() {
  static lost_registry r;
  return r;
}

// Unbuffered: nothing may be left in a buffer at _exit.
void say(const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

int on_io_error(Display* d) {
  // When the server ends, every connection breaks at once: the first thread to notice
  // ends the process, the others wait here for that.
  static std::atomic<bool> taken{false};
  if (taken.exchange(true)) {
    for (;;) ::pause();
  }
  const std::string program = program_invocation_short_name;
  say(program + ": the connection to the X display \"" + (d ? DisplayString(d) : "") +
      "\" was lost: the X server has ended or closed it.\n");
  lost_registry& r = lost();
  std::unique_lock guard(r.lock);
  const int status = r.exit_status;
  // The actions may need a lock that a thread stuck in Xlib holds: the process ends on
  // time regardless. _exit, not exit: the other threads still run, and destructors of
  // what they use must not.
  try {
    std::thread([status, program] {
      std::this_thread::sleep_for(display_lost_budget);
      say(program + ": stopped before saving had finished.\n");
      ::_exit(status);
    }).detach();
  } catch (...) {
  }
  if (r.platform) r.platform();
  if (r.program) r.program();
  ::_exit(status);
}

}  // namespace

void set_display_lost_platform_action(std::function<void()> fn) {
  std::lock_guard guard(lost().lock);
  lost().platform = std::move(fn);
}

void set_display_lost_program_action(std::function<void()> fn, int exit_status) {
  std::lock_guard guard(lost().lock);
  lost().program = std::move(fn);
  lost().exit_status = exit_status;
}

void install_io_error_handler() { XSetIOErrorHandler(on_io_error); }

void display_closer::operator()(Display* d) const {
  {
    std::lock_guard guard(registry().lock);
    registry().ours.erase(d);
    registry().trapped.erase(d);
  }
  XCloseDisplay(d);
}

display_ptr open_display(const std::string& name, std::string* err) {
  Display* d = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!d) {
    if (err) {
      const char* shown = name.empty() ? std::getenv("DISPLAY") : name.c_str();
      *err = std::string("cannot open X display \"") + (shown ? shown : "") + "\"";
    }
    return nullptr;
  }
  {
    std::lock_guard guard(registry().lock);
    registry().ours.insert(d);
  }
  install_handler();
  return display_ptr(d);
}

error_trap::error_trap(Display* d) : d_(d) {
  install_handler();
  XSync(d_, False);  // errors of earlier requests are not ours to report
  std::lock_guard guard(registry().lock);
  registry().trapped[d_] = 0;
}

error_trap::~error_trap() {
  XSync(d_, False);
  std::lock_guard guard(registry().lock);
  registry().trapped.erase(d_);
}

int error_trap::sync() {
  XSync(d_, False);
  std::lock_guard guard(registry().lock);
  return registry().trapped[d_];
}

std::unique_ptr<xkb_layouts> load_layouts(Display* d) {
  xcb_connection_t* c = XGetXCBConnection(d);
  if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr,
                                   nullptr, nullptr))
    return nullptr;
  const std::int32_t device = xkb_x11_get_core_keyboard_device_id(c);
  if (device < 0) return nullptr;
  xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!ctx) return nullptr;
  xkb_keymap* km = xkb_x11_keymap_new_from_device(ctx, c, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
  xkb_context_unref(ctx);
  if (!km) return nullptr;
  std::unique_ptr<xkb_layouts> l = xkb_layouts::from_keymap(km);
  xkb_keymap_unref(km);
  return l;
}

int select_keymap_events(Display* d) {
  int opcode = 0, event_base = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(d, &opcode, &event_base, &error_base, &major, &minor)) return -1;
  const unsigned mask = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
  XkbSelectEvents(d, XkbUseCoreKbd, mask, mask);
  return event_base;
}

bool is_keymap_change(Display* d, int xkb_event_base, XEvent& ev, bool* whole) {
  *whole = false;
  if (ev.type == MappingNotify) {
    XRefreshKeyboardMapping(&ev.xmapping);
    return ev.xmapping.request != MappingPointer;
  }
  (void)d;
  if (xkb_event_base < 0 || ev.type != xkb_event_base) return false;
  const auto* any = reinterpret_cast<const XkbAnyEvent*>(&ev);
  if (any->xkb_type == XkbNewKeyboardNotify) {
    *whole = true;
    return true;
  }
  return any->xkb_type == XkbMapNotify;
}

std::shared_ptr<const xkb_layouts> keymap_holder::layouts() const {
  std::lock_guard guard(lock_);
  return layouts_;
}

void keymap_holder::replace(std::unique_ptr<xkb_layouts> l, bool whole_keyboard) {
  std::lock_guard guard(lock_);
  if (l) layouts_ = std::move(l);
  // A new keyboard (setxkbmap) comes through XKB, never through the recorded core
  // requests, so keycodes rebound before it mean nothing afterwards.
  if (whole_keyboard) rebound_.clear();
}

std::vector<std::uint32_t> keymap_holder::rebound(std::uint32_t keycode) const {
  std::lock_guard guard(lock_);
  auto it = rebound_.find(keycode);
  return it == rebound_.end() ? std::vector<std::uint32_t>{} : it->second;
}

void keymap_holder::rebind(std::uint32_t keycode, std::vector<std::uint32_t> keysyms) {
  std::lock_guard guard(lock_);
  rebound_[keycode] = std::move(keysyms);
}

modifier_masks read_modifier_masks(Display* d) {
  modifier_masks m;
  XModifierKeymap* map = XGetModifierMapping(d);
  if (!map) return m;
  const KeyCode num = XKeysymToKeycode(d, XK_Num_Lock);
  const KeyCode level3 = XKeysymToKeycode(d, XK_ISO_Level3_Shift);
  for (int row = 0; row < 8; ++row) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      const KeyCode kc = map->modifiermap[row * map->max_keypermod + i];
      if (!kc) continue;
      if (kc == num) m.num_lock |= 1u << row;
      if (kc == level3) m.alt_gr |= 1u << row;
    }
  }
  XFreeModifiermap(map);
  if (!m.alt_gr) m.alt_gr = Mod5Mask;
  return m;
}

unsigned xmods_for(std::uint8_t mods, const modifier_masks& masks) {
  unsigned x = 0;
  if (mods & MOD_SHIFT) x |= ShiftMask;
  if (mods & MOD_CTRL) x |= ControlMask;
  if (mods & MOD_ALT) x |= Mod1Mask;
  if (mods & MOD_WIN) x |= Mod4Mask;
  if (mods & MOD_ALTGR) x |= masks.alt_gr;
  return x;
}

std::vector<unsigned> modifier_keycodes(Display* d, int row) {
  std::vector<unsigned> out;
  XModifierKeymap* map = XGetModifierMapping(d);
  if (!map) return out;
  for (int i = 0; i < map->max_keypermod; ++i) {
    const KeyCode kc = map->modifiermap[row * map->max_keypermod + i];
    if (kc) out.push_back(kc);
  }
  XFreeModifiermap(map);
  return out;
}

struct glib_loop::pending {
  glib_loop* owner;
  timer_id id = 0;
  std::function<void()> fn;
};

glib_loop::glib_loop(GMainContext* context) : context_(g_main_context_ref(context)) {}

glib_loop::~glib_loop() {
  std::map<timer_id, pending*> left;
  {
    std::lock_guard guard(lock_);
    left.swap(pending_);
  }
  for (auto& [id, p] : left) {
    if (GSource* s = g_main_context_find_source_by_id(context_, static_cast<guint>(id)))
      g_source_destroy(s);
  }
  g_main_context_unref(context_);
}

std::chrono::steady_clock::time_point glib_loop::now() const {
  return std::chrono::steady_clock::now();
}

int glib_loop::fire(void* data) {
  auto* p = static_cast<pending*>(data);
  {
    std::lock_guard guard(p->owner->lock_);
    p->owner->pending_.erase(p->id);
  }
  p->fn();
  return G_SOURCE_REMOVE;
}

event_loop::timer_id glib_loop::attach(void* source, std::function<void()> fn) {
  auto* s = static_cast<GSource*>(source);
  auto* p = new pending{this, 0, std::move(fn)};
  g_source_set_callback(s, fire, p, [](gpointer data) { delete static_cast<pending*>(data); });
  // Registered before the source can fire on the loop's thread.
  std::lock_guard guard(lock_);
  p->id = g_source_attach(s, context_);
  pending_[p->id] = p;
  g_source_unref(s);
  return p->id;
}

event_loop::timer_id glib_loop::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  return attach(g_timeout_source_new(static_cast<guint>(delay.count() < 0 ? 0 : delay.count())),
                std::move(fn));
}

void glib_loop::cancel(timer_id id) {
  {
    std::lock_guard guard(lock_);
    if (!pending_.erase(id)) return;
  }
  if (GSource* s = g_main_context_find_source_by_id(context_, static_cast<guint>(id)))
    g_source_destroy(s);
}

void glib_loop::post(std::function<void()> fn) {
  GSource* s = g_idle_source_new();
  g_source_set_priority(s, G_PRIORITY_DEFAULT);
  attach(s, std::move(fn));
}

namespace {

// Xlib reads events into its own queue during other calls, leaving the fd quiet while
// events wait: the source also checks that queue.
struct x_source {
  GSource base;
  Display* display;
  gpointer tag;
  std::function<void(XEvent&)>* fn;
};

gboolean x_prepare(GSource* s, gint* timeout) {
  *timeout = -1;
  return XEventsQueued(reinterpret_cast<x_source*>(s)->display, QueuedAlready) > 0;
}

gboolean x_check(GSource* s) {
  auto* xs = reinterpret_cast<x_source*>(s);
  return (g_source_query_unix_fd(s, xs->tag) & G_IO_IN) ||
         XEventsQueued(xs->display, QueuedAlready) > 0;
}

gboolean x_dispatch(GSource* s, GSourceFunc, gpointer) {
  auto* xs = reinterpret_cast<x_source*>(s);
  while (XPending(xs->display)) {
    XEvent ev;
    XNextEvent(xs->display, &ev);
    (*xs->fn)(ev);
  }
  return G_SOURCE_CONTINUE;
}

void x_finalize(GSource* s) { delete reinterpret_cast<x_source*>(s)->fn; }

GSourceFuncs x_source_funcs = {x_prepare, x_check, x_dispatch, x_finalize, nullptr, nullptr};

}  // namespace

display_watch::display_watch(GMainContext* context, Display* d, std::function<void(XEvent&)> fn) {
  GSource* s = g_source_new(&x_source_funcs, sizeof(x_source));
  auto* xs = reinterpret_cast<x_source*>(s);
  xs->display = d;
  xs->fn = new std::function<void(XEvent&)>(std::move(fn));
  xs->tag = g_source_add_unix_fd(s, ConnectionNumber(d), G_IO_IN);
  g_source_attach(s, context);
  source_ = s;
}

display_watch::~display_watch() {
  auto* s = static_cast<GSource*>(source_);
  g_source_destroy(s);
  g_source_unref(s);
}

}  // namespace quillo::x11
