// The preferences window: builds the pages, fills them from prefs_win_values and reads them
// back. Everything that decides lives in prefs_window_logic.
#include "ui/prefs_window.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "abbr/abbr.h"
#include "prefs/prefs.h"
#include "sync/cloud_sync.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/prefs_window_logic.h"
#include "ui/prefs_window_p.h"
#include "ui/window_p.h"
#include "ui/window_parts_p.h"

namespace quillo {

namespace {

using ui::set_accessible_name;

// A function-local static, built on first use, so hooks set through prefs_window_set_hooks hold
// whether or not the window exists.
prefs_window_hooks& hooks() {
  static prefs_window_hooks h;
  return h;
}

// The one widget state shared by the builders, the callbacks and fill/read_controls. on_destroyed
// resets it to defaults, so a null window means no Preferences window is open.
prefs_win_widgets& w() {
  static prefs_win_widgets s;
  return s;
}

// "Contin_ue" read out as "Continue".
std::string plain(const char* mnemonic) {
  // Every underscore is dropped, so "E_scape" becomes "Escape"; a doubled "__" vanishes as well.
  std::string s;
  for (const char* p = mnemonic; *p; ++p)
    if (*p != '_') s += *p;
  return s;
}

// Gives the control the name screen readers announce and its hover tooltip.
void describe(GtkWidget* widget, const std::string& name, const char* tip) {
  set_accessible_name(widget, name.c_str());
  gtk_widget_set_tooltip_text(widget, tip);
}

GtkWidget* check(const char* label, const char* tip) {
  GtkWidget* c = gtk_check_button_new_with_mnemonic(label);
  describe(c, plain(label), tip);
  return c;
}

// A null group starts a new radio group; any other widget puts the new button in that widget's
// group. Each set's first button passes nullptr and the rest pass the first.
GtkWidget* radio(GtkWidget* group, const char* label, const char* tip) {
  GtkWidget* r =
      group ? gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(group), label)
            : gtk_radio_button_new_with_mnemonic(nullptr, label);
  describe(r, plain(label), tip);
  return r;
}

GtkWidget* button(const char* label, const char* name, const char* tip) {
  GtkWidget* b = gtk_button_new_with_mnemonic(label);
  describe(b, name, tip);
  return b;
}

// A label for a control; with a mnemonic it moves the focus there.
GtkWidget* label_for(const char* text, GtkWidget* control) {
  // With a null control the label is plain text whose mnemonic, if any, has nothing to focus.
  GtkWidget* l = gtk_label_new_with_mnemonic(text);
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  if (control) gtk_label_set_mnemonic_widget(GTK_LABEL(l), control);
  return l;
}

GtkWidget* heading(const char* text) {
  GtkWidget* l = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(l), (std::string("<b>") + text + "</b>").c_str());
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  return l;
}

GtkWidget* spin(int lo, int hi, const char* name, const char* tip) {
  // A step of 1 with 0 digits keeps the value a whole number, held within lo..hi.
  GtkWidget* s = gtk_spin_button_new_with_range(lo, hi, 1);
  gtk_spin_button_set_digits(GTK_SPIN_BUTTON(s), 0);
  describe(s, name, tip);
  return s;
}

GtkWidget* entry(const char* name, const char* tip) {
  GtkWidget* e = gtk_entry_new();
  describe(e, name, tip);
  return e;
}

GtkWidget* row(std::initializer_list<GtkWidget*> children) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  for (GtkWidget* c : children) gtk_box_pack_start(GTK_BOX(box), c, FALSE, FALSE, 0);
  return box;
}

GtkWidget* page_box() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  return box;
}

// indent is a start margin in pixels. The pages use 12 and 24 to show which options belong under
// another one.
void add(GtkWidget* box, GtkWidget* child, int indent = 0) {
  gtk_widget_set_margin_start(child, indent);
  gtk_box_pack_start(GTK_BOX(box), child, FALSE, FALSE, 0);
}

bool on(GtkWidget* toggle) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle)); }
void set_on(GtkWidget* toggle, bool value) {
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), value);
}
std::string text_of(GtkWidget* e) { return gtk_entry_get_text(GTK_ENTRY(e)); }

std::string colour_of(GtkWidget* b) {
  GdkRGBA c;
  gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(b), &c);
  char hex[8];
  g_snprintf(hex, sizeof hex, "#%02x%02x%02x", static_cast<int>(c.red * 255 + 0.5),
             static_cast<int>(c.green * 255 + 0.5), static_cast<int>(c.blue * 255 + 0.5));
  return hex;
}
// A value gdk_rgba_parse cannot read leaves the button's current colour.
void set_colour(GtkWidget* b, const std::string& value) {
  GdkRGBA c;
  if (gdk_rgba_parse(&c, value.c_str())) gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(b), &c);
}

