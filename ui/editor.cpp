// The abbreviation editor: the fields every type has, then one page per type (text,
// program/file/folder launcher, website launcher). Every change goes straight into the
// sandbox record.
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "prefs/prefs.h"
#include "te/te_edits.h"
#include "ui/row_text.h"
#include "ui/shadowing.h"
#include "ui/undo_buffer.h"
#include "ui/window_p.h"
#include "ui/window_parts_p.h"
#include "util/hook_msg.h"

namespace quillo::ui {

namespace {

// Notebook page indexes; they follow the order in which create_abbrev_editor appends the three
// pages, so changing that order means changing these.
enum page : int { PAGE_TEXT = 0, PAGE_PROGRAM, PAGE_WEBSITE };

// Everything the editor's handlers share, reached through ed(). record is the record that every
// handler writes into; the widget pointers are set by the page builders and create_abbrev_editor,
// and the whole state is replaced by a fresh one when the editor frame is destroyed.
struct editor_state {
  abbrev* record = nullptr;
  // The record as the TextExpander dictionaries last saw it.
  std::optional<abbrev> te_seen;
  // Set while the window fills the fields, so their change handlers leave the record alone.
  bool loading = false;
  // While true, each change of the replacement text rewrites the description through
  // autofill_description; typing a description by hand clears it.
  bool is_new = false;
  // editor_load returns early for the record it already shows unless this is set, and clears it
  // when it passes.
  bool reload = false;       // the record changed elsewhere: fill the fields again
  // Starts at -1 so the first load always fills the combo.
  int case_combo_kind = -1;  // 0 text, 1 launchers: which case modes the combo offers
  GtkWidget* notebook = nullptr;
  GtkWidget* abbrev_entry = nullptr;
  GtkWidget* dup_icon = nullptr;
  GtkWidget* shadow_icon = nullptr;
  GtkWidget* case_combo = nullptr;
  GtkWidget* trigger_label = nullptr;
  GtkWidget* trigger_combo = nullptr;
  GtkWidget* desc_entry = nullptr;
  GtkWidget* anywhere_check = nullptr;
  GtkWidget* text_view = nullptr;
  GtkTextBuffer* buffer = nullptr;
  GtkTextTag* tags[3] = {};  // bold, italic, underline
  GtkWidget* toggles[3] = {};
  // Kept in step with the toggles; on_insert_text_after applies or removes each tag over new text
  // by these flags.
  bool styles[3] = {};  // applied to what is typed next
  GtkWidget* prog_path = nullptr;
  GtkWidget* prog_params = nullptr;
  GtkWidget* prog_show = nullptr;
  GtkWidget* prog_run_in = nullptr;
  GtkWidget* prog_admin = nullptr;
  GtkWidget* web_url = nullptr;
  GtkWidget* web_browser = nullptr;
  undo_buffer undo;
  // The last duplicate detection for record, read as element 0 this record and the rest the
  // others, as the tooltip and the double-click handler use it.
  std::vector<abbrev*> dups;
};
// Created on first use and replaced wholesale when the editor frame is destroyed.
editor_state& ed() {
  static editor_state s;
  return s;
}

// The field's accessible name is its label's text without the markup.
void name_from_label(GtkWidget* field, GtkWidget* label) {
  // gtk_label_get_text gives the text without markup or the mnemonic underscore, and trailing
  // spaces are cut: "<b>Replace _typed Vizevedede: </b>" gives "Replace typed Vizevedede:".
  std::string text = gtk_label_get_text(GTK_LABEL(label));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  set_accessible_name(field, text.c_str());
}

// A row label of the editor's grid: a label whose mnemonic focuses field (which also
// takes the label as its accessible name).
GtkWidget* mnemonic_label(const char* markup, GtkWidget* field) {
  GtkWidget* l = gtk_label_new(nullptr);
  gtk_label_set_markup_with_mnemonic(GTK_LABEL(l), markup);
  gtk_label_set_mnemonic_widget(GTK_LABEL(l), field);
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  name_from_label(field, l);
  return l;
}

std::string entry_text(GtkWidget* e) { return gtk_entry_get_text(GTK_ENTRY(e)); }

// Common tail of every edit, called after the handler has written its field: stamps the modified
// time, reports the edit against the followed copy and makes the current record the new baseline,
// refreshes only this record's row, and marks the window unsaved.
void record_changed() {
  editor_state& s = ed();
  if (!s.record) return;
  s.record->modified = abbrtime_now();
  if (s.te_seen) {
    te_abbrev_edited(*s.record, *s.te_seen);
    s.te_seen = *s.record;
  }
  refresh_abbrev_row_only(s.record);
  mark_unsaved();
}

// The replacement text as stored: with the style markers where the tags start and end.
std::string ui_text_buffer_get_all_text() {
  // Walks the buffer in runs that end at each toggle of any tag, so each run has one set of style
  // flags, read at its first character; for "ab" with only "b" bold the runs are "a" and bold "b",
  // which formatting_runs_to_text turns into stored text with the markers.
  editor_state& s = ed();
  std::vector<styled_run> runs;
  GtkTextIter it, end;
  gtk_text_buffer_get_bounds(s.buffer, &it, &end);
  while (!gtk_text_iter_equal(&it, &end)) {
    GtkTextIter next = it;
    // Past the last toggle the run reaches the end of the buffer.
    if (!gtk_text_iter_forward_to_tag_toggle(&next, nullptr)) next = end;
    styled_run r;
    gchar* t = gtk_text_iter_get_text(&it, &next);
    r.text = t;
    g_free(t);
    r.bold = gtk_text_iter_has_tag(&it, s.tags[0]);
    r.italic = gtk_text_iter_has_tag(&it, s.tags[1]);
    r.underline = gtk_text_iter_has_tag(&it, s.tags[2]);
    runs.push_back(std::move(r));
    it = next;
  }
  return formatting_runs_to_text(runs);
}

// Inverse of ui_text_buffer_get_all_text: clears the buffer, then appends each run and tags the
// range just inserted. Its start is kept as an offset because inserting moves iterators. Every
// insert emits the buffer's signals, so each caller sets loading first to keep the handlers from
// writing into the record.
void gtk_text_buffer_set_text_convert_tags_first(const std::string& stored) {
  editor_state& s = ed();
  gtk_text_buffer_set_text(s.buffer, "", 0);
  GtkTextIter end;
  for (const styled_run& r : formatting_runs_from_text(stored)) {
    gtk_text_buffer_get_end_iter(s.buffer, &end);
    const int start_offset = gtk_text_iter_get_offset(&end);
    gtk_text_buffer_insert(s.buffer, &end, r.text.data(), static_cast<gint>(r.text.size()));
    GtkTextIter from;
    gtk_text_buffer_get_iter_at_offset(s.buffer, &from, start_offset);
    gtk_text_buffer_get_end_iter(s.buffer, &end);
    const bool on[3] = {r.bold, r.italic, r.underline};
    for (int i = 0; i < 3; ++i)
      if (on[i]) gtk_text_buffer_apply_tag(s.buffer, s.tags[i], &from, &end);
  }
}

// Character offset, not bytes, of the insert mark; stored with each undo snapshot and restored by
// restore_snapshot.
int cursor_offset() {
  GtkTextIter it;
  gtk_text_buffer_get_iter_at_mark(ed().buffer, &it, gtk_text_buffer_get_insert(ed().buffer));
  return gtk_text_iter_get_offset(&it);
}

// Sets the style flags and toggles to the style of the character before the cursor.
void show_toggles_at_cursor() {
  editor_state& s = ed();
  GtkTextIter it;
  gtk_text_buffer_get_iter_at_mark(s.buffer, &it, gtk_text_buffer_get_insert(s.buffer));
  // The style of the character before the cursor is what typing continues.
  GtkTextIter before = it;
  // At the start of the buffer there is no character before, so all three styles turn off.
  const bool has_before = gtk_text_iter_backward_char(&before);
  // loading is held while the toggles move so on_style_toggled does not restyle a selection, and
  // the old value is put back rather than cleared, so a caller that already holds loading keeps
  // it.
  const bool was_loading = s.loading;
  s.loading = true;
  for (int i = 0; i < 3; ++i) {
    s.styles[i] = has_before && gtk_text_iter_has_tag(&before, s.tags[i]);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(s.toggles[i]), s.styles[i]);
  }
  s.loading = was_loading;
}

// Without a record both icons hide. Otherwise the duplicate icon shows when detection returns more
// than one record, with a tooltip naming a shared string, and the shadow icon shows only when
// shadow_tooltip gives a non-empty text.
void update_dup_and_shadow_indicators() {
  editor_state& s = ed();
  if (!s.record) {
    gtk_widget_hide(s.dup_icon);
    gtk_widget_hide(s.shadow_icon);
    return;
  }
  s.dups = do_dup_detection(*s.record);
  if (s.dups.size() > 1) {
    // The string the others share: the first of this record's strings that the first
    // other record also has.
    std::string shared = s.record->abbrev_strings.empty() ? "" : s.record->abbrev_strings[0];
    // Strings are compared ignoring ASCII case; when no pair matches, the fallback set above
    // stays.
    for (const std::string& mine : s.record->abbrev_strings)
      for (const std::string& theirs : s.dups[1]->abbrev_strings)
        if (g_ascii_strcasecmp(mine.c_str(), theirs.c_str()) == 0) {
          shared = mine;
          // Leaves both loops at the first match.
          goto found;
        }
  found:
    gtk_widget_set_tooltip_text(s.dup_icon, dup_detection_tooltip(shared).c_str());
    gtk_widget_show(s.dup_icon);
  } else {
    gtk_widget_hide(s.dup_icon);
  }
  const std::string shadow = shadow_tooltip(find_shadowing(*s.record));
  gtk_widget_set_tooltip_text(s.shadow_icon, shadow.c_str());
  gtk_widget_set_visible(s.shadow_icon, !shadow.empty());
}

// Only while the record is new: each text change overwrites the description with
// description_autofill(text). loading is held around set_text so on_desc_entry_changed does not
// take it for the user's own description and end the new state.
void autofill_description(const std::string& text) {
  editor_state& s = ed();
  if (!s.is_new || !s.record) return;
  const std::string desc = description_autofill(text);
  s.record->description = desc;
  const bool was = s.loading;
  s.loading = true;
  gtk_entry_set_text(GTK_ENTRY(s.desc_entry), desc.c_str());
  s.loading = was;
}

// The typed-key buffer holds what the user typed in our own window; a half-typed macro
// name would otherwise match later.
void clear_typed_buffer_if_inside_macro() {
  // Looks at most 75 characters back from the cursor, lowercased, so the macro names match in any
  // case.
  GtkTextIter cur, from;
  gtk_text_buffer_get_iter_at_mark(ed().buffer, &cur, gtk_text_buffer_get_insert(ed().buffer));
  from = cur;
  gtk_text_iter_backward_chars(&from, 75);
  gchar* raw = gtk_text_iter_get_text(&from, &cur);
  gchar* lower = g_utf8_strdown(raw, -1);
  const std::string before = lower;
  g_free(raw);
  g_free(lower);
  // A macro is open when the last "%(abbrev" has no ')' after it, or the last "%snippet:" no
  // further '%': "hi %(abbrev na" is open, "%(abbrev x) ok" is closed.
  const std::size_t a = before.rfind("%(abbrev");
  const std::size_t sn = before.rfind("%snippet:");
  const bool open_abbrev = a != std::string::npos && before.find(')', a) == std::string::npos;
  const bool open_snippet =
      sn != std::string::npos && before.find('%', sn + 1) == std::string::npos;
  if (open_abbrev || open_snippet) mon_post(HOOK_MSG_CLEAR_BUFFER);
}

// Runs for every buffer change outside loading: the record takes the tagged text, a new record's
// description is refilled, the edit is recorded, and a snapshot with the cursor is added. Typed
// text is styled only afterwards in on_insert_text_after, which then rewrites this text and
// snapshot.
void on_buffer_changed(GtkTextBuffer*, gpointer) {
  editor_state& s = ed();
  if (s.loading || !s.record) return;
  clear_typed_buffer_if_inside_macro();
  const std::string text = ui_text_buffer_get_all_text();
  s.record->replacement = text;
  // The description first, so the row shows the one the entry shows.
  autofill_description(text);
  record_changed();
  undo_buffer_add(s.undo, text, cursor_offset());
}

// Connected after the default handler, so the inserted text is already in the buffer and can be
// tagged.
void on_insert_text_after(GtkTextBuffer* buf, GtkTextIter* end, gchar* text, gint len, gpointer) {
  editor_state& s = ed();
  if (s.loading) return;
  // After the default handler end stands behind the inserted text; len counts bytes.
  GtkTextIter from = *end;
  // The byte length is turned into characters: inserting "é" gives len 2 but moves back one
  // character.
  gtk_text_iter_backward_chars(&from, static_cast<gint>(g_utf8_strlen(text, len)));
  // Each style that is on is applied over the inserted range and each that is off removed, so the
  // new text matches the toggles.
  for (int i = 0; i < 3; ++i) {
    if (s.styles[i])
      gtk_text_buffer_apply_tag(buf, s.tags[i], &from, end);
    else
      gtk_text_buffer_remove_tag(buf, s.tags[i], &from, end);
  }
  // "changed" came before the tags: the stored text and its snapshot take them now.
  if (!s.record) return;
  s.record->replacement = ui_text_buffer_get_all_text();
  refresh_abbrev_row_only(s.record);
  // Rewrites the snapshot stored under index - 1 with the tagged text; with index 0 there is none
  // to rewrite.
  if (s.undo.index > 0)
    setting_set(s.undo.snapshots, std::to_string(s.undo.index - 1), s.record->replacement);
}

// Every move of the insert mark, by click, key or typing, refreshes the toggles; other marks such
// as the selection bound are ignored.
void on_mark_set(GtkTextBuffer*, GtkTextIter*, GtkTextMark* mark, gpointer) {
  if (mark == gtk_text_buffer_get_insert(ed().buffer) && !ed().loading) show_toggles_at_cursor();
}

// index is the style number given at connect time (0 bold, 1 italic, 2 underline). Without a
// selection only the flag changes, which styles the next typed text; with one, the tag is applied
// to or removed from it.
void on_style_toggled(GtkToggleButton* b, gpointer index) {
  editor_state& s = ed();
  if (s.loading) return;
  const int i = GPOINTER_TO_INT(index);
  s.styles[i] = gtk_toggle_button_get_active(b);
  GtkTextIter from, to;
  if (gtk_text_buffer_get_selection_bounds(s.buffer, &from, &to)) {
    if (s.styles[i])
      gtk_text_buffer_apply_tag(s.buffer, s.tags[i], &from, &to);
    else
      gtk_text_buffer_remove_tag(s.buffer, s.tags[i], &from, &to);
    // Tags do not emit "changed": the stored text is written here.
    if (s.record) {
      const std::string text = ui_text_buffer_get_all_text();
      s.record->replacement = text;
      record_changed();
      undo_buffer_add(s.undo, text, cursor_offset());
    }
  }
  // Focus goes back to the text whether the toggle was clicked or flipped by a Ctrl shortcut.
  gtk_widget_grab_focus(s.text_view);
}

// Undo (redo false) or redo from the undo buffer; nothing happens without a record or a step left.
void restore_snapshot(bool redo) {
  editor_state& s = ed();
  if (!s.record) return;
  std::string text;
  int pos = 0;
  const bool ok =
      redo ? undo_buffer_redo(s.undo, &text, &pos) : undo_buffer_undo(s.undo, &text, &pos);
  if (!ok) return;
  // The buffer is refilled under loading, so on_buffer_changed adds no snapshot for the restore
  // itself.
  s.loading = true;
  gtk_text_buffer_set_text_convert_tags_first(text);
  GtkTextIter it;
  gtk_text_buffer_get_iter_at_offset(s.buffer, &it, pos);
  gtk_text_buffer_place_cursor(s.buffer, &it);
  s.loading = false;
  // After loading is cleared, so the toggles follow the restored cursor position.
  show_toggles_at_cursor();
  // The record takes the snapshot's stored text as it is, not text read back from the tags.
  s.record->replacement = text;
  record_changed();
}

// Ctrl+Z undoes, Ctrl+Y redoes, Ctrl+B/I/U flip the matching toggle, whose handler does the
// styling; the keyval is lowercased so that Shift held still matches. TRUE stops the view handling
// the key; other keys pass on.
gboolean on_text_key_press(GtkWidget*, GdkEventKey* e, gpointer) {
  if (!(e->state & GDK_CONTROL_MASK)) return FALSE;
  const guint k = gdk_keyval_to_lower(e->keyval);
  if (k == GDK_KEY_z) {
    restore_snapshot(false);
    return TRUE;
  }
  if (k == GDK_KEY_y) {
    restore_snapshot(true);
    return TRUE;
  }
  const guint style_keys[3] = {GDK_KEY_b, GDK_KEY_i, GDK_KEY_u};
  for (int i = 0; i < 3; ++i)
    if (k == style_keys[i]) {
      GtkToggleButton* t = GTK_TOGGLE_BUTTON(ed().toggles[i]);
      gtk_toggle_button_set_active(t, !gtk_toggle_button_get_active(t));
      return TRUE;
    }
  return FALSE;
}

// The whole entry is parsed again into the string list on every change; duplicates and shadowing
// depend on the strings, so both indicators are checked again.
void on_abbrev_entry_changed(GtkEditable*, gpointer) {
  editor_state& s = ed();
  if (s.loading || !s.record) return;
  mon_post(HOOK_MSG_CLEAR_BUFFER);
  s.record->abbrev_strings = abbr_get_lst_of_abbrevs_from_string(entry_text(s.abbrev_entry));
  record_changed();
  update_dup_and_shadow_indicators();
}

void on_desc_entry_changed(GtkEditable*, gpointer) {
  editor_state& s = ed();
  if (s.loading || !s.record) return;
  // The user wrote a description: the replacement text no longer fills it.
  s.is_new = false;
  s.record->description = entry_text(s.desc_entry);
  record_changed();
}

// One handler for both combos: both active ids are read and written every time. Ids are the mode
// numbers as text, so atoi turns "2" back into 2; a null id, with no active item, leaves that
// field unchanged.
void on_combo_changed(GtkComboBox*, gpointer) {
  editor_state& s = ed();
  if (s.loading || !s.record) return;
  const char* case_id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(s.case_combo));
  const char* trig_id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(s.trigger_combo));
  if (case_id) s.record->case_mode = std::atoi(case_id);
  if (trig_id) s.record->trigger_mode = std::atoi(trig_id);
  record_changed();
  update_dup_and_shadow_indicators();
}

