/*
 * Swaps a simulated desktop in for the registered platform while a session lives, and runs the
 * real engine against it. The constructor installs it, picks the layout, opens one window and
 * resets the preferences to their defaults. Callers then load preferences and a library, set the
 * clock and sleeper, call start, and feed keys through type. The destructor stops a started engine
 * and puts the previous platform back.
 */
#include "ctl/simulate.h"

#include "abbr/abbr_file.h"
#include "util/files.h"
#include "util/utf.h"
#include "engine/engine.h"
#include "platform/sim/sim_keyspec.h"
#include "prefs/prefs.h"

namespace quillo {

sim_session::sim_session(const std::string& layout, const std::string& window_class,
                         const std::string& title) {
  auto sim = std::make_unique<sim_platform>();
  sim_ = sim.get();
  // The previous platform is held here until the destructor restores it; sim_ stays valid because
  // the registry now owns the simulated platform.
  previous_ = platform_set(std::move(sim));
  // Only "de" picks layout 1; any other name picks layout 0, and nothing is set when that index
  // does not exist.
  for (std::uint32_t i = 0; i < sim_->sim_keys().layout_count(); ++i)
    if (i == (layout == "de" ? 1u : 0u)) sim_->sim_keys().set_active_layout(i);
  sim_->sim_loop().run_pending();
  window_ = sim_->sim_screen().add_window(window_class, title);
  prefs_set_engine_hooks({mon_prefs_reloaded, mon_prefs_freed});
  setting_list_clear(prefs_lst);
  prefs_set_defaults();
  mon_prefs_reloaded();
  abbr_free_all_folder_lists();
}

sim_session::~sim_session() {
  if (started_) mon_stop(true);
  abbr_free_all_folder_lists();
  prefs_set_engine_hooks({});
  setting_list_clear(prefs_lst);
  platform_set(std::move(previous_));
}

bool sim_session::load_prefs(const std::string& path, std::string* err) {
  // Parsed from the text, not loaded: trying something out never writes beside the file.
  // Read as every user file is: a FIFO or a device at the path is refused, not waited on.
  std::string text;
  const bool read = read_entire_file(path, &text, nullptr);
  setting_list loaded;
  // An unreadable file and one that does not parse give different messages; either way the current
  // preferences stay as they were.
  if (!read || !settings_parse(text, loaded)) {
    if (err) *err = path + ": " + std::string(read ? k_settings_invalid : k_settings_unopenable);
    return false;
  }
  setting_list_clear(prefs_lst);
  prefs_lst = loaded;
  // Settings the file lacks get their defaults, then the engine's cache is refreshed.
  prefs_set_defaults();
  mon_prefs_reloaded();
  return true;
}

void sim_session::set_pref(std::string_view name, std::string_view value) {
  setting_set(prefs_lst, name, value);
  mon_prefs_reloaded();
}

bool sim_session::load_library(const std::string& path, std::string* err) {
  bool main_marker = false;
  std::string problem;
  folder_ptr root = abbr_load_abbreviations_from_file(path, 0, &main_marker, &problem);
  if (!root) {
    if (err) *err = path + ": " + problem;
    return false;
  }
  set_library(std::move(root));
  return true;
}

void sim_session::set_library(folder_ptr root) {
  folder_list top;
  top.push_back(std::move(root));
  set_library(std::move(top));
}

void sim_session::set_library(folder_list top) {
  {
    abbr_main_list_guard guard;
    // The old library ends up in top and is freed only after the guard is released; a running
    // engine is then told to adjust its buffer, and the call waits for the reply.
    folder_lst[ABBR_MAIN_LIST].swap(top);
    abbr_main_list_changed();
  }
  top.clear();
  if (started_) mon_request(HOOK_MSG_ADJUST_BUFFER_DROP_WAITING);
}

bool sim_session::start(std::string* err) {
  engine_config cfg;
  cfg.plat = sim_;
  // The time is copied here, so set_now after start changes nothing; the default sleeper returns
  // at once, so a Delay takes no real time.
  if (now_) cfg.now = [now = *now_] { return now; };
  cfg.wait_for_modifiers_up = wait_modifiers_;
  cfg.sleep = sleep_ ? sleep_ : [](std::chrono::milliseconds, std::stop_token) {};
  if (!mon_start(cfg)) {
    if (err) *err = "the engine could not start";
    return false;
  }
  started_ = true;
  return true;
}

bool sim_session::type(std::string_view keys, std::string* err) {
  std::string why;
  const std::vector<key_step> steps = sim_parse_keys(keys, sim_->sim_keys(), &why);
  if (!why.empty()) {
    if (err) *err = why;
    return false;
  }
  // One key at a time, each after the engine is idle again: as a person types, never
  // faster than the replacement before.
  for (const key_step& step : steps) {
    std::vector<key_step> one;
    if (step.what == key_step::kind::text) {
      // A text step is split into one step per character: "ab" becomes "a" and "b", each followed
      // by its own wait for idle.
      for (const char32_t c : sim_utf32(step.text)) {
        key_step k = step;
        k.text = utf8_of(std::u32string(1, c));
        one.push_back(k);
      }
    } else {
      one.push_back(step);
    }
    for (const key_step& k : one) {
      if (!sim_run_keys({k}, sim_->sim_keyboard_input(), &why)) {
        if (err) *err = why;
        wait_idle();
        return false;
      }
      if (!wait_idle()) {
        if (err) *err = "the engine did not become idle";
        return false;
      }
    }
  }
  return true;
}

bool sim_session::wait_idle() {
  const bool idle = mon_wait_idle(std::chrono::seconds(10));
  sim_->sim_loop().run_pending();
  return idle;
}

std::string sim_session::text(bool show_caret) const {
  return show_caret ? sim_->sim_screen().render(window_) : sim_->sim_screen().text(window_);
}

}  // namespace quillo
