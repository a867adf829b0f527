// The Hotkeys page: each combination is recorded by pressing it while the keyboard is
// grabbed, so the global hotkeys already registered (Quillo's and other programs') cannot
// take the press away from the window.
#include <gtk/gtk.h>

#include <string>

#include "platform/keymap/keymap.h"
#include "quick/hotkeys.h"
#include "ui/prefs_window.h"
#include "ui/prefs_window_p.h"
#include "ui/window_parts_p.h"

namespace quillo {

namespace {

// Button text while the row is idle; the button is made with gtk_button_new_with_mnemonic, so the
// underscore makes K its access key, and prefs_win_hotkey_recording_stop puts this text back.
constexpr char k_record_label[] = "Press _keys...";
// Shown on the recording row's button for as long as the keyboard grab lasts.
constexpr char k_recording_label[] = "Press the keys now (Esc cancels)";

// Sets the visible text and the accessible name together, so a screen reader hears the same
// conflict or grab message, and an empty string clears both.
void set_note(GtkWidget* note, const std::string& text) {
  gtk_label_set_text(GTK_LABEL(note), text.c_str());
  ui::set_accessible_name(note, text.c_str());
}

// Handler for a row's Record button; data carries the row index given at g_signal_connect. Any
// recording already under way is stopped first, so at most one row records at a time and the
// earlier grab is released before a new one is taken.
void on_record(GtkButton*, gpointer data) {
  prefs_win_widgets& s = prefs_win_state();
  prefs_win_hotkey_recording_stop();
  const int row = GPOINTER_TO_INT(data);
  GdkWindow* win = gtk_widget_get_window(s.window);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  // Without a realized window, a seat or a successful keyboard grab, the row's note reports it and
  // s.recording stays at -1, so presses keep their normal meaning.
  if (!win || !seat ||
      gdk_seat_grab(seat, win, GDK_SEAT_CAPABILITY_KEYBOARD, FALSE, nullptr, nullptr, nullptr,
                    nullptr) != GDK_GRAB_SUCCESS) {
    set_note(s.hotkey_rows[static_cast<std::size_t>(row)].note, "The keyboard is busy; try again.");
    return;
  }
  // From here on prefs_win_on_key_press treats every press as the combination for this row.
  s.recording = row;
  GtkWidget* b = s.hotkey_rows[static_cast<std::size_t>(row)].record;
  gtk_button_set_label(GTK_BUTTON(b), k_recording_label);
}

// The virtual-key code of a press, read from the key itself without modifiers, so that
// Shift+1 records the 1 key.
int vk_of_press(const GdkEventKey* event) {
  guint keyval = 0;
  GdkKeymap* map = gdk_keymap_get_for_display(gdk_display_get_default());
  // Translating the hardware keycode with an empty modifier state gives the unshifted keyval; only
  // when that translation fails is the event's own keyval, which already carries Shift, used
  // instead.
  if (!gdk_keymap_translate_keyboard_state(map, event->hardware_keycode,
                                           static_cast<GdkModifierType>(0), event->group, &keyval,
                                           nullptr, nullptr, nullptr))
    keyval = event->keyval;
  // Letters are returned as the capital's code, so a and A record the same key: 'q' becomes 'Q'.
  if (keyval >= 'a' && keyval <= 'z') return static_cast<int>(keyval - 'a' + 'A');
  if ((keyval >= 'A' && keyval <= 'Z') || (keyval >= '0' && keyval <= '9'))
    return static_cast<int>(keyval);
  if (keyval == ' ') return 32;
  // Every other key is looked up through vk_for_keysym.
  return static_cast<int>(vk_for_keysym(keyval));
}

// Maps GDK state bits to the HOTKEY_MOD_ flags; Mod1 counts as Alt, and either Super or Mod4 sets
// the Win flag, so both report one combination.
int modifiers_of(const GdkEventKey* event) {
  int m = 0;
  if (event->state & GDK_CONTROL_MASK) m |= HOTKEY_MOD_CTRL;
  if (event->state & GDK_MOD1_MASK) m |= HOTKEY_MOD_ALT;
  if (event->state & GDK_SHIFT_MASK) m |= HOTKEY_MOD_SHIFT;
  if (event->state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) m |= HOTKEY_MOD_WIN;
  return m;
}

}  // namespace

void prefs_win_hotkey_recording_stop() {
  prefs_win_widgets& s = prefs_win_state();
  // Does nothing when no row is recording, which lets on_record call it before every new
  // recording.
  if (s.recording < 0) return;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  if (seat) gdk_seat_ungrab(seat);
  gtk_button_set_label(GTK_BUTTON(s.hotkey_rows[static_cast<std::size_t>(s.recording)].record),
                       k_record_label);
  s.recording = -1;
}

void prefs_win_hotkey_row_update(std::size_t row) {
  prefs_win_widgets& s = prefs_win_state();
  // Shows the row's keys as words, "None" when there are none, and names the label after the
  // hotkey for screen readers.
  const std::string words = prefs_win_hotkey_words(s.hotkeys[row].keys);
  gtk_label_set_text(GTK_LABEL(s.hotkey_rows[row].keys), words.c_str());
  const std::string name = std::string(prefs_win_hotkey_table()[row].label) + " keys: " + words;
  ui::set_accessible_name(s.hotkey_rows[row].keys, name.c_str());
  // Enabled states are read from the check boxes rather than s.hotkeys, so a box just toggled
  // counts at once.
  prefs_win_values v;
  v.hotkeys = s.hotkeys;
  for (std::size_t i = 0; i < v.hotkeys.size(); ++i)
    v.hotkeys[i].enabled = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(s.hotkey_rows[i].enable));
  // Every row's note: recording one row can clear another's conflict.
  for (std::size_t i = 0; i < v.hotkeys.size(); ++i) {
    // A disabled row gets an empty note even when its keys match another row's.
    const auto other = v.hotkeys[i].enabled ? prefs_win_hotkey_conflict(v, i) : std::nullopt;
    set_note(s.hotkey_rows[i].note, other ? "Already used by " + *other : "");
  }
}

