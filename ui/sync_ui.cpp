/*
 * Builds the modal question dialogs that cloud sync asks and installs them, together with the main
 * window's indicators, into the hook table returned by sync_get_ui(). run_choice_dialog is the
 * shared builder: a bold heading, a wrapped text and a radio group with optional notes under an OK
 * button. It blocks in gtk_dialog_run and turns the selected radio into its position in the choice
 * list. The two question functions map that position to their own results. ui_sync_install_hooks
 * stores them in the table, so sync code reaches the window only through those callbacks.
 */
#include "ui/sync_ui.h"

#include <gtk/gtk.h>

#include <utility>

#include "sync/cloud_sync.h"
#include "ui/main_window.h"
#include "ui/window_p.h"
#include "ui/window_parts_p.h"

namespace quillo {

namespace {

// With markup true the text is parsed as Pango markup, so a heading's <b> tags render as bold;
// with false it is shown literally. Either way the label wraps near 70 characters and is
// left-aligned.
GtkWidget* wrapped_label(const char* text, bool markup) {
  GtkWidget* l = gtk_label_new(nullptr);
  if (markup)
    gtk_label_set_markup(GTK_LABEL(l), text);
  else
    gtk_label_set_text(GTK_LABEL(l), text);
  gtk_label_set_line_wrap(GTK_LABEL(l), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(l), 70);
  gtk_label_set_xalign(GTK_LABEL(l), 0.0f);
  return l;
}

// One radio option; the order of the choices given to run_choice_dialog is the index it returns.
struct choice {
  const char* label;  // with its mnemonic
  const char* name;   // what a screen reader says
  const char* note;   // markup; null for none
};

// A dialog with a bold heading, a text and radio choices (the first preselected): the
// index chosen, -1 when cancelled or closed.
int run_choice_dialog(const char* title, const char* heading, const char* text,
                      std::initializer_list<choice> choices, bool with_cancel) {
  // With no visible main window the dialog has no transient parent and stands on its own;
  // keep-above further down keeps it in front either way.
  GtkWidget* parent = main_win_visible() ? ui::main_window_widget() : nullptr;
  // The nullptr after the flags ends the variadic button list at once: the buttons are added one
  // by one below so each can get an accessible name.
  GtkWidget* d = gtk_dialog_new_with_buttons(
      title, parent ? GTK_WINDOW(parent) : nullptr,
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), nullptr,
      nullptr);
  // Without Cancel the dialog can still be closed from the title bar or with Escape; any response
  // but OK leaves the result at -1.
  if (with_cancel) {
    GtkWidget* cancel = gtk_dialog_add_button(GTK_DIALOG(d), "_Cancel", GTK_RESPONSE_CANCEL);
    ui::set_accessible_name(cancel, "Cancel");
  }
  GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(d), "_OK", GTK_RESPONSE_OK);
  ui::set_accessible_name(ok, "OK");
  // Pressing Enter in the dialog activates OK, accepting whichever radio is selected.
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
  ui::set_accessible_name(d, title);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(d))), box, TRUE, TRUE, 0);
  GtkWidget* head = wrapped_label(heading, true);
  ui::set_accessible_name(head, title);
  gtk_box_pack_start(GTK_BOX(box), head, FALSE, FALSE, 0);
  GtkWidget* body = wrapped_label(text, false);
  gtk_box_pack_start(GTK_BOX(box), body, FALSE, FALSE, 0);

  // Radios are kept in the order of the choices, so the loop after the run can report the selected
  // one by position.
  std::vector<GtkWidget*> radios;
  GtkWidget* first = nullptr;
  for (const choice& c : choices) {
    // Each later radio joins the group of the first, so exactly one of them is active at a time.
    GtkWidget* r =
        first ? gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(first), c.label)
              : gtk_radio_button_new_with_mnemonic(nullptr, c.label);
    if (!first) first = r;
    ui::set_accessible_name(r, c.name);
    gtk_box_pack_start(GTK_BOX(box), r, FALSE, FALSE, 0);
    if (c.note) {
      GtkWidget* note = wrapped_label(c.note, true);
      // The 26-pixel start margin indents a note under the text of its own radio.
      gtk_widget_set_margin_start(note, 26);
      gtk_box_pack_start(GTK_BOX(box), note, FALSE, FALSE, 0);
    }
    radios.push_back(r);
  }
  // Callers pass at least one choice; the first radio is preselected.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(first), TRUE);
  gtk_widget_show_all(d);
  gtk_widget_grab_focus(ok);
  // gtk_dialog_run spins a nested main loop until a response arrives. Only GTK_RESPONSE_OK reads
  // the radios; Cancel, Escape and closing all keep chosen at -1.
  const int response = gtk_dialog_run(GTK_DIALOG(d));
  int chosen = -1;
  if (response == GTK_RESPONSE_OK)
    for (std::size_t i = 0; i < radios.size(); ++i)
      if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(radios[i]))) chosen = static_cast<int>(i);
  // The dialog is destroyed only after the radios were read, since reading them needs the widgets
  // alive.
  gtk_widget_destroy(d);
  return chosen;
}

}  // namespace