void on_anywhere_toggled(GtkToggleButton* b, gpointer) {
  editor_state& s = ed();
  if (s.loading || !s.record) return;
  // Stored as 1 or 0; the duplicate and shadow checks depend on it, so both run again.
  s.record->anywhere = gtk_toggle_button_get_active(b) ? 1 : 0;
  record_changed();
  update_dup_and_shadow_indicators();
}

// Whichever launcher widget changed, every field of the record's page is read back; for a record
// of another type nothing is copied, but record_changed still runs.
void on_launcher_changed(GtkWidget*, gpointer) {
  editor_state& s = ed();
  if (s.loading || !s.record) return;
  abbrev& a = *s.record;
  if (a.type == ABBR_PROGRAM) {
    a.prog.path = entry_text(s.prog_path);
    a.prog.params = entry_text(s.prog_params);
    a.prog.run_in = entry_text(s.prog_run_in);
    const int show = gtk_combo_box_get_active(GTK_COMBO_BOX(s.prog_show));
    // -1, no active item, is stored as 0, the first choice.
    a.prog.show_mode = static_cast<std::uint8_t>(show < 0 ? 0 : show);
    a.prog.run_as_admin = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(s.prog_admin)) ? 1 : 0;
  } else if (a.type == ABBR_WEBSITE) {
    a.web.url = entry_text(s.web_url);
    gchar* b = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(s.web_browser));
    const std::string browser = b ? b : "";
    g_free(b);
    // The first item, "Default Browser", is stored as an empty browser; editor_load maps empty
    // back to item 0.
    a.web.browser = browser == "Default Browser" ? "" : browser;
  }
  record_changed();
}

