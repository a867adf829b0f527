#pragma once
// The desktop as the program sees it. Everything above platform/ reaches the operating
// system only through these interfaces; the answers are shaped by what the program asks,
// not by any one system. Backends: platform/sim (tests) and the basic backend made by
// platform_create_default.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keys.h"

namespace quillo {

enum class registry_root { current_user, local_machine };

// The few registry values the program reads and adjusts (the low-level hook time-out,
// the installation folder). Key paths use backslashes and, like names, are compared
// without regard to case. A value read with the wrong type reads as missing.
class registry {
 public:
  virtual ~registry() = default;

  virtual bool key_exists(registry_root root, std::string_view key) const = 0;
  // Creates the key and the keys above it; true when it exists afterwards.
  virtual bool create_key(registry_root root, std::string_view key) = 0;
  virtual bool value_exists(registry_root root, std::string_view key,
                            std::string_view name) const = 0;
  virtual std::optional<std::uint32_t> get_dword(registry_root root, std::string_view key,
                                                 std::string_view name) const = 0;
  virtual std::optional<std::string> get_string(registry_root root, std::string_view key,
                                                std::string_view name) const = 0;
  // Setting a value fails when its key does not exist; a value of the other type is replaced.
  virtual bool set_dword(registry_root root, std::string_view key, std::string_view name,
                         std::uint32_t value) = 0;
  virtual bool set_string(registry_root root, std::string_view key, std::string_view name,
                          std::string_view value) = 0;
  // A value that does not exist counts as deleted; a missing key is a failure.
  virtual bool delete_value(registry_root root, std::string_view key, std::string_view name) = 0;
};

struct os_version {
  int major = 0;
  int minor = 0;
};

// "Above 6.1" (Windows 8 and later) is the line the hook time-out rule draws.
constexpr bool os_version_above(os_version v, int major, int minor) {
  return v.major > major || (v.major == major && v.minor > minor);
}

struct point {
  int x = 0;
  int y = 0;
  bool operator==(const point&) const = default;
};
struct rect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  bool operator==(const rect&) const = default;
};

// Work handed to the thread that runs the program's main loop (the GUI thread). Hotkeys,
// clipboard answers, tray clicks and timers arrive through it.
class event_loop {
 public:
  using timer_id = std::uint64_t;
  virtual ~event_loop() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  // Runs fn once on the loop's thread after delay.
  virtual timer_id after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  virtual void cancel(timer_id id) = 0;
  // The only call safe from any thread.
  virtual void post(std::function<void()> fn) = 0;
};

enum class key_origin : std::uint8_t {
  physical,  // typed by the user
  injected,  // sent by another program
  self,      // sent by this program
};

// One key going down or up, as the keyboard hook sees it.
struct key_event {
  vk_code vk = 0;
  std::uint16_t scan = 0;
  bool extended = false;
  bool down = true;
  key_origin origin = key_origin::physical;
  mod_state before;             // modifier and lock state before this event
  std::uint32_t layout = 0;     // keyboard layout (group) in force
  std::uint32_t time_ms = 0;
  std::uint32_t native = 0;     // the backend's own key number (X keycode)
  // False when the key has already reached the application: only intercepted chords can
  // still be swallowed, and for every other key the verdict is ignored. The release of a
  // swallowed press is reported too.
  bool can_swallow = false;
};

enum class verdict { pass, swallow };
enum class mouse_button { left, right, middle };

// Receives what the user types, on the thread that called input_monitor::run.
class input_handler {
 public:
  virtual ~input_handler() = default;
  virtual verdict on_key(const key_event& e) = 0;
  virtual void on_button(mouse_button b, point where) = 0;
};

// The low-level keyboard and mouse hook.
class input_monitor {
 public:
  virtual ~input_monitor() = default;
  // Delivers every key and button event to handler on the calling thread (the engine's
  // hook thread) until stop(). False when observation cannot start; ready() is called
  // once it has started.
  virtual bool run(input_handler& handler, const std::function<void()>& ready) = 0;
  // Ends run(); safe from any thread.
  virtual void stop() = 0;
  // The chords whose press the handler may swallow (the trigger key). Replaces the set.
  virtual bool set_intercepted(std::vector<key_chord> chords) = 0;
};

struct translation {
  std::u32string text;        // what the key types; empty for a dead key or a non-character key
  bool dead_pending = false;  // a dead key waits for the next key
};

// Dead-key state between keys of one typing stream.
class compose_session {
 public:
  virtual ~compose_session() = default;
  virtual void reset() = 0;
};

