#pragma once
// Internals of platform/gtk: one class per service, all on the GUI thread.

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gtk/gtk_services.h"

typedef struct _AtspiEventListener AtspiEventListener;
typedef struct _AtspiAccessible AtspiAccessible;
typedef struct _AtspiEvent AtspiEvent;

namespace quillo::gtk_detail {

// The address that stands for "this session has no bus": it names no transport, so GLib and
// libdbus fail to connect instead of autolaunching a bus through X11.
inline constexpr const char* no_bus_address = "disabled:";

// True when DBUS_SESSION_BUS_ADDRESS names a bus; checked before anything connects.
bool session_bus_usable();

class gtk_event_loop final : public event_loop {
 public:
  gtk_event_loop();
  ~gtk_event_loop() override;
  std::chrono::steady_clock::time_point now() const override;
  timer_id after(std::chrono::milliseconds delay, std::function<void()> fn) override;
  void cancel(timer_id id) override;
  void post(std::function<void()> fn) override;

 private:
  using time_point = std::chrono::steady_clock::time_point;
  static gboolean fire(gpointer data);
  void arm();
  // Every timer waits in one queue behind one GLib source, so timers that are overdue
  // together (the loop was busy) still run in the order they were due.
  std::map<std::pair<time_point, timer_id>, std::function<void()>> queue_;
  std::unordered_map<timer_id, time_point> due_;
  guint source_ = 0;
  time_point armed_for_{};
  timer_id next_ = 1;
  // Posted work that is still queued when the loop goes away must not run.
  std::shared_ptr<std::atomic<bool>> alive_;
};

// True while the object that made the token exists; GTK callbacks outlive our objects.
using life_token = std::shared_ptr<int>;
using life_watch = std::weak_ptr<int>;

class gtk_clipboard final : public clipboard {
 public:
  gtk_clipboard(std::size_t target_cap, std::chrono::milliseconds budget);
  ~gtk_clipboard() override;
  void snapshot(std::function<void(clip_snapshot)> done) override;
  void set_text(std::string utf8, std::function<void()> on_fetched) override;
  void restore(clip_snapshot formats) override;
  void text(std::function<void(std::optional<std::string>)> done) override;

 private:
  struct offer;
  void own(std::unique_ptr<offer> o, const std::vector<std::string>& targets);
  static void serve(GtkClipboard*, GtkSelectionData* sel, guint info, gpointer data);
  static void cleared(GtkClipboard*, gpointer data);

  GtkClipboard* board_;
  std::size_t cap_;
  std::chrono::milliseconds budget_;
  offer* current_ = nullptr;  // what we offer while we own the selection
  life_token life_ = std::make_shared<int>(0);
};

class gtk_tray final : public tray {
 public:
  explicit gtk_tray(std::string id);
  ~gtk_tray() override;
  void show(std::string icon_path, std::string tooltip, std::vector<menu_item> items) override;
  void hide() override;
  void on_menu(std::function<void(int id)> fn) override;
  void on_click(std::function<void(mouse_button)> fn) override;
  tray_kind kind() const { return kind_; }
  bool on_desktop() const override;

 private:
  GtkWidget* build_menu(const std::vector<menu_item>& items);
  static bool watcher_present();

  std::string id_;
  tray_kind kind_ = tray_kind::none;
  GObject* indicator_ = nullptr;
  GObject* status_icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::function<void(int)> on_menu_;
  std::function<void(mouse_button)> on_click_;
};

class gtk_shell final : public shell {
 public:
  bool open(const std::string& path_or_url, std::string* err) override;
  bool run(const std::string& program, const std::vector<std::string>& args,
           const std::string& working_dir, show_mode mode, bool elevated,
           std::string* err) override;
};

// Follows the focused accessible text through AT-SPI events.
class caret_tracker {
 public:
  caret_tracker();
  ~caret_tracker();
  std::optional<rect> caret();
  bool active() const { return listener_ != nullptr; }

 private:
  static void on_event(AtspiEvent* event, void* data);
  void forget();
  AtspiEventListener* listener_ = nullptr;
  AtspiAccessible* focus_ = nullptr;
};

class tooltip {
 public:
  ~tooltip();
  void show(point where, std::string_view text);
  void hide();

 private:
  GtkWidget* window_ = nullptr;
  GtkWidget* label_ = nullptr;
};

}  // namespace quillo::gtk_detail
