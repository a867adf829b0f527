#pragma once
// system_services for a real desktop, using nothing that needs a display or a session bus:
// the XDG files for browsers, GLib for identifiers, a lock and socket for one instance,
// and two clocks for noticing a resume.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/common/env.h"
#include "platform/common/resume_monitor.h"
#include "platform/common/single_instance.h"
#include "platform/common/sound.h"
#include "platform/platform.h"

namespace quillo {

// A new identifier: 36 upper-case hex digits and dashes, 8-4-4-4-12, no braces
// ("0F8FAD5B-D9CB-469F-A165-70867728950E"), random (version 4).
std::string guid_create();

struct posix_system_options {
  env_lookup getenv;         // empty: the process environment
  std::string tmp = "/tmp";  // parent of the runtime fallback folder
  std::string app = "quillo";
  std::function<clock_sample()> clocks = sample_system_clocks;
  std::chrono::milliseconds resume_poll{5000};
};

class posix_system_services final : public system_services {
 public:
  // loop: where hand-overs and resumes are delivered (its post) and the resume timer runs;
  // it must outlive this object, which is destroyed on the loop's thread.
  explicit posix_system_services(event_loop& loop, posix_system_options options = {});
  ~posix_system_services() override;

  std::vector<app_entry> browsers() override;
  std::optional<app_entry> default_browser() override;
  std::string new_guid() override { return guid_create(); }
  // Through the desktop's sound service; silent when there is none.
  void play_sound(std::span<const std::byte> wav) override;
  // Starts the resume timer on first use; call on the loop's thread.
  void on_resume(std::function<void()> fn) override;
  // failed when no private folder (runtime_dir) or no lock can be had: a second copy
  // would then expand every abbreviation twice.
  instance_claim claim_single_instance(std::function<void(std::string)> on_handover,
                                       std::string* err) override;
  bool hand_over(const std::string& text, std::string* err) override;
  // The socket this process listens on as the first instance, "" otherwise: what to remove
  // when the process has to end without running destructors.
  std::string instance_socket() const;

 private:
  single_instance* instance(std::string* err);
  void arm_resume_timer();

  event_loop& loop_;
  posix_system_options options_;
  std::unique_ptr<single_instance> instance_;
  std::unique_ptr<sound_player> sound_;
  std::function<void()> on_resume_;
  std::optional<resume_monitor> resume_;
  event_loop::timer_id resume_timer_ = 0;
  bool resume_armed_ = false;
};

}  // namespace quillo
