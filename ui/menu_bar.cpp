// The menu bar and what its actions do.
#include <gtk/gtk.h>

#include <string>

#include "prefs/prefs.h"
#include "te/te_import.h"
#include "ui/dialogs.h"
#include "ui/import_ui.h"
#include "ui/prefs_window.h"
#include "ui/remote_ui.h"
#include "ui/te_ui.h"
#include "ui/window_p.h"
#include "ui/window_parts_p.h"
#include "update/update.h"
#include "util/files.h"
#include "util/message.h"

namespace quillo::ui {

namespace {

// One row of the menu table, whose null fields decide its role. A null action starts a new
// top-level menu, with the label as its title. A null label with a non-null action is a separator;
// the table gives separators the empty string as their action, so the action test in
// create_menu_bar does not read them as menu starts. Any other row is an item that reports its
// action name when chosen.
struct menu_entry {
  const char* label;   // null: a separator
  const char* action;  // null: the start of a menu, label its title
  // Zero means no accelerator: create_menu_bar adds one only for a non-zero key, with mods as its
  // modifiers.
  guint key = 0;
  GdkModifierType mods = static_cast<GdkModifierType>(0);
};

constexpr GdkModifierType k_ctrl = GDK_CONTROL_MASK;

// Order matters here. Each item and separator goes into the menu opened by the nearest entry above
// it that has a null action, so the table must begin with such an entry. The menus appear on the
// bar in table order, and the underscores mark each label's mnemonic.
const menu_entry k_menu[] = {
    {"_File", nullptr},
    {"New _Folder", "NewFolder", GDK_KEY_o, k_ctrl},
    {"New _Vizevedede", "NewAbbreviation", GDK_KEY_n, k_ctrl},
    {"New _Program/File/Folder Launcher", "NewProgramLauncher", GDK_KEY_l, k_ctrl},
    {"New _Website Launcher", "NewWebsiteLauncher", GDK_KEY_w, k_ctrl},
    {nullptr, ""},
    {"_Import...", "Import"},
    {"Import _Typo AutoCorrections", "ImportTypo"},
    {"Import _Medical Transcription", "ImportMT"},
    {"Import Word _AutoCorrect...", "ImportAC"},
    {"Import from a _Spreadsheet...", "ImportSpreadsheet"},
    {"Import Shorthan_d Dictionary...", "ImportShorthand"},
    {"Import S_ureType Shortcuts...", "ImportSureType"},
    {"Import Texter Fi_le...", "ImportTexter"},
    {"Import Short_Cut Table...", "ImportShortCut"},
    {"Import TextExpander S_nippets...", "ImportTE"},
    {"Import espans_o Matches...", "ImportEspanso"},
    {"Import Auto_Key Phrases...", "ImportAutoKey"},
    {"_Export...", "Export"},
    {"Export as TextExpander Settin_gs File...", "ExportTE"},
    {nullptr, ""},
    {"_Restart", "Restart"},
    {"E_xit", "Exit", GDK_KEY_q, k_ctrl},
    {"_Remote Folders", nullptr},
    {"New Remote Folder from a _File...", "NewROFile"},
    {"_Tools", nullptr},
    {"_Preferences...", "Preferences", GDK_KEY_p, k_ctrl},
    {"_Backup Manager...", "BackupManager"},
    {"_Help", nullptr},
    {"_Help", "Help", GDK_KEY_F1},
    {"_Key Names", "KeyHelp"},
    {nullptr, ""},
    {"_Contact Us", "Contact"},
    {"Check for _Updates", "Update"},
    {nullptr, ""},
    {"_About Quillo", "About"},
};

// The shared handler for every item. It reads back the action name that create_menu_bar stored on
// the item and passes it to cb_m_activate_action. The stored pointer is a string literal from
// k_menu, so it lives as long as the program.
void on_item(GtkMenuItem* item, gpointer) {
  cb_m_activate_action(static_cast<const char*>(g_object_get_data(G_OBJECT(item), "action")));
}

}  // namespace

// Builds installation_dir/help/page from the setting list; for "keys.html" that gives
// <installation_dir>/help/keys.html. If no file is there it shows an error and stops. Otherwise it
// turns the path into a file URI and asks the desktop's default handler to open it.
void open_help_page(const char* page) {
  const std::string path =
      path_join(path_join(setting_get(gvar_lst, "installation_dir"), "help"), page);
  if (!isfile(path)) {
    ui_show_error("\nUnable to find the help page '" + path + "'.");
    return;
  }
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  GError* err = nullptr;
  // A null uri short-circuits the test, so nothing is launched; err then stays null and the
  // message falls back to "no program opens it".
  if (!uri || !g_app_info_launch_default_for_uri(uri, nullptr, &err)) {
    ui_show_error("\nUnable to open the help page '" + path +
                  "': " + (err ? err->message : "no program opens it") + ".");
  }
  // Both are released on every path past the file check; g_free accepts null.
  if (err) g_error_free(err);
  g_free(uri);
}

// Compares the name against each known action in turn and runs the first match. An unknown name
// falls through every branch and does nothing. Several import and export actions call into other
// modules with null or default arguments, so those modules pick their own sources.
void cb_m_activate_action(const std::string& action) {
  window_parts& p = parts();
  if (action == "NewFolder") {
    open_folder_editor(nullptr, true, nullptr);
  } else if (action == "NewAbbreviation") {
    add_new_abbrev(ABBR_TEXT);
  } else if (action == "NewProgramLauncher") {
    add_new_abbrev(ABBR_PROGRAM);
  } else if (action == "NewWebsiteLauncher") {
    add_new_abbrev(ABBR_WEBSITE);
  } else if (action == "EditFolder") {
    folder* f = selected_folder();
    // The root folder has no parent, so it is never opened for editing; nothing happens when no
    // folder is selected either.
    if (f && f->parent) open_folder_editor(f, false, nullptr);
  } else if (action == "DeleteFolder") {
    delete_selected_folders_ask_first();
  } else if (action == "DeleteAbbrev") {
    delete_selected_abbrevs_ask_first();
  } else if (action == "Restart") {
    // Restart and Exit differ only in the code handed to the quit hook, 123 against 0. When no
    // hook is set, neither action does anything.
    if (p.hooks.quit) p.hooks.quit(123);
  } else if (action == "Exit") {
    if (p.hooks.quit) p.hooks.quit(0);
  } else if (action == "Help") {
    open_help_page("index.html");
  } else if (action == "KeyHelp") {
    open_help_page("keys.html");
  } else if (action == "Contact") {
    // Tries a mailto: URI with the default mail handler. Only when that launch fails does it show
    // the address in an information box instead.
    const std::string uri = "mailto:" + std::string(k_support_contact);
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err))
      ui_show_info("\nPlease write to us at " + std::string(k_support_contact) + ".");
    if (err) g_error_free(err);
  } else if (action == "Import") {
    import_abbrevs(nullptr);
  } else if (action == "ImportTypo") {
    import_included_set("Typo AutoCorrections", false);
  } else if (action == "ImportMT") {
    import_included_set("Medical Transcription", false);
  } else if (action == "ImportTidBITS") {
    import_included_set("TidBITSAutoCorrect", false);
  } else if (action == "ImportExamples") {
    import_included_set("Examples", false);
  } else if (action == "ImportAC") {
    import_autocorrect_files();
  } else if (action == "ImportSpreadsheet") {
    import_from_spreadsheet();
  } else if (action == "ImportShorthand") {
    import_shorthand_files();
  } else if (action == "ImportSureType") {
    import_suretype_shortcuts();
  } else if (action == "ImportTexter") {
    import_texter_abbreviations();
  } else if (action == "ImportEspanso") {
    import_espanso_matches();
  } else if (action == "ImportAutoKey") {
    import_autokey_phrases();
  } else if (action == "ImportShortCut") {
    import_shortcut_files();
  } else if (action == "Export") {
    export_abbrevs_win(nullptr, false, nullptr, false, false);
  } else if (action == "NewROFile") {
    new_ro_folder_from_file();
  } else if (action == "ImportTE") {
    import_te_snippets(nullptr, nullptr, false, true);
  } else if (action == "ExportTE") {
    export_te_snippets(nullptr);
  } else if (action == "BackupManager") {
    show_backup_manager(p.window);
  } else if (action == "Update") {
    updates_check_for_updates(1, false);
  } else if (action == "Preferences") {
    show_prefs_window();
  } else if (action == "About") {
    show_about_box();
  }
}

