#pragma once
// Installed applications as the XDG desktop-entry and MIME-applications conventions
// describe them: the browsers (handlers of http URLs) and the default browser. Read from
// the files directly, because the desktop's own cache (mimeinfo.cache) is missing for
// hand-made entries.

#include <optional>
#include <string>
#include <vector>

#include "platform/common/env.h"
#include "platform/platform.h"

namespace quillo {

// The base folders, in order of precedence, each an absolute path.
struct xdg_dirs {
  std::string data_home;                 // $XDG_DATA_HOME or ~/.local/share
  std::vector<std::string> data_dirs;    // $XDG_DATA_DIRS or /usr/local/share, /usr/share
  std::string config_home;               // $XDG_CONFIG_HOME or ~/.config
  std::vector<std::string> config_dirs;  // $XDG_CONFIG_DIRS or /etc/xdg
  std::vector<std::string> desktops;     // $XDG_CURRENT_DESKTOP, lower case ("gnome")
};

// Entries that are not absolute paths are ignored, as the conventions say.
xdg_dirs xdg_dirs_from_env(const env_lookup& getenv);

// Applications declaring x-scheme-handler/http, from every applications/ folder; where two
// folders hold the same desktop file id the earlier one decides, and an entry with
// Hidden=true hides the id entirely. NoDisplay=true entries are left out. Sorted by name.
std::vector<app_entry> find_browsers(const xdg_dirs& dirs);

// The first installed entry the mimeapps.list files name for x-scheme-handler/http
// (desktop-specific files first, "Default Applications", then "Added Associations" less
// "Removed Associations"); otherwise the first browser found in the data folders' order.
std::optional<app_entry> find_default_browser(const xdg_dirs& dirs);

}  // namespace quillo
