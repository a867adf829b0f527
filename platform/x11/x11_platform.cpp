#include "platform/x11/x11_platform.h"

#include <X11/extensions/XTest.h>
#include <glib.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/common/posix_system_services.h"
#include "platform/x11/detail/x11_parts.h"

namespace quillo {

namespace {

using namespace x11;

// Three kinds of connection: the GUI one (keyboard state, windows, hotkeys; GUI thread),
// the injector's (its client id names our own keys) and the monitor's two (hook thread).
class x11_platform final : public platform {
 public:
  x11_platform(std::string display, display_ptr gui, display_ptr inj,
               std::unique_ptr<gtk_services> gtk, const std::string& runtime_dir)
      : fallback_(platform_create_default()),
        gui_(std::move(gui)),
        keymap_(std::make_shared<keymap_holder>()),
        gtk_(std::move(gtk)),
        glib_loop_(g_main_context_default()) {
    event_loop& loop = gtk_ ? gtk_->loop() : glib_loop_;
    xkb_event_base_ = select_keymap_events(gui_.get());
    keymap_->replace(load_layouts(gui_.get()), true);
    injector_ = std::make_unique<injector_x11>(std::move(inj), loop);
    if (!runtime_dir.empty()) {
      // One record per display: an instance on another one leaves keys on another server.
      const std::string name = DisplayString(gui_.get());
      std::string file = "keys-";
      for (char c : name) file += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      injector_->use_record(runtime_dir + "/" + file, name);
    }
    monitor_ = std::make_unique<input_monitor_x11>(std::move(display), keymap_, injector_->id_base());
    keyboard_ = std::make_unique<keyboard_x11>(gui_.get(), keymap_);
    desktop_ = std::make_unique<desktop_x11>(gui_.get(), loop, gtk_.get());
    hotkeys_ = std::make_unique<hotkeys_x11>(gui_.get(), keymap_);
    system_ = std::make_unique<posix_system_services>(loop);
    // Both loops are GLib's default context, which GTK's main loop runs.
    watch_ = std::make_unique<display_watch>(glib_loop_.context(), gui_.get(),
                                             [this](XEvent& ev) { on_event(ev); });
    // A later start must not find a socket nobody answers on.
    set_display_lost_platform_action([this] {
      const std::string socket = system_->instance_socket();
      if (!socket.empty()) ::unlink(socket.c_str());
    });
  }

  ~x11_platform() override {
    set_display_lost_platform_action({});
    watch_.reset();
    system_.reset();
    hotkeys_.reset();
    desktop_.reset();
    injector_.reset();
    monitor_.reset();
    keyboard_.reset();
    gtk_.reset();
  }

  bool usable() const { return keymap_->layouts() != nullptr; }
  std::string give_back_leftovers() { return injector_->give_back_leftovers(); }

  registry* system_registry() override { return nullptr; }
  std::optional<std::string> keyboard_layout_language() const override {
    return fallback_->keyboard_layout_language();
  }
  std::optional<os_version> windows_version() const override { return std::nullopt; }

  event_loop* loop() override { return gtk_ ? &gtk_->loop() : &glib_loop_; }
  clipboard* clip() override { return gtk_ ? &gtk_->clip() : nullptr; }
  tray* tray_icon() override { return gtk_ ? &gtk_->tray_icon() : nullptr; }
  shell* launcher() override { return gtk_ ? &gtk_->launcher() : nullptr; }
  system_services* system() override { return system_.get(); }
  input_monitor* input() override { return monitor_.get(); }
  keyboard* keys() override { return keyboard_.get(); }
  key_injector* injector() override { return injector_.get(); }
  desktop* screen() override { return desktop_.get(); }
  hotkeys* hotkey_service() override { return hotkeys_.get(); }

 private:
  void on_event(XEvent& ev) {
    bool whole = false;
    if (is_keymap_change(gui_.get(), xkb_event_base_, ev, &whole)) {
      keymap_->replace(load_layouts(gui_.get()), whole);
      hotkeys_->keymap_changed();
      keyboard_->keymap_changed();
      return;
    }
    hotkeys_->on_event(ev);
    desktop_->on_event(ev);
  }

  std::unique_ptr<platform> fallback_;
  display_ptr gui_;
  std::shared_ptr<keymap_holder> keymap_;
  std::unique_ptr<gtk_services> gtk_;
  glib_loop glib_loop_;
  int xkb_event_base_ = -1;
  std::unique_ptr<injector_x11> injector_;
  std::unique_ptr<input_monitor_x11> monitor_;
  std::unique_ptr<keyboard_x11> keyboard_;
  std::unique_ptr<desktop_x11> desktop_;
  std::unique_ptr<hotkeys_x11> hotkeys_;
  std::unique_ptr<posix_system_services> system_;
  std::unique_ptr<display_watch> watch_;
};

}  // namespace

std::unique_ptr<platform> platform_create_x11(const x11_options& options, std::string* err) {
  const char* session = std::getenv("XDG_SESSION_TYPE");
  if (session && std::strcmp(session, "wayland") == 0) {
    if (err)
      *err = "this is a Wayland session: X11 recording and injection would reach only "
             "XWayland windows";
    return nullptr;
  }
  XInitThreads();
  display_ptr gui = open_display(options.display, err);
  if (!gui) return nullptr;
  display_ptr inj = open_display(options.display, err);
  if (!inj) return nullptr;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(inj.get(), &event_base, &error_base, &major, &minor)) {
    if (err) *err = "the X server has no XTEST extension";
    return nullptr;
  }
  std::unique_ptr<gtk_services> gtk;
  if (options.gtk) {
    gtk_services_options gtk_options = options.gtk_options;
    if (gtk_options.display.empty()) gtk_options.display = options.display;  // one desktop
    gtk = gtk_services::create(gtk_options, err);
    if (!gtk) return nullptr;
  }
  auto p = std::make_unique<x11_platform>(options.display, std::move(gui), std::move(inj),
                                          std::move(gtk), options.runtime_dir);
  if (!p->usable()) {
    if (err) *err = "the X server's keymap cannot be read (no XKB)";
    return nullptr;
  }
  set_display_lost_program_action(options.on_display_lost, x11_display_lost_status);
  install_io_error_handler();
  return p;
}

std::string x11_give_back_leftovers(platform& p) {
  auto* x = dynamic_cast<x11_platform*>(&p);
  return x ? x->give_back_leftovers() : std::string();
}

}  // namespace quillo
