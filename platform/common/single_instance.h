#pragma once
// One running copy of the program per user, without a session bus: the first start holds
// an flock on <runtime>/<app>.lock and listens on the Unix socket <runtime>/<app>.sock; a
// later start connects and writes its text there. The kernel drops the lock when the
// holder dies, even by SIGKILL, so a socket left behind never blocks the next start.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/common/env.h"

namespace quillo {

struct runtime_dir_options {
  env_lookup getenv;         // empty: the process environment
  std::string tmp = "/tmp";  // parent of the fallback folder
  std::string app = "quillo";
};

// $XDG_RUNTIME_DIR when it is an absolute path to a folder; otherwise <tmp>/<app>-<uid>,
// created with mode 0700. nullopt (err says why) when that fallback is a symlink, not a
// folder, owned by someone else, or open to group or others: another user could then
// read the hand-over or pose as the first instance.
std::optional<std::string> runtime_dir(const runtime_dir_options& options, std::string* err);

// The user's own runtime folder, verified: a folder (no symbolic link) owned by this user
// and closed to group and others. Empty, with err set, when there is none such.
std::string safe_runtime_dir(std::string* err);

class single_instance {
 public:
  enum class role {
    primary,    // this process holds the lock and listens
    secondary,  // another process holds it: hand over and leave
    failed,     // the lock or the socket could not be set up (err says why)
  };

  // Files <dir>/<app>.lock and <dir>/<app>.sock; nothing happens before claim.
  explicit single_instance(std::string dir, std::string app = "quillo");
  // A primary stops listening, removes its socket, then releases the lock.
  ~single_instance();
  single_instance(const single_instance&) = delete;
  single_instance& operator=(const single_instance&) = delete;

  // As primary, on_handover receives each text a later start hands over, one at a time,
  // on a thread of this object's own (named "quillo-instance"); not after destruction.
  role claim(std::function<void(std::string)> on_handover, std::string* err);

  // From a later start: writes text to the primary and waits for its acknowledgement.
  // On the socket: the text's byte count as 4 bytes, least significant first, then the
  // text; the primary answers one byte (ACK) once it has it all.
  // False at once when no process holds the lock; retries the connection while a primary
  // that has just started has not yet bound its socket, until timeout.
  bool hand_over(const std::string& text, std::string* err,
                 std::chrono::milliseconds timeout = std::chrono::seconds(3)) const;

  const std::string& lock_path() const { return lock_path_; }
  const std::string& socket_path() const { return socket_path_; }

  // Longest text a primary accepts; a longer one is refused without acknowledgement.
  static constexpr std::size_t max_text = 1 << 20;

 private:
  class listener;

  std::string lock_path_;
  std::string socket_path_;
  int lock_fd_ = -1;
  std::unique_ptr<listener> listener_;
};

}  // namespace quillo