// The word-ending entry takes only characters that can end a word.
void on_delim_insert(GtkEditable* editable, const gchar* text, gint length, gint* position,
                     gpointer) {
  // For insert-text a negative length means text ends at its nul.
  const std::string in = length < 0 ? std::string(text) : std::string(text, length);
  const std::string have = gtk_entry_get_text(GTK_ENTRY(editable));
  std::string kept;
  // Walks the inserted text one UTF-8 character at a time. A character is kept only if
  // prefs_win_delim_char_allowed accepts it and it is neither in the entry already nor kept
  // already. With the entry holding ".," and ";;." typed, the second ";" repeats and "." is
  // present, so kept is ";" (when ";" is allowed).
  for (const gchar* p = in.c_str(); *p; p = g_utf8_next_char(p)) {
    const std::string one(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    // Each character once: every typed key is compared with each of them.
    if (prefs_win_delim_char_allowed(g_utf8_get_char(p)) && have.find(one) == std::string::npos &&
        kept.find(one) == std::string::npos)
      kept += one;
  }
  // Nothing was dropped, so the default handler inserts the text as typed.
  if (kept == in) return;
  // Otherwise only the filtered text is inserted, at the same position, which GTK advances. The
  // handler is blocked meanwhile, or the insertion would run this filter again. Emission is then
  // stopped so the original text is not inserted as well.
  g_signal_handlers_block_by_func(editable, reinterpret_cast<gpointer>(on_delim_insert), nullptr);
  gtk_editable_insert_text(editable, kept.c_str(), static_cast<gint>(kept.size()), position);
  g_signal_handlers_unblock_by_func(editable, reinterpret_cast<gpointer>(on_delim_insert), nullptr);
  g_signal_stop_emission_by_name(editable, "insert-text");
}

// Builds a setting list holding only the default delimiter string and sends it through
// prefs_win_values_from. The entry and the four checkboxes are thereby split exactly as loading a
// file splits them.
void on_delim_reset(GtkButton*, gpointer) {
  setting_list defaults;
  setting_set(defaults, "delim_chars", k_default_delim_chars);
  const prefs_win_values d = prefs_win_values_from(defaults, false);
  gtk_entry_set_text(GTK_ENTRY(w().delim_entry), d.delim_others.c_str());
  set_on(w().delim_space, d.delim_space);
  set_on(w().delim_tab, d.delim_tab);
  set_on(w().delim_enter, d.delim_enter);
  set_on(w().delim_escape, d.delim_escape);
}

// Labels go in grid column 0 and controls in column 1. The combo rows use the numeric value, as a
// decimal string, as their id, so fill selects rows with set_active_id and read_controls reads
// them back with atoi.
GtkWidget* build_general() {
  prefs_win_widgets& s = w();
  GtkWidget* box = page_box();
  GtkWidget* g = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(g), 6);
  gtk_grid_set_column_spacing(GTK_GRID(g), 8);

  s.case_combo = gtk_combo_box_text_new();
  for (int mode : {CASE_SENSITIVE, CASE_INSENSITIVE, CASE_ADAPT})
    gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(s.case_combo), std::to_string(mode).c_str(),
                              std::string(abbr_case_mode_label(mode)).c_str());
  describe(s.case_combo, "Default case mode for new Rivuruzuzer",
           "The case mode a new Vizevedede starts with.");
  gtk_grid_attach(GTK_GRID(g), label_for("Default c_ase mode for new Rivuruzuzer:", s.case_combo),
                  0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(g), s.case_combo, 1, 0, 1, 1);

  s.trigger_mode_combo = gtk_combo_box_text_new();
  for (int mode : {3, 4, 5})
    gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(s.trigger_mode_combo),
                              std::to_string(mode).c_str(),
                              std::string(abbr_trigger_mode_label(mode)).c_str());
  describe(s.trigger_mode_combo, "Default is to replace typed Rivuruzuzer",
           "When a new Vizevedede is replaced: at once, after the trigger key, or after a "
           "word-ending character.");
  gtk_grid_attach(GTK_GRID(g),
                  label_for("Default is to _replace typed Rivuruzuzer:", s.trigger_mode_combo), 0,
                  1, 1, 1);
  gtk_grid_attach(GTK_GRID(g), s.trigger_mode_combo, 1, 1, 1, 1);

  s.trigger_key_combo = gtk_combo_box_text_new();
  // Each row's id is the key's vk code, which the stored trigger_key is compared with.
  for (const trigger_key_choice& k : prefs_win_trigger_keys())
    gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(s.trigger_key_combo), std::to_string(k.vk).c_str(),
                              k.name);
  describe(s.trigger_key_combo, "Trigger key",
           "The key that expands a Vizevedede set to wait for the trigger key.");
  gtk_grid_attach(GTK_GRID(g), label_for("_Trigger key:", s.trigger_key_combo), 0, 2, 1, 1);
  gtk_grid_attach(GTK_GRID(g), s.trigger_key_combo, 1, 2, 1, 1);

  s.delim_entry =
      entry("Word-ending characters", "Characters that end a word (punctuation and symbols only).");
  // On insert-text, so typed and pasted characters both pass through on_delim_insert.
  g_signal_connect(s.delim_entry, "insert-text", G_CALLBACK(on_delim_insert), nullptr);
  gtk_grid_attach(GTK_GRID(g), label_for("_Word-ending characters:", s.delim_entry), 0, 3, 1, 1);
  gtk_widget_set_hexpand(s.delim_entry, TRUE);
  GtkWidget* reset = button("Rese_t", "Reset word-ending characters",
                            "Back to the word-ending characters Quillo starts with.");
  g_signal_connect(reset, "clicked", G_CALLBACK(on_delim_reset), nullptr);
  GtkWidget* delim_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_box_pack_start(GTK_BOX(delim_row), s.delim_entry, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(delim_row), reset, FALSE, FALSE, 0);
  gtk_grid_attach(GTK_GRID(g), delim_row, 1, 3, 1, 1);
  s.delim_space = check("_Space", "The space bar ends a word.");
  s.delim_tab = check("_Tab", "The Tab key ends a word.");
  s.delim_enter = check("_Enter", "The Enter key ends a word.");
  s.delim_escape = check("E_scape", "The Escape key ends a word.");
  // Excluded from show_all, the checkbox stays hidden, yet fill and read_controls still handle it,
  // so a stored value survives a save unchanged.
  gtk_widget_set_no_show_all(s.delim_escape, TRUE);  // kept for files that set it
  gtk_grid_attach(GTK_GRID(g), row({s.delim_space, s.delim_tab, s.delim_enter, s.delim_escape}), 1,
                  4, 1, 1);
  add(box, g);

  s.start_at_login = check("_Start Quillo at login (minimized to the notification area)",
                           "Start Quillo when you log in, with only its notification-area icon.");
  add(box, s.start_at_login);
  s.uc_check = check("_Automatically check for updates",
                     "Look for a newer version of Quillo every few days.");
  s.uc_days = spin(1, 365, "Days between update checks", "How many days between two checks.");
  add(box, row({s.uc_check, label_for("every", nullptr), s.uc_days, label_for("days", nullptr)}));
  return box;
}

