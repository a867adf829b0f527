#pragma once
// Fill-in fields ("%(Input Name)", "%(Fill Name)"): the output thread types the field's name
// as a placeholder, selects it and hands the keyboard back to the user; the hook collects
// what the user types there until Tab (go on with the replacement), Escape or another
// window (abandon it). For the engine's own sources only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_p.h"

namespace quillo::engine_detail {

// Output thread: one field of the replacement going to target. The characters the field
// left in the target (the caret placement counts them), or -1 when the replacement must
// stop: the user abandoned the field, or output was asked to stop.
int keysim_handle_interactive_input(const std::string& name, std::uint64_t target);
// Output thread, at the end of every replacement: the collected text and the values of
// the replacement's fields are forgotten.
void keysim_free_user_typed_ii_stuff();

// Hook side, with state_lock held. While a field is open every key the user presses goes
// to mon_ii_key_locked instead of the matcher, and the chords of the Tab that ends the
// field are intercepted.
bool mon_ii_mode_enabled_locked();
std::vector<key_chord> mon_ii_continue_chords();
verdict mon_ii_key_locked(engine_state& g, const key_event& e, const translation* given,
                          const std::optional<window_info>& fg);
// True while the output waits for the user in a field with the hook on (the engine is idle
// as far as anyone typing is concerned).
bool mon_ii_waiting_for_user();

// From the output engine (keysim.cpp).
bool keysim_simutype_text(const std::string& text, std::uint64_t target, int* cursor_back,
                          int capitalize_first, bool literal, std::u32string* typed);
void mon_keyup_all_keydownd_modifiers();
void mon_caps_lock_preppy();
void keysim_do_after_replace_cleanup();

}  // namespace quillo::engine_detail
