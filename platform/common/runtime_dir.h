#pragma once
// The private folder for files other users must neither read nor plant: the instance lock
// and socket, the sound file, the keys held down at a crash.

#include <optional>
#include <string>

#include "platform/common/env.h"

namespace quillo {

struct runtime_dir_options {
  env_lookup getenv;         // empty: the process environment
  std::string tmp = "/tmp";  // parent of the first fallback folder
  std::string app = "quillo";
};

// The first folder of these that is ours alone: a real folder (no symbolic link), owned by
// this user, mode 0700 (no access for group or others):
//   $XDG_RUNTIME_DIR, when absolute; as the XDG rules require, it is not repaired;
//   <tmp>/<app>-<uid>, created 0700 when missing;
//   $XDG_CACHE_HOME/<app> (default ~/.cache/<app>), created 0700 when missing.
// A fallback that exists but is not ours (planted by another user, a link, open to others)
// is passed over, never changed. nullopt when none qualifies; err then says why for each.
std::optional<std::string> runtime_dir(const runtime_dir_options& options, std::string* err);

// runtime_dir for this program with the process environment; "" (err says why) when there
// is no private folder.
std::string safe_runtime_dir(std::string* err);

}  // namespace quillo
