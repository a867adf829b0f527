// Quillo's entry: reads the command line, hands a later start over to the instance that
// runs, sets up GTK with the user's theme, loads the preferences and the library (the
// included examples on the first run), builds the main window, starts the expansion engine
// and runs the GTK main loop until quit_ ends it: the window, a signal or a restart.

#include <glib-unix.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "abbr/abbr.h"
#include "abbr/abbr_file.h"
#include "core/command_line.h"
#include "core/earlier_edition.h"
#include "core/first_run.h"
#include "core/gvar.h"
#include "core/handover.h"
#include "core/launch_notice.h"
#include "core/power_resume.h"
#include "core/run_state.h"
#include "core/shutdown.h"
#include "core/style_sheet.h"
#include "core/timers.h"
#include "engine/engine.h"
#include "engine/tooltip.h"
#include "macros/launcher.h"
#include "platform/common/runtime_dir.h"
#include "platform/x11/x11_platform.h"
#include "prefs/prefs.h"
#include "quick/caret_menu.h"
#include "quick/hotkeys.h"
#include "quick/launchpad.h"
#include "quick/tray.h"
#include "sync/backup.h"
#include "sync/cloud_sync.h"
#include "te/te_import.h"
#include "te/te_mode_switch.h"
#include "te/textexpander.h"
#include "ui/dialogs.h"
#include "ui/import_ui.h"
#include "ui/main_window.h"
#include "ui/prefs_window.h"
#include "ui/remote_ui.h"
#include "ui/sync_ui.h"
#include "ui/te_ui.h"
#include "ui/updater.h"
#include "update/update.h"
#include "util/die.h"
#include "util/files.h"
#include "util/message.h"
#include "util/strings.h"
#include "util/version.h"

using namespace quillo;

static_assert(x11_display_lost_status == 3, "the usage text names exit status 3");