// Kind 0 offers all three case modes, kind 1 (program and website) all but CASE_ADAPT; ids are the
// mode numbers as text, as on_combo_changed reads them.
void build_case_combo(int type) {
  editor_state& s = ed();
  // Rebuilt only when the choices differ: refilling a combo lays the editor out again.
  const int kind = (type == ABBR_PROGRAM || type == ABBR_WEBSITE) ? 1 : 0;
  if (kind == s.case_combo_kind) return;
  s.case_combo_kind = kind;
  gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(s.case_combo));
  for (int mode : {CASE_SENSITIVE, CASE_INSENSITIVE, CASE_ADAPT}) {
    // Launchers type nothing, so there is no case to adapt.
    if (mode == CASE_ADAPT && (type == ABBR_PROGRAM || type == ABBR_WEBSITE)) continue;
    const std::string id = std::to_string(mode);
    gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(s.case_combo), id.c_str(),
                              std::string(abbr_case_mode_label(mode)).c_str());
  }
}

// Modal chooser over the main window; on accept the chosen path replaces the entry's text, and the
// entry's changed handler carries it into the record.
void browse_into(GtkWidget* entry, GtkFileChooserAction action, const char* title) {
  GtkWidget* d =
      gtk_file_chooser_dialog_new(title, GTK_WINDOW(parts().window), action, "_Cancel",
                                  GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
    gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
    if (f) gtk_entry_set_text(GTK_ENTRY(entry), f);
    g_free(f);
  }
  gtk_widget_destroy(d);
}

