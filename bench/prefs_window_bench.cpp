// The preferences window on a private Xvfb: built and shown, and Apply with no change of the
// cloud folder (stores every value, tells the engine, saves the preferences, trims backups).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <functional>
#include <string>

#include "abbr/abbr.h"
#include "prefs/prefs.h"
#include "tests/support/x_session.h"
#include "ui/prefs_window.h"

namespace quillo {
namespace {

// Directory of the private X session, set by main before any benchmark runs; setup puts the data,
// preferences, abbreviations and backup paths under it.
std::string g_dir;

// Runs the GTK loop until nothing is pending, so the work a call queued (drawing, handlers) is
// finished before timing stops or the next step begins.
void settle() {
  while (gtk_events_pending()) gtk_main_iteration();
}

// The preferences are cleared and the file paths set before the defaults are applied. backup_dir
// is set after them, so this value is the one in force.
void setup() {
  setting_list_clear(prefs_lst);
  setting_set(gvar_lst, "data_dir", g_dir);
  setting_set(gvar_lst, "prefs_file", g_dir + "/preferences.lt");
  setting_set(gvar_lst, "abbreviations_file", g_dir + "/abbreviations.kvo");
  prefs_set_defaults();
  setting_set(prefs_lst, "backup_dir", g_dir + "/backups");
  // Both lists are freed and each gets a fresh empty root, so every benchmark starts from the same
  // empty library.
  abbr_free_all_folder_lists();
  abbr_insert_folder_in_list(ABBR_MAIN_LIST, abbr_create_absolute_parent_folder(), -1);
  abbr_insert_folder_in_list(ABBR_SANDBOX, abbr_create_absolute_parent_folder(), -1);
}

// Depth-first, pre-order search by accessible name; the loop stops at the first match, and nullptr
// comes back if no widget carries the name.
GtkWidget* find_named(GtkWidget* w, const std::string& name) {
  const char* n = atk_object_get_name(gtk_widget_get_accessible(w));
  if (n && name == n) return w;
  GtkWidget* found = nullptr;
  if (GTK_IS_CONTAINER(w)) {
    GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* k = kids; k && !found; k = k->next)
      found = find_named(static_cast<GtkWidget*>(k->data), name);
    g_list_free(kids);
  }
  return found;
}

// If several mapped toplevels are titled "Preferences", the last one in GTK's list is returned;
// nullptr means the window is not mapped yet.
GtkWidget* prefs_toplevel() {
  GtkWidget* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t; t = t->next) {
    GtkWidget* w = static_cast<GtkWidget*>(t->data);
    const char* title = gtk_window_get_title(GTK_WINDOW(w));
    if (title && std::string(title) == "Preferences" && gtk_widget_get_mapped(w)) found = w;
  }
  g_list_free(tops);
  return found;
}

// Returns only once the window is mapped and its queued events are handled, so the timing covers
// building, showing and first drawing.
void open_and_wait() {
  show_prefs_window();
  test::pump_until([] { return prefs_toplevel() != nullptr; });
  settle();
}

void BM_PrefsWindowOpened(benchmark::State& state) {
  setup();
  for (auto _ : state) {
    open_and_wait();
    // An iteration where the window never appeared is reported as an error instead of being timed
    // as a success.
    if (!prefs_toplevel()) state.SkipWithError("window not shown");
    // Destroying the window and settling afterwards are kept out of the timing, so each iteration
    // measures one open only.
    state.PauseTiming();
    prefs_window_destroy();
    settle();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PrefsWindowOpened)->Unit(benchmark::kMillisecond)->Iterations(10);

// The window is opened once, outside the timed loop; each iteration is one Apply click plus the
// events it queues.
void BM_PrefsApplyNoCloudChange(benchmark::State& state) {
  setup();
  open_and_wait();
  GtkWidget* apply = find_named(prefs_toplevel(), "Apply");
  if (!apply) {
    state.SkipWithError("no Apply button");
    return;
  }
  for (auto _ : state) {
    gtk_button_clicked(GTK_BUTTON(apply));
    settle();
  }
  // Apply is expected to leave the window open; this is checked once, after all clicks.
  if (!prefs_window_visible()) state.SkipWithError("Apply closed the window");
  prefs_window_destroy();
  settle();
}
BENCHMARK(BM_PrefsApplyNoCloudChange)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillo

// When no private X server can be started, the reason is printed and 0 is returned, so the run
// counts as skipped rather than failed.
int main(int argc, char** argv) {
  quillo::test::x_server session(
      {.width = 1024, .height = 768, .private_home = true, .session_bus = true});
  if (!session.ok()) {
    std::printf("prefs_window_bench: skipped, %s\n", session.error().c_str());
    return 0;
  }
  quillo::g_dir = session.dir();
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  quillo::prefs_window_destroy();
  quillo::abbr_free_all_folder_lists();
  return 0;
}