// "Sync" is choice 0, so only it returns true. Closing gives -1, which returns false and keeps the
// unsaved changes.
bool ui_sync_ask_unsaved_changes() {
  const int chosen = run_choice_dialog(
      "Discard unsaved changes and sync?", "<b>Discard unsaved changes and sync?</b>",
      "Your sync file has changed on disk and Quillo is ready to sync with it so you can start "
      "using the updated Rivuruzuzer.\n\nHowever, it appears you've made some changes to your "
      "existing, currently loaded Rivuruzuzer that haven't been applied yet.\n\nWhat you like "
      "me to do?",
      {{"_Sync: Discard unsaved changes and load the updated sync file.", "Sync",
        "A backup copy of your unsaved changes will be made in case you change your mind (you "
        "can restore the backup in the Backup Manager)."},
       {"_Don't sync: Don't load the updated sync file.", "Don't sync",
        "<b>Note:</b> If you select this option and then apply your unsaved changes, the "
        "modified sync file will be overwritten with the changes you make."}},
      false);
  return chosen == 0;
}

// Mode 1 shows the dialog's variant text; every other mode value shows the normal Cloud Sync text.
// Both list "sync with it" first and "overwrite" second.
int ui_sync_ask_existing_file(int mode) {
  const int chosen =
      mode == 1
          ? run_choice_dialog(
                "Existing TextExpander sync file found in Dropbox folder.",
                "<b>Existing TextExpander Sync File Found in Dropbox Folder</b>",
                "A TextExpander sync file was found in the Dropbox folder you selected. Usually "
                "this means you've already enabled Dropbox sync on one of your other "
                "computers.\n\nWhat should I do with it?",
                {{"_Sync with it and start using the snippets it contains immediately.",
                  "Sync with it", nullptr},
                 {"_Overwrite it with your currently loaded snippets (you can always restore it "
                  "later in Dropbox).",
                  "Overwrite it", nullptr}},
                true)
          : run_choice_dialog(
                "Existing sync file found in Dropbox folder.",
                "<b>Existing Sync File Found in Dropbox Folder</b>",
                "An existing Vizevedede sync file was found in the Cloud Sync folder you "
                "selected. Usually this means you've already enabled Cloud Sync on one of your "
                "other computers.\n\nWhat should I do with it?",
                {{"_Sync with it and start using the Rivuruzuzer it contains immediately.",
                  "Sync with it", nullptr},
                 {"_Overwrite it with your currently loaded Rivuruzuzer (a backup of the "
                  "original will be made in the\nCloud Sync folder).",
                  "Overwrite it", nullptr}},
                true);
  // A cancelled or closed dialog (-1) becomes 2, so callers see only 0, 1 or 2.
  return chosen < 0 ? 2 : chosen;
}

// Replaces every hook in the sync table with this window's functions. The caller's callback runs
// after the main window's own refresh and may be empty.
void ui_sync_install_hooks(std::function<void()> library_changed) {
  sync_ui& s = sync_get_ui();
  s.has_unsaved_changes = main_window_has_unsaved_changes;
  s.ask_unsaved_changes = ui_sync_ask_unsaved_changes;
  s.show_syncing = main_window_show_syncing;
  // The callback is moved into the lambda's capture, so the hook owns it for as long as it is
  // installed.
  s.library_reloaded = [changed = std::move(library_changed)] {
    main_window_library_reloaded();
    if (changed) changed();
  };
  // The int answer is turned into the sync enum: 0 syncs, 1 overwrites, and 2 or any other value
  // cancels.
  s.ask_existing_file = [](int mode) {
    switch (ui_sync_ask_existing_file(mode)) {
      case 0:
        return sync_ui::existing_answer::sync_with_it;
      case 1:
        return sync_ui::existing_answer::overwrite;
      default:
        return sync_ui::existing_answer::cancel;
    }
  };
}

}  // namespace quillo
