// The main window over a 10,000-abbreviation library, on a private Xvfb: building and filling
// the window, one search keystroke to the list drawn, Save, and selecting a record.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "abbr/abbr.h"
#include "abbr/abbr_file.h"
#include "prefs/prefs.h"
#include "tests/support/x_session.h"
#include "ui/main_window.h"
#include "ui/window_p.h"

namespace quillo {
namespace {

// 100 folders of 100 records make 10,000 rows, the count BM_WindowShownAndPopulated expects in the
// list.
constexpr int k_folders = 100;
constexpr int k_per_folder = 100;

std::string g_dir;

// Record f*100+i is abbreviation "ab" followed by that number, so abbreviations and descriptions
// run from 0 to 9999 and none repeat. The root goes into the main list.
void make_library() {
  abbr_free_all_folder_lists();
  folder_ptr root = abbr_create_absolute_parent_folder();
  for (int f = 0; f < k_folders; ++f) {
    folder* sub = abbr_add_subfolder_to_folder(
        root.get(), abbr_new_subfolder_of(root.get(), "Folder " + std::to_string(f)));
    for (int i = 0; i < k_per_folder; ++i) {
      abbrev_ptr a = abbr_create_new_abbrev(ABBR_TEXT, sub);
      const std::string n = std::to_string(f * k_per_folder + i);
      a->abbrev_strings = {"ab" + n};
      a->description = "Description of record " + n;
      a->replacement = "Replacement text number " + n + " with a few more words in it";
      abbr_add_abbrev_to_folder(sub, std::move(a), -1);
    }
  }
  abbr_insert_folder_in_list(ABBR_MAIN_LIST, std::move(root), -1);
}

void settle() {
  while (gtk_events_pending()) gtk_main_iteration();
}

// The hooks do nothing, so closing the window does not end the process. The function returns once
// the window is mapped and settled.
void open_window() {
  main_window_hooks hooks;
  hooks.quit = [](int) {};
  hooks.get_state = [] { return 0; };
  hooks.set_state = [](int) { return true; };
  main_window(hooks, false);
  test::pump_until([] { return gtk_widget_get_mapped(ui::main_window_widget()); });
  settle();
}

// The data directory and abbreviations file are set before the defaults are applied;
// show_bottom_buttons is set to 1 after them.
void setup_prefs() {
  setting_list_clear(prefs_lst);
  setting_set(gvar_lst, "data_dir", g_dir);
  setting_set(gvar_lst, "abbreviations_file", g_dir + "/abbreviations.kvo");
  prefs_set_defaults();
  setting_set_int(prefs_lst, "show_bottom_buttons", 1);
}

// A null iterator makes GTK count only the model's top-level rows.
int listed_rows() {
  return gtk_tree_model_iter_n_children(gtk_tree_view_get_model(ui::abbrev_list_view()), nullptr);
}

void BM_WindowShownAndPopulated(benchmark::State& state) {
  setup_prefs();
  make_library();
  // Only the open and fill are timed; destroying the window and settling are paused out, so each
  // iteration builds afresh.
  for (auto _ : state) {
    open_window();
    if (listed_rows() != k_folders * k_per_folder) state.SkipWithError("list not filled");
    state.PauseTiming();
    main_window_destroy();
    settle();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WindowShownAndPopulated)->Unit(benchmark::kMillisecond)->Iterations(5);

// The window stays up for the benchmarks below.
void ensure_window() {
  // An existing window is reused. BM_WindowShownAndPopulated destroys each window it opens, so the
  // first benchmark below builds one.
  if (ui::main_window_widget()) return;
  setup_prefs();
  make_library();
  open_window();
}

void BM_SearchKeystroke(benchmark::State& state) {
  ensure_window();
  GtkWidget* w = ui::main_window_widget();
  GtkEntry* search = nullptr;
  // The box is found as the user finds it: by its name.
  std::function<void(GtkWidget*)> find = [&](GtkWidget* x) {
    const char* n = atk_object_get_name(gtk_widget_get_accessible(x));
    // The first widget found that is an entry named "Search" is kept; later matches are ignored.
    if (!search && n && std::string(n) == "Search" && GTK_IS_ENTRY(x)) search = GTK_ENTRY(x);
    if (GTK_IS_CONTAINER(x)) {
      GList* kids = gtk_container_get_children(GTK_CONTAINER(x));
      for (GList* k = kids; k; k = k->next) find(static_cast<GtkWidget*>(k->data));
      g_list_free(kids);
    }
  };
  find(w);
  if (!search) {
    state.SkipWithError("no search box");
    return;
  }
  // Typing the last character of "record 12" over "record 1": ~1,100 rows to ~110.
  bool longer = false;
  // Iterations alternate between the longer and the shorter query. gdk_display_sync waits until
  // the X server has handled the requests, so drawing is part of each time.
  for (auto _ : state) {
    longer = !longer;
    gtk_entry_set_text(search, longer ? "record 12" : "record 1");
    settle();
    gdk_display_sync(gdk_display_get_default());
  }
  // The box is emptied so that later benchmarks see the full list.
  gtk_entry_set_text(search, "");
  settle();
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

// Records come from the sandbox list. Each iteration changes one description, cycling through
// them, marks the window unsaved and applies, so every save has a real change.
void BM_Save(benchmark::State& state) {
  ensure_window();
  std::vector<abbrev*> all;
  abbr_get_all_folders_and_abbrevs_from_folder_list(ABBR_SANDBOX, nullptr, &all);
  int n = 0;
  for (auto _ : state) {
    all[static_cast<std::size_t>(n++) % all.size()]->description += "x";
    ui::mark_unsaved();
    if (!main_window_apply_all_changes()) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);

void BM_SelectAbbrevToEditorFilled(benchmark::State& state) {
  ensure_window();
  // The sandbox root is selected first. Stepping by 997 over 10,000 records visits 997, 1994 and
  // so on, wrapping modulo the count, so consecutive selections are far apart.
  ui::select_folder(abbr_get_absolute_parent_folder(ABBR_SANDBOX));
  settle();
  std::vector<abbrev*> all;
  abbr_get_all_folders_and_abbrevs_from_folder_list(ABBR_SANDBOX, nullptr, &all);
  std::size_t i = 0;
  for (auto _ : state) {
    ui::select_abbrev(all[(i += 997) % all.size()]);
    settle();
  }
}
BENCHMARK(BM_SelectAbbrevToEditorFilled)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillo

// Same start as the other window benchmark: a missing X server prints the reason and exits 0; a
// failed GTK init exits 1.
int main(int argc, char** argv) {
  quillo::test::x_server session(
      {.width = 1024, .height = 768, .private_home = true, .session_bus = true});
  if (!session.ok()) {
    std::printf("ui_window_bench: skipped, %s\n", session.error().c_str());
    return 0;
  }
  quillo::g_dir = session.dir();
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The window and all lists are freed only after every benchmark has run, since they share the
  // one window.
  quillo::main_window_destroy();
  quillo::abbr_free_all_folder_lists();
  return 0;
}
