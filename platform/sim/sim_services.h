#pragma once
// Simulated hotkeys, tray, shell, caret and tooltip, and system services. Each records what
// the program asked of it so tests can assert on it, and offers the test the events the
// desktop would send (a hotkey press, a menu click, a resume). Events reach the program
// through a sim_poster, which stands for its GUI thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/sim_clipboard.h"

namespace quillo {

// Thread-safe: the hook thread may register while the GUI thread presses.
class sim_hotkeys final : public hotkeys {
 public:
  explicit sim_hotkeys(sim_poster post = {});
  ~sim_hotkeys() override;

  // nullptr when another program holds the chord or a live registration has it already.
  // The handle may outlive this object.
  [[nodiscard]] std::unique_ptr<registration> add(int id, key_chord chord) override;
  void on_hotkey(std::function<void(int id)> fn) override;

  // Another program grabs or lets go of a chord.
  void take_by_other_program(key_chord chord);
  void release_by_other_program(key_chord chord);
  // The user presses a chord: fires on_hotkey with the registration's id through the
  // poster; false when the program has not registered the chord.
  bool press_hotkey(key_chord chord);
  bool is_registered(key_chord chord) const;
  std::size_t registered_count() const;

 private:
  struct state;
  std::shared_ptr<state> state_;
  sim_poster post_;
};

// The notification-area icon. Records every call as a readable line in log().
class sim_tray final : public tray {
 public:
  explicit sim_tray(sim_poster post = {});

  void show(std::string icon_path, std::string tooltip, std::vector<menu_item> items) override;
  void hide() override;
  void on_menu(std::function<void(int id)> fn) override;
  void on_click(std::function<void(mouse_button)> fn) override;

  bool visible() const { return visible_; }
  bool on_desktop() const override { return visible_; }
  const std::string& icon_path() const { return icon_; }
  const std::string& tooltip() const { return tooltip_; }
  const std::vector<menu_item>& items() const { return items_; }
  // "show icon.png 'Quillo' [1 Open | - | 2 Pause (checked) | 3 Sync (disabled)]", "hide".
  const std::vector<std::string>& log() const { return log_; }
  // The user chooses a menu item: false (and nothing fires) when the icon is hidden or the
  // item is missing, a separator or disabled.
  bool click_menu_item(int id);
  // False when the icon is hidden.
  bool click_icon(mouse_button b);

 private:
  sim_poster post_;
  bool visible_ = false;
  std::string icon_;
  std::string tooltip_;
  std::vector<menu_item> items_;
  std::vector<std::string> log_;
  std::function<void(int)> on_menu_;
  std::function<void(mouse_button)> on_click_;
};

struct shell_request {
  enum class kind { open, run };
  kind what = kind::open;
  std::string target;  // path or URL for open, program for run
  std::vector<std::string> args;
  std::string working_dir;
  show_mode mode = show_mode::normal;
  bool elevated = false;
  bool operator==(const shell_request&) const = default;
};

// s between double quotes, with \" for a quote, \\ for a backslash, \n, \r and \t, and
// \xHH for any other control character: one argument reads as exactly one, whatever it holds.
std::string sim_quoted(std::string_view s);

// Records what the program opens and starts; nothing is launched.
class sim_shell final : public shell {
 public:
  bool open(const std::string& path_or_url, std::string* err) override;
  bool run(const std::string& program, const std::vector<std::string>& args,
           const std::string& working_dir, show_mode mode, bool elevated,
           std::string* err) override;

  // Every request, failed ones included, in order.
  const std::vector<shell_request>& requests() const { return requests_; }
  // One line per request, each path, address and argument quoted by sim_quoted:
  // "open \"https://example.org\"",
  // "run \"/usr/bin/tool\" [\"a\", \"b c\"] in \"/tmp\" minimized elevated".
  std::vector<std::string> log() const;
  // While set, every request fails with this message (as the system's own text would read).
  void set_failure(std::optional<std::string> message) { failure_ = std::move(message); }
  void clear() { requests_.clear(); }

 private:
  bool finish(std::string* err) const;

  std::vector<shell_request> requests_;
  std::optional<std::string> failure_;
};

// The caret, pointer and tooltip parts of the desktop, which a simulated desktop delegates
// to; the windows and the focus live elsewhere.
class sim_caret_tip {
 public:
  struct shown_tip {
    point where;
    std::string text;
    bool operator==(const shown_tip&) const = default;
  };

  std::optional<rect> caret() const { return caret_; }
  // nullopt: the focused application does not tell where its caret is.
  void set_caret(std::optional<rect> r) { caret_ = r; }
  point pointer() const { return pointer_; }
  void set_pointer(point p) { pointer_ = p; }

  void show_tip(point where, std::string_view text);
  void hide_tip() { tip_.reset(); }
  // The tip on screen now, if any.
  const std::optional<shown_tip>& tip() const { return tip_; }
  // Every tip shown, in order, for asserting what the user saw over time.
  const std::vector<shown_tip>& tip_history() const { return history_; }

 private:
  std::optional<rect> caret_;
  point pointer_;
  std::optional<shown_tip> tip_;
  std::vector<shown_tip> history_;
};

class sim_system_services;

// Stands for the lock and the socket of the real single instance: every
// sim_system_services that shares one hub is a process of the same user.
class sim_instance_hub {
 public:
  bool has_primary() const;

 private:
  friend class sim_system_services;
  mutable std::mutex lock_;
  sim_system_services* primary_ = nullptr;
};

class sim_system_services final : public system_services {
 public:
  explicit sim_system_services(sim_poster post = {},
                               std::shared_ptr<sim_instance_hub> hub = nullptr);
  ~sim_system_services() override;

  std::vector<app_entry> browsers() override { return browsers_; }
  std::optional<app_entry> default_browser() override { return default_browser_; }
  // "00000000-0000-0000-0000-000000000001", then ...0002: the real format, counted.
  std::string new_guid() override;
  void play_sound(std::span<const std::byte> wav) override;
  void on_resume(std::function<void()> fn) override { on_resume_ = std::move(fn); }
  instance_claim claim_single_instance(std::function<void(std::string)> on_handover,
                                       std::string* err) override;
  bool hand_over(const std::string& text, std::string* err) override;

  void set_browsers(std::vector<app_entry> list) { browsers_ = std::move(list); }
  void set_default_browser(std::optional<app_entry> b) { default_browser_ = std::move(b); }
  // The wave data of every sound played, in order.
  const std::vector<std::vector<std::byte>>& sounds() const { return sounds_; }
  // The computer wakes up: on_resume runs through the poster.
  void resume();
  // Shared with the services of a "later start" in a test.
  const std::shared_ptr<sim_instance_hub>& hub() const { return hub_; }

 private:
  sim_poster post_;
  std::shared_ptr<sim_instance_hub> hub_;
  std::vector<app_entry> browsers_;
  std::optional<app_entry> default_browser_;
  std::uint64_t guid_counter_ = 0;
  std::vector<std::vector<std::byte>> sounds_;
  std::function<void()> on_resume_;
  std::function<void(std::string)> on_handover_;
};

}  // namespace quillo
