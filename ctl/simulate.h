#pragma once
// The real engine typing into a simulated desktop with one focused text field: for trying
// abbreviations from a terminal (quilloctl simulate) and for the engine's tests.

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "abbr/abbr.h"
#include "platform/sim/sim_platform.h"

namespace quillo {

class sim_session {
 public:
  // layout: "us" or "de"; the window's class and title are what the engine sees.
  explicit sim_session(const std::string& layout = "us", const std::string& window_class = "Gedit",
                       const std::string& title = "Untitled Document");
  ~sim_session();
  sim_session(const sim_session&) = delete;
  sim_session& operator=(const sim_session&) = delete;

  // Preferences start as the defaults; a file replaces them (false: unreadable).
  bool load_prefs(const std::string& path, std::string* err);
  void set_pref(std::string_view name, std::string_view value);
  // The library from a file (false: unreadable), or one built by the caller.
  bool load_library(const std::string& path, std::string* err);
  void set_library(folder_ptr root);
  void set_library(folder_list top);

  // The wall clock the date macros read (seconds since the epoch); unset: the system's.
  void set_now(std::time_t now) { now_ = now; }
  // How long output waits for held modifiers to come up (see engine_config); before start.
  void set_wait_for_modifiers_up(std::chrono::milliseconds wait) { wait_modifiers_ = wait; }
  // How the engine's output waits (a Delay macro; see engine_config::sleep); before start.
  // Unset: on the simulated clock, where waiting takes no real time.
  using sleeper = std::function<void(std::chrono::milliseconds, std::stop_token)>;
  void set_sleep(sleeper sleep) { sleep_ = std::move(sleep); }
  bool start(std::string* err);
  // Types keys in the simulate key language and waits until the engine is idle.
  bool type(std::string_view keys, std::string* err = nullptr);
  bool wait_idle();
  // The focused field's text; with the caret as "|" (and a selection in brackets).
  std::string text(bool show_caret = false) const;
  sim_platform& sim() { return *sim_; }
  std::uint64_t window() const { return window_; }

 private:
  sim_platform* sim_ = nullptr;  // owned by the platform registry while the session lives
  std::unique_ptr<platform> previous_;
  std::uint64_t window_ = 0;
  bool started_ = false;
  std::optional<std::time_t> now_;
  std::chrono::milliseconds wait_modifiers_{0};
  sleeper sleep_;
};

}  // namespace quillo