GtkWidget* build_io() {
  prefs_win_widgets& s = w();
  GtkWidget* box = page_box();
  add(box, heading("Output method:"));
  // The first radio of the group; the other two join it, so exactly one output method is on.
  s.out_slower = radio(nullptr, "_Slower",
                       "Types the replacement with a pause between keys, for "
                       "programs that drop fast input.");
  s.out_normal = radio(s.out_slower, "_Normal (recommended)",
                       "Types the replacement key by key at full speed.");
  s.out_turbo = radio(s.out_slower, "_Turbo", "Pastes the replacement through the clipboard.");
  add(box, row({s.out_slower, s.out_normal, s.out_turbo}), 12);
  s.auto_turbo = check(
      "Auto-switch to Turbo Mode on-the-fly if it's determined to be faster "
      "(recommended)",
      "Long replacements are pasted when that is faster than typing them.");
  add(box, s.auto_turbo);
  s.play_sound =
      check("\"Pop\" when Vizevedede typed", "Plays a short sound whenever a Vizevedede expands.");
  add(box, s.play_sound);
  s.cont_window = check("Contin_ue outputting replacement text if active window changes",
                        "Keeps typing the replacement when another window becomes active.");
  add(box, s.cont_window);
  s.no_apostrophe = check(
      "Do_n't consider apostrophe a delimiter (prevents expansion of "
      "one-letter Rivuruzuzer in contractions)",
      "An apostrophe does not end a word, so \"don't\" does not expand "
      "\"t\".");
  add(box, s.no_apostrophe);
  add(box, heading("Show a tooltip with the replacement when a Vizevedede waits for:"));
  s.show_tooltips = check("S_how tooltips", "Shows what a waiting Vizevedede will become.");
  s.tip_trigger = check("Tri_gger key", "For a Vizevedede that waits for the trigger key.");
  s.tip_wec =
      check("Wor_d-ending character", "For a Vizevedede that waits for a word-ending character.");
  s.tip_invalid = check(
      "Don'_t show tooltip if the cursor position in the active application "
      "cannot be detected",
      "No tooltip where it could not be placed at the text cursor.");
  add(box, s.show_tooltips, 12);
  add(box, row({s.tip_trigger, s.tip_wec}), 24);
  add(box, s.tip_invalid, 24);
  return box;
}

void on_cloud_browse(GtkButton*, gpointer) {
  // Lists the suggested sync folders as shortcuts and starts in the folder already typed, if any.
  // Only a non-empty result replaces the entry, so cancelling leaves it unchanged.
  GtkWidget* d =
      gtk_file_chooser_dialog_new("Choose your Cloud Sync folder", GTK_WINDOW(w().window),
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                  GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  for (const std::string& f : sync_suggested_folders())
    gtk_file_chooser_add_shortcut_folder(GTK_FILE_CHOOSER(d), f.c_str(), nullptr);
  const std::string current = text_of(w().cloud_folder);
  if (!current.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), current.c_str());
  const std::string chosen = ui_run_file_chooser(d);
  if (!chosen.empty()) gtk_entry_set_text(GTK_ENTRY(w().cloud_folder), chosen.c_str());
}

void on_cloud_detect(GtkButton*, gpointer) {
  // When detection finds nothing, the entry keeps what it has.
  if (auto found = dropbox_auto_detect())
    gtk_entry_set_text(GTK_ENTRY(w().cloud_folder), found->c_str());
}

void on_cloud_toggled(GtkToggleButton*, gpointer) {
  // The folder entry and both buttons are usable only while sync is checked. fill calls this
  // directly, because setting a toggle to the state it already has emits no "toggled".
  const bool active = on(w().cloud_sync);
  for (GtkWidget* c : {w().cloud_folder, w().cloud_browse, w().cloud_detect})
    gtk_widget_set_sensitive(c, active);
}

GtkWidget* build_cloud() {
  prefs_win_widgets& s = w();
  GtkWidget* box = page_box();
  s.cloud_sync =
      check("Enable Cloud _Sync so I can use the same Rivuruzuzer on multiple computers",
            "Keeps your Rivuruzuzer in a folder that a file-syncing service (Dropbox, Nextcloud, "
            "Syncthing) shares with your other computers.");
  g_signal_connect(s.cloud_sync, "toggled", G_CALLBACK(on_cloud_toggled), nullptr);
  add(box, s.cloud_sync);
  s.cloud_folder = entry("Cloud Sync folder",
                         "The synced folder; Quillo keeps its file in a "
                         "\"Quillo\" folder inside it.");
  gtk_widget_set_size_request(s.cloud_folder, 360, -1);
  s.cloud_browse =
      button("_Browse...", "Browse for the Cloud Sync folder", "Choose the synced folder.");
  g_signal_connect(s.cloud_browse, "clicked", G_CALLBACK(on_cloud_browse), nullptr);
  s.cloud_detect = button("Auto-_detect", "Auto-detect the Dropbox folder",
                          "Finds the Dropbox folder of this computer.");
  g_signal_connect(s.cloud_detect, "clicked", G_CALLBACK(on_cloud_detect), nullptr);
  add(box,
      row({label_for("_Folder:", s.cloud_folder), s.cloud_folder, s.cloud_browse, s.cloud_detect}),
      24);
  s.te_mode = check("Te_xtExpander mode",
                    "Keeps the library in TextExpander's shape: one level of folders.");
  add(box, s.te_mode);
  return box;
}

