// Quillo's entry: computes the data locations, loads the preferences and the library (the
// included examples on the first run), starts the expansion engine on the X11 display and
// runs until SIGTERM or SIGINT, then stops the engine in order and saves the preferences.
// The main window comes later; for now this is the engine running in the background.

#include <glib-unix.h>
#include <glib.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "abbr/abbr.h"
#include "abbr/abbr_file.h"
#include "core/first_run.h"
#include "core/gvar.h"
#include "util/die.h"
#include "util/files.h"
#include "util/strings.h"
#include "engine/engine.h"
#include "platform/common/single_instance.h"
#include "platform/x11/x11_platform.h"
#include "prefs/prefs.h"

using namespace quillo;

namespace {

void load_preferences() {
  const std::string path = setting_get(gvar_lst, "prefs_file");
  std::string aside;
  const std::string err = prefs_load(&aside);
  if (err.empty())
    std::printf("preferences: %s\n", path.c_str());
  else if (prefs_save_is_refused())
    std::printf(
        "preferences: %s: %s Running on the defaults; the file is left as it is and "
        "not written while Quillo runs.\n",
        path.c_str(), err.c_str());
  else if (setting_get_file_existed_from_err_msg(err))
    std::printf("preferences: %s: %s Starting from the defaults; the file was kept as %s\n",
                path.c_str(), err.c_str(), aside.c_str());
  else
    std::printf("preferences: %s (none yet, defaults apply)\n", path.c_str());
}

void load_library() {
  const std::string path = setting_get(gvar_lst, "abbreviations_file");
  const bool first = first_run_load_examples();
  if (!first) {
    abbr_load_main_list_from_file(path);
    abbr_create_sandbox();
  }
  std::vector<folder*> folders;
  std::vector<abbrev*> abbrevs;
  abbr_get_all_folders_and_abbrevs_from_folder_list(ABBR_MAIN_LIST, &folders, &abbrevs);
  std::printf("library: %s (%s%zu folders, %zu abbreviations)\n", path.c_str(),
              first ? "first run, the examples; " : "", folders.size(), abbrevs.size());
}

// Set while the preferences in memory are the user's (loaded, not yet being saved by the
// stop): a display lost before would write bare defaults over the file.
std::atomic<bool> g_prefs_to_save{false};

// On whichever thread found the X server gone; the process ends right after.
void save_on_display_lost() {
  if (!g_prefs_to_save.exchange(false)) return;
  std::fputs(prefs_save() ? "quillo: the preferences were saved.\n"
                          : "quillo: the preferences could not be saved.\n",
             stderr);
}

struct run_state {
  GMainLoop* loop = nullptr;
  bool stopping = false;
};

// The engine's threads wait for the GUI thread while they type, so the engine is stopped
// from a thread of its own while the main loop keeps running; the loop ends after it.
gboolean on_stop_signal(gpointer data) {
  auto* rs = static_cast<run_state*>(data);
  if (rs->stopping) return G_SOURCE_CONTINUE;
  rs->stopping = true;
  std::thread([rs] {
    mon_stop(true);
    g_idle_add(
        [](gpointer d) -> gboolean {
          g_main_loop_quit(static_cast<run_state*>(d)->loop);
          return G_SOURCE_REMOVE;
        },
        rs);
  }).detach();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  install_die_handler();
  for (int i = 1; i < argc; ++i) {
    if (str_iequal(argv[i], "--help") || str_iequal(argv[i], "-h")) {
      std::printf(
          "Usage: quillo [--portable] [--systray] [--restarting] [--admin] [--import FILE]\n"
          "Quillo expands abbreviations as you type. It runs until it receives SIGTERM or\n"
          "SIGINT (Ctrl+C in its terminal).\n"
          "\n"
          "Exit status:\n"
          "  0  stopped, or Quillo was running already and was told of this start\n"
          "  1  could not start (no X display, no private folder for its lock, or a\n"
          "     process of another user in its place)\n"
          "  %d  the X server went away; Quillo said so and saved the preferences first\n",
          x11_display_lost_status);
      return 0;
    }
  }
  prefs_set_engine_hooks({mon_prefs_reloaded, mon_prefs_freed});
  abbr_get_hooks().tell_hook_thread = [](unsigned msg) {
    return mon_request(static_cast<hook_msg>(msg));
  };

  std::string err;
  x11_options options;
  options.on_display_lost = save_on_display_lost;
  std::string no_record;
  options.runtime_dir = safe_runtime_dir(&no_record);
  if (options.runtime_dir.empty())
    std::printf("held keys are not recorded: %s\n", no_record.c_str());
  std::unique_ptr<platform> x11 = platform_create_x11(options, &err);
  if (!x11) {
    std::fprintf(stderr, "quillo: %s\n", err.c_str());
    return 1;
  }
  platform& plat = *x11;
  platform_set(std::move(x11));

  if (system_services* sys = plat.system()) {
    switch (sys->claim_single_instance({}, &err)) {
      case system_services::instance_claim::first:
        break;
      case system_services::instance_claim::later: {
        const bool told = sys->hand_over("", &err);
        std::fprintf(stderr, told ? "quillo: Quillo is already running.\n" : "quillo: %s\n",
                     err.c_str());
        platform_set(nullptr);
        return told ? 0 : 1;
      }
      case system_services::instance_claim::failed:
        // Two copies would both expand every abbreviation.
        std::fprintf(stderr,
                     "quillo: %s Quillo does not start when it cannot make sure that it runs "
                     "only once.\n",
                     err.c_str());
        platform_set(nullptr);
        return 1;
    }
  }

  if (const std::string given_back = x11_give_back_leftovers(plat); !given_back.empty())
    std::printf("keyboard: %s\n", given_back.c_str());

  // Taken before anything is loaded: a stop asked for during start-up waits for the loop
  // instead of ending the program by the signal's default, with nothing saved.
  run_state rs;
  rs.loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, on_stop_signal, &rs);
  g_unix_signal_add(SIGINT, on_stop_signal, &rs);

