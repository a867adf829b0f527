#pragma once
// The desktop as the program sees it. Everything above platform/ reaches the operating
// system only through these interfaces; the answers are shaped by what the program asks,
// not by any one system. Backends: platform/sim (tests) and the basic backend made by
// platform_create_default.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