// Walks k_menu once, opening a new submenu at each title row and appending separators and items to
// the most recent one. Every submenu shares the window's accelerator group p.accel, so the Ctrl
// shortcuts work from anywhere in the window and appear beside their items.
GtkWidget* create_menu_bar() {
  window_parts& p = parts();
  GtkWidget* bar = gtk_menu_bar_new();
  set_accessible_name(bar, "Menu bar");
  GtkWidget* menu = nullptr;
  for (const menu_entry& e : k_menu) {
    if (!e.action) {
      GtkWidget* top = gtk_menu_item_new_with_mnemonic(e.label);
      menu = gtk_menu_new();
      // Without this group on the menu, the accelerators added to its items below would neither
      // fire nor show.
      gtk_menu_set_accel_group(GTK_MENU(menu), p.accel);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
      gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
      continue;
    }
    if (!e.label) {
      // menu was set by the previous title row; k_menu opens with a title, so it is never null
      // here.
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(e.label);
    // The cast is needed only because g_object_set_data takes a non-const pointer; on_item reads
    // the string back as const and never writes it.
    g_object_set_data(G_OBJECT(item), "action", const_cast<char*>(e.action));
    if (e.key)
      gtk_widget_add_accelerator(item, "activate", p.accel, e.key, e.mods, GTK_ACCEL_VISIBLE);
    g_signal_connect(item, "activate", G_CALLBACK(on_item), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  return bar;
}

}  // namespace quillo::ui
