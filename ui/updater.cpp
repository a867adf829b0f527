// The updater window and the download it starts.
#include "ui/updater.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "prefs/prefs.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/window_p.h"
#include "ui/window_parts_p.h"
#include "update/update.h"
#include "util/files.h"

namespace quillo {

namespace {

using ui::set_accessible_name;

// The status shown while waiting for the version check; showing the window again resets it to this
// text.
constexpr char k_contacting[] =
    "Contacting the server to check for the latest version, please wait...";
// Markup containing a mnemonic underscore, applied through set_update_label.
constexpr char k_update_now[] = "<b>_Update Now</b>";
// Shown after a failed download, with the escaped error text appended in small type.
constexpr char k_failed_download[] =
    "<span foreground=\"red\"><b>I'm sorry, there was an error downloading the update. "
    "Download from our website instead?</b></span>";

// One instance, reached through upd(), is shared by every callback. Widgets are touched only on
// the GUI thread; the download thread reads only cancel, which is why that field is atomic.
struct updater {
  GtkWidget* window = nullptr;
  GtkWidget* status = nullptr;
  GtkWidget* text_view = nullptr;
  GtkWidget* update_button = nullptr;
  GtkWidget* update_label = nullptr;
  // After a failed download the button offers the web site.
  bool offer_website = false;
  // True from the Update Now click until download_finished runs. While it is set, showing the
  // window and new check results leave the window as it is.
  bool downloading = false;
  // Set by Cancel; the download's worker stops at its next progress report.
  std::atomic<bool> cancel{false};
};

// A function-local static built on first use; its widget pointers stay null until build_window
// runs.
updater& upd() {
  static updater u;
  return u;
}

// Portable only when the setting equals 1; any other value means the installed package.
bool portable() { return setting_get_int(gvar_lst, "portable_mode") == 1; }

// Does nothing before the window is built.
void set_status(const std::string& markup) {
  if (upd().status) gtk_label_set_markup(GTK_LABEL(upd().status), markup.c_str());
}

void set_log_text(const std::string& text) {
  // The change log comes from the network: a text buffer takes only valid UTF-8.
  gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(upd().text_view)), valid, -1);
  g_free(valid);
}

// The button's accessible name follows its label.
void set_update_label(const char* markup, const char* name) {
  gtk_label_set_markup_with_mnemonic(GTK_LABEL(upd().update_label), markup);
  set_accessible_name(upd().update_button, name);
}

// Lowercases ASCII letters only, so "No New Updates Available." still matches the phrase, but
// non-ASCII letters must match exactly.
bool contains_no_case(const std::string& text, const std::string& part) {
  gchar* a = g_ascii_strdown(text.c_str(), -1);
  gchar* b = g_ascii_strdown(part.c_str(), -1);
  const bool found = std::strstr(a, b) != nullptr;
  g_free(a);
  g_free(b);
  return found;
}

// When no browser can be opened, the address is shown as plain text instead; the error is freed in
// both cases.
void open_website() {
  GError* err = nullptr;
  const std::string uri(k_product_website);
  if (!gtk_show_uri_on_window(GTK_WINDOW(upd().window), uri.c_str(), GDK_CURRENT_TIME, &err))
    ui_show_info("\nPlease download the latest version of Quillo from " + uri + ".");
  if (err) g_error_free(err);
}

void hide_updater() {
  if (upd().window) gtk_widget_hide(upd().window);
}