// A menu button whose items open a chooser writing into entry: with folders_too true both the file
// and the folder choice, with it false only the folder choice.
GtkWidget* browse_menu_button(GtkWidget* entry, bool folders_too, const char* name) {
  GtkWidget* menu = gtk_menu_new();
  struct choice {
    const char* label;
    GtkFileChooserAction action;
  };
  const choice choices[] = {{"Choose a _Program or File...", GTK_FILE_CHOOSER_ACTION_OPEN},
                            {"Choose a _Folder...", GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER}};
  for (const choice& c : choices) {
    if (!folders_too && c.action == GTK_FILE_CHOOSER_ACTION_OPEN) continue;
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(c.label);
    // The target entry rides on the item and the chooser action in the callback data, so one
    // callback without captures serves both items.
    g_object_set_data(G_OBJECT(item), "entry", entry);
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* i, gpointer action) {
                       browse_into(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(i), "entry")),
                                   static_cast<GtkFileChooserAction>(GPOINTER_TO_INT(action)),
                                   "Quillo");
                     }),
                     GINT_TO_POINTER(c.action));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  // The menu was shown in full above so its items appear when the button pops it up.
  GtkWidget* b = gtk_menu_button_new();
  gtk_menu_button_set_popup(GTK_MENU_BUTTON(b), menu);
  gtk_button_set_label(GTK_BUTTON(b), "Browse...");
  set_accessible_name(b, name);
  return b;
}

