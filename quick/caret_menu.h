#pragma once
// The menu of folders and abbreviations at the caret: a hotkey pops it up at the text caret
// (or the mouse pointer), and the chosen abbreviation is output into the window that had the
// focus. The builders also serve other menus that list the library (with callbacks of
// their own).
//
// Threads: GUI thread (GTK), except acm_destroy_popup_menu, which any thread may call.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "abbr/abbr.h"
#include "platform/platform.h"
#include "prefs/settings.h"

typedef struct _GtkWidget GtkWidget;

namespace quillo {

inline constexpr char k_acm_folder_is_empty[] = "(folder is empty)";

// The order the menu follows: the abbreviation list's sort column and direction and the
// folder tree's direction (0 ascending, 1 descending).
struct acm_sort {
  int column = 1;
  int order = 0;
  int folder_order = 0;
};
// From a_sc, a_so and f_so. Only the description (1) and abbreviation (2) columns order
// the menu; any other column orders it by description.
acm_sort acm_sort_from_prefs(const setting_list& prefs);

// One entry of a menu as it is laid out, before any widget exists.
struct acm_entry {
  enum class kind { folder, abbrev, empty };
  kind what = kind::empty;
  std::string label;  // shown as it is: an underscore is no mnemonic
  folder* f = nullptr;
  abbrev* a = nullptr;
  std::uint8_t type = ABBR_TEXT;  // an abbreviation's type, for its icon
  // A folder's submenu; filled only when laid out with depth.
  std::vector<acm_entry> children;
};

// "description (abbreviations)", the abbreviations joined as the main window's list shows
// them.
std::string acm_abbrev_label(const abbrev& a);
// The entries of a folder's menu: its subfolders by name, then (with include_abbrevs) its
// abbreviations in the list's order; a folder with neither gives the one "(folder is
// empty)" entry. depth: how many levels of submenus to lay out below (-1 all).
std::vector<acm_entry> acm_layout_folder(folder* f, const acm_sort& sort, bool include_abbrevs,
                                         int depth = -1);

// Where the menu goes: below the anchor (the caret's rectangle, or the pointer as an empty
// one), moved into the monitor sideways; upwards, its bottom at the anchor's top, when it
// does not fit below, except when it fits neither way and there is more room below (it
// then opens downwards and scrolls).
point acm_menu_position(rect anchor, int menu_width, int menu_height, rect monitor);

// What the entries do. Unset callbacks leave the entries without action.
struct acm_callbacks {
  std::function<void(GtkWidget* item, abbrev* a)> abbrev_chosen;
  // A folder's own item activated (menus that pick a folder).
  std::function<void(GtkWidget* item, folder* f)> folder_chosen;
  // A mouse button pressed on a folder's item; true when handled.
  std::function<bool(GtkWidget* item, folder* f, unsigned button)> folder_button;
};

struct acm_build_options {
  bool add_separator = false;  // before the appended entries, when the menu has some
  bool include_abbrevs = true;
  acm_sort sort;
  acm_callbacks callbacks;
};

// Append the content of every root of a library, or of one folder, to any GtkMenu. The
// submenus are filled when they are first shown, so a large library costs only what the
// user opens.
void acm_build_append_to_menu(GtkWidget* menu, const acm_build_options& options,
                              folder_list& library);
void acm_build_append_to_menu_folder(GtkWidget* menu, const acm_build_options& options, folder* f);
// A folder's item with its submenu, appended to menu.
GtkWidget* acm_folder_to_menu_item(folder* f, GtkWidget* menu, const acm_build_options& options);
// Only the abbreviations of f.
void acm_build_append_to_menu_abbrevs(GtkWidget* menu, folder* f, const acm_build_options& options);

// The default abbreviation callback: the menu's window gets the focus back, and after
// 100 ms the abbreviation is output at its caret.
void cb_acm_abbrev_clicked(GtkWidget* item, abbrev* a);

// Builds and pops up the caret menu of f, or of the whole live library when f is null.
void acm_show_abbrev_menu_at_cursor(folder* f);
// Destroys the menu shown, from any thread (on the GUI thread through an idle callback).
void acm_destroy_popup_menu();
// The same for the keyboard and mouse hooks: a button pressed over the menu leaves it, since
// the menu chooses on that button's release.
void acm_destroy_popup_menu_unless_clicked();
// The menu shown now, or null.
GtkWidget* acm_popup_menu();

}  // namespace quillo