// Keyboard state and layouts.
class keyboard {
 public:
  virtual ~keyboard() = default;
  virtual std::uint32_t active_layout() const = 0;
  virtual std::string layout_name(std::uint32_t layout) const = 0;
  virtual std::unique_ptr<compose_session> new_compose() const = 0;
  // The characters a key event types in its layout with its modifier state (ToUnicodeEx).
  virtual translation translate(const key_event& e, compose_session& compose) const = 0;
  // The key and modifiers that type c on a layout (VkKeyScanEx); nullopt when no key does.
  virtual std::optional<key_chord> chord_for(char32_t c, std::uint32_t layout) const = 0;
  virtual mod_state modifiers() const = 0;
  virtual bool is_down(vk_code vk) const = 0;
  // Called on the GUI thread when the layout or keymap changes.
  virtual void on_changed(std::function<void()> fn) = 0;
};

// A part of a run sent in one go: its keys, then its characters as type_text types them.
struct injected_part {
  std::vector<key_action> keys;
  std::u32string text;
};

// Sends keys and text to the focused application.
class key_injector {
 public:
  virtual ~key_injector() = default;
  virtual bool send(std::span<const key_action> actions) = 0;
  // Any character: through the layout's keys where there are some, otherwise through keys
  // bound for the purpose (restored later); the caller never sees the difference.
  virtual bool type_text(std::u32string_view text) = 0;
  // How many different characters without a key type_text can hold ready at once; nullopt:
  // no limit. A text with more of them is typed in slow rounds, and with none free (0) its
  // characters without a key cannot be typed at all: such a text is better pasted.
  virtual std::optional<std::size_t> keyless_capacity() { return std::nullopt; }
  // The parts in order as one uninterrupted burst: a key the user presses meanwhile reaches
  // the application before all of it or after all of it, never between. Whatever the
  // characters without a key need is prepared before the first key goes, and where the
  // system must switch Caps Lock off to type, it is off for the burst only. The default
  // sends the parts one by one (for a system that needs neither).
  // Returns how many parts went out whole: at a part whose characters could not be typed
  // the run stops, after that part's keys.
  virtual std::size_t send_run(std::span<const injected_part> parts) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (!parts[i].keys.empty()) send(parts[i].keys);
      if (!parts[i].text.empty() && !type_text(parts[i].text)) return i;
    }
    return parts.size();
  }
  // Calls fn once every key the user holds is released, or after timeout.
  virtual void when_keys_released(std::function<void()> fn, std::chrono::milliseconds timeout) = 0;
};

struct window_info {
  std::uint64_t id = 0;
  std::string cls;       // window class (WM_CLASS class part)
  std::string instance;  // WM_CLASS instance part
  std::string title;
  int pid = 0;
};

// Windows, the caret and the typing tooltip.
class desktop {
 public:
  virtual ~desktop() = default;
  virtual std::optional<window_info> foreground() = 0;
  // Called on the GUI thread.
  virtual void on_foreground_changed(std::function<void(const window_info&)> fn) = 0;
  // The caret of the focused window in screen coordinates; nullopt when unknown.
  virtual std::optional<rect> caret() = 0;
  virtual point pointer() = 0;
  // A tooltip near a point that never takes the focus.
  virtual void show_tip(point where, std::string_view text) = 0;
  virtual void hide_tip() = 0;
};

struct clip_format {
  std::string name;  // target or format name ("UTF8_STRING", "text/html", "image/png")
  std::vector<std::byte> data;
  // How the owner labelled the data, where a backend keeps it (X11: the reply's type atom
  // and its 8/16/32-bit unit); empty type and 0 mean "as the name says" and bytes.
  std::string type;
  int unit_bits = 0;
  bool operator==(const clip_format&) const = default;
};
using clip_snapshot = std::vector<clip_format>;

// The clipboard. Answers arrive on the GUI thread.
class clipboard {
 public:
  virtual ~clipboard() = default;
  // Every format the clipboard holds now.
  virtual void snapshot(std::function<void(clip_snapshot)> done) = 0;
  // Offers text; on_fetched runs when an application takes it (the paste happened).
  virtual void set_text(std::string utf8, std::function<void()> on_fetched) = 0;
  // Offers exactly the formats of an earlier snapshot again; an empty one gives the
  // clipboard up while we own it, so that it is empty again.
  virtual void restore(clip_snapshot formats) = 0;
  virtual void text(std::function<void(std::optional<std::string>)> done) = 0;
};

// A registration that ends when its handle is destroyed.
class registration {
 public:
  virtual ~registration() = default;
};

// Global hotkeys; presses are delivered on the GUI thread.
class hotkeys {
 public:
  virtual ~hotkeys() = default;
  // nullptr when the chord cannot be had (another program holds it).
  [[nodiscard]] virtual std::unique_ptr<registration> add(int id, key_chord chord) = 0;
  virtual void on_hotkey(std::function<void(int id)> fn) = 0;
};

