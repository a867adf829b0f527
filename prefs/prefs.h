#pragma once
// The user's preferences and the rules that read them.

#include <string>

#include "prefs/settings.h"

namespace quillo {

// The user's preferences, saved as "preferences.lt". Written on the GUI thread.
extern setting_list prefs_lst;

// Case mode for a new abbreviation of the given type: default_case_mode when it is 0 to 2
// (launchers never adapt case: 2 gives 1 for them); otherwise the preference is repaired
// to 2 and 1 (launchers) or 2 is returned.
int prefs_get_default_case_mode(int type);
// default_trigger_mode when it is 3 to 5; otherwise the preference is repaired to 3.
int prefs_get_default_trigger_mode();
// The library folder inside the chosen sync folder: dir (empty: diff_abbrev_dir) followed by
// "TextExpander" when sync_te is on, else "Quillo".
std::string prefs_get_correct_diff_dir(const std::string& dir, bool sync_te);

}  // namespace quillo
