#include "te/te_mode_switch.h"

#include "abbr/abbr.h"
#include "prefs/prefs.h"
#include "prefs/settings.h"
#include "te/textexpander.h"
#include "util/hook_msg.h"

namespace quillo {

namespace {

// The main list changed under the engine: its pointers into the old tree are dropped.
void tell_engine_main_list_changed() {
  const auto& tell = abbr_get_hooks().tell_hook_thread;
  if (tell) tell(HOOK_MSG_ADJUST_BUFFER_DROP_WAITING);
}

// Runs change on the main list with the caret menu gone and the library lock held, then
// lets the engine know. Not under the lock: the hook thread takes it to answer.
template <typename F>
void change_main_list(F change) {
  if (const auto& destroy_menu = abbr_get_hooks().destroy_popup_menu) destroy_menu();
  {
    const abbr_main_list_guard lock;
    change();
    abbr_main_list_changed();
  }
  tell_engine_main_list_changed();
}

}  // namespace

te_mode_hooks& te_mode_get_hooks() {
  static te_mode_hooks hooks;
  return hooks;
}

bool te_mode_enabled() { return setting_get_int(prefs_lst, "textexpander_mode") == 1; }

void te_denestify_if_necessary(int list) {
  if (!te_mode_enabled()) return;
  const folder* root = abbr_get_absolute_parent_folder(list);
  if (!root || !abbr_nested_folders_exist_in_abs_folder(root)) return;
  if (list == ABBR_MAIN_LIST)
    change_main_list([] { abbr_denestify_folders_in_list(ABBR_MAIN_LIST); });
  else
    abbr_denestify_folders_in_list(list);
}

void te_move_abbrevs_from_all_if_necessary(int list) {
  if (!te_mode_enabled()) return;
  folder* root = abbr_get_absolute_parent_folder(list);
  if (!root || root->abbrevs.empty()) return;
  if (list == ABBR_MAIN_LIST) {
    change_main_list([root] { te_move_abbrevs_from_root(*root); });
    return;
  }
  te_move_abbrevs_from_root(*root);
  if (const auto& reshaped = te_mode_get_hooks().sandbox_reshaped) reshaped();
}

void textexpander_mode_set_enabled(bool on, bool /*update_toggle*/) {
  setting_set_int(prefs_lst, "textexpander_mode", on ? 1 : 0);
  if (!on) return;
  te_denestify_if_necessary(ABBR_MAIN_LIST);
  te_denestify_if_necessary(ABBR_SANDBOX);
  te_move_abbrevs_from_all_if_necessary(ABBR_MAIN_LIST);
  te_move_abbrevs_from_all_if_necessary(ABBR_SANDBOX);
}

}  // namespace quillo
