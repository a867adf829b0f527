// The About box: name, version, licence and where the user's data lives.
#include <gtk/gtk.h>

#include <string>

#include "prefs/prefs.h"
#include "ui/window_parts_p.h"
#include "util/message.h"
#include "util/version.h"

namespace quillo::ui {

void show_about_box() {
  GtkWidget* d = gtk_about_dialog_new();
  GtkAboutDialog* a = GTK_ABOUT_DIALOG(d);
  gtk_window_set_transient_for(GTK_WINDOW(d), GTK_WINDOW(parts().window));
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  gtk_about_dialog_set_program_name(a, "Quillo");
  // The version text is copied into a std::string for c_str; it is the same text version_line
  // uses.
  gtk_about_dialog_set_version(a, std::string(quillo_version()).c_str());
  gtk_about_dialog_set_logo_icon_name(a, "accessories-text-editor");
  // The data folder path comes from the data_dir setting in gvar_lst.
  const std::string comments =
      "Types your abbreviations out for you, in any application.\n\n"
      "Your data folder:\n" +
      setting_get(gvar_lst, "data_dir");
  gtk_about_dialog_set_comments(a, comments.c_str());
  gtk_about_dialog_set_license(a,
                               "Quillo is distributed under the terms in the licence file "
                               "that comes with it.");
  gtk_about_dialog_set_wrap_license(a, TRUE);
  // The link opens the support address as a mailto target while the label shows the plain address.
  const std::string mail = "mailto:" + std::string(k_support_contact);
  gtk_about_dialog_set_website(a, mail.c_str());
  gtk_about_dialog_set_website_label(a, std::string(k_support_contact).c_str());
  // Blocks until the dialog is closed, then destroys it.
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
}

}  // namespace quillo::ui
