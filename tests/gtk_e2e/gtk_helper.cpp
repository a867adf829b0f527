// A second desktop client for the GTK end-to-end tests.
//   own TARGET FILE [TARGET FILE...]  owns CLIPBOARD offering each target with the file's bytes
//                                     (FILE "@hang": never answers for it); exits when another
//                                     client takes the selection
//   entry TITLE                       a window with a text field
// Prints "ready" on stdout once the selection is owned or the window is mapped.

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
std::vector<target_data> targets;

void ready() {
  std::puts("ready");
  std::fflush(stdout);
}

void serve(GtkClipboard*, GtkSelectionData* sel, guint info, gpointer) {
  const auto& t = targets.at(info);
  if (t.bytes == "@hang") {
    g_usleep(G_USEC_PER_SEC * 60);  // an owner stuck in its own work; the test ends it
    return;
  }
  gtk_selection_data_set(sel, gdk_atom_intern(t.name.c_str(), FALSE), 8,
                         reinterpret_cast<const guchar*>(t.bytes.data()),
                         static_cast<gint>(t.bytes.size()));
}

void lost(GtkClipboard*, gpointer) { gtk_main_quit(); }

int own(int argc, char** argv) {
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::string(argv[i + 1]) == "@hang") {
      targets.push_back({argv[i], "@hang"});
      continue;
    }
    std::ifstream in(argv[i + 1], std::ios::binary);
    targets.push_back({argv[i], std::string(std::istreambuf_iterator<char>(in), {})});
  }
  std::vector<GtkTargetEntry> entries;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    entries.push_back({targets[i].name.data(), 0, static_cast<guint>(i)});
  }
  GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!gtk_clipboard_set_with_data(board, entries.data(), static_cast<guint>(entries.size()),
                                   &serve, &lost, nullptr)) {
    return 1;
  }
  ready();
  gtk_main();
  return 0;
}

int entry(const char* title) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), title);
  gtk_window_set_default_size(GTK_WINDOW(win), 400, 80);
  gtk_window_move(GTK_WINDOW(win), 50, 60);
  GtkWidget* field = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(win), field);
  g_signal_connect(win, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                     ready();
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "own") return own(argc, argv);
  if (mode == "entry" && argc > 2) return entry(argv[2]);
  return 2;
}
