#pragma once
// The window side of TextExpander files: the import's file dialog, progress window and
// messages, and the export of a folder as a group file or of the library as a settings
// file.
//
// Threads: GUI thread only.

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "abbr/abbr.h"

namespace quillo {

// Hands the import its dialogs and the window's refresh; stopping tells it the program is
// quitting.
void ui_te_install_import_hooks(std::function<bool()> stopping);

// A modal window over the main window holding one progress bar that shows text; close
// requests are ignored. Destroying clears both handles.
void progress_window_create(GtkWidget* parent, GtkWidget** window, GtkWidget** bar,
                            const std::string& title, const std::string& text);
void progress_window_pulse(GtkWidget* window, GtkWidget* bar);
void progress_window_destroy(GtkWidget** window, GtkWidget** bar);

// The import's progress window; its bar names the step (state 0 loading, 1 verifying,
// 2 importing).
void te_create_progress_window();
void te_pulse_progress_window(int state, bool sync);
void te_destroy_progress_window();

// With a folder of the editing copy: that folder (its subtree gathered) as a group file.
// Without: the library as a settings file, after offering to save unsaved changes.
void export_te_snippets(folder* f);

// The bar text of the import's progress window for a state.
std::string te_progress_text(int state, bool sync);

}  // namespace quillo
