#include "core/style_sheet.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/files.h"

namespace quillo {

const char* gtk_theme_for_lmode(int lmode) { return lmode == 1 ? "Adwaita" : "Adwaita:dark"; }

void set_gtk_theme_environment(int lmode, bool overwrite) {
  ::setenv("GTK_THEME", gtk_theme_for_lmode(lmode), overwrite ? 1 : 0);
  ::setenv("GTK_CSD", "0", 0);
  // Nothing here draws with OpenGL; without this GTK loads the GL driver at start only to
  // choose a visual (tens of MiB resident, with Mesa's software driver a whole compiler).
  ::setenv("GDK_GL", "disable", 0);
}

std::string gtk_css_path(const std::string& config_home) {
  return path_join(path_join(config_home, "gtk-3.0"), "gtk.css");
}

bool deal_with_gtk_css_stuff(const std::string& config_home, std::string* err) {
  const std::string path = gtk_css_path(config_home);
  if (!nothing_at(path)) return true;
  const std::string dir = parse_out_directory(path);
  if (!mkdir_p(dir)) {
    *err = "Could not make " + dir + ": " + std::strerror(errno);
    return false;
  }
  int error = 0;
  // Made exclusively: a file another program wrote meanwhile is left as it is.
  if (!write_new_file(path, k_gtk_user_css, &error) && error != EEXIST) {
    *err = "Could not write " + path + ": " + std::strerror(error);
    return false;
  }
  return true;
}

}  // namespace quillo