// Long choices are cut on screen, so the editor fits narrow windows.
void ellipsize_combo(GtkWidget* combo) {
  // Text cells are cut at the end and ask for 12 characters of width; the combo grows to fill its
  // grid cell.
  GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(combo));
  for (GList* c = cells; c; c = c->next)
    if (GTK_IS_CELL_RENDERER_TEXT(c->data))
      g_object_set(c->data, "ellipsize", PANGO_ELLIPSIZE_END, "width-chars", 12, nullptr);
  g_list_free(cells);
  gtk_widget_set_hexpand(combo, TRUE);
}

GtkWidget* grid_new() {
  GtkWidget* g = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(g), 4);
  gtk_grid_set_column_spacing(GTK_GRID(g), 6);
  gtk_container_set_border_width(GTK_CONTAINER(g), 4);
  return g;
}

// Text page: the label and B/I/U toggles above the scrolled text view. The three tags are created
// on the buffer here and are indexed 0 bold, 1 italic, 2 underline everywhere in the editor.
GtkWidget* text_abbrev_edit_notebook_page_create() {
  editor_state& s = ed();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  s.text_view = gtk_text_view_new();
  s.buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(s.text_view));
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(s.text_view), GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_left_margin(GTK_TEXT_VIEW(s.text_view), 4);
  s.tags[0] = gtk_text_buffer_create_tag(s.buffer, "bold", "weight", PANGO_WEIGHT_BOLD, nullptr);
  s.tags[1] = gtk_text_buffer_create_tag(s.buffer, "italic", "style", PANGO_STYLE_ITALIC, nullptr);
  s.tags[2] = gtk_text_buffer_create_tag(s.buffer, "underline", "underline", PANGO_UNDERLINE_SINGLE,
                                         nullptr);
  gtk_box_pack_start(GTK_BOX(row), mnemonic_label("<b>_Replacement Text</b>", s.text_view), FALSE,
                     FALSE, 0);
  struct toggle_info {
    const char* markup;
    const char* name;
    const char* tip;
  };
  const toggle_info toggles[3] = {{"<b>B</b>", "Bold", "Bold (Ctrl+B)"},
                                  {"<i>I</i>", "Italic", "Italic (Ctrl+I)"},
                                  {"<u>U</u>", "Underline", "Underline (Ctrl+U)"}};
  // Built from last to first and packed at the end, so they read B, I, U from left to right.
  for (int i = 2; i >= 0; --i) {
    GtkWidget* t = gtk_toggle_button_new();
    GtkWidget* l = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(l), toggles[i].markup);
    gtk_container_add(GTK_CONTAINER(t), l);
    gtk_widget_set_tooltip_text(t, toggles[i].tip);
    gtk_button_set_relief(GTK_BUTTON(t), GTK_RELIEF_NONE);
    // A click on a toggle leaves focus where it is.
    gtk_widget_set_focus_on_click(t, FALSE);
    set_accessible_name(t, toggles[i].name);
    g_signal_connect(t, "toggled", G_CALLBACK(on_style_toggled), GINT_TO_POINTER(i));
    s.toggles[i] = t;
    gtk_box_pack_end(GTK_BOX(row), t, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), framed_scroller(s.text_view), TRUE, TRUE, 0);
  g_signal_connect(s.buffer, "changed", G_CALLBACK(on_buffer_changed), nullptr);
  // After the default handler, so the inserted text is in place to be tagged.
  g_signal_connect_after(s.buffer, "insert-text", G_CALLBACK(on_insert_text_after), nullptr);
  g_signal_connect(s.buffer, "mark-set", G_CALLBACK(on_mark_set), nullptr);
  g_signal_connect(s.text_view, "key-press-event", G_CALLBACK(on_text_key_press), nullptr);
  return box;
}

