/*
 * Provides the desktop services on a POSIX system by handing each request to a helper. Browser
 * lookups read the XDG folders from the configured environment on every call. The sound player and
 * the single-instance object are made on first use and then kept. The resume timer re-arms itself
 * on the event loop. Sound and instance build the same runtime_dir_options from the shared
 * options, so the sound file and the instance lock share one private folder. Texts from the
 * listener thread reach the caller only through loop_.post.
 */
#include "platform/common/posix_system_services.h"

#include <glib.h>

#include <utility>

#include "platform/common/xdg_apps.h"

namespace quillo {

// g_uuid_string_random gives lower-case hex and g_ascii_strup returns a new upper-case copy, so
// both buffers are freed once the text is in out.
std::string guid_create() {
  gchar* raw = g_uuid_string_random();
  gchar* upper = g_ascii_strup(raw, -1);
  std::string out(upper);
  g_free(upper);
  g_free(raw);
  return out;
}

posix_system_services::posix_system_services(event_loop& loop, posix_system_options options)
    : loop_(loop), options_(std::move(options)) {
  // The empty lookup is replaced here, so every runtime_dir_options built later carries a real
  // one.
  if (!options_.getenv) options_.getenv = process_env;
}

posix_system_services::~posix_system_services() {
  // A pending timer captures this, so it is cancelled before the members go away.
  if (resume_armed_) loop_.cancel(resume_timer_);
  // Joins the listener thread: no hand-over is posted after this.
  instance_.reset();
}

std::vector<app_entry> posix_system_services::browsers() {
  return find_browsers(xdg_dirs_from_env(options_.getenv));
}

std::optional<app_entry> posix_system_services::default_browser() {
  return find_default_browser(xdg_dirs_from_env(options_.getenv));
}

void posix_system_services::play_sound(std::span<const std::byte> wav) {
  // Made once; a failed runtime_dir gives the player an empty folder, and sound_file_for refuses
  // an empty folder, so every play is then silent.
  if (!sound_) {
    runtime_dir_options rd;
    rd.getenv = options_.getenv;
    rd.tmp = options_.tmp;
    rd.app = options_.app;
    // The sound file goes where the instance lock lives: private to this user.
    sound_ = std::make_unique<sound_player>(runtime_dir(rd, nullptr).value_or(""));
  }
  sound_->play(wav);
}

void posix_system_services::on_resume(std::function<void()> fn) {
  on_resume_ = std::move(fn);
  // The monitor takes its first sample here, so the first poll measures sleep from this call; a
  // later call only swaps the callback.
  if (!resume_) resume_.emplace(options_.clocks);
  // While a timer is pending no second one is started, so repeated calls do not stack timers.
  if (!resume_armed_) arm_resume_timer();
}

void posix_system_services::arm_resume_timer() {
  resume_armed_ = true;
  resume_timer_ = loop_.after(options_.resume_poll, [this] {
    // Cleared first so the destructor does not cancel an id that has already fired; the re-arm
    // below sets it again.
    resume_armed_ = false;
    // poll runs on every tick even without a callback, which keeps the monitor's last sample
    // current.
    if (resume_->poll() && on_resume_) on_resume_();
    arm_resume_timer();
  });
}

single_instance* posix_system_services::instance(std::string* err) {
  // Only success is cached: after a failure each call tries runtime_dir again.
  if (instance_) return instance_.get();
  runtime_dir_options rd;
  rd.getenv = options_.getenv;
  rd.tmp = options_.tmp;
  rd.app = options_.app;
  const std::optional<std::string> dir = runtime_dir(rd, err);
  if (!dir) return nullptr;
  instance_ = std::make_unique<single_instance>(*dir, options_.app);
  return instance_.get();
}

system_services::instance_claim posix_system_services::claim_single_instance(
    std::function<void(std::string)> on_handover, std::string* err) {
  single_instance* si = instance(err);
  if (!si) return instance_claim::failed;
  // The listener thread hands each text to the loop; the text travels by value, so a
  // posted call never touches this object.
  auto deliver = [&loop = loop_, fn = std::move(on_handover)](std::string text) {
    loop.post([fn, text = std::move(text)] {
      if (fn) fn(text);
    });
  };
  // failed breaks out of the switch and is mapped to instance_claim::failed after it.
  switch (si->claim(std::move(deliver), err)) {
    case single_instance::role::primary:
      return instance_claim::first;
    case single_instance::role::secondary:
      return instance_claim::later;
    case single_instance::role::failed:
      break;
  }
  return instance_claim::failed;
}

bool posix_system_services::hand_over(const std::string& text, std::string* err) {
  single_instance* si = instance(err);
  // A null instance means no private folder was found; err was then set by runtime_dir.
  return si && si->hand_over(text, err);
}

std::string posix_system_services::instance_socket() const {
  // Empty unless an instance exists and it reports itself primary.
  return instance_ && instance_->is_primary() ? instance_->socket_path() : std::string();
}

}  // namespace quillo
