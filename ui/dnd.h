#pragma once
// Drag and drop in the main window: abbreviations from the list onto a folder of the tree
// (a move, or a copy with Alt held or out of a read-only folder), folders onto folders.
//
// Threads: GUI thread only.

#include <gtk/gtk.h>

namespace quillo::ui {

// Makes the list a drag source and the tree a drag source and a drop target. Called once
// when the window is built.
void dnd_setup(GtkTreeView* tree, GtkTreeView* list);

}  // namespace quillo::ui
