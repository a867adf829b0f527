#include "platform/gtk/gtk_services_p.h"

namespace quillo::gtk_detail {

namespace {

bool fail(GError* e, std::string* err) {
  if (err) *err = e ? e->message : "unknown error";
  if (e) g_error_free(e);
  return false;
}

// A URL keeps its scheme; anything else is a path, made absolute and turned into a file URI.
std::string to_uri(const std::string& s, GError** error) {
  if (!s.empty() && s[0] != '/') {
    if (g_uri_peek_scheme(s.c_str())) return s;
  }
  char* abs = g_canonicalize_filename(s.c_str(), nullptr);
  char* uri = g_filename_to_uri(abs, nullptr, error);
  g_free(abs);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

}  // namespace

bool gtk_shell::open(const std::string& path_or_url, std::string* err) {
  if (path_or_url.empty()) {  // would otherwise name the current folder
    if (err) *err = "nothing to open";
    return false;
  }
  GError* e = nullptr;
  const std::string uri = to_uri(path_or_url, &e);
  if (uri.empty()) return fail(e, err);
  GdkAppLaunchContext* ctx = gdk_display_get_app_launch_context(gdk_display_get_default());
  const gboolean ok =
      g_app_info_launch_default_for_uri(uri.c_str(), G_APP_LAUNCH_CONTEXT(ctx), &e);
  g_object_unref(ctx);
  return ok ? true : fail(e, err);
}

// The show mode has no counterpart here: the window manager places and sizes new windows.
bool gtk_shell::run(const std::string& program, const std::vector<std::string>& args,
                    const std::string& working_dir, show_mode /*mode*/, bool elevated,
                    std::string* err) {
  std::vector<std::string> words;
  if (elevated) {
    // pkexec asks through the desktop's polkit agent and starts the program without
    // DISPLAY; this path has not been tried on a desktop with an agent.
    char* pkexec = g_find_program_in_path("pkexec");
    char* target = g_find_program_in_path(program.c_str());
    if (pkexec) words.emplace_back(pkexec);
    words.emplace_back(target ? target : program);
    g_free(pkexec);
    g_free(target);
    if (words.size() < 2) {
      if (err) *err = "cannot run as administrator: pkexec is not installed";
      return false;
    }
  } else {
    words.push_back(program);
  }
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  GError* e = nullptr;
  // Without DO_NOT_REAP_CHILD GLib spawns through an intermediate child, so no zombie stays.
  const gboolean ok =
      g_spawn_async(working_dir.empty() ? nullptr : working_dir.c_str(), argv.data(), nullptr,
                    G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &e);
  return ok ? true : fail(e, err);
}

}  // namespace quillo::gtk_detail
