// The caret menu and the LaunchPad over a library of 10,000 abbreviations in 200 folders:
// a hotkey's press to the caret menu mapped on a private Xvfb (the whole library's menu, a
// folder's own menu, and a submenu opened from it), and a launcher typed into the LaunchPad
// from its deciding key to the launch call, on the simulated desktop.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "abbr/abbr.h"
#include "ctl/simulate.h"
#include "engine/engine.h"
#include "prefs/prefs.h"
#include "quick/caret_menu.h"
#include "tests/support/x_session.h"

namespace quillo {
namespace {

constexpr int k_folders = 200;
constexpr int k_per_folder = 50;

folder_ptr make_root() {
  folder_ptr root = abbr_create_absolute_parent_folder();
  for (int f = 0; f < k_folders; ++f) {
    folder* sub = abbr_add_subfolder_to_folder(
        root.get(), abbr_new_subfolder_of(root.get(), "Folder " + std::to_string(f)));
    for (int i = 0; i < k_per_folder; ++i) {
      const std::string n = std::to_string(f * k_per_folder + i);
      abbrev_ptr a = abbr_create_new_abbrev(ABBR_TEXT, sub);
      a->abbrev_strings = {"ab" + n};
      a->description = "Description of record " + n;
      a->replacement = "Replacement text number " + n;
      a->trigger_mode = TRIGGER_WORD_END;
      abbr_add_abbrev_to_folder(sub, std::move(a), -1);
    }
  }
  return root;
}

void settle() {
  while (gtk_events_pending()) gtk_main_iteration();
}

bool mapped(GtkWidget* menu) {
  return menu && gtk_widget_get_mapped(gtk_widget_get_toplevel(menu));
}

// Build, pop up, and wait until the X server mapped the menu's window.
void show_and_wait(folder* f) {
  acm_show_abbrev_menu_at_cursor(f);
  test::pump_until([] { return mapped(acm_popup_menu()); }, std::chrono::seconds(5));
  gdk_display_sync(gdk_display_get_default());
}

void close_menu(benchmark::State& state) {
  state.PauseTiming();
  acm_destroy_popup_menu();
  settle();
  state.ResumeTiming();
}

void ensure_library() {
  if (!folder_lst[ABBR_MAIN_LIST].empty()) return;
  prefs_set_defaults();
  abbr_insert_folder_in_list(ABBR_MAIN_LIST, make_root(), -1);
}

void BM_CaretMenuWholeLibrary(benchmark::State& state) {
  ensure_library();
  for (auto _ : state) {
    show_and_wait(nullptr);
    if (!mapped(acm_popup_menu())) state.SkipWithError("menu not shown");
    close_menu(state);
  }
}
BENCHMARK(BM_CaretMenuWholeLibrary)->Unit(benchmark::kMillisecond)->Iterations(20);

// The building alone, without the popup: the part the library's size drives.
void BM_CaretMenuBuiltNotShown(benchmark::State& state) {
  ensure_library();
  for (auto _ : state) {
    GtkWidget* menu = gtk_menu_new();
    g_object_ref_sink(menu);
    acm_build_append_to_menu(menu, acm_build_options{}, folder_lst[ABBR_MAIN_LIST]);
    state.PauseTiming();
    gtk_widget_destroy(menu);
    g_object_unref(menu);
    settle();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CaretMenuBuiltNotShown)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_CaretMenuOneFolder(benchmark::State& state) {
  ensure_library();
  folder* f = folder_lst[ABBR_MAIN_LIST].front()->subfolders[123].get();
  for (auto _ : state) {
    show_and_wait(f);
    if (!mapped(acm_popup_menu())) state.SkipWithError("menu not shown");
    close_menu(state);
  }
}
BENCHMARK(BM_CaretMenuOneFolder)->Unit(benchmark::kMillisecond)->Iterations(20);

// The whole library's menu, then a folder's submenu filled and mapped on its first opening.
void BM_CaretMenuSubmenuOpened(benchmark::State& state) {
  ensure_library();
  for (auto _ : state) {
    state.PauseTiming();
    show_and_wait(nullptr);
    GtkWidget* menu = acm_popup_menu();
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    GtkWidget* item = static_cast<GtkWidget*>(g_list_nth_data(items, 77));
    g_list_free(items);
    GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item));
    state.ResumeTiming();
    // As the Right key does on a selected folder.
    gtk_menu_shell_select_item(GTK_MENU_SHELL(menu), item);
    g_signal_emit_by_name(menu, "move-current", GTK_MENU_DIR_CHILD);
    test::pump_until([&] { return mapped(sub); }, std::chrono::seconds(5));
    gdk_display_sync(gdk_display_get_default());
    if (!mapped(sub)) state.SkipWithError("submenu not shown");
    close_menu(state);
  }
}
BENCHMARK(BM_CaretMenuSubmenuOpened)->Unit(benchmark::kMillisecond)->Iterations(20);

// From the key that ends a launcher's abbreviation, typed in the LaunchPad, to the launch
// call (the hook that hides the LaunchPad runs on the way).
void BM_LaunchPadDecidingKeyToLaunch(benchmark::State& state) {
  sim_session s("us", "Quillo", "Quillo LaunchPad");
  folder_ptr root = make_root();
  abbrev_ptr run = abbr_create_new_abbrev(ABBR_PROGRAM, root.get());
  run->abbrev_strings = {"runit"};
  run->prog.path = "/usr/bin/true";
  run->trigger_mode = TRIGGER_WORD_END;
  abbr_add_abbrev_to_folder(root.get(), std::move(run), -1);
  s.set_library(std::move(root));
  int hides = 0;
  engine_get_hooks().before_launch = [&](std::uint64_t w) { hides += w == s.window(); };
  std::string err;
  if (!s.start(&err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    s.sim().sim_launcher().clear();
    s.type("runit", &err);
    state.ResumeTiming();
    s.type("{Enter}", &err);
    if (s.sim().sim_launcher().requests().size() != 1) state.SkipWithError("no launch");
  }
  engine_get_hooks().before_launch = nullptr;
  state.counters["hides"] = hides;
}
BENCHMARK(BM_LaunchPadDecidingKeyToLaunch)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillo

int main(int argc, char** argv) {
  quillo::test::x_server session({.width = 1024, .height = 768, .private_home = true});
  if (!session.ok()) {
    std::printf("acm_bench: skipped, %s\n", session.error().c_str());
    return 0;
  }
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  quillo::acm_destroy_popup_menu();
  quillo::abbr_free_all_folder_lists();
  return 0;
}
