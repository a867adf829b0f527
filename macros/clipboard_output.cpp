/*
 * Pastes text by putting it on the clipboard and pressing the target window's paste key, and saves
 * and restores the user's clipboard around that. Every clipboard call goes through env_.on_gui,
 * which returns after the call is made; the answer arrives through a callback that fills a
 * once_promise held by shared_ptr, and the caller waits on its future with a time-out, so a late
 * callback still finds its promise alive. backup_ links the two halves: clipboard_backup_contents
 * fills it and clipboard_restore_contents consumes it, so a restore without a fresh backup does
 * nothing.
 */
#include "macros/clipboard_output.h"

#include <glib.h>

#include <array>
#include <atomic>
#include <future>
#include <thread>

#include "abbr/abbr_case.h"
#include "prefs/prefs.h"

namespace quillo {

namespace {

// One table entry: a window class and the paste key its windows use.
struct paste_rule {
  std::string_view window_class;
  paste_key key;
};

// Terminal emulators by the class part of WM_CLASS. Ctrl+V is a control character there.
// xterm and urxvt paste only the primary selection from the keyboard: typed instead.
constexpr std::array<paste_rule, 20> k_paste_rules = {{
    {"Gnome-terminal", paste_key::ctrl_shift_v},
    {"konsole", paste_key::ctrl_shift_v},
    {"Xfce4-terminal", paste_key::ctrl_shift_v},
    {"Terminator", paste_key::ctrl_shift_v},
    {"Tilix", paste_key::ctrl_shift_v},
    {"Alacritty", paste_key::ctrl_shift_v},
    {"kitty", paste_key::ctrl_shift_v},
    {"Lxterminal", paste_key::ctrl_shift_v},
    {"Mate-terminal", paste_key::ctrl_shift_v},
    {"qterminal", paste_key::ctrl_shift_v},
    {"Sakura", paste_key::ctrl_shift_v},
    {"st-256color", paste_key::ctrl_shift_v},
    {"org.wezfurlong.wezterm", paste_key::ctrl_shift_v},
    {"terminology", paste_key::ctrl_shift_v},
    {"Guake", paste_key::ctrl_shift_v},
    {"Tilda", paste_key::ctrl_shift_v},
    {"Kgx", paste_key::ctrl_shift_v},
    {"Cool-retro-term", paste_key::ctrl_shift_v},
    {"XTerm", paste_key::none},
    {"URxvt", paste_key::none},
}};

// A promise that may be fulfilled from several callbacks, once.
template <class T>
struct once_promise {
  std::promise<T> p;
  std::atomic<bool> done{false};
  // Only the first call sets the value; a second set_value on a std::promise would throw.
  void set(T v) {
    if (!done.exchange(true)) p.set_value(std::move(v));
  }
};

}  // namespace

// ASCII case-insensitive lookup; a class not in the table, an empty one included, gets Ctrl+V.
paste_key paste_key_for_class(std::string_view window_class) {
  const std::string cls(window_class);
  for (const paste_rule& r : k_paste_rules)
    if (g_ascii_strcasecmp(cls.c_str(), std::string(r.window_class).c_str()) == 0) return r.key;
  return paste_key::ctrl_v;
}

clipboard_output::clipboard_output(clipboard_output_env env) : env_(std::move(env)) {}

void clipboard_output::clipboard_backup_contents() {
  // Cleared first, so a snapshot that fails or times out leaves nothing to restore.
  backup_.reset();
  clipboard* clip = env_.plat ? env_.plat->clip() : nullptr;
  if (!clip) return;
  auto answer = std::make_shared<once_promise<clip_snapshot>>();
  std::future<clip_snapshot> got = answer->p.get_future();
  env_.on_gui([&] { clip->snapshot([answer](clip_snapshot s) { answer->set(std::move(s)); }); });
  if (got.wait_for(env_.snapshot_timeout) != std::future_status::ready) return;
  backup_ = got.get();
}

void clipboard_output::clipboard_restore_contents() {
  if (!backup_) return;
  clip_snapshot formats = std::move(*backup_);
  backup_.reset();
  // An empty clipboard is given up again: the replacement, which may be private, must not
  // stay on offer to every program.
  clipboard* clip = env_.plat ? env_.plat->clip() : nullptr;
  if (!clip) return;
  env_.on_gui([&] { clip->restore(std::move(formats)); });
}

bool clipboard_output::clipboard_buf_paste(const std::string& text, bool capitalize_first,
                                           std::string_view window_class) {
  if (text.empty()) return true;
  clipboard* clip = env_.plat ? env_.plat->clip() : nullptr;
  const paste_key key = paste_key_for_class(window_class);
  // False leaves the text unpasted when no clipboard exists or the window cannot paste from the
  // keyboard.
  if (!clip || key == paste_key::none) return false;
  const std::string offered = capitalize_first ? abbr_capitalize_first_utf8(text) : text;

  // Taken counts only after the paste key went out: a clipboard manager copying our offer
  // at once is not the target pasting it.
  struct paste_state {
    std::atomic<bool> keys_sent{false};
    once_promise<bool> taken;
  };
  auto st = std::make_shared<paste_state>();
  std::future<bool> taken = st->taken.p.get_future();
  env_.on_gui([&] {
    clip->set_text(offered, [st] {
      if (st->keys_sent) st->taken.set(true);
    });
  });
  // The presses counter grows by the number of UTF-8 characters offered, e.g. 5 for "héllo".
  setting_set_int(prefs_lst, "presses",
                  setting_get_int(prefs_lst, "presses") +
                      static_cast<int>(g_utf8_strlen(offered.data(),
                                                     static_cast<gssize>(offered.size()))));
  std::this_thread::sleep_for(env_.before_keys);
  std::vector<key_action> keys;
  // Modifiers go down before V and come up after it in reverse order.
  switch (key) {
    case paste_key::ctrl_v:
      keys = {{VK_LCONTROL, true}, {'V', true}, {'V', false}, {VK_LCONTROL, false}};
      break;
    case paste_key::ctrl_shift_v:
      keys = {{VK_LCONTROL, true}, {VK_LSHIFT, true}, {'V', true},
              {'V', false},        {VK_LSHIFT, false}, {VK_LCONTROL, false}};
      break;
    case paste_key::shift_insert:
      keys = {{VK_LSHIFT, true}, {VK_INSERT, true}, {VK_INSERT, false}, {VK_LSHIFT, false}};
      break;
    case paste_key::none:
      break;
  }
  // Set before the keys are sent, so a request the target makes while they go out is counted.
  st->keys_sent = true;
  if (!env_.send_keys(keys)) return false;
  // A paste not taken within fetch_timeout still returns true; only a taken one waits the grace
  // time for further format requests.
  if (taken.wait_for(env_.fetch_timeout) == std::future_status::ready)
    std::this_thread::sleep_for(env_.grace);
  return true;
}

std::optional<std::string> clipboard_output::clipboard_get_text_contents_wait(
    std::chrono::milliseconds timeout) {
  clipboard* clip = env_.plat ? env_.plat->clip() : nullptr;
  if (!clip) return std::nullopt;
  auto answer = std::make_shared<once_promise<std::optional<std::string>>>();
  std::future<std::optional<std::string>> got = answer->p.get_future();
  env_.on_gui([&] {
    clip->text([answer](std::optional<std::string> t) { answer->set(std::move(t)); });
  });
  // On a time-out the late answer goes into the shared promise and is dropped; nothing is
  // returned.
  if (got.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return got.get();
}

}  // namespace quillo
