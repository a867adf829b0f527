#pragma once
// The expansion engine: the hook thread watches every key, keeps the typed-key buffer and
// matches it against the library; the output thread erases what was typed and types the
// replacement. Other threads talk to the hook thread with the HOOK_MSG_* requests.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "abbr/abbr.h"
#include "util/hook_msg.h"
#include "platform/platform.h"

namespace quillo {

struct engine_config {
  platform* plat = nullptr;  // nullptr: platform_get()
  // Runs fn where the platform's GUI-thread parts (injector, keyboard state, windows) may
  // be used and returns once it ran. Empty: they are used from the engine's threads (the
  // simulated desktop allows that).
  std::function<void(std::function<void()>)> on_gui;
  // The wall clock date and time macros read. Empty: the system's.
  std::function<std::time_t()> now;
  // How long output waits for the user to let go of Shift, Ctrl, Alt and the Windows keys.
  // Zero: it releases them itself and presses them again afterwards. A system whose
  // injected release cannot lift a key held on a real keyboard (X11) needs the wait.
  std::chrono::milliseconds wait_for_modifiers_up{0};
  // How output waits (a Delay macro, pauses between keys): it returns once the time has
  // passed or stop is requested, whichever comes first. Empty: on the steady clock. A
  // simulated desktop passes a clock of its own.
  std::function<void(std::chrono::milliseconds, std::stop_token stop)> sleep;
};

// Where the engine reaches parts built on top of it (caret menu, hotkeys, sound).
// Unset hooks do nothing.
struct engine_hooks {
  std::function<void()> destroy_popup_menu;
  std::function<void()> hotkeys_unregister_all;
  std::function<void()> hotkeys_register_all;
  std::function<void()> play_sound;
  // On the GUI thread, just before a typed launcher launches; window is where it was typed
  // (the LaunchPad hides itself when it is that window).
  std::function<void(std::uint64_t window)> before_launch;
};
engine_hooks& engine_get_hooks();

// Starts the hook and output threads and the keyboard and mouse hooks. False when the hooks
// cannot be installed (everything is stopped again).
bool mon_start(const engine_config& config = {});
// Removes the hooks and ends the threads; a replacement being typed stops at its next key
// or inside its wait, leaving no key down. quitting false: when a hook cannot be removed the
// hook thread stays and false is returned.
bool mon_stop(bool quitting = true);
// Bit 0: keyboard hook installed (the expander is on), bit 1: mouse hook.
unsigned mon_installed_hooks();
bool mon_install_keyboard_hook();
// Turns expansion off; a replacement being typed stops as it does for mon_stop.
bool mon_uninstall_keyboard_hook();
bool mon_install_mouse_hook();
bool mon_uninstall_mouse_hook();
void mon_hook_set_temp_disable(int value);

// Posts a request to the hook thread. false when there is no hook thread.
bool mon_post(hook_msg msg);
// Posts a request and waits for its reply; nullopt when no hook thread took it.
std::optional<int> mon_request(hook_msg msg);
// Expands a chosen abbreviation at the caret (nothing was typed for it).
bool mon_expand_abbrev(abbrev_ptr a);

// Called after every load or apply of the preferences, and when they are freed.
void mon_prefs_reloaded();
void mon_prefs_freed();
void mon_set_no_apostrophe_delim(int value);

// The uids of the abbreviation expanded last and of its folder; -1 when none yet.
std::int64_t mon_last_typed_nth_abbrev();
std::int64_t mon_last_typed_folder_uid();
// True while a replacement is being output (global hotkeys ignore presses meanwhile).
bool keysim_expanding_right_now();

// Every two seconds from the main loop: re-installs the hooks after about 138 seconds in
// which the keyboard hook heard nothing, in case the system dropped it.
void check_if_hooks_need_to_be_reinstalled_timeout_callback();

// Waits until no request, key or replacement is pending in the engine (tests, simulate).
bool mon_wait_idle(std::chrono::milliseconds timeout);

// The output method for a text: 0 keystrokes, 1 clipboard. length -1: unknown.
int repl_output_method(const std::string& text, long length, const window_info* fg);

}  // namespace quillo