  gvar_set_all(argc, argv);
  std::printf("data folder: %s%s\n", setting_get(gvar_lst, "data_dir").c_str(),
              portable_mode() ? " (portable)" : "");
  load_preferences();
  gvar_set_all_after_prefs_loaded();
  g_prefs_to_save = true;
  load_library();

  engine_config cfg;
  cfg.plat = &plat;
  // Our injected release cannot lift a modifier held on the keyboard (another input
  // device): typing waits until the user lets go.
  cfg.wait_for_modifiers_up = std::chrono::milliseconds(2000);
  event_loop* loop = plat.loop();
  const std::thread::id gui_thread = std::this_thread::get_id();
  cfg.on_gui = [loop, gui_thread](std::function<void()> fn) {
    if (std::this_thread::get_id() == gui_thread || !loop) {
      fn();
      return;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    loop->post([fn = std::move(fn), done] {
      fn();
      done->set_value();
    });
    finished.wait();
  };
  if (!mon_start(cfg)) {
    std::fprintf(stderr, "quillo: the keyboard cannot be watched on this display.\n");
    g_main_loop_unref(rs.loop);
    platform_set(nullptr);
    return 1;
  }
  std::printf("expanding; stop with SIGTERM or Ctrl+C\n");
  std::fflush(stdout);

  g_timeout_add_seconds(
      2,
      [](gpointer) -> gboolean {
        check_if_hooks_need_to_be_reinstalled_timeout_callback();
        return G_SOURCE_CONTINUE;
      },
      nullptr);
  g_main_loop_run(rs.loop);
  g_main_loop_unref(rs.loop);

  // The platform goes before the exit: it releases held keys and restores rebound keycodes.
  platform_set(nullptr);
  // Whoever clears the flag saves: a display lost meanwhile saves in our place.
  if (g_prefs_to_save.exchange(false) && !prefs_save())
    std::printf(prefs_save_is_refused()
                    ? "preferences: not saved; the file that could not be read is left as it is\n"
                    : "preferences: could not be saved\n");
  abbr_free_all_folder_lists();
  std::printf("stopped\n");
  return 0;
}