// Program page: path, parameters, window mode, working folder and the administrator flag; a change
// in any of them reaches on_launcher_changed, which reads them all again.
GtkWidget* program_abbrev_edit_notebook_page_create() {
  editor_state& s = ed();
  GtkWidget* g = grid_new();
  s.prog_path = gtk_entry_new();
  gtk_widget_set_hexpand(s.prog_path, TRUE);
  gtk_grid_attach(GTK_GRID(g), mnemonic_label("App _Location:", s.prog_path), 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(g), s.prog_path, 1, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(g), browse_menu_button(s.prog_path, true, "Browse location"), 2, 0, 1,
                  1);
  s.prog_params = gtk_entry_new();
  gtk_grid_attach(GTK_GRID(g), mnemonic_label("Pa_rameters (optional):", s.prog_params), 0, 1, 1,
                  1);
  gtk_grid_attach(GTK_GRID(g), s.prog_params, 1, 1, 2, 1);
  s.prog_show = gtk_combo_box_text_new();
  // Items in index order 0, 1, 2: show_mode is the active index, and editor_load shows a stored
  // value above 2 as 0.
  for (const char* m : {"Normal window", "Minimized", "Maximized"})
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(s.prog_show), m);
  gtk_grid_attach(GTK_GRID(g), mnemonic_label("S_how as:", s.prog_show), 0, 2, 1, 1);
  gtk_grid_attach(GTK_GRID(g), s.prog_show, 1, 2, 2, 1);
  s.prog_run_in = gtk_entry_new();
  gtk_grid_attach(GTK_GRID(g), mnemonic_label("Run _in (optional):", s.prog_run_in), 0, 3, 1, 1);
  gtk_grid_attach(GTK_GRID(g), s.prog_run_in, 1, 3, 1, 1);
  gtk_grid_attach(GTK_GRID(g), browse_menu_button(s.prog_run_in, false, "Browse folder"), 2, 3, 1,
                  1);
  s.prog_admin = gtk_check_button_new_with_mnemonic("Run As Ad_ministrator");
  gtk_grid_attach(GTK_GRID(g), s.prog_admin, 1, 4, 2, 1);
  for (GtkWidget* e : {s.prog_path, s.prog_params, s.prog_run_in})
    g_signal_connect(e, "changed", G_CALLBACK(on_launcher_changed), nullptr);
  g_signal_connect(s.prog_show, "changed", G_CALLBACK(on_launcher_changed), nullptr);
  g_signal_connect(s.prog_admin, "toggled", G_CALLBACK(on_launcher_changed), nullptr);
  return g;
}

// Website page: the URL entry and a browser combo with its own entry, so a browser can be typed as
// well as chosen.
GtkWidget* website_abbrev_edit_notebook_page_create() {
  editor_state& s = ed();
  GtkWidget* g = grid_new();
  s.web_url = gtk_entry_new();
  gtk_widget_set_hexpand(s.web_url, TRUE);
  gtk_grid_attach(GTK_GRID(g), mnemonic_label("Website _URL:", s.web_url), 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(g), s.web_url, 1, 0, 1, 1);
  s.web_browser = gtk_combo_box_text_new_with_entry();
  gtk_grid_attach(GTK_GRID(g), mnemonic_label("Open _with:", s.web_browser), 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(g), s.web_browser, 1, 1, 1, 1);
  // The entry inside the combo is what a screen reader lands on when typing a browser.
  set_accessible_name(gtk_bin_get_child(GTK_BIN(s.web_browser)), "Open with");
  g_signal_connect(s.web_url, "changed", G_CALLBACK(on_launcher_changed), nullptr);
  g_signal_connect(s.web_browser, "changed", G_CALLBACK(on_launcher_changed), nullptr);
  return g;
}

// The icon sits in an event box so it can take clicks, a tooltip and an accessible name. With
// no_show_all set, showing the window does not reveal it; update_dup_and_shadow_indicators alone
// shows or hides it.
GtkWidget* indicator_icon(const char* icon, const char* name) {
  GtkWidget* img = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), img);
  set_accessible_name(box, name);
  gtk_widget_set_no_show_all(box, TRUE);
  gtk_widget_show(img);
  return box;
}

}  // namespace