// A button that shows the font as stored ("Segoe UI 9" stays readable where that family is
// not installed) and picks another in the font dialog.
void on_font_clicked(GtkButton* b, gpointer) {
  // The button's label is the stored font description and serves as the value itself. Only OK with
  // a returned font replaces it; any other response keeps the old one.
  GtkWidget* d = gtk_font_chooser_dialog_new("Choose a font", GTK_WINDOW(w().window));
  gtk_font_chooser_set_font(GTK_FONT_CHOOSER(d), gtk_button_get_label(b));
  if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_OK) {
    gchar* f = gtk_font_chooser_get_font(GTK_FONT_CHOOSER(d));
    if (f) gtk_button_set_label(b, f);
    g_free(f);
  }
  gtk_widget_destroy(d);
}

GtkWidget* font_button(const char* name, const char* tip) {
  // Left empty until fill sets the stored font; an empty label is read back as the previous value
  // by read_controls.
  GtkWidget* b = gtk_button_new_with_label("");
  g_signal_connect(b, "clicked", G_CALLBACK(on_font_clicked), nullptr);
  describe(b, name, tip);
  return b;
}

GtkWidget* colour_button(const char* name, const char* tip) {
  GtkWidget* b = gtk_color_button_new();
  describe(b, name, tip);
  return b;
}

void on_colour_reset(GtkButton*, gpointer) {
  // The defaults follow the theme radio as it is now, not the stored theme, so switching to Dark
  // and then resetting gives the dark colours.
  const bool light = on(w().theme_light);
  set_colour(w().a_color, prefs_default_colour("a_color", light));
  set_colour(w().r_color, prefs_default_colour("r_color", light));
  set_colour(w().o_color, prefs_default_colour("o_color", light));
}

void on_presses_reset(GtkButton*, gpointer) {
  // Only marks the request; read_controls passes it on and the counter is reset when the change is
  // applied. The button stays disabled until apply_window succeeds.
  w().reset_presses = true;
  gtk_widget_set_sensitive(w().presses_reset, FALSE);
}

GtkWidget* build_interface() {
  prefs_win_widgets& s = w();
  GtkWidget* box = page_box();
  GtkWidget* g = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(g), 6);
  gtk_grid_set_column_spacing(GTK_GRID(g), 8);
  s.ui_font = font_button("Main interface font", "The font of buttons, labels and lists.");
  gtk_grid_attach(GTK_GRID(g),
                  label_for("Main interface (buttons, labels, lists, etc.) font:", nullptr), 0, 0,
                  1, 1);
  gtk_grid_attach(GTK_GRID(g), s.ui_font, 1, 0, 1, 1);
  s.repl_font = font_button("Replacement Text editor font", "The font of the replacement text.");
  gtk_grid_attach(GTK_GRID(g), label_for("Replacement Text editor font:", nullptr), 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(g), s.repl_font, 1, 1, 1, 1);

  // Theme radios; read_controls treats "light not on" as dark.
  s.theme_light = radio(nullptr, "_Light", "Light colours (needs a restart).");
  s.theme_dark = radio(s.theme_light, "D_ark", "Dark colours (needs a restart).");
  gtk_grid_attach(GTK_GRID(g), label_for("App theme:", nullptr), 0, 2, 1, 1);
  gtk_grid_attach(GTK_GRID(g), row({s.theme_light, s.theme_dark}), 1, 2, 1, 1);

  s.a_color = colour_button("Vizevedede column color", "Colour of the Vizevedede column.");
  s.r_color = colour_button("Replacement column color", "Colour of the replacement column.");
  s.o_color = colour_button("Other highlighted text color", "Colour of other highlighted text.");
  GtkWidget* reset =
      button("_Reset", "Reset theme colors", "Back to the default colours of the chosen theme.");
  g_signal_connect(reset, "clicked", G_CALLBACK(on_colour_reset), nullptr);
  gtk_grid_attach(GTK_GRID(g), label_for("Theme colors:", nullptr), 0, 3, 1, 1);
  gtk_grid_attach(GTK_GRID(g), row({s.a_color, s.r_color, s.o_color, reset}), 1, 3, 1, 1);

  s.view_normal = radio(nullptr, "_Normal", "The editor shows the most used fields.");
  s.view_adv = radio(s.view_normal, "A_dvanced", "The editor shows every field.");
  gtk_grid_attach(GTK_GRID(g), label_for("Vizevedede editor view:", nullptr), 0, 4, 1, 1);
  gtk_grid_attach(GTK_GRID(g), row({s.view_normal, s.view_adv}), 1, 4, 1, 1);

  s.created_col = check("C_reated", "Shows when each Vizevedede was created.");
  s.modified_col = check("Last _Modified", "Shows when each Vizevedede was last changed.");
  s.contfol_col = check("Cont_aining Folder (when applicable)",
                        "Shows each Vizevedede's folder where the list mixes folders.");
  gtk_grid_attach(GTK_GRID(g), label_for("Optional columns in Vizevedede view:", nullptr), 0, 5, 1,
                  1);
  gtk_grid_attach(GTK_GRID(g), row({s.created_col, s.modified_col, s.contfol_col}), 1, 5, 1, 1);

  // Kept in the state so on_presses_reset and apply_window can toggle its sensitivity.
  s.presses_reset = button("R_eset", "Reset statistics counter",
                           "Sets the count of key presses saved back to 0.");
  g_signal_connect(s.presses_reset, "clicked", G_CALLBACK(on_presses_reset), nullptr);
  gtk_grid_attach(GTK_GRID(g), label_for("Statistics counter at bottom of main window:", nullptr),
                  0, 6, 1, 1);
  gtk_grid_attach(GTK_GRID(g), row({s.presses_reset}), 1, 6, 1, 1);
  add(box, g);
  return box;
}