// The package is verified; what remains is the user's: in portable mode to extract it after
// quitting, otherwise to install it with the desktop's installer, which asks for the
// administrator's password itself. Quillo does not quit for a .deb: it keeps running until
// the user restarts it on the new version.
void cleanup_before_launching_update_installer(const std::string& target, bool is_portable) {
  if (is_portable) {
    ui_show_info("\nQuillo Portable was saved to:\n\n" + target +
                 "\n\nBack up your library first. Then exit Quillo and extract the package "
                 "over this copy of Quillo.");
    hide_updater();
    return;
  }
  if (main_window_has_unsaved_changes() &&
      ui_ask_yes_no("\nWould you like me to save your changes before quitting?") ==
          dialog_answer::yes)
    main_window_apply_all_changes();
  // g_filename_to_uri turns the local path into a file URI. When it fails, opened is false and err
  // stays null, so the message falls back to "no program opens it".
  gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
  GError* err = nullptr;
  const bool opened =
      uri && gtk_show_uri_on_window(GTK_WINDOW(upd().window), uri, GDK_CURRENT_TIME, &err);
  if (opened)
    ui_show_info(
        "\nThe update installer was opened with your system's software installer.\n\n"
        "Quillo keeps running: restart it once the update is installed.");
  else
    ui_show_error("\nUnable to open the update installer '" + target +
                  "': " + (err ? err->message : "no program opens it") +
                  ".\n\nYou can install it with your system's software installer.");
  if (err) g_error_free(err);
  g_free(uri);
  hide_updater();
}

// Created on the GUI thread, filled by the worker, then handed back through the main loop. It is
// deleted by download_finished on failure, or by its delayed callback on success.
struct download_job {
  std::string url;
  std::string target;
  bool portable = false;
  bool ok = false;
  std::string err;
};

// Each progress report allocates one note, and show_progress deletes it.
struct progress_note {
  std::string markup;
};

// Runs in the main loop. Once downloading is false a queued note is dropped, so a late report
// cannot overwrite the final status.
gboolean show_progress(gpointer data) {
  auto* note = static_cast<progress_note*>(data);
  if (upd().downloading) set_status(note->markup);
  delete note;
  return G_SOURCE_REMOVE;
}

gboolean download_finished(gpointer data) {
  auto* job = static_cast<download_job*>(data);
  updater& u = upd();
  u.downloading = false;
  if (job->ok) {
    set_status(job->portable
                   ? "<span foreground=\"#3ad2fc\"><b>Download complete!</b></span>"
                   : "<span foreground=\"#3ad2fc\"><b>Download complete! Launching the update "
                     "installer...</b></span>");
    // Waits 3000 ms so the completion message can be read. The job passes to this callback, which
    // deletes it, so it is not deleted below.
    g_timeout_add(
        3000,
        [](gpointer d) -> gboolean {
          auto* j = static_cast<download_job*>(d);
          // Cancel in the meantime: the verified file stays where it is, nothing is opened.
          if (!upd().cancel) cleanup_before_launching_update_installer(j->target, j->portable);
          delete j;
          return G_SOURCE_REMOVE;
        },
        job);
    return G_SOURCE_REMOVE;
  }
  // After a cancel the failure stays silent. Otherwise the error is escaped before going into the
  // markup, and the button turns into Yes for the web site.
  if (!u.cancel) {
    gchar* why = g_markup_escape_text(job->err.c_str(), -1);
    set_status(std::string(k_failed_download) + "\n<small>" + why + "</small>");
    g_free(why);
    u.offer_website = true;
    set_update_label("<b>_Yes</b>", "Yes");
    gtk_widget_set_sensitive(u.update_button, TRUE);
  }
  delete job;
  return G_SOURCE_REMOVE;
}

// The thread body. The progress callback runs on this worker: it converts bytes to MB by 1048576,
// so 5242880 bytes shows as 5.0MB, and posts the text to the main loop. It returns false once
// Cancel is set. After posting the job to download_finished the worker must not touch it again.
gpointer download_and_execute_update_file(gpointer data) {
  auto* job = static_cast<download_job*>(data);
  const bool is_portable = job->portable;
  job->ok = update_download_verified(
      job->url, job->target,
      [is_portable](std::uint64_t now, std::uint64_t total) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "<span foreground=\"#3ad2fc\"><b>Downloading the update %s... (%.1fMB / "
                      "%.1fMB)</b></span>",
                      is_portable ? "package" : "installer", static_cast<double>(now) / 1048576.0,
                      static_cast<double>(total) / 1048576.0);
        g_idle_add(show_progress, new progress_note{text});
        return !upd().cancel.load();
      },
      &job->err);
  g_idle_add(download_finished, job);
  return nullptr;
}