// Builds the editor once: the grid of common fields, the three-page notebook without tabs, then
// the signal connections, made after every widget exists. Each handler checks loading and record
// before writing anything.
GtkWidget* create_abbrev_editor() {
  window_parts& p = parts();
  editor_state& s = ed();
  p.editor_frame = gtk_frame_new(nullptr);
  GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_container_add(GTK_CONTAINER(p.editor_frame), vbox);

  GtkWidget* g = grid_new();
  s.abbrev_entry = gtk_entry_new();
  gtk_widget_set_name(s.abbrev_entry, "abbrev_entry");
  // The widget name matches the "#abbrev_entry" selector; the border takes the colour stored under
  // a_color when the editor is built, and a later change of that setting shows only when the
  // editor is built again.
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = "#abbrev_entry { border: 1px solid " +
                           setting_get(prefs_lst, "a_color") + "; font-weight: bold; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(s.abbrev_entry),
                                 GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context keeps its own reference to the provider, so ours is dropped.
  g_object_unref(css);
  gtk_widget_set_hexpand(s.abbrev_entry, TRUE);
  gtk_entry_set_width_chars(GTK_ENTRY(s.abbrev_entry), 6);
  gtk_grid_attach(GTK_GRID(g), mnemonic_label("<b>_Vizevedede</b>", s.abbrev_entry), 0, 0, 1, 1);
  GtkWidget* abbrev_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_box_pack_start(GTK_BOX(abbrev_row), s.abbrev_entry, TRUE, TRUE, 0);
  s.dup_icon = indicator_icon("dialog-information", "Other mixotions");
  s.shadow_icon = indicator_icon("dialog-warning", "Never typed whole");
  gtk_box_pack_start(GTK_BOX(abbrev_row), s.dup_icon, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(abbrev_row), s.shadow_icon, FALSE, FALSE, 0);
  // A double-click on the duplicate icon lists every record of the last detection and selects the
  // first; other presses pass on.
  g_signal_connect(s.dup_icon, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer) -> gboolean {
                     if (e->type != GDK_2BUTTON_PRESS || ed().dups.empty()) return FALSE;
                     // The list shows every mixotion, this record first.
                     const std::vector<abbrev*> dups = ed().dups;
                     populate_abbrev_list_store(dups, true);
                     select_abbrev(dups.front());
                     return TRUE;
                   }),
                   nullptr);
  gtk_grid_attach(GTK_GRID(g), abbrev_row, 1, 0, 1, 1);
  s.desc_entry = gtk_entry_new();
  gtk_widget_set_hexpand(s.desc_entry, TRUE);
  gtk_entry_set_width_chars(GTK_ENTRY(s.desc_entry), 6);
  gtk_grid_attach(GTK_GRID(g), mnemonic_label("<b>_Description</b>", s.desc_entry), 2, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(g), s.desc_entry, 3, 0, 1, 1);

  // Left empty here; build_case_combo fills it by the record's type on the first load.
  s.case_combo = gtk_combo_box_text_new();
  ellipsize_combo(s.case_combo);
  gtk_grid_attach(GTK_GRID(g), mnemonic_label("Case m_ode:", s.case_combo), 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(g), s.case_combo, 1, 1, 1, 1);
  s.trigger_combo = gtk_combo_box_text_new();
  // Ids are the mode numbers as text, which on_combo_changed parses back with atoi.
  for (int mode : {TRIGGER_IMMEDIATE, TRIGGER_KEY, TRIGGER_WORD_END})
    gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(s.trigger_combo), std::to_string(mode).c_str(),
                              std::string(abbr_trigger_mode_label(mode)).c_str());
  ellipsize_combo(s.trigger_combo);
  s.trigger_label = mnemonic_label("<b>Replace _typed Vizevedede: </b>", s.trigger_combo);
  gtk_grid_attach(GTK_GRID(g), s.trigger_label, 2, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(g), s.trigger_combo, 3, 1, 1, 1);
  s.anywhere_check = gtk_check_button_new_with_mnemonic("Within-A-Word Mod_e");
  gtk_widget_set_tooltip_text(s.anywhere_check,
                              "Also expand when typed right after a letter or digit.");
  gtk_grid_attach(GTK_GRID(g), s.anywhere_check, 1, 2, 3, 1);
  gtk_box_pack_start(GTK_BOX(vbox), g, FALSE, FALSE, 0);

  s.notebook = gtk_notebook_new();
  // No tabs: editor_load picks the page by the record's type.
  gtk_notebook_set_show_tabs(GTK_NOTEBOOK(s.notebook), FALSE);
  gtk_notebook_set_show_border(GTK_NOTEBOOK(s.notebook), FALSE);
  gtk_notebook_append_page(GTK_NOTEBOOK(s.notebook), text_abbrev_edit_notebook_page_create(),
                           nullptr);
  gtk_notebook_append_page(GTK_NOTEBOOK(s.notebook), program_abbrev_edit_notebook_page_create(),
                           nullptr);
  gtk_notebook_append_page(GTK_NOTEBOOK(s.notebook), website_abbrev_edit_notebook_page_create(),
                           nullptr);
  gtk_box_pack_start(GTK_BOX(vbox), s.notebook, TRUE, TRUE, 0);

  g_signal_connect(s.abbrev_entry, "changed", G_CALLBACK(on_abbrev_entry_changed), nullptr);
  g_signal_connect(s.desc_entry, "changed", G_CALLBACK(on_desc_entry_changed), nullptr);
  g_signal_connect(s.case_combo, "changed", G_CALLBACK(on_combo_changed), nullptr);
  g_signal_connect(s.trigger_combo, "changed", G_CALLBACK(on_combo_changed), nullptr);
  g_signal_connect(s.anywhere_check, "toggled", G_CALLBACK(on_anywhere_toggled), nullptr);
  // When the frame is destroyed the undo buffer is cleared and the state replaced, so no widget
  // pointer outlives its widget and editor_load does nothing until the editor is built again.
  g_signal_connect(p.editor_frame, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     undo_buffer_clear(ed().undo);
                     ed() = editor_state{};
                   }),
                   nullptr);
  return p.editor_frame;
}

