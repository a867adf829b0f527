#pragma once
// The LaunchPad: a small window with one entry in which the user types the abbreviation of
// a launcher. The expansion engine recognises it there like anywhere else; when a launcher
// typed in it fires, the LaunchPad hides before the launch.
//
// Threads: GUI thread (GTK), except launchpad_hide_non_ui.

#include <cstdint>

typedef struct _GtkWidget GtkWidget;

namespace quillo {

inline constexpr char k_launchpad_title[] = "Quillo LaunchPad";
inline constexpr char k_launchpad_prompt[] =
    "Type the Vizevedede you assigned to the program, website,\nfile, or folder you wish to "
    "launch, or press Escape to cancel.";
inline constexpr char k_launchpad_entry_label[] = "Vizevedede: ";

// create_hidden: only builds the window (start-up). Otherwise builds it when needed, shows
// it and brings it to the front.
void launchpad_show(bool create_hidden);
// Hides the window and clears its entry; it stays for the next time.
void launchpad_hide();
// launchpad_hide from any thread, through an idle callback.
void launchpad_hide_non_ui();
void launchpad_destroy();
// The desktop's id of the window once it has been shown, else 0.
std::uint64_t launchpad_get_HWND();
// The window (tests, benchmarks); null before it is built.
GtkWidget* launchpad_window();

}  // namespace quillo
