/*
 * Finds the installed web browsers and the default one by reading desktop entries and
 * mimeapps.list files directly. xdg_dirs_from_env builds the base folders from environment values
 * and keeps only absolute paths. scan_applications walks each applications/ folder in order of
 * precedence and keeps the first accepted entry for each desktop file id. find_browsers filters
 * and sorts that map, while find_default_browser checks the mimeapps.list files in precedence
 * order and then falls back to the earliest-found http handler. GLib results sit in unique_ptrs
 * with matching deleters, so every early return frees them.
 */
#include "platform/common/xdg_apps.h"

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "util/strings.h"

namespace quillo {

namespace {

namespace fs = std::filesystem;

constexpr const char* http_handler = "x-scheme-handler/http";
constexpr const char* entry_group = "Desktop Entry";

struct key_file_deleter {
  void operator()(GKeyFile* k) const { g_key_file_free(k); }
};
using key_file_ptr = std::unique_ptr<GKeyFile, key_file_deleter>;

struct gstrv_deleter {
  void operator()(gchar** v) const { g_strfreev(v); }
};
using gstrv_ptr = std::unique_ptr<gchar*, gstrv_deleter>;

struct gchar_deleter {
  void operator()(gchar* s) const { g_free(s); }
};
using gchar_ptr = std::unique_ptr<gchar, gchar_deleter>;

// Returns null when the file is missing or cannot be parsed, so callers skip it with a single
// check.
key_file_ptr load_key_file(const std::string& path) {
  key_file_ptr kf(g_key_file_new());
  if (!g_key_file_load_from_file(kf.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) return nullptr;
  return kf;
}

// A missing group or key gives an empty vector, and empty items are dropped.
std::vector<std::string> string_list(GKeyFile* kf, const char* group, const char* key) {
  gstrv_ptr list(g_key_file_get_string_list(kf, group, key, nullptr, nullptr));
  std::vector<std::string> out;
  if (!list) return out;
  for (gchar** p = list.get(); *p; ++p)
    if (**p) out.emplace_back(*p);
  return out;
}

// Only a leading '/' counts, so an empty string is never absolute.
bool is_absolute(const std::string& p) { return !p.empty() && p.front() == '/'; }

// Keeps the absolute parts in their order. For example, "/opt/share:rel:/usr/share" gives
// {"/opt/share", "/usr/share"}, while "" or "rel" gives the fallback.
std::vector<std::string> absolute_list(const std::string& value,
                                       std::vector<std::string> fallback) {
  std::vector<std::string> out;
  for (std::string& part : strsplit(value, ":", true))
    if (is_absolute(part)) out.push_back(std::move(part));
  // Unset, or nothing usable in it: the conventions' defaults.
  return out.empty() ? fallback : out;
}

// The facts of one desktop file that both lookups need. Hidden entries are still stored, so they
// keep claiming their id against lower folders.
struct desktop_entry {
  app_entry app;
  bool hidden = false;
  bool no_display = false;
  bool http = false;
  std::size_t order = 0;  // found in this position, scanning folders by precedence
};

// Every desktop file id, each as the folder of highest precedence has it.
std::map<std::string, desktop_entry> scan_applications(const xdg_dirs& dirs) {
  std::vector<std::string> roots = {dirs.data_home};
  roots.insert(roots.end(), dirs.data_dirs.begin(), dirs.data_dirs.end());
  std::map<std::string, desktop_entry> entries;
  std::size_t order = 0;
  for (const std::string& root : roots) {
    // Relative or empty roots are skipped, for example data_home when HOME is unset.
    if (!is_absolute(root)) continue;
    const fs::path apps = fs::path(root) / "applications";
    std::vector<fs::path> files;
    std::error_code ec;
    // A missing or unreadable folder sets ec and ends the walk for this root without throwing.
    // Files gathered before the error are still used.
    for (fs::recursive_directory_iterator it(apps, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() == ".desktop" && it->is_regular_file(ec))
        files.push_back(it->path());
    }
    // Sorting makes the result independent of directory listing order. It also decides between
    // "a/b.desktop" and "a-b.desktop", which both map to the id "a-b.desktop".
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      // The id is the path below applications/ with '/' turned into '-'.
      std::string id = file.lexically_relative(apps).string();
      std::replace(id.begin(), id.end(), '/', '-');
      // Only accepted ids block later files. A file skipped below (unreadable, with no Desktop
      // Entry group, or not Type=Application) leaves its id free for a lower folder.
      if (entries.contains(id)) continue;
      const key_file_ptr kf = load_key_file(file.string());
      if (!kf || !g_key_file_has_group(kf.get(), entry_group)) continue;
      gchar_ptr type(g_key_file_get_string(kf.get(), entry_group, "Type", nullptr));
      if (!type || std::string_view(type.get()) != "Application") continue;

      desktop_entry e;
      e.app.id = id;
      gchar_ptr name(g_key_file_get_locale_string(kf.get(), entry_group, "Name", nullptr, nullptr));
      gchar_ptr exec(g_key_file_get_string(kf.get(), entry_group, "Exec", nullptr));
      if (name) e.app.name = name.get();
      if (exec) e.app.exec = exec.get();
      e.hidden = g_key_file_get_boolean(kf.get(), entry_group, "Hidden", nullptr);
      e.no_display = g_key_file_get_boolean(kf.get(), entry_group, "NoDisplay", nullptr);
      // MIME types are compared case-insensitively, and any one match marks the entry as an http
      // handler.
      for (const std::string& mime : string_list(kf.get(), entry_group, "MimeType"))
        e.http = e.http || str_iequal(mime, http_handler);
      // order counts accepted entries across all roots, giving the fallback in
      // find_default_browser a single precedence order.
      e.order = order++;
      entries.emplace(std::move(id), std::move(e));
    }
  }
  return entries;
}

// mimeapps.list files by precedence: desktop-specific before general, config before data.
std::vector<std::string> mimeapps_files(const xdg_dirs& dirs) {
  // With desktops {"gnome"} and config_home "/h/.config", the first two files are
  // "/h/.config/gnome-mimeapps.list" and then "/h/.config/mimeapps.list".
  std::vector<std::string> folders = {dirs.config_home};
  folders.insert(folders.end(), dirs.config_dirs.begin(), dirs.config_dirs.end());
  folders.push_back(dirs.data_home + "/applications");
  for (const std::string& d : dirs.data_dirs) folders.push_back(d + "/applications");
  std::vector<std::string> files;
  for (const std::string& folder : folders) {
    if (!is_absolute(folder)) continue;
    for (const std::string& desktop : dirs.desktops)
      files.push_back(folder + "/" + desktop + "-mimeapps.list");
    files.push_back(folder + "/mimeapps.list");
  }
  return files;
}

}  // namespace

// home_based takes the variable when it is absolute, else HOME plus the suffix, else an empty
// string, which later scans skip.
xdg_dirs xdg_dirs_from_env(const env_lookup& getenv) {
  const std::string home = getenv("HOME");
  const auto home_based = [&](const char* var, const char* below) {
    const std::string v = getenv(var);
    if (is_absolute(v)) return v;
    return is_absolute(home) ? home + below : std::string();
  };
  xdg_dirs d;
  d.data_home = home_based("XDG_DATA_HOME", "/.local/share");
  d.config_home = home_based("XDG_CONFIG_HOME", "/.config");
  d.data_dirs = absolute_list(getenv("XDG_DATA_DIRS"), {"/usr/local/share", "/usr/share"});
  d.config_dirs = absolute_list(getenv("XDG_CONFIG_DIRS"), {"/etc/xdg"});
  // For example, "GNOME:Unity" gives {"gnome", "unity"}, which are lower-cased to match the
  // desktop-specific file names.
  for (const std::string& name : strsplit(getenv("XDG_CURRENT_DESKTOP"), ":", true))
    if (!name.empty()) d.desktops.push_back(ascii_lower(name));
  return d;
}

std::vector<app_entry> find_browsers(const xdg_dirs& dirs) {
  std::vector<app_entry> out;
  for (auto& [id, e] : scan_applications(dirs))
    if (e.http && !e.hidden && !e.no_display) out.push_back(std::move(e.app));
  // Names are compared case-insensitively, and ties fall back to the id so the order is
  // deterministic.
  std::sort(out.begin(), out.end(), [](const app_entry& a, const app_entry& b) {
    const int c = str_icompare(a.name, b.name);
    return c != 0 ? c < 0 : a.id < b.id;
  });
  return out;
}

std::optional<app_entry> find_default_browser(const xdg_dirs& dirs) {
  const std::map<std::string, desktop_entry> entries = scan_applications(dirs);
  // An id qualifies when it was scanned and is not Hidden. NoDisplay entries, and entries not
  // declaring http, can still be returned here.
  const auto installed = [&entries](const std::string& id) -> const desktop_entry* {
    const auto it = entries.find(id);
    return it == entries.end() || it->second.hidden ? nullptr : &it->second;
  };

  // The files are loaded once, with missing ones skipped, and kept in precedence order for both
  // passes below.
  std::vector<key_file_ptr> lists;
  for (const std::string& path : mimeapps_files(dirs))
    if (key_file_ptr kf = load_key_file(path)) lists.push_back(std::move(kf));

  // A Default Applications entry in any file beats every Added Associations entry.
  for (const key_file_ptr& kf : lists) {
    for (const std::string& id : string_list(kf.get(), "Default Applications", http_handler))
      if (const desktop_entry* e = installed(id)) return e->app;
  }
  // A removal applies to its own file and to those of lower precedence.
  std::set<std::string> removed;
  // Removals accumulate as the walk goes on, so a removal suppresses additions in its own file and
  // lower ones, but not in higher files already passed.
  for (const key_file_ptr& kf : lists) {
    for (const std::string& id : string_list(kf.get(), "Removed Associations", http_handler))
      removed.insert(id);
    for (const std::string& id : string_list(kf.get(), "Added Associations", http_handler)) {
      if (removed.contains(id)) continue;
      if (const desktop_entry* e = installed(id)) return e->app;
    }
  }
  // The map is sorted by id, so the lowest scan order is found explicitly. NoDisplay entries may
  // be chosen here.
  const desktop_entry* first = nullptr;
  for (const auto& [id, e] : entries) {
    if (e.http && !e.hidden && !removed.contains(id) && (!first || e.order < first->order))
      first = &e;
  }
  if (first) return first->app;
  // Reached when no entry handles http outside the removed and hidden ones.
  return std::nullopt;
}

}  // namespace quillo