// Fills every field from a, or clears and disables the editor for null. Fields are set under
// loading so the change handlers write nothing back; the changing_abbrev preference is 1 for the
// duration and 0 again on both exits.
void editor_load(abbrev* a, bool is_new) {
  window_parts& p = parts();
  editor_state& s = ed();
  if (!p.editor_frame || !s.abbrev_entry) return;
  // Selecting the shown record again returns here; a new record, or editor_refresh through reload,
  // passes.
  if (a == s.record && !is_new && a && !s.reload) return;
  s.reload = false;
  setting_set_int(prefs_lst, "changing_abbrev", 1);
  s.loading = true;
  s.record = a;
  // Dropped on every load, so edits are never reported against another record's copy.
  s.te_seen.reset();
  // Only records that carry TextExpander data need their edits followed.
  if (a && (a->te_snippet_kv.get() || a->te_specific_kv.get())) s.te_seen = *a;
  // Never true without a record.
  s.is_new = is_new && a;
  // The undo history belongs to one record: cleared on every load, and the styles and toggles all
  // start off.
  undo_buffer_clear(s.undo);
  for (bool& st : s.styles) st = false;
  for (GtkWidget* t : s.toggles) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(t), FALSE);
  if (!a) {
    gtk_entry_set_text(GTK_ENTRY(s.abbrev_entry), "");
    gtk_entry_set_text(GTK_ENTRY(s.desc_entry), "");
    gtk_text_buffer_set_text(s.buffer, "", 0);
    gtk_combo_box_set_active(GTK_COMBO_BOX(s.case_combo), -1);
    gtk_combo_box_set_active(GTK_COMBO_BOX(s.trigger_combo), -1);
    gtk_widget_set_sensitive(p.editor_frame, FALSE);
    s.loading = false;
    // Called after loading is cleared; with no record it only hides both icons.
    update_dup_and_shadow_indicators();
    setting_set_int(prefs_lst, "changing_abbrev", 0);
    return;
  }
  // A remote folder's records are replaced by its next update: they are shown, not edited.
  const bool read_only = a->parent && a->parent->kind != FOLDER_ORDINARY;
  // The frame's widgets stay filled but cannot be changed for a read-only record.
  gtk_widget_set_sensitive(p.editor_frame, !read_only);
  gtk_entry_set_text(GTK_ENTRY(s.abbrev_entry),
                     abbr_abbrev_lst_to_string(a->abbrev_strings).c_str());
  gtk_entry_set_text(GTK_ENTRY(s.desc_entry), a->description.c_str());
  // The case combo is rebuilt first, so the ids it offers match the record's type.
  build_case_combo(a->type);
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(s.case_combo), std::to_string(a->case_mode).c_str());
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(s.trigger_combo),
                              std::to_string(a->trigger_mode).c_str());
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(s.anywhere_check), a->anywhere != 0);
  const char* trigger_markup = "<b>Replace _typed Vizevedede: </b>";
  int page = PAGE_TEXT;
  if (a->type == ABBR_PROGRAM) {
    page = PAGE_PROGRAM;
    trigger_markup = "<b>Remove _typed Vizevedede and launch:</b>";
    gtk_entry_set_text(GTK_ENTRY(s.prog_path), a->prog.path.c_str());
    gtk_entry_set_text(GTK_ENTRY(s.prog_params), a->prog.params.c_str());
    gtk_entry_set_text(GTK_ENTRY(s.prog_run_in), a->prog.run_in.c_str());
    // A stored show mode above 2 shows as Normal window, item 0.
    gtk_combo_box_set_active(GTK_COMBO_BOX(s.prog_show),
                             a->prog.show_mode <= 2 ? a->prog.show_mode : 0);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(s.prog_admin), a->prog.run_as_admin != 0);
  } else if (a->type == ABBR_WEBSITE) {
    page = PAGE_WEBSITE;
    trigger_markup = "<b>Remove _typed Vizevedede and launch website:</b>";
    gtk_entry_set_text(GTK_ENTRY(s.web_url), a->web.url.c_str());
    // Refilled on each load: item 0 is "Default Browser", item 1 the record's browser when it has
    // one, and that item is made active.
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(s.web_browser));
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(s.web_browser), "Default Browser");
    if (!a->web.browser.empty())
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(s.web_browser), a->web.browser.c_str());
    gtk_combo_box_set_active(GTK_COMBO_BOX(s.web_browser), a->web.browser.empty() ? 0 : 1);
  } else {
    // Text records and any other type not handled above land on the text page, the cursor at the
    // start.
    gtk_text_buffer_set_text_convert_tags_first(a->replacement);
    GtkTextIter start;
    gtk_text_buffer_get_start_iter(s.buffer, &start);
    gtk_text_buffer_place_cursor(s.buffer, &start);
  }
  gtk_label_set_markup_with_mnemonic(GTK_LABEL(s.trigger_label), trigger_markup);
  // The label's text changed, so the combo's accessible name is taken from it again.
  name_from_label(s.trigger_combo, s.trigger_label);
  gtk_notebook_set_current_page(GTK_NOTEBOOK(s.notebook), page);
  // An unsupported record's text is shown but cannot be edited.
  gtk_widget_set_sensitive(s.text_view, a->type != ABBR_UNSUPPORTED);
  s.loading = false;
  // The text as loaded is the first snapshot, so the first edit can be undone too.
  if (a->type == ABBR_TEXT) undo_buffer_add(s.undo, a->replacement, 0);
  update_dup_and_shadow_indicators();
  setting_set_int(prefs_lst, "changing_abbrev", 0);
}

abbrev* editor_record() { return ed().record; }

// Fills the fields again from the current record after a change made elsewhere; reload forces the
// refill, and is_new is put back because editor_load resets it to false.
void editor_refresh() {
  editor_state& s = ed();
  if (!s.record) return;
  // Keeps the "new abbreviation" state: a context menu's change is not the user's typing.
  const bool was_new = s.is_new;
  s.reload = true;
  editor_load(s.record, false);
  s.is_new = was_new;
}

void editor_focus_abbrev_entry() {
  if (ed().abbrev_entry) gtk_widget_grab_focus(ed().abbrev_entry);
}

// While true, replacement-text edits refill the description.
void editor_set_new_state(bool is_new) { ed().is_new = is_new; }

// Replaces a text record's replacement from outside the editor; a missing record or another type
// is ignored. The buffer is filled under loading so on_buffer_changed adds nothing; the record,
// its description, the changed state and one undo snapshot at offset 0 then follow.
void editor_set_replacement_text(const std::string& text) {
  editor_state& s = ed();
  if (!s.record || s.record->type != ABBR_TEXT) return;
  s.loading = true;
  gtk_text_buffer_set_text_convert_tags_first(text);
  GtkTextIter start;
  gtk_text_buffer_get_start_iter(s.buffer, &start);
  gtk_text_buffer_place_cursor(s.buffer, &start);
  s.loading = false;
  show_toggles_at_cursor();
  // Stored as given: read back from the tags, a style left open would gain a marker.
  s.record->replacement = text;
  autofill_description(text);
  record_changed();
  undo_buffer_add(s.undo, text, 0);
}

}  // namespace quillo::ui