namespace {

// A restarted program waits this long for the old one to be gone.
constexpr std::chrono::milliseconds k_restart_wait{2345};

std::string current_dir() {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

// The preferences as the file holds them, read without any of prefs_load's repairs: the
// theme has to be set before GTK starts, and a start that only hands over must change
// nothing.
setting_list peek_preferences() {
  setting_list list;
  std::string text, ignored;
  if (read_entire_file(setting_get(gvar_lst, "prefs_file"), &text, &ignored))
    settings_parse(text, list);
  return list;
}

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

// True on the first run (the examples became the library).
bool load_library() {
  const std::string path = setting_get(gvar_lst, "abbreviations_file");
  const bool first = first_run_load_examples();
  if (!first) abbr_load_main_list_from_file(path);
  // The editing copy is made after the reshaping, so both hold the same folders.
  te_denestify_if_necessary(ABBR_MAIN_LIST);
  te_move_abbrevs_from_all_if_necessary(ABBR_MAIN_LIST);
  // What was loaded is what the cloud file holds now; in TextExpander mode the shared file
  // is read into the library.
  sync_we_just_loaded_main_list();
  te_sync_read_snippets_if_nec();
  abbr_create_sandbox();
  std::vector<folder*> folders;
  std::vector<abbrev*> abbrevs;
  abbr_get_all_folders_and_abbrevs_from_folder_list(ABBR_MAIN_LIST, &folders, &abbrevs);
  std::printf("library: %s (%s%zu folders, %zu abbreviations)\n", path.c_str(),
              first ? "first run, the examples; " : "", folders.size(), abbrevs.size());
  return first;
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

// A signal has nobody to answer the save question: the session may be ending.
gboolean on_stop_signal(gpointer code) {
  quit_set_save_question_asked();
  quit_(GPOINTER_TO_INT(code));
  return G_SOURCE_CONTINUE;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

bool is_textexpander_file(const std::string& path) {
  const std::string name = parse_out_filename(path);
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos &&
         str_iequal(std::string_view(name).substr(dot), ".textexpander");
}

// The file is imported once the loop is idle: a TextExpander file as such, anything else
// as a library file.
void import_asked_for(const std::string& path) {
  say("import asked for: " + path);
  if (is_textexpander_file(path))
    import_te_snippets_non_ui(path);
  else
    import_abbrevs_non_ui(path);
}

// A later start's request, on the GUI thread.
void on_handover(const std::string& text) {
  if (shutdown_in_progress()) return;
  const handover_request r = handover_decode(text);
  main_window_show();
  if (!r.import_path.empty()) import_asked_for(r.import_path);
}

void install_shutdown_hooks() {
  shutdown_hooks& h = shutdown_get_hooks();
  h.has_unsaved_changes = main_window_has_unsaved_changes;
  h.ask_yes_no_cancel = [](const std::string& question) {
    switch (ui_ask_yes_no_cancel(question)) {
      case dialog_answer::yes:
        return save_answer::yes;
      case dialog_answer::no:
        return save_answer::no;
      case dialog_answer::cancel:
        break;
    }
    return save_answer::cancel;
  };
  h.apply_all_changes = main_window_apply_all_changes;
  h.before_engine_stops = [] {
    mon_destroy_tooltip_window();
    acm_destroy_popup_menu();
  };
  h.stop_engine = [] { mon_stop(true); };
  h.destroy_windows = [] {
    ui_close_open_dialogs();
    prefs_window_destroy();
    main_window_destroy();
    launchpad_destroy();
    if (const auto& unregister = engine_get_hooks().hotkeys_unregister_all) unregister();
  };
}

// Start-up's messages (a library that cannot be read, say) go to standard error at once
// and into boxes once the engine runs: a box before would hold up the start, and with it
// every abbreviation, until someone answers it.
struct held_messages {
  std::mutex m;  // the engine's threads may report before the loop runs
  std::vector<std::pair<message_kind, std::string>> items;
};
held_messages& start_up_messages() {
  static held_messages held;
  return held;
}

// --- Typing sound and launch notices ---
// The typing sound ships beside the other data files; a missing file only means silence.
// The engine calls the hook on the output thread, and only when the preference asks.
void install_sound_and_launch_notice(platform& plat) {
  auto wav = std::make_shared<std::string>();
  const std::string path = path_join(setting_get(gvar_lst, "installation_dir"), "sounds/pop.wav");
  if (!read_entire_file(path, wav.get(), nullptr)) wav->clear();
  if (system_services* sys = plat.system(); sys && !wav->empty()) {
    engine_get_hooks().play_sound = [sys, wav] {
      sys->play_sound(std::as_bytes(std::span(wav->data(), wav->size())));
    };
  }
  launcher_hooks lh = launcher_set_hooks({});
  lh.launch_failed = [](const std::string& target, const std::string& reason) {
    launch_notice_post(target, reason);
  };
  launcher_set_hooks(std::move(lh));
}

void hold_messages_until_started() {
  set_message_sink([gui = std::this_thread::get_id()](message_kind kind, const std::string& text) {
    if (kind == message_kind::question && std::this_thread::get_id() == gui)
      return ui_ask_yes_no(text) == dialog_answer::yes ? message_answer::yes : message_answer::no;
    std::fprintf(stderr, "quillo: %s\n", text.c_str());
    if (kind == message_kind::question) return message_answer::no;
    std::lock_guard lock(start_up_messages().m);
    start_up_messages().items.emplace_back(kind, text);
    return message_answer::ok;
  });
}

// What start-up shows once the loop runs, so that signals are served while its boxes are
// open: the held messages, the first run's offer, an import asked for at the start.
struct after_start {
  bool offer_earlier_edition = false;
  std::string import_path;
};

void library_changed();

gboolean run_after_start(gpointer data) {
  std::unique_ptr<after_start> a(static_cast<after_start*>(data));
  ui_install_message_sink();
  std::vector<std::pair<message_kind, std::string>> held;
  {
    std::lock_guard lock(start_up_messages().m);
    held.swap(start_up_messages().items);
  }
  for (const auto& [kind, text] : held) {
    if (shutdown_in_progress()) return G_SOURCE_REMOVE;
    show_message(kind, text);
  }
  if (shutdown_in_progress()) return G_SOURCE_REMOVE;
  if (a->offer_earlier_edition) {
    earlier_edition_ui ui;
    ui.ask_yes_no = [](const std::string& q) { return ui_ask_yes_no(q) == dialog_answer::yes; };
    ui.inform = ui_show_info;
    ui.error = ui_show_error;
    ui.apply_all_changes = main_window_apply_all_changes;
    ui.library_replaced = [] {
      tell_main_win_we_just_imported_stuff();
      library_changed();
    };
    ask_if_user_wants_us_to_import_kelvo_abbreviations_if_they_exist(ui);
  }
  if (!a->import_path.empty() && !shutdown_in_progress()) import_asked_for(a->import_path);
  return G_SOURCE_REMOVE;
}

engine_config make_engine_config(platform& plat) {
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
  return cfg;
}

// --- Global hotkeys ---
// Kept until the platform goes, whose hotkey service it holds registrations with.
std::unique_ptr<hotkey_registry> g_hotkeys;

void hotkey_action(int id) {
  switch (id) {
    case HOTKEY_LAUNCHPAD:
      if (setting_get_int(prefs_lst, "launchpad_enable") == 1) launchpad_show(false);
      break;
    case HOTKEY_EDIT_LAST_TYPED: {
      // Nothing expanded since the start: nothing to show.
      const std::int64_t abbrev_uid = mon_last_typed_nth_abbrev();
      const std::int64_t folder_uid = mon_last_typed_folder_uid();
      if (abbrev_uid == -1 || folder_uid == -1) return;
      main_window_show_abbrev(static_cast<std::uint32_t>(folder_uid),
                              static_cast<std::uint32_t>(abbrev_uid));
      break;
    }
    case HOTKEY_TOGGLE_STATUS:
      kelvo_set_state(kelvo_get_state() == 0 ? 1 : 0);
      break;
    case HOTKEY_SHOW_MAIN_WINDOW:
      main_window_show();
      break;
    case HOTKEY_ACM:
      if (setting_get_int(prefs_lst, "acm_enable") == 1) acm_show_abbrev_menu_at_cursor(nullptr);
      break;
    case HOTKEY_QUICKADD_SEL:
      main_window_quick_add_from_selection(setting_get(prefs_lst, "quickadd_sel_hotkey"));
      break;
    case HOTKEY_QUICKADD_CLIP:
      main_window_quick_add_from_clipboard();
      break;
    default:
      break;
  }
}

// A press while a replacement is typed is ignored (acts.expanding), so the keys the output
// simulates cannot trigger an action. The grabs stay in place meanwhile: dropping and taking
// them around every replacement would make the output thread wait for the GUI thread, which
// may itself be waiting for the output to stop.
void start_hotkeys(platform& plat) {
  hotkey_registry::actions acts;
  acts.fixed = hotkey_action;
  acts.folder = [](std::uint32_t uid) {
    // Only this thread writes the main list, so the folder found stays while the menu is
    // built; the lock keeps the lookup itself apart from the hook thread's reading.
    folder* f = nullptr;
    {
      abbr_main_list_guard lock;
      f = abbr_folder_from_uid(ABBR_MAIN_LIST, uid);
    }
    if (f) acm_show_abbrev_menu_at_cursor(f);
  };
  acts.refused = [](const std::string& what, const std::string& keys) {
    show_message(message_kind::warning,
                 "The " + what + " (" + keys +
                     ") could not be set up: another program already uses this key "
                     "combination. Choose other keys for it; the other hotkeys work.");
  };
  acts.expanding = keysim_expanding_right_now;
  g_hotkeys = std::make_unique<hotkey_registry>(plat.hotkey_service(), std::move(acts));
  g_hotkeys->register_all(prefs_lst);
}

void stop_hotkeys() { g_hotkeys.reset(); }

// The folders' pop-up hotkeys follow the live library: after a save and after a reload.
void library_changed() {
  if (g_hotkeys) g_hotkeys->handle_acm_hotkeys(folder_lst[ABBR_MAIN_LIST]);
}

// The caret menu shows records of the live library, the LaunchPad hides before its
// launcher starts.
void install_quick_access_hooks() {
  engine_hooks& e = engine_get_hooks();
  e.destroy_popup_menu = acm_destroy_popup_menu_unless_clicked;
  e.before_launch = [](std::uint64_t window) {
    if (window != 0 && window == launchpad_get_HWND()) launchpad_hide();
  };
  abbr_get_hooks().destroy_popup_menu = acm_destroy_popup_menu;
}
// --- end of global hotkeys ---

// Builds the main window and starts the engine, the timers and the resume watch. False
// when the keyboard cannot be watched.
bool start_running(platform& plat, const command_line& cl, bool first_run,
                   std::unique_ptr<resume_watch>* resume) {
  run_state_get_ui().main_win_update_ed = main_win_update_ed;
  main_window_hooks window_hooks;
  window_hooks.quit = [](int code) { quit_(code); };
  window_hooks.set_state = [](int state) { return kelvo_set_state(state) == 1; };
  window_hooks.get_state = kelvo_get_state;
  window_hooks.library_applied = library_changed;
  main_window(window_hooks, cl.systray);
  ui_te_install_import_hooks(shutdown_in_progress);
  ui_sync_install_hooks(library_changed);
  prefs_window_set_hooks({.reregister_hotkeys = [] {
    if (!g_hotkeys) return;
    g_hotkeys->unregister_all(true);
    g_hotkeys->register_all(prefs_lst);
  }});
  ui_install_import_hooks();
  ui_remote_install_hooks();
  launchpad_show(true);

  // --- notification-area icon ---
  systray_hooks tray_hooks;
  tray_hooks.show_main_window = main_window_show;
  tray_hooks.set_state = [](int state) { kelvo_set_state(state); };
  tray_hooks.get_state = kelvo_get_state;
  tray_hooks.quit = [] { quit_(0); };
  tray_hooks.ctrl_held = [] {
    GdkKeymap* keys = gdk_keymap_get_for_display(gdk_display_get_default());
    return (gdk_keymap_get_modifier_state(keys) & GDK_CONTROL_MASK) != 0;
  };
  systray_create_icon(plat.tray_icon(),
                      path_join(setting_get(gvar_lst, "installation_dir"), "icons"),
                      std::move(tray_hooks));
  run_state_get_ui().systray_app_state_changed = systray_app_state_changed;
  main_window_set_has_tray(systray_exists);
  // --- end notification-area icon ---
  // The window's first drawing, when GTK reads the theme, is done before the engine starts:
  // it would hold up this thread while the first replacements need it.
  gdk_display_sync(gdk_display_get_default());
  while (gtk_events_pending() && !shutdown_in_progress()) gtk_main_iteration_do(FALSE);

  if (shutdown_in_progress()) return true;
  if (!mon_start(make_engine_config(plat))) {
    std::fprintf(stderr, "quillo: the keyboard cannot be watched on this display.\n");
    return false;
  }
  kelvo_set_state(0);
  setting_delete(gvar_lst, "expabs");
  setting_delete(gvar_lst, "proxy_");

  g_idle_add(run_after_start, new after_start{first_run, cl.import_path});
  timer_hooks th;
  th.presses_stat_label_update = presses_stat_label_update;
  th.check_hooks = check_if_hooks_need_to_be_reinstalled_timeout_callback;
  th.remote_folders_refreshed = main_window_remote_folders_refreshed;
  update_hooks uh;
  uh.main_window_has_focus = main_window_has_toplevel_focus;
  uh.show_window = updater_window_show;
  uh.got_result = update_window_got_result;
  updates_set_hooks(std::move(uh));
  start_timers(th);
  std::string resume_how;
  *resume = watch_for_resume(
      [] {
        if (kelvo_get_state() != 0 || shutdown_in_progress()) return;
        // The watch may be gone after a sleep without saying so: installed afresh.
        kelvo_set_state(1);
        kelvo_set_state(0);
      },
      plat.system(), &resume_how);
  std::printf("resume from sleep: %s\n", resume_how.c_str());
  say("expanding; stop with SIGTERM or Ctrl+C");
  return true;
}

// 0 when this process is the only instance and goes on; otherwise the exit status.
std::optional<int> claim_instance(system_services& sys, const command_line& cl) {
  std::string err;
  switch (sys.claim_single_instance(on_handover, &err)) {
    case system_services::instance_claim::first:
      return std::nullopt;
    case system_services::instance_claim::later: {
      const bool told = sys.hand_over(handover_encode(cl), &err);
      std::fprintf(stderr, told ? "quillo: Quillo is already running.\n" : "quillo: %s\n",
                   err.c_str());
      return told ? 0 : 1;
    }
    case system_services::instance_claim::failed:
      // Two copies would both expand every abbreviation.
      std::fprintf(stderr,
                   "quillo: %s Quillo does not start when it cannot make sure that it runs "
                   "only once.\n",
                   err.c_str());
      return 1;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  install_die_handler();
  command_line cl;
  {
    std::string err;
    if (!parse_command_line(std::vector<std::string>(argv + 1, argv + argc), current_dir(), &cl,
                            &err)) {
      std::fprintf(stderr, "quillo: %s\n\n%s", err.c_str(), command_line_usage().c_str());
      return k_command_line_error_status;
    }
  }
  // Before anything else: a package check or a script asks this without a display and
  // must find the user's data and the instance lock untouched.
  if (cl.version) {
    std::fputs(version_line("quillo").c_str(), stdout);
    return 0;
  }
  if (cl.help) {
    std::fputs(command_line_usage().c_str(), stdout);
    return 0;
  }
  for (const std::string& note : cl.notes) std::fprintf(stderr, "quillo: %s\n", note.c_str());

  gvar_set_all(argc, argv);
  {
    const setting_list early = peek_preferences();
    // Elevation exists to reach programs that run as administrator; X11 shows every
    // program's keys to the user's own processes, so there is nothing to elevate to.
    if (cl.admin || (setting_get_int(early, "ucm") == 1 && !cl.admin_first))
      std::fputs(
          "quillo: Linux needs no administrator rights for Quillo to reach every program; "
          "it runs as it is.\n",
          stderr);
    set_gtk_theme_environment(setting_get_int(early, "lmode"), cl.restarting);
  }
  if (cl.restarting) std::this_thread::sleep_for(k_restart_wait);

  prefs_set_engine_hooks({mon_prefs_reloaded, mon_prefs_freed});
  abbr_get_hooks().tell_hook_thread = [](unsigned msg) {
    return mon_request(static_cast<hook_msg>(msg));
  };
  // Records imported from TextExpander keep its data through every save.
  te_install_library_hooks();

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
    if (const std::optional<int> status = claim_instance(*sys, cl)) {
      platform_set(nullptr);
      return *status;
    }
  }

  if (const std::string given_back = x11_give_back_leftovers(plat); !given_back.empty())
    std::printf("keyboard: %s\n", given_back.c_str());

  // Taken before anything is loaded: a stop asked for during start-up waits for the loop
  // instead of ending the program by the signal's default, with nothing saved.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  shutdown_attach_loop(loop);
  install_shutdown_hooks();
  for (const int sig : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(sig, on_stop_signal, GINT_TO_POINTER(0));
  g_unix_signal_add(SIGUSR1, on_stop_signal, GINT_TO_POINTER(k_restart_code));
  hold_messages_until_started();

  gvar_set_all(argc, argv);
  std::printf("data folder: %s%s\n", setting_get(gvar_lst, "data_dir").c_str(),
              portable_mode() ? " (portable)" : "");
  if (std::string css_err;
      !deal_with_gtk_css_stuff(setting_get(gvar_lst, "current_appdata_dir_vanilla"), &css_err))
    std::printf("style sheet: %s\n", css_err.c_str());
  load_preferences();
  gvar_set_all_after_prefs_loaded();
  install_sound_and_launch_notice(plat);
  g_prefs_to_save = true;
  start_hotkeys(plat);  // global hotkeys
  install_quick_access_hooks();
  sync_get_ui().paths_changed = gvar_set_abbrev_file_paths_from_prefs;
  const bool first_run = load_library();
  // Backups were just switched on by their default: the library as it is now is the first.
  // Not when the library file is no file to copy, nor when the preferences could not be
  // read: their defaults switched backups on, and the list could not be saved.
  if (!first_run && setting_get_int(gvar_lst, "backup_srsly") == 1) {
    if (isfile(setting_get(gvar_lst, "abbreviations_file")) && !prefs_save_is_refused())
      backup_create_new(backup_source::saved_file);
    setting_set_int(gvar_lst, "backup_srsly", 0);
  }
  if (g_hotkeys) g_hotkeys->handle_acm_hotkeys(folder_lst[0]);  // global hotkeys
  if (cl.admin) setting_set_int(prefs_lst, "ucm", 1);

  std::unique_ptr<resume_watch> resume;
  // A stop asked for while start-up's boxes were open starts nothing more.
  if (!shutdown_in_progress() && !start_running(plat, cl, first_run, &resume)) {
    systray_icon_destroy();
    main_window_destroy();
    launchpad_destroy();
    g_main_loop_unref(loop);
    stop_hotkeys();  // global hotkeys
    platform_set(nullptr);
    return 1;
  }

  // A stop that came while start-up ran the loop for the boxes may have finished already.
  if (!shutdown_finished()) g_main_loop_run(loop);
  g_main_loop_unref(loop);
  resume.reset();
  sync_watch_stop();
  systray_icon_destroy();
  main_window_destroy();
  launchpad_destroy();

  const int code = shutdown_exit_code().value_or(0);
  // The platform goes before the exit: it releases held keys and restores rebound keycodes,
  // and gives up the instance lock the restarted program takes.
  stop_hotkeys();  // global hotkeys
  platform_set(nullptr);
  if (code == k_restart_code) set_gtk_theme_environment(setting_get_int(prefs_lst, "lmode"), true);
  // Whoever clears the flag saves: a display lost meanwhile saves in our place.
  if (g_prefs_to_save.exchange(false) && !prefs_save())
    std::printf(prefs_save_is_refused()
                    ? "preferences: not saved; the file that could not be read is left as it is\n"
                    : "preferences: could not be saved\n");
  const std::string exe = setting_get(gvar_lst, "our_exe_path");
  const bool portable = portable_mode();
  abbr_free_all_folder_lists();
  say("stopped");
  if (code != k_restart_code) return code;
  say("restarting");
  restart_exec(exe, portable, &err);
  std::fprintf(stderr, "quillo: %s\n", err.c_str());
  return 1;
}
