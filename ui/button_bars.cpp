// The button bar under the menu and the small button boxes under the tree and the list.
#include <gtk/gtk.h>

#include <string>

#include "prefs/prefs.h"
#include "ui/window_p.h"
#include "ui/window_parts_p.h"

namespace quillo::ui {

namespace {

// Builds a borderless button from an icon and optional label; label_markup is parsed as Pango
// markup, so callers must escape any inserted text, as create_main_button_bar does.
GtkWidget* icon_button(const char* icon, const char* label_markup, const char* name,
                       const char* tooltip, const char* action) {
  GtkWidget* b = gtk_button_new();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON), FALSE,
                     FALSE, 0);
  if (label_markup) {
    GtkWidget* l = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(l), label_markup);
    gtk_box_pack_start(GTK_BOX(box), l, FALSE, FALSE, 0);
  }
  gtk_container_add(GTK_CONTAINER(b), box);
  gtk_button_set_relief(GTK_BUTTON(b), GTK_RELIEF_NONE);
  gtk_widget_set_tooltip_text(b, tooltip);
  set_accessible_name(b, name);
  // The unary + turns the captureless lambda into a plain function pointer that G_CALLBACK can
  // cast; it forwards the stored action name to cb_m_activate_action.
  g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton*, gpointer a) {
                     cb_m_activate_action(static_cast<const char*>(a));
                   }),
                   const_cast<char*>(action));
  return b;
}

// Builds a drop-down button whose two items send the same action names as the launcher buttons in
// the abbrev button box.
GtkWidget* launcher_menu_button() {
  GtkWidget* menu = gtk_menu_new();
  struct item {
    const char* label;
    const char* action;
  };
  // The action members point to string literals, so handing i.action to the signal outlives this
  // loop's temporary list.
  for (const item& i : {item{"_Program, File or Folder Launcher", "NewProgramLauncher"},
                        item{"_Website Launcher", "NewWebsiteLauncher"}}) {
    GtkWidget* m = gtk_menu_item_new_with_mnemonic(i.label);
    g_signal_connect(m, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer a) {
                       cb_m_activate_action(static_cast<const char*>(a));
                     }),
                     const_cast<char*>(i.action));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), m);
  }
  // Menu items are not visible until shown, and GtkMenuButton pops the menu up without showing
  // them, so this must run before the menu is used.
  gtk_widget_show_all(menu);
  GtkWidget* b = gtk_menu_button_new();
  gtk_menu_button_set_popup(GTK_MENU_BUTTON(b), menu);
  // Setting our own child replaces the button's default arrow, so the down arrow is packed in by
  // hand after the icon and label.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_icon_name("system-run", GTK_ICON_SIZE_BUTTON),
                     FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new("New Launcher"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box),
                     gtk_image_new_from_icon_name("pan-down-symbolic", GTK_ICON_SIZE_BUTTON), FALSE,
                     FALSE, 0);
  gtk_container_add(GTK_CONTAINER(b), box);
  gtk_button_set_relief(GTK_BUTTON(b), GTK_RELIEF_NONE);
  gtk_widget_set_tooltip_text(b, "New program/file/folder or website launcher (Ctrl+L, Ctrl+W)");
  set_accessible_name(b, "New Launcher");
  return b;
}

// Shared base for the folder and abbrev button boxes: no spacing between buttons, a 2-pixel start
// margin.
GtkWidget* small_box() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_margin_start(box, 2);
  return box;
}

}  // namespace

// Buttons are packed left to right in the order of the array below, none of them expanding.
GtkWidget* create_main_button_bar() {
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
  gtk_container_set_border_width(GTK_CONTAINER(bar), 2);
  // The colour from preferences is inserted through g_markup_printf_escaped so quotes or '<' in it
  // cannot break the markup; "#ff0000", for example, yields span foreground="#ff0000".
  const std::string colour = setting_get(prefs_lst, "a_color");
  gchar* new_abbrev = g_markup_printf_escaped(
      "<b><span foreground=\"%s\">New Vizevedede</span></b>", colour.c_str());
  // Kept in a variable because it alone receives a real accelerator; the shortcuts in the other
  // tooltips are not bound here.
  GtkWidget* edit_folder = icon_button("document-edit", nullptr, "Edit folder",
                                       "Edit selected folder (Ctrl+E)", "EditFolder");
  // Ctrl+E emits "clicked" on this button through the main window's accelerator group, and the
  // accelerator is shown in menus (GTK_ACCEL_VISIBLE).
  gtk_widget_add_accelerator(edit_folder, "clicked", parts().accel, GDK_KEY_e, GDK_CONTROL_MASK,
                             GTK_ACCEL_VISIBLE);
  GtkWidget* widgets[] = {
      icon_button("folder-new", "New Folder", "New Folder", "Create a new folder (Ctrl+O)",
                  "NewFolder"),
      edit_folder,
      icon_button("edit-delete", nullptr, "Delete folder", "Delete selected folder",
                  "DeleteFolder"),
      gtk_separator_new(GTK_ORIENTATION_VERTICAL),
      icon_button("document-new", new_abbrev, "New Vizevedede", "New Vizevedede (Ctrl+N)",
                  "NewAbbreviation"),
      launcher_menu_button(),
      icon_button("edit-delete", nullptr, "Delete Vizevedede",
                  "Delete selected Vizevedede(s) (Delete)", "DeleteAbbrev"),
      gtk_separator_new(GTK_ORIENTATION_VERTICAL),
      icon_button("help-browser", nullptr, "Help", "Help (F1)", "Help"),
      icon_button("preferences-system", nullptr, "Preferences", "Preferences (Ctrl+P)",
                  "Preferences"),
  };
  // Freed only after the array is built; the label made by icon_button keeps its own copy of the
  // markup.
  g_free(new_abbrev);
  for (GtkWidget* w : widgets) gtk_box_pack_start(GTK_BOX(bar), w, FALSE, FALSE, 0);
  return bar;
}

// Same three folder actions as the main bar, but icon-only.
GtkWidget* create_folder_button_box() {
  GtkWidget* box = small_box();
  gtk_box_pack_start(GTK_BOX(box),
                     icon_button("folder-new", nullptr, "Create a new folder",
                                 "Create a new folder (Ctrl+O)", "NewFolder"),
                     FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box),
                     icon_button("document-edit", nullptr, "Edit selected folder",
                                 "Edit selected folder", "EditFolder"),
                     FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box),
                     icon_button("edit-delete", nullptr, "Delete selected folder",
                                 "Delete selected folder", "DeleteFolder"),
                     FALSE, FALSE, 0);
  return box;
}

// Icon-only buttons for the four record actions, packed in the order listed.
GtkWidget* create_abbrev_button_box() {
  GtkWidget* box = small_box();
  struct b {
    const char* icon;
    const char* name;
    const char* tip;
    const char* action;
  };
  for (const b& x :
       {b{"document-new", "Create a new Vizevedede", "New Vizevedede (Ctrl+N)", "NewAbbreviation"},
        b{"system-run", "Create a new program, file or folder launcher",
          "New program/file/folder launcher (Ctrl+L)", "NewProgramLauncher"},
        b{"web-browser", "Create a new website launcher", "New website launcher (Ctrl+W)",
          "NewWebsiteLauncher"},
        b{"edit-delete", "Delete selected Vizevedede", "Delete selected Vizevedede(s) (Delete)",
          "DeleteAbbrev"}})
    gtk_box_pack_start(GTK_BOX(box), icon_button(x.icon, nullptr, x.name, x.tip, x.action), FALSE,
                       FALSE, 0);
  return box;
}

}  // namespace quillo::ui
