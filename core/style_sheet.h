#pragma once
// The toolkit's look: the theme chosen by the light-mode preference and the user style
// sheet that takes away focus outlines and overshoot shading.

#include <string>
#include <string_view>

namespace quillo {

inline constexpr std::string_view k_gtk_user_css =
    "*:focus { outline: none; }\n"
    "overshoot.top, overshoot.right, overshoot.bottom, overshoot.left { background: none; }";

// "Adwaita" for lmode 1, "Adwaita:dark" otherwise.
const char* gtk_theme_for_lmode(int lmode);
// Sets GTK_THEME (an existing value only when overwrite), GTK_CSD to "0" and GDK_GL to
// "disable" unless they are set. Before GTK starts: it reads them once.
void set_gtk_theme_environment(int lmode, bool overwrite);

// <config_home>/gtk-3.0/gtk.css, where GTK reads the user's style sheet.
std::string gtk_css_path(const std::string& config_home);
// Writes the style sheet when nothing is at its path (a link that leads nowhere counts as
// something: it may point to a drive not mounted yet). An existing file is never changed.
// True when the file is there afterwards; false with err when it could not be written.
bool deal_with_gtk_css_stuff(const std::string& config_home, std::string* err);

}  // namespace quillo
