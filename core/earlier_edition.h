#pragma once
// The offer, on the first run, to take over the library and a few settings of the earlier
// edition of the program, whose data lies in a "Kelvo" folder beside ours.
//
// Threads: GUI thread.

#include <functional>
#include <string>

namespace quillo {

// How the offer reaches the user and the window; the program passes message boxes and the
// main window, tests their own. apply_all_changes unset: the editing copy is flushed to the
// main list and written to the library file.
struct earlier_edition_ui {
  std::function<bool(const std::string& question)> ask_yes_no;  // true: Yes
  std::function<void(const std::string& text)> inform;
  std::function<void(const std::string& text)> error;
  std::function<bool()> apply_all_changes;
  std::function<void()> library_replaced;  // refill the window
};

enum class earlier_edition_outcome {
  none,      // nothing to offer (no earlier preferences, or portable mode)
  declined,  // the user answered No
  taken,     // the earlier library is ours now, with the examples beside it
  failed,    // Yes, but the earlier library could not be read: ours is left as it was
};

inline constexpr char k_earlier_edition_question[] =
    "\nHey, I noticed you're a Kelvo user! Would you like me to import your existing "
    "abbreviations into Quillo for you? (You can always do this later if you want.)";
inline constexpr char k_earlier_edition_notice[] =
    "\nNo problem! Please note: if you run Quillo and Kelvo at the same time, they will "
    "conflict, and Weird Things\u2122 are bound to happen. We highly recommended that you "
    "either uninstall Kelvo, or at least turn it off for now by doing the following:\n\n1) "
    "Open up Kelvo and go to Preferences.\n2) Uncheck the \"Start Kelvo with Windows\" "
    "option.\n3) Click File -> Exit in Kelvo.\n\nThen come back here to Quillo and you'll be "
    "good to go!";

// Runs after the first run's examples became the library. Reads
// <current_appdata_dir_vanilla>/Kelvo/prefs.lt; when it loads, copies trigger_hotkey,
// use_diff_abbrev_dir, auto_backup, delim_chars and diff_abbrev_dir into the preferences
// before asking. Either answer leaves a library at the library's path, so the next start
// is no first run and does not ask again.
earlier_edition_outcome ask_if_user_wants_us_to_import_kelvo_abbreviations_if_they_exist(
    const earlier_edition_ui& ui);

}  // namespace quillo