// Where the package goes: chosen by the user in portable mode, else the user's cache.
std::string choose_target(bool is_portable) {
  if (is_portable) {
    GtkWidget* d = gtk_file_chooser_dialog_new(
        "Save Quillo Portable to...", GTK_WINDOW(upd().window), GTK_FILE_CHOOSER_ACTION_SAVE,
        "_Cancel", GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "Compressed Archives (*.tar.gz)");
    gtk_file_filter_add_pattern(filter, "*.tar.gz");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(d), filter);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), "QuilloPortable.tar.gz");
    std::string path = ui_run_file_chooser(d);
    if (path.empty()) return {};
    // The suffix is added only when missing. GTK's overwrite check saw the name without it, so the
    // new name's existence is asked about again here.
    if (!g_str_has_suffix(path.c_str(), ".tar.gz")) {
      path += ".tar.gz";
      if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS) &&
          ui_ask_yes_no("\nThe file '" + path + "' already exists. Replace it?") !=
              dialog_answer::yes)
        return {};
    }
    return path;
  }
  // The package goes under the user's cache folder in quillo/updates, created with mode 0700.
  // g_mkdir_with_parents also succeeds when the folder already exists.
  const std::string dir = path_join(path_join(g_get_user_cache_dir(), "quillo"), "updates");
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    ui_show_error("\nUnable to create the folder '" + dir + "' for the update.");
    return {};
  }
  return path_join(dir, "quillo_amd64.deb");
}

// Three cases: after a failure the button opens the web site, a click during a download is
// ignored, and otherwise a new download starts.
void cb_uc_dlg_ok_clicked(GtkButton*, gpointer) {
  updater& u = upd();
  if (u.offer_website) {
    open_website();
    hide_updater();
    return;
  }
  if (u.downloading) return;
  const bool is_portable = portable();
  const std::string target = choose_target(is_portable);
  if (target.empty()) return;
  auto* job = new download_job;
  job->url = updates_base_url() + update_package_path(is_portable);
  job->target = target;
  job->portable = is_portable;
  u.downloading = true;
  // Reset so that an earlier Cancel does not stop this new download.
  u.cancel = false;
  gtk_widget_set_sensitive(u.update_button, FALSE);
  set_status(std::string("<span foreground=\"#3ad2fc\"><b>Downloading the update ") +
             (is_portable ? "package" : "installer") + "...</b></span>");
  // Dropping the thread reference lets the thread run detached; the job now belongs to it.
  g_thread_unref(g_thread_new("update-download", download_and_execute_update_file, job));
}

// The window is only hidden and kept for reuse; a running download stops at its next progress
// report.
void cb_uc_dlg_cancel_clicked(GtkButton*, gpointer) {
  upd().cancel = true;
  hide_updater();
}

// Returning TRUE stops GTK from destroying the window, so the pointers in upd() stay valid for the
// next show.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  cb_uc_dlg_cancel_clicked(nullptr, nullptr);
  return TRUE;
}