gboolean prefs_win_on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  prefs_win_widgets& s = prefs_win_state();
  // Outside recording only a bare Escape is handled; every other press returns FALSE and goes on
  // to the focused control.
  if (s.recording < 0) {
    // Escape is Cancel, as in the other dialogs.
    if (event->keyval == GDK_KEY_Escape &&
        !(event->state & gtk_accelerator_get_default_mod_mask())) {
      prefs_window_destroy();
      return TRUE;
    }
    return FALSE;
  }
  const auto row = static_cast<std::size_t>(s.recording);
  const int mods = modifiers_of(event);
  const int vk = vk_of_press(event);
  // A code of 27 with no modifiers ends recording and leaves the row's keys as they were.
  if (vk == 27 && mods == 0) {
    prefs_win_hotkey_recording_stop();
    return TRUE;
  }
  const std::string keys = prefs_win_hotkey_from_press(mods, vk);
  if (keys.empty()) return TRUE;  // a modifier on its own: wait for the key
  // The recorded string replaces the row's keys only in the window's state; nothing reaches the
  // preferences until OK or Apply.
  s.hotkeys[row].keys = keys;
  prefs_win_hotkey_recording_stop();
  // Recording switches the row on. The toggled handler only fires when the box was off, so the
  // explicit update after it covers a box that was already on.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(s.hotkey_rows[row].enable), TRUE);
  prefs_win_hotkey_row_update(row);
  // TRUE on every path while recording, so no press reaches the controls underneath.
  return TRUE;
}

// One grid row per hotkey table entry, made of check box, keys label, Record button and note,
// stored at the same index in s.hotkey_rows, followed by the pop-up menu placement choice.
GtkWidget* prefs_win_build_hotkeys_page() {
  prefs_win_widgets& s = prefs_win_state();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  GtkWidget* g = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(g), 6);
  gtk_grid_set_column_spacing(GTK_GRID(g), 10);
  const auto& table = prefs_win_hotkey_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    prefs_win_hotkey_widgets& r = s.hotkey_rows[i];
    const std::string label = table[i].label;
    r.enable = gtk_check_button_new_with_label(label.c_str());
    ui::set_accessible_name(r.enable, label.c_str());
    gtk_widget_set_tooltip_text(r.enable, ("Turns the " + label + " hotkey on or off.").c_str());
    // The row index travels as the signal data; the unary plus turns the capture-free lambda into
    // a plain function pointer that G_CALLBACK can take.
    g_signal_connect(r.enable, "toggled", G_CALLBACK(+[](GtkToggleButton*, gpointer data) {
                       prefs_win_hotkey_row_update(static_cast<std::size_t>(GPOINTER_TO_INT(data)));
                     }),
                     GINT_TO_POINTER(static_cast<int>(i)));
    r.keys = gtk_label_new("None");
    gtk_label_set_xalign(GTK_LABEL(r.keys), 0);
    gtk_widget_set_size_request(r.keys, 150, -1);
    gtk_widget_set_tooltip_text(r.keys, "The key combination of this hotkey.");
    r.record = gtk_button_new_with_mnemonic(k_record_label);
    ui::set_accessible_name(r.record, ("Record " + label + " hotkey").c_str());
    gtk_widget_set_tooltip_text(r.record,
                                "Click, then press the key combination you want for this "
                                "hotkey (Esc cancels).");
    g_signal_connect(r.record, "clicked", G_CALLBACK(on_record),
                     GINT_TO_POINTER(static_cast<int>(i)));
    r.note = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(r.note), 0);
    gtk_widget_set_tooltip_text(r.note, "Another hotkey with the same keys, if any.");
    GtkStyleContext* ctx = gtk_widget_get_style_context(r.note);
    // The "error" style class makes conflict notes draw in the theme's error style.
    gtk_style_context_add_class(ctx, "error");
    const int y = static_cast<int>(i);
    gtk_grid_attach(GTK_GRID(g), r.enable, 0, y, 1, 1);
    gtk_grid_attach(GTK_GRID(g), r.keys, 1, y, 1, 1);
    gtk_grid_attach(GTK_GRID(g), r.record, 2, y, 1, 1);
    gtk_grid_attach(GTK_GRID(g), r.note, 3, y, 1, 1);
  }
  gtk_box_pack_start(GTK_BOX(box), g, FALSE, FALSE, 0);

  GtkWidget* placement = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  GtkWidget* label = gtk_label_new("Pop-up menu placement:");
  s.acm_mouse = gtk_radio_button_new_with_label(nullptr, "Mouse pointer");
  // Joined to the mouse button's group, so exactly one of the two placements is active.
  s.acm_keyboard =
      gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(s.acm_mouse), "Keyboard cursor");
  ui::set_accessible_name(s.acm_mouse, "Mouse pointer");
  ui::set_accessible_name(s.acm_keyboard, "Keyboard cursor");
  gtk_widget_set_tooltip_text(s.acm_mouse, "The pop-up menu opens at the mouse pointer.");
  gtk_widget_set_tooltip_text(s.acm_keyboard, "The pop-up menu opens at the text cursor.");
  gtk_box_pack_start(GTK_BOX(placement), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(placement), s.acm_mouse, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(placement), s.acm_keyboard, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), placement, FALSE, FALSE, 0);
  return box;
}

}  // namespace quillo