struct menu_item {
  int id = 0;
  std::string label;  // empty: a separator
  bool enabled = true;
  bool checked = false;
  bool checkable = false;  // a check item, shown with its box even when not checked
};

// The notification-area icon with its menu.
class tray {
 public:
  virtual ~tray() = default;
  virtual void show(std::string icon_path, std::string tooltip, std::vector<menu_item> items) = 0;
  virtual void hide() = 0;
  virtual void on_menu(std::function<void(int id)> fn) = 0;
  // May never fire on desktops whose tray has no click (the menu has every action too).
  virtual void on_click(std::function<void(mouse_button)> fn) = 0;
  // Whether the desktop shows the icon now (a tray host took it); false while hidden.
  virtual bool on_desktop() const = 0;
};

enum class show_mode : std::uint8_t { normal = 0, minimized = 1, maximized = 2 };

// Opening documents and starting programs.
class shell {
 public:
  virtual ~shell() = default;
  // A path, a folder or a URL, with the handler the desktop chose for it.
  virtual bool open(const std::string& path_or_url, std::string* err) = 0;
  virtual bool run(const std::string& program, const std::vector<std::string>& args,
                   const std::string& working_dir, show_mode mode, bool elevated,
                   std::string* err) = 0;
};

struct app_entry {
  std::string id;    // desktop file id ("firefox.desktop")
  std::string name;
  std::string exec;
};

// The rest of the system: folders, browsers, identifiers, sound, power, one instance.
class system_services {
 public:
  virtual ~system_services() = default;
  virtual std::vector<app_entry> browsers() = 0;
  virtual std::optional<app_entry> default_browser() = 0;
  virtual std::string new_guid() = 0;
  virtual void play_sound(std::span<const std::byte> wav) = 0;
  // Called on the GUI thread after the computer resumes from sleep.
  virtual void on_resume(std::function<void()> fn) = 0;
  // first: this process is the first instance; later starts hand their argument to it and
  // on_handover receives it on the GUI thread. later: another instance of this user runs.
  // failed (err says why): no lock could be had, so the program cannot know it is alone.
  enum class instance_claim { first, later, failed };
  virtual instance_claim claim_single_instance(std::function<void(std::string)> on_handover,
                                               std::string* err) = 0;
  // From a later start: gives text to the first instance. False (err says why) when none
  // answers, or when the one listening is not this user's.
  virtual bool hand_over(const std::string& text, std::string* err) = 0;
};

class platform {
 public:
  virtual ~platform() = default;

  // nullptr where the system has no registry: the steps that adjust it are then skipped.
  virtual registry* system_registry() = 0;
  // Two-letter ISO 639 language of the current keyboard layout, lower case ("en");
  // nullopt when it cannot be read.
  virtual std::optional<std::string> keyboard_layout_language() const = 0;
  // The Windows version the program runs on; nullopt on any other system.
  virtual std::optional<os_version> windows_version() const = 0;

  // The desktop's parts; nullptr where a backend has none (the basic backend has none).
  virtual event_loop* loop() { return nullptr; }
  virtual input_monitor* input() { return nullptr; }
  virtual keyboard* keys() { return nullptr; }
  virtual key_injector* injector() { return nullptr; }
  virtual desktop* screen() { return nullptr; }
  virtual clipboard* clip() { return nullptr; }
  virtual hotkeys* hotkey_service() { return nullptr; }
  virtual tray* tray_icon() { return nullptr; }
  virtual shell* launcher() { return nullptr; }
  virtual system_services* system() { return nullptr; }
};

struct platform_options {
  // Environment lookup of the basic backend (an unset variable reads as ""); empty: the
  // process environment. Lets tests vary the locale without touching the process.
  std::function<std::string(const char* name)> getenv;
};

// The backend for real use on this system. Until the desktop backend exists it has no
// registry and takes the keyboard language from the locale environment.
std::unique_ptr<platform> platform_create_default(const platform_options& options = {});

// The active platform: the one last given to platform_set, else a default one made on
// first use. Swap it only while no other thread uses it (at start-up, or in a test).
platform& platform_get();
// Installs p (nullptr: back to the default on next use) and returns the previous one.
std::unique_ptr<platform> platform_set(std::unique_ptr<platform> p);

// The language part of a POSIX locale name: "en_US.UTF-8" -> "en", "de_DE@euro" -> "de";
// nullopt for "", "C", "POSIX" and anything that does not start with 2 or 3 letters.
std::optional<std::string> platform_language_from_locale(std::string_view locale);

}  // namespace quillo
