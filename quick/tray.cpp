/*
 * Keeps one process-wide tray record (icon, icon folder, hooks, remembered state 0 enabled or 1
 * disabled, shown flag) that every function here reaches through st(). systray_create_icon must
 * come first: it stores the tray and hooks, routes the tray's menu and click callbacks into
 * on_menu and systray_icon_clicked, and shows the icon. Every showing goes through
 * systray_set_icon, which rebuilds the icon path, tooltip and menu from the remembered state. Menu
 * and click actions only call hooks and never change the remembered state themselves.
 */
#include "quick/tray.h"

#include <utility>

namespace quillo {
namespace {

struct tray_state {
  tray* icon = nullptr;
  std::string icon_dir;
  systray_hooks hooks;
  int state = 0;
  bool visible = false;
};

tray_state& st() {
  static tray_state s;
  return s;
}

void on_menu(int id) {
  tray_state& s = st();
  switch (id) {
    case systray_open:
      if (s.hooks.show_main_window) s.hooks.show_main_window();
      break;
    case systray_enabled:
      // The item was just toggled: checked (enabled) before means disable now.
      if (s.hooks.set_state) s.hooks.set_state(s.state == 0 ? 1 : 0);
      break;
    case systray_exit:
      if (s.hooks.quit) s.hooks.quit();
      break;
    default:
      break;
  }
}

}  // namespace

std::vector<menu_item> systray_menu(int state) {
  return {
      {systray_open, "_Open Quillo", true, false},
      {0, "", true, false},
      {systray_enabled, "_Enabled", true, state == 0, true},
      {0, "", true, false},
      {systray_exit, "E_xit", true, false},
  };
}

std::string systray_tooltip(int state) {
  return state == 0 ? "Quillo - enabled" : "Quillo - disabled";
}

std::string systray_icon_path(const std::string& icon_dir, int state) {
  return icon_dir + (state == 0 ? "/quillo-enabled-22.png" : "/quillo-disabled-22.png");
}

void systray_create_icon(tray* t, std::string icon_dir, systray_hooks hooks) {
  tray_state& s = st();
  if (!t) return;
  s.icon = t;
  s.icon_dir = std::move(icon_dir);
  s.hooks = std::move(hooks);
  // An unset get_state starts the icon as enabled.
  s.state = s.hooks.get_state ? s.hooks.get_state() : 0;
  t->on_menu(on_menu);
  t->on_click(systray_icon_clicked);
  systray_set_icon(s.state);
}

void systray_set_icon(int state, int* previous_out) {
  tray_state& s = st();
  // previous_out is filled even when no icon exists, and then nothing else happens.
  if (previous_out) *previous_out = s.state;
  if (!s.icon) return;
  // 2 keeps the remembered state; any other nonzero value, for example 5, counts as disabled.
  if (state != 2) s.state = state == 0 ? 0 : 1;
  s.icon->show(systray_icon_path(s.icon_dir, s.state), systray_tooltip(s.state),
               systray_menu(s.state));
  s.visible = true;
}

void systray_app_state_changed(int state) {
  if (st().visible)
    systray_set_icon(state);
  else
    st().state = state == 0 ? 0 : 1;
}

void systray_icon_set_visible(bool visible) {
  tray_state& s = st();
  if (!s.icon) return;
  if (visible) {
    systray_set_icon(2);
  } else {
    s.icon->hide();
    s.visible = false;
  }
}

bool systray_icon_get_visible() { return st().visible; }

void systray_icon_clicked(mouse_button b) {
  tray_state& s = st();
  if (b != mouse_button::left) return;  // the right button's menu is the tray's own
  if (s.hooks.ctrl_held && s.hooks.ctrl_held()) {
    if (s.hooks.set_state) s.hooks.set_state(s.state == 0 ? 1 : 0);
  } else if (s.hooks.show_main_window) {
    s.hooks.show_main_window();
  }
}

void systray_icon_destroy() {
  tray_state& s = st();
  if (s.icon) {
    s.icon->hide();
    s.icon->on_menu({});
    s.icon->on_click({});
  }
  // The record is reset after unhooking, so later calls find no icon and return early.
  s = tray_state{};
}

bool systray_exists() { return st().icon != nullptr && st().visible && st().icon->on_desktop(); }

}  // namespace quillo
