#pragma once
// The preferences window's controls, shared by its page files. Inside ui/ only.
//
// Threads: GUI thread only.

#include <gtk/gtk.h>

#include <array>

#include "ui/prefs_window_logic.h"

namespace quillo {

struct prefs_win_hotkey_widgets {
  GtkWidget *enable = nullptr;
  GtkWidget *keys = nullptr;    // the combination in words
  GtkWidget *record = nullptr;  // "Press keys..."
  GtkWidget *note = nullptr;    // a conflict, next to the row
};

struct prefs_win_widgets {
  GtkWidget *window = nullptr;
  GtkWidget *notebook = nullptr;
  prefs_win_values before;  // what the window was filled from
  // General
  GtkWidget *case_combo = nullptr, *trigger_mode_combo = nullptr, *trigger_key_combo = nullptr;
  GtkWidget *delim_entry = nullptr, *delim_space = nullptr, *delim_tab = nullptr,
            *delim_enter = nullptr, *delim_escape = nullptr;
  GtkWidget *start_at_login = nullptr, *uc_check = nullptr, *uc_days = nullptr;
  // I/O
  GtkWidget *out_slower = nullptr, *out_normal = nullptr, *out_turbo = nullptr;
  GtkWidget *auto_turbo = nullptr, *play_sound = nullptr, *cont_window = nullptr,
            *no_apostrophe = nullptr;
  GtkWidget *show_tooltips = nullptr, *tip_trigger = nullptr, *tip_wec = nullptr,
            *tip_invalid = nullptr;
  // Cloud Sync
  GtkWidget *cloud_sync = nullptr, *cloud_folder = nullptr, *cloud_browse = nullptr,
            *cloud_detect = nullptr, *te_mode = nullptr;
  // Interface
  GtkWidget *ui_font = nullptr, *repl_font = nullptr, *theme_light = nullptr, *theme_dark = nullptr;
  GtkWidget *a_color = nullptr, *r_color = nullptr, *o_color = nullptr;
  GtkWidget *view_normal = nullptr, *view_adv = nullptr;
  GtkWidget *created_col = nullptr, *modified_col = nullptr, *contfol_col = nullptr;
  GtkWidget *presses_reset = nullptr;
  bool reset_presses = false;
  // Hotkeys: the combinations as recorded so far
  std::array<prefs_win_hotkey_widgets, k_prefs_win_hotkey_rows> hotkey_rows{};
  std::array<prefs_win_hotkey, k_prefs_win_hotkey_rows> hotkeys{};
  GtkWidget *acm_mouse = nullptr, *acm_keyboard = nullptr;
  int recording = -1;  // the row waiting for its keys
  // Backups
  GtkWidget *auto_backup = nullptr, *limit_backup = nullptr, *backup_count = nullptr,
            *backup_dir = nullptr;
  // Troubleshooting and proxy
  GtkWidget *ucm = nullptr, *alt_compat = nullptr, *proxy_use = nullptr, *proxy_host = nullptr,
            *proxy_port = nullptr, *proxy_user = nullptr, *proxy_pass = nullptr;
};
prefs_win_widgets &prefs_win_state();

GtkWidget *prefs_win_build_hotkeys_page();
// The row's words and conflict note follow its recorded keys.
void prefs_win_hotkey_row_update(std::size_t row);
// The window's key presses: while a row records, the press is its combination.
gboolean prefs_win_on_key_press(GtkWidget *window, GdkEventKey *event, gpointer);
void prefs_win_hotkey_recording_stop();

}  // namespace quillo
