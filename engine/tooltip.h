#pragma once
// The typing tooltip: while an abbreviation waits for its trigger key or the end of the word,
// a small tip at the text caret shows what it will become, so the user knows that the key
// expands it. It appears 20 ms after the key and goes after about 3 seconds or at the next
// key that changes what was typed, a mouse button or the expansion itself.
//
// Threads: scheduling and hiding come from any thread (the hook thread mostly) and only
// post; the timers, the caret, the text and the tip itself run on the GUI thread, through
// the platform's event loop.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "abbr/abbr.h"
#include "platform/platform.h"

namespace quillo {

struct insertion_env;

inline constexpr std::chrono::milliseconds k_tooltip_show_delay{20};
inline constexpr std::chrono::milliseconds k_tooltip_hide_delay{3020};
// A tip is read at a glance: longer replacements are cut, ending with "…".
inline constexpr std::size_t k_tooltip_max_chars = 400;
inline constexpr std::size_t k_tooltip_max_lines = 10;

// Binds the tooltip to plat's event loop, caret and clipboard (GUI thread, before the hooks
// run; mon_start does it). Without a loop or a desktop no tip is ever shown.
void mon_create_tooltip_window(platform& plat);
// Hides the tip and forgets a scheduled one; any thread, never blocks.
void mon_hide_tooltip_window();
// At shutdown, on the GUI thread: hides the tip, cancels its timers and lets go of the
// platform, so nothing is shown afterwards.
void mon_destroy_tooltip_window();

// Whether a match that is going to wait schedules the tip, by the tooltip preferences, the
// trigger mode in force (TextExpander mode's default one included) and the type.
bool mon_tooltip_wanted(int show_tooltips, int show_tooltips_trigger, int show_tooltips_wec,
                        bool textexpander_mode, int mode, int type);
// Hook thread: the latest scheduling wins; a copy of a is kept, typed is the user's own text
// of the abbreviation.
void mon_schedule_tooltip(const abbrev& a, std::string typed);

// What the tip says for a: a text abbreviation's replacement with the insertion macros
// resolved (env answers for the clipboard, the library and the clock) and its case adapted
// to typed, as the output prepares it; "Launch %s (%s)" with the description and path of a
// program launcher; "Launch %s" with a website's address.
std::string mon_tooltip_text(const abbrev& a, const std::string& typed, const insertion_env& env);
// text as the tip shows it: valid UTF-8, line ends as line feeds and none at the end, at
// most k_tooltip_max_lines lines and k_tooltip_max_chars characters, "…" where it was cut.
std::string mon_tooltip_shown_text(std::string_view text);
// Where the tip goes: the caret's left edge and bottom.
point mon_tooltip_point(const rect& caret);

}  // namespace quillo