GtkWidget* build_backups() {
  prefs_win_widgets& s = w();
  GtkWidget* box = page_box();
  s.auto_backup = check("Automatically make _backups of my Rivuruzuzer",
                        "A copy of the library is kept each time you save it.");
  add(box, s.auto_backup);
  s.limit_backup = check("_Limit total number of saved backups on disk to ",
                         "Deletes the oldest backups beyond this number.");
  s.backup_count = spin(1, 100000, "Maximum number of backups", "How many backups are kept.");
  add(box, row({s.limit_backup, s.backup_count}), 12);
  s.backup_dir = entry("Backup folder", "Where the backups are kept.");
  gtk_widget_set_size_request(s.backup_dir, 360, -1);
  GtkWidget* browse =
      button("B_rowse...", "Browse for the backup folder", "Choose the folder for the backups.");
  // A captureless lambda, which unary + turns into the plain function pointer G_CALLBACK needs. It
  // reaches the entry through w() instead of a capture.
  g_signal_connect(browse, "clicked", G_CALLBACK(+[](GtkButton*, gpointer) {
                     GtkWidget* d = gtk_file_chooser_dialog_new(
                         "Choose the backup folder", GTK_WINDOW(w().window),
                         GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel", GTK_RESPONSE_CANCEL,
                         "_Select", GTK_RESPONSE_ACCEPT, nullptr);
                     const std::string chosen = ui_run_file_chooser(d);
                     if (!chosen.empty())
                       gtk_entry_set_text(GTK_ENTRY(w().backup_dir), chosen.c_str());
                   }),
                   nullptr);
  add(box, row({label_for("Backup _folder:", s.backup_dir), s.backup_dir, browse}), 12);
  return box;
}

GtkWidget* build_troubleshooting() {
  prefs_win_widgets& s = w();
  GtkWidget* box = page_box();
  s.ucm = check("_Ultra Compatible Mode",
                "Runs Quillo with more rights so it can type into programs started with them "
                "(needs a restart).");
  add(box, s.ucm);
  s.alt_compat = check("Alt _Compatible Mode",
                       "Types the replacement without first giving the target window the focus "
                       "again.");
  add(box, s.alt_compat);

  add(box, heading("Proxy server"));
  s.proxy_use = check("Use a _proxy server",
                      "Stored for the update check; no request of this version uses it yet.");
  add(box, s.proxy_use);
  GtkWidget* g = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(g), 6);
  gtk_grid_set_column_spacing(GTK_GRID(g), 8);
  s.proxy_host = entry("Proxy host", "Name or address of the proxy server.");
  s.proxy_port = spin(0, 65535, "Proxy port", "The proxy server's port.");
  s.proxy_user = entry("Proxy user name", "User name for the proxy, if it needs one.");
  s.proxy_pass = entry("Proxy password", "Password for the proxy, if it needs one.");
  // Hides the typed characters; the text is still stored and read back in full.
  gtk_entry_set_visibility(GTK_ENTRY(s.proxy_pass), FALSE);
  gtk_grid_attach(GTK_GRID(g), label_for("_Host:", s.proxy_host), 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(g), s.proxy_host, 1, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(g), label_for("P_ort:", s.proxy_port), 2, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(g), s.proxy_port, 3, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(g), label_for("User _name:", s.proxy_user), 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(g), s.proxy_user, 1, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(g), label_for("Pass_word:", s.proxy_pass), 2, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(g), s.proxy_pass, 3, 1, 1, 1);
  add(box, g, 12);
  return box;
}

