/*
 * Supplies the basic backend, which has no registry and no Windows version and reads the keyboard
 * language from locale variables through a replaceable getenv. It also holds the process-wide
 * active platform behind one mutex, made on first platform_get and swapped by platform_set.
 */
#include "platform/platform.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "util/strings.h"

namespace quillo {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string process_getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Stands in for the desktop backend: nothing here talks to a display.
class basic_platform final : public platform {
 public:
  explicit basic_platform(platform_options options) : options_(std::move(options)) {
    if (!options_.getenv) options_.getenv = process_getenv;
  }

  registry* system_registry() override { return nullptr; }

  std::optional<std::string> keyboard_layout_language() const override {
    // POSIX precedence for the character-handling category; the first one set decides,
    // even when it is "C".
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const std::string value = options_.getenv(name);
      // The first variable set ends the search: LC_CTYPE "C" gives nullopt, and LANG is not read.
      if (!value.empty()) return platform_language_from_locale(value);
    }
    return std::nullopt;
  }

  std::optional<os_version> windows_version() const override { return std::nullopt; }

 private:
  platform_options options_;
};

std::mutex g_platform_lock;
std::unique_ptr<platform> g_platform;

}  // namespace

std::unique_ptr<platform> platform_create_default(const platform_options& options) {
  return std::make_unique<basic_platform>(options);
}

platform& platform_get() {
  std::lock_guard guard(g_platform_lock);
  if (!g_platform) g_platform = platform_create_default();
  return *g_platform;
}

std::unique_ptr<platform> platform_set(std::unique_ptr<platform> p) {
  std::lock_guard guard(g_platform_lock);
  // The caller gets the previous platform back; passing nullptr leaves g_platform empty, so the
  // next platform_get makes a default one.
  return std::exchange(g_platform, std::move(p));
}

std::optional<std::string> platform_language_from_locale(std::string_view locale) {
  std::size_t n = 0;
  while (n < locale.size() && is_ascii_letter(locale[n])) ++n;
  // "POSIX" counts five letters and "C.UTF-8" counts one, so both give nullopt.
  if (n < 2 || n > 3) return std::nullopt;
  if (n < locale.size() && locale[n] != '_' && locale[n] != '.' && locale[n] != '@')
    return std::nullopt;
  return ascii_lower(locale.substr(0, n));
}

}  // namespace quillo
