#pragma once
// Message boxes over the main window (or alone while it is hidden). Every button has a
// label a screen reader reads out; the dialogs are modal and return the user's answer.
//
// Threads: GUI thread only.

#include <string>

#include "util/message.h"

typedef struct _GtkWidget GtkWidget;

namespace quillo {

enum class dialog_answer { yes, no, cancel };

// Routes show_message of the subsystems below to message boxes (messages from other threads
// are shown on the GUI thread; their questions wait for the answer).
void ui_install_message_sink();

void ui_show_info(const std::string& text);
void ui_show_error(const std::string& text);
// Yes/No; closing the box answers No.
dialog_answer ui_ask_yes_no(const std::string& text);
// Yes/No/Cancel; closing the box answers Cancel.
dialog_answer ui_ask_yes_no_cancel(const std::string& text);
// Yes/No with the check box "Don't show this message again"; *dont_show_again receives it.
dialog_answer ui_ask_yes_no_dont_show_again(const std::string& text, bool* dont_show_again);
// Closes the message boxes still open (their answer is that they were closed), so that the
// loops they run return and the main loop can end.
void ui_close_open_dialogs();
// For an action whose part of the program comes later: says so, changes nothing.
void ui_not_available_yet(const std::string& what);
// Runs a file chooser dialog and destroys it: the chosen path, "" when cancelled.
std::string ui_run_file_chooser(GtkWidget* dialog);

}  // namespace quillo