// Pushes one set of values into every control; show_prefs_window calls it once the pages are
// built. The controls on the hotkeys page must exist before this runs.
void fill(const prefs_win_values& v) {
  prefs_win_widgets& s = w();
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(s.case_combo),
                              std::to_string(v.default_case_mode).c_str());
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(s.trigger_mode_combo),
                              std::to_string(v.default_trigger_mode).c_str());
  // set_active_id returns false when no row has the id. A stored key the list does not offer is
  // then appended, under the name prefs_win_hotkey_words gives, and selected.
  if (!gtk_combo_box_set_active_id(GTK_COMBO_BOX(s.trigger_key_combo),
                                   std::to_string(v.trigger_key).c_str())) {
    // A key set in the file that the list does not offer stays choosable.
    const std::string id = std::to_string(v.trigger_key);
    gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(s.trigger_key_combo), id.c_str(),
                              prefs_win_hotkey_words(id).c_str());
    gtk_combo_box_set_active_id(GTK_COMBO_BOX(s.trigger_key_combo), id.c_str());
  }
  // The stored text goes in with the filter blocked, so the entry shows it exactly as loaded, even
  // characters or repeats that typing would drop.
  g_signal_handlers_block_by_func(s.delim_entry, reinterpret_cast<gpointer>(on_delim_insert),
                                  nullptr);
  gtk_entry_set_text(GTK_ENTRY(s.delim_entry), v.delim_others.c_str());
  g_signal_handlers_unblock_by_func(s.delim_entry, reinterpret_cast<gpointer>(on_delim_insert),
                                    nullptr);
  set_on(s.delim_space, v.delim_space);
  set_on(s.delim_tab, v.delim_tab);
  set_on(s.delim_enter, v.delim_enter);
  set_on(s.delim_escape, v.delim_escape);
  set_on(s.start_at_login, v.start_at_login);
  set_on(s.uc_check, v.uc_check);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(s.uc_days), v.uc_check_days);

  // Only the stored choice is switched on; its group turns the other two off, with Normal for any
  // other value.
  set_on(v.output == output_choice::slower  ? s.out_slower
         : v.output == output_choice::turbo ? s.out_turbo
                                            : s.out_normal,
         true);
  set_on(s.auto_turbo, v.auto_turbo);
  set_on(s.play_sound, v.play_sound);
  set_on(s.cont_window, v.cont_window_changed);
  set_on(s.no_apostrophe, v.no_apostrophe_delim);
  set_on(s.show_tooltips, v.show_tooltips);
  set_on(s.tip_trigger, v.show_tooltips_trigger);
  set_on(s.tip_wec, v.show_tooltips_wec);
  set_on(s.tip_invalid, v.dont_tooltip_invalid_cursor);

  set_on(s.cloud_sync, v.cloud_sync);
  gtk_entry_set_text(GTK_ENTRY(s.cloud_folder), v.cloud_folder.c_str());
  // Updates the folder controls' sensitivity directly, since "toggled" is not emitted when
  // cloud_sync already had this state.
  on_cloud_toggled(nullptr, nullptr);
  set_on(s.te_mode, v.textexpander_mode);

  gtk_button_set_label(GTK_BUTTON(s.ui_font), v.ui_font.c_str());
  gtk_button_set_label(GTK_BUTTON(s.repl_font), v.repleditor_font.c_str());
  set_on(v.light ? s.theme_light : s.theme_dark, true);
  set_colour(s.a_color, v.a_color);
  set_colour(s.r_color, v.r_color);
  set_colour(s.o_color, v.o_color);
  set_on(v.adv_view ? s.view_adv : s.view_normal, true);
  set_on(s.created_col, v.created_col);
  set_on(s.modified_col, v.modified_col);
  set_on(s.contfol_col, v.contfol_col);
  // A reset pressed earlier and never applied does not carry over into the values now shown.
  s.reset_presses = false;

  // The whole hotkey list becomes the working copy. Each row's enable checkbox is then set, and
  // prefs_win_hotkey_row_update refreshes that row's display.
  s.hotkeys = v.hotkeys;
  for (std::size_t i = 0; i < s.hotkey_rows.size(); ++i) {
    set_on(s.hotkey_rows[i].enable, v.hotkeys[i].enabled);
    prefs_win_hotkey_row_update(i);
  }
  set_on(v.acm_at_keyboard ? s.acm_keyboard : s.acm_mouse, true);

  set_on(s.auto_backup, v.auto_backup);
  set_on(s.limit_backup, v.limit_total_backup);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(s.backup_count), v.backup_max_count);
  gtk_entry_set_text(GTK_ENTRY(s.backup_dir), v.backup_dir.c_str());

  set_on(s.ucm, v.ucm);
  set_on(s.alt_compat, v.alt_compatible);
  set_on(s.proxy_use, v.proxy_use);
  gtk_entry_set_text(GTK_ENTRY(s.proxy_host), v.proxy_host.c_str());
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(s.proxy_port), v.proxy_port);
  gtk_entry_set_text(GTK_ENTRY(s.proxy_user), v.proxy_username.c_str());
  gtk_entry_set_text(GTK_ENTRY(s.proxy_pass), v.proxy_password.c_str());
}

// Commits text typed but not yet confirmed with Enter, clamped to the range, so the number read is
// the one the user sees.
int spin_value(GtkWidget* s) {
  gtk_spin_button_update(GTK_SPIN_BUTTON(s));
  return gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(s));
}

// The active row's id read as a number. fallback is used only when no row is selected.
int combo_id(GtkWidget* c, int fallback) {
  const char* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(c));
  return id ? std::atoi(id) : fallback;
}

std::string font_of(GtkWidget* b) {
  const char* f = gtk_button_get_label(GTK_BUTTON(b));
  return f ? f : "";
}

// Starts from the values loaded into s.before, so a field with no control here keeps its loaded
// value. Every other field is then overwritten from its control.
prefs_win_values read_controls() {
  prefs_win_widgets& s = w();
  prefs_win_values v = s.before;
  v.default_case_mode = combo_id(s.case_combo, 2);
  v.default_trigger_mode = combo_id(s.trigger_mode_combo, 3);
  v.trigger_key = combo_id(s.trigger_key_combo, 17);
  v.delim_others = text_of(s.delim_entry);
  v.delim_space = on(s.delim_space);
  v.delim_tab = on(s.delim_tab);
  v.delim_enter = on(s.delim_enter);
  v.delim_escape = on(s.delim_escape);
  v.start_at_login = on(s.start_at_login);
  v.uc_check = on(s.uc_check);
  v.uc_check_days = spin_value(s.uc_days);

  v.output = on(s.out_slower)  ? output_choice::slower
             : on(s.out_turbo) ? output_choice::turbo
                               : output_choice::normal;
  v.auto_turbo = on(s.auto_turbo);
  v.play_sound = on(s.play_sound);
  v.cont_window_changed = on(s.cont_window);
  v.no_apostrophe_delim = on(s.no_apostrophe);
  v.show_tooltips = on(s.show_tooltips);
  v.show_tooltips_trigger = on(s.tip_trigger);
  v.show_tooltips_wec = on(s.tip_wec);
  v.dont_tooltip_invalid_cursor = on(s.tip_invalid);

  v.cloud_sync = on(s.cloud_sync);
  v.cloud_folder = text_of(s.cloud_folder);
  v.textexpander_mode = on(s.te_mode);

  v.ui_font = font_of(s.ui_font);
  v.repleditor_font = font_of(s.repl_font);
  v.light = on(s.theme_light);
  // A colour button reads back what it was given only up to rounding; unchanged ones keep
  // the stored text exactly, so no restart is asked for nothing.
  const auto colour = [](GtkWidget* b, const std::string& was) {
    const std::string now = colour_of(b);
    return g_ascii_strcasecmp(now.c_str(), was.c_str()) == 0 ? was : now;
  };
  v.a_color = colour(s.a_color, s.before.a_color);
  v.r_color = colour(s.r_color, s.before.r_color);
  v.o_color = colour(s.o_color, s.before.o_color);
  // An empty font button, one fill never set, keeps the loaded font and does not store an empty
  // name.
  if (v.ui_font.empty()) v.ui_font = s.before.ui_font;
  if (v.repleditor_font.empty()) v.repleditor_font = s.before.repleditor_font;
  v.adv_view = on(s.view_adv);
  v.created_col = on(s.created_col);
  v.modified_col = on(s.modified_col);
  v.contfol_col = on(s.contfol_col);
  v.reset_presses = s.reset_presses;

  v.hotkeys = s.hotkeys;
  // Only the enabled flag comes from a checkbox. The rest of each hotkey comes from the working
  // copy s.hotkeys, not from s.before.
  for (std::size_t i = 0; i < s.hotkey_rows.size(); ++i)
    v.hotkeys[i].enabled = on(s.hotkey_rows[i].enable);
  v.acm_at_keyboard = on(s.acm_keyboard);

  v.auto_backup = on(s.auto_backup);
  v.limit_total_backup = on(s.limit_backup);
  v.backup_max_count = spin_value(s.backup_count);
  v.backup_dir = text_of(s.backup_dir);

  v.ucm = on(s.ucm);
  v.alt_compatible = on(s.alt_compat);
  v.proxy_use = on(s.proxy_use);
  v.proxy_host = text_of(s.proxy_host);
  v.proxy_port = spin_value(s.proxy_port);
  v.proxy_username = text_of(s.proxy_user);
  v.proxy_password = text_of(s.proxy_pass);
  return v;
}

