#pragma once
// A stand-in for the main window with the same parts contract: a folder tree that mirrors
// the editing copy and a list of the selected folder's abbreviations, so that the context
// menus and drag and drop run in real GTK views under a test's X server.

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "abbr/abbr.h"

namespace quillo::test {

struct fake_window_state {
  GtkWidget* window = nullptr;
  GtkTreeView* tree = nullptr;
  GtkTreeStore* tree_store = nullptr;
  GtkTreeView* list = nullptr;
  GtkListStore* list_store = nullptr;
  folder* listed = nullptr;
  bool searching = false;
  int unsaved_marks = 0;
  // Window operations the menus asked for that this stand-in does not perform.
  std::vector<std::string> calls;
};
fake_window_state& fake_window();

// Builds and shows the window over the editing copy, wired to the menus and drag and drop.
void fake_window_build();
void fake_window_destroy();

}  // namespace quillo::test