void build_window() {
  updater& u = upd();
  u.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(u.window), "Quillo Updater");
  set_accessible_name(u.window, "Quillo Updater");
  gtk_window_set_modal(GTK_WINDOW(u.window), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(u.window), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(u.window), GDK_WINDOW_TYPE_HINT_DIALOG);
  if (GtkWidget* main = ui::main_window_widget())
    gtk_window_set_transient_for(GTK_WINDOW(u.window), GTK_WINDOW(main));
  gtk_window_set_position(GTK_WINDOW(u.window), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_container_set_border_width(GTK_CONTAINER(u.window), 12);
  g_signal_connect(u.window, "delete-event", G_CALLBACK(on_delete), nullptr);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_add(GTK_CONTAINER(u.window), box);

  GtkWidget* heading = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(heading), "<b>Quillo Updater</b>");
  gtk_widget_set_halign(heading, GTK_ALIGN_START);
  set_accessible_name(heading, "Heading");
  gtk_box_pack_start(GTK_BOX(box), heading, FALSE, FALSE, 0);

  GtkWidget* welcome = gtk_label_new(
      "Welcome to the Quillo Updater. It asks the Quillo web site whether a newer version is "
      "available and shows what changed. Update Now downloads the new version, checks that it "
      "arrived intact, and hands it to your system's software installer.");
  gtk_label_set_line_wrap(GTK_LABEL(welcome), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(welcome), 70);
  gtk_label_set_xalign(GTK_LABEL(welcome), 0);
  set_accessible_name(welcome, "Welcome");
  gtk_box_pack_start(GTK_BOX(box), welcome, FALSE, FALSE, 0);

  u.status = gtk_label_new(k_contacting);
  gtk_label_set_line_wrap(GTK_LABEL(u.status), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(u.status), 70);
  gtk_label_set_xalign(GTK_LABEL(u.status), 0);
  set_accessible_name(u.status, "Status");
  gtk_box_pack_start(GTK_BOX(box), u.status, FALSE, FALSE, 0);

  u.text_view = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(u.text_view), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(u.text_view), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(u.text_view), GTK_WRAP_WORD_CHAR);
  set_accessible_name(u.text_view, "Change log");
  GtkWidget* scroller = ui::framed_scroller(u.text_view);
  gtk_widget_set_size_request(scroller, 520, 240);
  gtk_box_pack_start(GTK_BOX(box), scroller, TRUE, TRUE, 0);

  GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
  gtk_box_set_spacing(GTK_BOX(buttons), 6);
  u.update_button = gtk_button_new();
  u.update_label = gtk_label_new(nullptr);
  // Makes the label's underscore mnemonic activate the button.
  gtk_label_set_mnemonic_widget(GTK_LABEL(u.update_label), u.update_button);
  gtk_container_add(GTK_CONTAINER(u.update_button), u.update_label);
  g_signal_connect(u.update_button, "clicked", G_CALLBACK(cb_uc_dlg_ok_clicked), nullptr);
  GtkWidget* cancel = gtk_button_new_with_mnemonic("_Cancel");
  set_accessible_name(cancel, "Cancel");
  g_signal_connect(cancel, "clicked", G_CALLBACK(cb_uc_dlg_cancel_clicked), nullptr);
  gtk_container_add(GTK_CONTAINER(buttons), u.update_button);
  gtk_container_add(GTK_CONTAINER(buttons), cancel);
  gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);
}

}  // namespace

// The window is built once. Unless a download is running, the button, status and log are reset,
// and the button stays disabled until a check result enables it. Reopening during a download keeps
// its progress on screen.
void updater_window_show() {
  updater& u = upd();
  if (!u.window) build_window();
  if (!u.downloading) {
    u.offer_website = false;
    set_update_label(k_update_now, "Update Now");
    gtk_widget_set_sensitive(u.update_button, FALSE);
    set_status(k_contacting);
    set_log_text("");
  }
  gtk_widget_show_all(u.window);
  gtk_window_present(GTK_WINDOW(u.window));
}

void update_window_got_result(const std::string& markup, bool update_available,
                              const std::string& changelog) {
  updater& u = upd();
  // Results are dropped while the window is hidden or not yet built, and during a download.
  if (!u.window || !gtk_widget_get_visible(u.window) || u.downloading) return;
  if (!changelog.empty())
    set_log_text(changelog);
  else if (contains_no_case(markup, "No new updates available"))
    set_log_text("You're running the latest version of Quillo!");
  else
    set_log_text(
        "Unable to retrieve the changelog at this time. Please see below for further "
        "details.");
  set_status(markup);
  // In web-site mode the Yes button keeps its enabled state regardless of the result.
  if (!u.offer_website) gtk_widget_set_sensitive(u.update_button, update_available);
}

// True only when the main window exists, is visible and holds toplevel focus.
bool main_window_has_toplevel_focus() {
  GtkWidget* w = ui::main_window_widget();
  return w && gtk_widget_get_visible(w) && gtk_window_has_toplevel_focus(GTK_WINDOW(w));
}

}  // namespace quillo