// The page and control of a problem, shown to the user with the message.
void show_problem(const prefs_win_problem& p) {
  prefs_win_widgets& s = w();
  GtkWidget* control = nullptr;
  switch (p.field) {
    case prefs_win_field::delim_chars:
      control = s.delim_entry;
      break;
    case prefs_win_field::uc_check_days:
      control = s.uc_days;
      break;
    case prefs_win_field::cloud_folder:
      control = s.cloud_folder;
      break;
    case prefs_win_field::hotkey:
      control = p.row >= 0 ? s.hotkey_rows[static_cast<std::size_t>(p.row)].record : nullptr;
      break;
    case prefs_win_field::backup_max_count:
      control = s.backup_count;
      break;
    case prefs_win_field::backup_dir:
      control = s.backup_dir;
      break;
    case prefs_win_field::proxy_port:
      control = s.proxy_port;
      break;
    case prefs_win_field::colour:
      // Any colour problem points at the first colour button, whichever colour it concerns.
      control = s.a_color;
      break;
  }
  if (control) {
    for (int i = 0, n = gtk_notebook_get_n_pages(GTK_NOTEBOOK(s.notebook)); i < n; ++i) {
      GtkWidget* page = gtk_notebook_get_nth_page(GTK_NOTEBOOK(s.notebook), i);
      if (gtk_widget_is_ancestor(control, page)) {
        gtk_notebook_set_current_page(GTK_NOTEBOOK(s.notebook), i);
        break;
      }
    }
  }
  ui_show_error(p.message);
  if (control) gtk_widget_grab_focus(control);
}

// Builds the callbacks cb_prefs_ok_steps uses while applying. save_unsaved_first returns true to
// go on when nothing is unsaved, when the save succeeds or when the user answers No. It returns
// false on Cancel or a failed save. A restart asks the same question.
prefs_win_ok_hooks ok_hooks() {
  prefs_win_ok_hooks h;
  h.apply.save_unsaved_first = [] {
    if (!main_window_has_unsaved_changes()) return true;
    switch (
        ui_ask_yes_no_cancel("\nWould you like to save the changes you made to your "
                             "Rivuruzuzer first?")) {
      case dialog_answer::yes:
        return main_window_apply_all_changes();
      case dialog_answer::no:
        return true;
      case dialog_answer::cancel:
        break;
    }
    return false;
  };
  h.apply.view_prefs_changed = ui::apply_column_visibility_prefs;
  h.apply.presses_changed = presses_stat_label_update;
  h.apply.reregister_hotkeys = [] {
    // Forwards to the hook given through prefs_window_set_hooks; when none is set, nothing
    // happens.
    if (hooks().reregister_hotkeys) hooks().reregister_hotkeys();
  };
  h.apply.te_mode_changed = tell_main_win_we_just_imported_stuff;
  h.save_before_restart = h.apply.save_unsaved_first;
  return h;
}

// OK and Apply: the values read, applied and saved; stay_open when a value was refused or
// applying stopped.
prefs_ok_result apply_window() {
  // Compares what the controls say now with s.before and lets cb_prefs_ok_steps validate, apply
  // and save. When it refuses, only the first problem is shown. On success s.before is reloaded
  // from prefs_lst, so the next Apply compares against what is stored.
  prefs_win_widgets& s = w();
  const prefs_win_values after = read_controls();
  std::vector<prefs_win_problem> problems;
  const prefs_ok_result r = cb_prefs_ok_steps(s.before, after, ok_hooks(), &problems);
  if (r == prefs_ok_result::stay_open) {
    if (!problems.empty()) show_problem(problems.front());
    return r;
  }
  // What is stored now is the new starting point (Apply keeps the window open).
  s.before = prefs_win_values_from(prefs_lst, get_start_with_windows() == 4);
  // A presses reset is one-shot: both flags are cleared and the button works again.
  s.before.reset_presses = false;
  s.reset_presses = false;
  if (s.presses_reset) gtk_widget_set_sensitive(s.presses_reset, TRUE);
  return r;
}

