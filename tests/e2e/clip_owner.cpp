// quillo_clip_owner: owns CLIPBOARD with several targets, each served from a file's bytes,
// for the end-to-end tests of pasting. It logs every target it is asked for and the loss of
// the selection, so a test can tell whether quillo read the clipboard and took it over. It
// keeps running after the loss: the test ends it. Says "ready" on stdout once it owns the
// selection.
//
//   quillo_clip_owner --log FILE TARGET FILE [TARGET FILE...]

#include <gtk/gtk.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct target_data {
  std::string name;
  std::string bytes;
};

std::vector<target_data> g_targets;
std::string g_log_path;

void log_line(const std::string& line) {
  if (FILE* fp = std::fopen(g_log_path.c_str(), "ab")) {
    std::fputs((line + "\n").c_str(), fp);
    std::fclose(fp);
  }
}

void serve(GtkClipboard*, GtkSelectionData* sel, guint info, gpointer) {
  const target_data& t = g_targets.at(info);
  log_line("request " + t.name);
  gtk_selection_data_set(sel, gdk_atom_intern(t.name.c_str(), FALSE), 8,
                         reinterpret_cast<const guchar*>(t.bytes.data()),
                         static_cast<gint>(t.bytes.size()));
}

void lost(GtkClipboard*, gpointer) { log_line("lost"); }

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  int i = 1;
  if (argc > 2 && std::string(argv[1]) == "--log") {
    g_log_path = argv[2];
    i = 3;
  }
  for (; i + 1 < argc; i += 2) {
    std::ifstream in(argv[i + 1], std::ios::binary);
    g_targets.push_back({argv[i], std::string(std::istreambuf_iterator<char>(in), {})});
  }
  if (g_log_path.empty() || g_targets.empty()) return 2;
  std::vector<GtkTargetEntry> entries;
  for (std::size_t t = 0; t < g_targets.size(); ++t)
    entries.push_back({g_targets[t].name.data(), 0, static_cast<guint>(t)});
  if (!gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), entries.data(),
                                   static_cast<guint>(entries.size()), &serve, &lost, nullptr))
    return 1;
  std::puts("ready");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
