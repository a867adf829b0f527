// What the edit-last-typed and quick-add hotkeys do in the main window. Everything goes into
// the editing copy, as the window's own buttons do; unsaved edits stay as they are.
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "quick/quick_add.h"
#include "ui/row_text.h"
#include "ui/window_p.h"
#include "ui/window_parts_p.h"

namespace quillo {

namespace ui {

namespace {

// Made on the first quick-add press, on the platform that runs then; ended with the window,
// before the platform goes.
std::unique_ptr<quick_add>& runner() {
  static std::unique_ptr<quick_add> q;
  return q;
}

quick_add* quick_add_runner() {
  std::unique_ptr<quick_add>& q = runner();
  if (!q) {
    quick_add_window w;
    w.open_new_abbrev = main_window_new_quickadd_abbrev;
    w.set_replacement = main_window_set_replacement_text;
    q = std::make_unique<quick_add>(platform_get(), std::move(w));
  }
  return q.get();
}

}  // namespace

void quick_add_stop() { runner().reset(); }

}  // namespace ui

using ui::parts;

bool main_window_show_abbrev(std::uint32_t folder_uid, std::uint32_t abbrev_uid) {
  if (!parts().window) return false;
  main_window_show();
  folder* f = abbr_folder_from_uid(ABBR_SANDBOX, folder_uid);
  if (!f) return false;
  abbrev* found = nullptr;
  for (const abbrev_ptr& a : f->abbrevs)
    if (a->uid == abbrev_uid) found = a.get();
  // A search would list other rows than the folder's.
  if (ui::search_active()) ui::abbrev_search_box_reset();
  ui::select_folder(f);
  if (!found) return false;
  ui::select_abbrev(found);
  return true;
}

std::optional<std::uint32_t> main_window_new_quickadd_abbrev() {
  if (!parts().window) return std::nullopt;
  main_window_show();
  folder* root = abbr_get_absolute_parent_folder(ABBR_SANDBOX);
  if (!root) return std::nullopt;
  bool created = false;
  folder* f = quickadd_folder_get_or_create(*root, &created);
  if (created) {
    ui::refill_folder_tree();
    ui::mark_unsaved();
  }
  ui::select_folder(f);
  const std::size_t before = f->abbrevs.size();
  ui::add_new_abbrev(ABBR_TEXT);
  // Refused (a read-only folder): the editor may still show an older record of the folder,
  // which must not receive the text.
  abbrev* a = ui::editor_record();
  if (f->abbrevs.size() != before + 1 || !a || a != f->abbrevs.back().get()) return std::nullopt;
  return a->uid;
}

void main_window_set_replacement_text(std::uint32_t abbrev_uid, const std::string& text) {
  if (!parts().window) return;
  abbrev* a = abbr_abbrev_from_uid(ABBR_SANDBOX, abbrev_uid);
  if (!a || a->type != ABBR_TEXT) return;
  if (a == ui::editor_record()) {
    ui::editor_set_replacement_text(text);
    return;
  }
  // The user went on to another row meanwhile: the record takes the text all the same.
  if (a->description == description_autofill(a->replacement))
    a->description = description_autofill(text);
  a->replacement = text;
  a->modified = abbrtime_now();
  ui::refresh_abbrev_row_only(a);
  ui::mark_unsaved();
}

void main_window_quick_add_from_selection(const std::string& hotkey) {
  if (parts().window) ui::quick_add_runner()->from_selection(hotkey);
}

void main_window_quick_add_from_clipboard() {
  if (parts().window) ui::quick_add_runner()->from_clipboard();
}

}  // namespace quillo