void close_window() {
  // Stops any hotkey recording before the window goes. Destroying the window runs on_destroyed,
  // which clears the shared state.
  prefs_win_widgets& s = w();
  prefs_win_hotkey_recording_stop();
  if (s.window) gtk_widget_destroy(s.window);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  // Returning TRUE stops GTK's own destroy; close_window does it instead, so the title-bar close
  // takes the same path as Cancel.
  close_window();
  return TRUE;
}

// Replaces every widget pointer with defaults, so later calls see a null window and
// show_prefs_window builds a fresh one.
void on_destroyed(GtkWidget*, gpointer) { w() = prefs_win_widgets{}; }

void on_ok(GtkButton*, gpointer) { cb_prefs_ok_clicked(); }
void on_cancel(GtkButton*, gpointer) { close_window(); }
void on_apply(GtkButton*, gpointer) { apply_window(); }

}  // namespace

prefs_win_widgets& prefs_win_state() { return w(); }

void prefs_window_set_hooks(prefs_window_hooks h) { hooks() = std::move(h); }

bool prefs_window_visible() { return w().window && gtk_widget_get_visible(w().window); }

void prefs_window_destroy() { close_window(); }

// A window already open is only raised. Otherwise it is built as a modal dialog over the main
// window, when there is one. The pages are built first because fill writes into the widgets the
// builders create. The loaded values are kept in s.before for read_controls and apply_window to
// compare against.
void show_prefs_window() {
  prefs_win_widgets& s = w();
  if (s.window) {
    gtk_window_present(GTK_WINDOW(s.window));
    return;
  }
  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(s.window), "Preferences");
  set_accessible_name(s.window, "Preferences");
  if (GtkWidget* main = ui::main_window_widget()) {
    gtk_window_set_transient_for(GTK_WINDOW(s.window), GTK_WINDOW(main));
    gtk_window_set_position(GTK_WINDOW(s.window), GTK_WIN_POS_CENTER_ON_PARENT);
  }
  gtk_window_set_type_hint(GTK_WINDOW(s.window), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_modal(GTK_WINDOW(s.window), TRUE);
  g_signal_connect(s.window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(s.window, "destroy", G_CALLBACK(on_destroyed), nullptr);
  g_signal_connect(s.window, "key-press-event", G_CALLBACK(prefs_win_on_key_press), nullptr);

  GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(outer), 8);
  s.notebook = gtk_notebook_new();
  set_accessible_name(s.notebook, "Preference pages");
  const auto page = [&](GtkWidget* content, const char* title) {
    GtkWidget* tab = gtk_label_new(title);
    gtk_notebook_append_page(GTK_NOTEBOOK(s.notebook), content, tab);
  };
  page(build_general(), "General");
  page(build_io(), "I/O");
  page(build_cloud(), "Cloud Sync");
  page(build_interface(), "Interface");
  // fill writes hotkey_rows, acm_keyboard and acm_mouse, so this page must be built before fill
  // runs below.
  page(prefs_win_build_hotkeys_page(), "Hotkeys");
  page(build_backups(), "Backups");
  page(build_troubleshooting(), "Troubleshooting");
  gtk_box_pack_start(GTK_BOX(outer), s.notebook, TRUE, TRUE, 0);

  GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
  gtk_box_set_spacing(GTK_BOX(buttons), 6);
  GtkWidget* ok = button("_OK", "OK", "Applies the changes and closes the window.");
  GtkWidget* cancel = button("_Cancel", "Cancel", "Closes the window without changing anything.");
  GtkWidget* apply = button("A_pply", "Apply", "Applies the changes and keeps the window open.");
  g_signal_connect(ok, "clicked", G_CALLBACK(on_ok), nullptr);
  g_signal_connect(cancel, "clicked", G_CALLBACK(on_cancel), nullptr);
  g_signal_connect(apply, "clicked", G_CALLBACK(on_apply), nullptr);
  gtk_container_add(GTK_CONTAINER(buttons), ok);
  gtk_container_add(GTK_CONTAINER(buttons), cancel);
  gtk_container_add(GTK_CONTAINER(buttons), apply);
  gtk_box_pack_start(GTK_BOX(outer), buttons, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(s.window), outer);
  // OK becomes the window's default button.
  gtk_widget_set_can_default(ok, TRUE);
  gtk_window_set_default(GTK_WINDOW(s.window), ok);

  s.before = prefs_win_values_from(prefs_lst, get_start_with_windows() == 4);
  fill(s.before);
  gtk_widget_show_all(s.window);
}

void cb_prefs_ok_clicked() {
  // Does nothing when no window is open. Closed closes the window, then runs the typo-set check
  // and, when the stored textexpander_mode is 1, the export. Restart and manual reload close the
  // window, hide the main one and call the quit hook with 123 or 0; if that hook returns, the main
  // window is shown again.
  if (!w().window) return;
  const prefs_ok_result r = apply_window();
  switch (r) {
    case prefs_ok_result::stay_open:
      return;
    case prefs_ok_result::closed:
      close_window();
      te_check_typo_set_if_necessary();
      if (setting_get_int(prefs_lst, "textexpander_mode") == 1)
        te_dump_abbrevs_to_dropbox_if_necessary(nullptr, false, sync_get_mode());
      return;
    case prefs_ok_result::restart:
    case prefs_ok_result::manual_reload: {
      // The same code the Restart menu action passes to the quit hook; a manual reload passes 0
      // like Exit.
      const int code = r == prefs_ok_result::restart ? 123 : 0;
      close_window();
      if (GtkWidget* main = ui::main_window_widget()) gtk_widget_hide(main);
      if (const auto& quit = ui::parts().hooks.quit) quit(code);
      // Still here: the user cancelled the question about unsaved changes.
      main_window_show();
      return;
    }
  }
}

}  // namespace quillo
