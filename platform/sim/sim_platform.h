#pragma once
// A simulated desktop for tests: an in-memory registry, and a keyboard language and a
// Windows version that the test chooses.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/platform.h"
#include "platform/sim/sim_clipboard.h"
#include "platform/sim/sim_input.h"
#include "platform/sim/sim_keyboard.h"
#include "platform/sim/sim_loop.h"
#include "platform/sim/sim_services.h"
#include "platform/sim/sim_windows.h"

namespace quillo {

class sim_registry final : public registry {
 public:
  bool key_exists(registry_root root, std::string_view key) const override;
  bool create_key(registry_root root, std::string_view key) override;
  bool value_exists(registry_root root, std::string_view key, std::string_view name) const override;
  std::optional<std::uint32_t> get_dword(registry_root root, std::string_view key,
                                         std::string_view name) const override;
  std::optional<std::string> get_string(registry_root root, std::string_view key,
                                        std::string_view name) const override;
  bool set_dword(registry_root root, std::string_view key, std::string_view name,
                 std::uint32_t value) override;
  bool set_string(registry_root root, std::string_view key, std::string_view name,
                  std::string_view value) override;
  bool delete_value(registry_root root, std::string_view key, std::string_view name) override;

  // Every value, one line each in sorted order, so tests compare the whole registry:
  // "HKEY_CURRENT_USER\Control Panel\Desktop\LowLevelHooksTimeout = dword:1000" or
  // "... = sz:text". Keys and names keep the spelling they were created with.
  std::string dump() const;

 private:
  using value = std::variant<std::uint32_t, std::string>;
  struct named_value {
    std::string name;
    value data;
  };
  struct key_node {
    std::string path;                           // as first created
    std::map<std::string, named_value> values;  // by lower-case name
  };
  using key_id = std::pair<registry_root, std::string>;  // root and lower-case path

  static key_id id_of(registry_root root, std::string_view key);
  const named_value* find(registry_root root, std::string_view key, std::string_view name) const;
  bool set(registry_root root, std::string_view key, std::string_view name, value v);

  std::map<key_id, key_node> keys_;
};

class sim_platform final : public platform {
 public:
  // Starts as Windows 10 with an English keyboard and an empty registry.
  sim_platform() = default;

  registry* system_registry() override { return registry_available_ ? &registry_ : nullptr; }
  std::optional<std::string> keyboard_layout_language() const override { return language_; }
  std::optional<os_version> windows_version() const override { return version_; }

  clipboard* clip() override { return &clipboard_; }
  hotkeys* hotkey_service() override { return &hotkeys_; }
  tray* tray_icon() override { return &tray_; }
  shell* launcher() override { return &shell_; }
  system_services* system() override { return &system_; }
  event_loop* loop() override { return &loop_; }
  input_monitor* input() override { return &input_; }
  keyboard* keys() override { return &keyboard_; }
  key_injector* injector() override { return &input_.injector(); }
  desktop* screen() override { return &desktop_; }

  sim_registry& registry_store() { return registry_; }
  sim_clipboard& sim_clip() { return clipboard_; }
  sim_hotkeys& sim_hotkey_service() { return hotkeys_; }
  sim_tray& sim_tray_icon() { return tray_; }
  sim_shell& sim_launcher() { return shell_; }
  sim_system_services& sim_system() { return system_; }
  // Caret, pointer and tooltip: the simulated desktop answers those parts from here.
  sim_caret_tip& caret_tip() { return caret_tip_; }
  // Keys in, text out: the virtual clock, the us and de layouts, the windows with their
  // text fields, and the key path with the user's hands. Foreground and layout changes are
  // announced through sim_loop(); set_gui_poster(sim_loop().poster()) routes the other
  // services' answers there too.
  sim_event_loop& sim_loop() { return loop_; }
  sim_keyboard& sim_keys() { return keyboard_; }
  sim_desktop& sim_screen() { return desktop_; }
  sim_input& sim_keyboard_input() { return input_; }
  // Where clipboard answers, hotkey presses, tray clicks, resumes and hand-overs are
  // delivered (the simulated GUI thread); empty: at once, on the calling thread. Set it
  // before the services are used.
  void set_gui_poster(sim_poster post) { gui_post_ = std::move(post); }
  // Off: the platform answers as a system without a registry does.
  void set_registry_available(bool on) { registry_available_ = on; }
  void set_keyboard_layout_language(std::optional<std::string> language) {
    language_ = std::move(language);
  }
  void set_windows_version(std::optional<os_version> version) { version_ = version; }

 private:
  sim_registry registry_;
  bool registry_available_ = true;
  std::optional<std::string> language_ = "en";
  std::optional<os_version> version_ = os_version{10, 0};

  sim_poster gui_post_;
  // Declared after gui_post_: the services post through it, whatever it is set to later.
  sim_poster forward_ = [this](std::function<void()> fn) { sim_post(gui_post_, std::move(fn)); };
  sim_clipboard clipboard_{forward_};
  sim_hotkeys hotkeys_{forward_};
  sim_tray tray_{forward_};
  sim_shell shell_;
  sim_system_services system_{forward_};
  sim_caret_tip caret_tip_;

  sim_event_loop loop_;
  sim_keyboard keyboard_{{"us", "de"}, loop_.poster()};
  sim_desktop desktop_{clipboard_, caret_tip_, loop_.poster()};
  sim_input input_{keyboard_, desktop_, loop_};
};

}  // namespace quillo
