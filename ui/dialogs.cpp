/*
 * Shows the program's modal GTK message boxes and routes the subsystems' messages to them. run_box
 * builds each box, adds the labelled buttons, runs it in its own loop with gtk_dialog_run and
 * destroys it, and the public helpers map its response id to dialog_answer. The installed sink
 * shows a box at once when the calling thread owns the default main context. From any other thread
 * it hands the message to that context, and only a question then blocks until the GUI thread has
 * answered.
 */
#include "ui/dialogs.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "ui/main_window.h"

namespace quillo {

namespace {

// The box gets a parent only while the main window is visible, and then only the top-level window
// that is active; with none active the box has no parent.
GtkWindow* dialog_parent() {
  if (!main_win_visible()) return nullptr;
  for (GList* l = gtk_window_list_toplevels(); l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    if (gtk_window_is_active(w)) {
      g_list_free(l);
      return w;
    }
  }
  return nullptr;
}

// Runs a message box with the given buttons; returns the response id.
int run_box(GtkMessageType type, const std::string& text,
            std::initializer_list<std::pair<const char*, int>> buttons, int default_response,
            GtkWidget* extra = nullptr) {
  // GTK_BUTTONS_NONE leaves only the buttons given below; the text goes through "%s", so a percent
  // sign in it is shown as written rather than read as a format.
  GtkWidget* d = gtk_message_dialog_new(dialog_parent(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE,
                                        "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(d), "Quillo");
  for (const auto& [label, id] : buttons) gtk_dialog_add_button(GTK_DIALOG(d), label, id);
  gtk_dialog_set_default_response(GTK_DIALOG(d), default_response);
  if (extra) {
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(d));
    gtk_box_pack_start(GTK_BOX(area), extra, FALSE, FALSE, 0);
    gtk_widget_show(extra);
  }
  // Kept above other windows, which matters most when the box has no parent; gtk_dialog_run blocks
  // in a nested loop until a button, closing the box or ui_close_open_dialogs gives a response.
  gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
  const int r = gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
  return r;
}

dialog_answer yes_no(GtkMessageType type, const std::string& text, GtkWidget* extra) {
  const int r = run_box(type, text, {{"_No", GTK_RESPONSE_NO}, {"_Yes", GTK_RESPONSE_YES}},
                        GTK_RESPONSE_YES, extra);
  // Any response but Yes, including closing the box, answers no.
  return r == GTK_RESPONSE_YES ? dialog_answer::yes : dialog_answer::no;
}

// Every kind but question answers ok; info leaves the switch and ends in the common info box.
message_answer show_on_gui(message_kind kind, const std::string& text) {
  switch (kind) {
    case message_kind::question:
      return yes_no(GTK_MESSAGE_QUESTION, text, nullptr) == dialog_answer::yes ? message_answer::yes
                                                                               : message_answer::no;
    case message_kind::error:
      ui_show_error(text);
      return message_answer::ok;
    case message_kind::warning:
      run_box(GTK_MESSAGE_WARNING, text, {{"_OK", GTK_RESPONSE_OK}}, GTK_RESPONSE_OK);
      return message_answer::ok;
    case message_kind::info:
      break;
  }
  ui_show_info(text);
  return message_answer::ok;
}

}  // namespace

void ui_install_message_sink() {
  GMainContext* gui = g_main_context_default();
  set_message_sink([gui](message_kind kind, const std::string& text) {
    // On the GUI thread the box runs here and its answer is returned directly.
    if (g_main_context_is_owner(gui)) return show_on_gui(kind, text);
    // Another thread: the box is shown by the GUI thread; a question waits for the answer.
    struct call {
      message_kind kind;
      std::string text;
      std::promise<message_answer> answer;
    };
    // The call is shared between the two threads: held, a heap copy of the shared pointer, is
    // deleted by the destroy notify once the GUI callback has run, so the promise lives until its
    // value is set.
    auto c = std::make_shared<call>(call{kind, text, {}});
    std::future<message_answer> answer = c->answer.get_future();
    auto* held = new std::shared_ptr<call>(c);
    g_main_context_invoke_full(
        gui, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto& each = *static_cast<std::shared_ptr<call>*>(p);
          each->answer.set_value(show_on_gui(each->kind, each->text));
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer p) { delete static_cast<std::shared_ptr<call>*>(p); });
    // Errors, warnings and info return ok without waiting; their box appears later on the GUI
    // thread.
    if (kind != message_kind::question) return message_answer::ok;
    // Blocks this thread until the GUI thread has set the answer.
    return answer.get();
  });
}

void ui_show_info(const std::string& text) {
  run_box(GTK_MESSAGE_INFO, text, {{"_OK", GTK_RESPONSE_OK}}, GTK_RESPONSE_OK);
}

void ui_show_error(const std::string& text) {
  run_box(GTK_MESSAGE_ERROR, text, {{"_OK", GTK_RESPONSE_OK}}, GTK_RESPONSE_OK);
}

dialog_answer ui_ask_yes_no(const std::string& text) {
  return yes_no(GTK_MESSAGE_QUESTION, text, nullptr);
}

dialog_answer ui_ask_yes_no_cancel(const std::string& text) {
  // Yes is the default; Cancel, closing the box and any other response all answer cancel.
  const int r = run_box(
      GTK_MESSAGE_QUESTION, text,
      {{"_Cancel", GTK_RESPONSE_CANCEL}, {"_No", GTK_RESPONSE_NO}, {"_Yes", GTK_RESPONSE_YES}},
      GTK_RESPONSE_YES);
  if (r == GTK_RESPONSE_YES) return dialog_answer::yes;
  if (r == GTK_RESPONSE_NO) return dialog_answer::no;
  return dialog_answer::cancel;
}

dialog_answer ui_ask_yes_no_dont_show_again(const std::string& text, bool* dont_show_again) {
  GtkWidget* check = gtk_check_button_new_with_mnemonic("Don't show this message again");
  // Read after the box is gone: our reference keeps the check box alive until then.
  g_object_ref_sink(check);
  const dialog_answer a = yes_no(GTK_MESSAGE_QUESTION, text, check);
  // A null dont_show_again just drops the choice.
  if (dont_show_again) *dont_show_again = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check));
  g_object_unref(check);
  return a;
}

// The dialog is destroyed in every case; a cancelled dialog or one with no filename gives an empty
// path.
std::string ui_run_file_chooser(GtkWidget* dialog) {
  std::string path;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = chosen;
      g_free(chosen);
    }
  }
  gtk_widget_destroy(dialog);
  return path;
}

void ui_not_available_yet(const std::string& what) {
  ui_show_info("\n" + what + " is not available yet in this version of Quillo.");
}

// Every open GtkDialog gets a delete-event response, which ends its gtk_dialog_run; other
// top-level windows are left alone.
void ui_close_open_dialogs() {
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_DIALOG(l->data)) gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_DELETE_EVENT);
  g_list_free(all);
}

}  // namespace quillo
