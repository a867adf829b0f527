#include "quick/quick_add.h"

#include <algorithm>
#include <array>

#include "quick/hotkeys.h"
#include "util/strings.h"
#include "util/utf.h"

namespace quillo {

folder* find_quickadd_folder_path(folder& root) {
  for (const folder_ptr& f : root.subfolders)
    if (str_iequal(f->name, k_quickadd_folder_name)) return f.get();
  return nullptr;
}

folder* quickadd_folder_get_or_create(folder& root, bool* created) {
  if (created) *created = false;
  if (folder* f = find_quickadd_folder_path(root)) return f;
  if (created) *created = true;
  return abbr_add_subfolder_to_folder(&root, abbr_new_subfolder_of(&root, k_quickadd_folder_name));
}

std::string quickadd_text_from_clipboard(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') continue;
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += c;
  }
  return utf8_is_valid(out) ? out : utf8_make_valid(out);
}

std::vector<vk_code> quickadd_hotkey_keys(std::string_view hotkey) {
  int mods = 0, key = 0;
  if (!hotkey_string_to_ints(hotkey, &mods, &key)) return {};
  std::vector<vk_code> keys;
  if (mods & HOTKEY_MOD_CTRL) keys.push_back(VK_CONTROL);
  if (mods & HOTKEY_MOD_ALT) keys.push_back(VK_MENU);
  if (mods & HOTKEY_MOD_SHIFT) keys.push_back(VK_SHIFT);
  if (mods & HOTKEY_MOD_WIN) {
    keys.push_back(VK_LWIN);
    keys.push_back(VK_RWIN);
  }
  if (key != 0) keys.push_back(static_cast<vk_code>(key));
  return keys;
}

// One press, from the hotkey to the restored clipboard. Callbacks hold it weakly: once the
// quick_add lets it go (destroyed, or the run ended) a late answer finds nothing to do.
struct quick_add::run {
  quick_add* owner = nullptr;
  bool from_selection = false;
  std::vector<vk_code> keys;
  // Set once the clipboard answered; nullopt when it did not in time, so nothing of ours
  // is put on it and nothing is put back.
  std::optional<clip_snapshot> backup;
  bool backed_up = false;
  // Which answer is awaited: a late answer to an earlier step (after its time-out) is
  // dropped.
  int step = 0;
  event_loop::timer_id timer = 0;
  std::chrono::steady_clock::time_point release_deadline{};
  std::optional<std::uint32_t> uid;
};

namespace {
enum run_step : int { STEP_BACKUP = 1, STEP_RELEASE, STEP_READ, STEP_DONE };
}  // namespace

class quick_add_steps {
 public:
  using run = quick_add::run;
  using run_ptr = std::shared_ptr<run>;
  using run_weak = std::weak_ptr<run>;

  // The clipboard as it was before the press. An empty one is made empty again: the text
  // the application copied is not left in the user's clipboard.
  static void put_clipboard_back(clipboard& clip, run& r) {
    if (!r.backed_up) return;
    r.backed_up = false;
    if (!r.backup) return;
    clip_snapshot formats = std::move(*r.backup);
    r.backup.reset();
    if (formats.empty()) {
      // Giving the clipboard up only acts while we own it: take it first.
      clip.set_text({}, {});
      clip.restore({});
      return;
    }
    clip.restore(std::move(formats));
  }

  static void finish(const run_ptr& r) {
    r->step = STEP_DONE;
    quick_add& q = *r->owner;
    if (r->from_selection)
      if (clipboard* clip = q.plat_.clip()) put_clipboard_back(*clip, *r);
    if (q.current_ == r) q.current_.reset();
  }

  static void arm(const run_ptr& r, std::chrono::milliseconds delay, void (*next)(const run_ptr&)) {
    event_loop* loop = r->owner->plat_.loop();
    run_weak w = r;
    r->timer = loop->after(delay, [w, next] {
      if (run_ptr live = w.lock()) {
        live->timer = 0;
        next(live);
      }
    });
  }

  static void disarm(run& r) {
    if (r.timer == 0) return;
    if (event_loop* loop = r.owner->plat_.loop()) loop->cancel(r.timer);
    r.timer = 0;
  }

  // The common part, then the clipboard's text into the new abbreviation.
  static void open_and_read(const run_ptr& r) {
    quick_add& q = *r->owner;
    if (q.window_.open_new_abbrev) r->uid = q.window_.open_new_abbrev();
    clipboard* clip = q.plat_.clip();
    if (!clip) {
      finish(r);
      return;
    }
    r->step = STEP_READ;
    arm(r, q.timing_.clipboard_wait, [](const run_ptr& late) { text_read(late, std::nullopt); });
    run_weak w = r;
    clip->text([w](std::optional<std::string> text) {
      if (run_ptr live = w.lock()) text_read(live, std::move(text));
    });
  }

  static void text_read(const run_ptr& r, std::optional<std::string> text) {
    if (r->step != STEP_READ) return;
    disarm(*r);
    quick_add& q = *r->owner;
    if (r->uid && text && !text->empty() && q.window_.set_replacement)
      q.window_.set_replacement(*r->uid, quickadd_text_from_clipboard(*text));
    finish(r);
  }

  static void backed_up(const run_ptr& r, std::optional<clip_snapshot> formats) {
    if (r->step != STEP_BACKUP) return;
    disarm(*r);
    quick_add& q = *r->owner;
    r->backup = std::move(formats);
    r->backed_up = true;
    // An empty offer of our own: when the application has nothing selected its Ctrl+C
    // copies nothing, and the text read afterwards is this, not the user's old clipboard
    // posing as the selection. A clipboard that could not be read is not taken over.
    if (r->backup)
      if (clipboard* clip = q.plat_.clip()) clip->set_text({}, {});
    r->step = STEP_RELEASE;
    r->release_deadline = q.plat_.loop()->now() + q.timing_.release_wait;
    wait_for_release(r);
  }

  // Ctrl+C while the hotkey's modifiers are still down would reach the application as
  // another combination.
  static void wait_for_release(const run_ptr& r) {
    quick_add& q = *r->owner;
    keyboard* keys = q.plat_.keys();
    const bool held = keys && std::any_of(r->keys.begin(), r->keys.end(),
                                          [keys](vk_code vk) { return keys->is_down(vk); });
    if (!held) {
      copy(r);
      return;
    }
    if (q.plat_.loop()->now() >= r->release_deadline) {
      // Held too long: nothing is copied, and the new abbreviation starts empty.
      open_and_read(r);
      return;
    }
    arm(r, q.timing_.poll, wait_for_release);
  }

  static void copy(const run_ptr& r) {
    quick_add& q = *r->owner;
    if (key_injector* inj = q.plat_.injector()) {
      static constexpr std::array<key_action, 4> k_ctrl_c = {
          {{VK_LCONTROL, true}, {'C', true}, {'C', false}, {VK_LCONTROL, false}}};
      inj->send(k_ctrl_c);
    }
    arm(r, q.timing_.after_copy, open_and_read);
  }
};

quick_add::quick_add(platform& plat, quick_add_window window, quick_add_timing timing)
    : plat_(plat), window_(std::move(window)), timing_(timing) {}

quick_add::~quick_add() {
  if (!current_) return;
  quick_add_steps::disarm(*current_);
  if (current_->from_selection)
    if (clipboard* clip = plat_.clip()) quick_add_steps::put_clipboard_back(*clip, *current_);
  current_.reset();
}

bool quick_add::busy() const { return current_ != nullptr; }

using run_ptr = quick_add_steps::run_ptr;
using run_weak = quick_add_steps::run_weak;

bool quick_add::from_selection(std::string_view hotkey) {
  if (busy() || !plat_.loop()) return false;
  auto r = std::make_shared<run>();
  r->owner = this;
  r->from_selection = true;
  r->keys = quickadd_hotkey_keys(hotkey);
  current_ = r;
  clipboard* clip = plat_.clip();
  if (!clip) {
    r->step = STEP_RELEASE;
    r->release_deadline = plat_.loop()->now() + timing_.release_wait;
    quick_add_steps::wait_for_release(r);
    return true;
  }
  r->step = STEP_BACKUP;
  quick_add_steps::arm(r, timing_.clipboard_wait,
                       [](const run_ptr& late) { quick_add_steps::backed_up(late, std::nullopt); });
  run_weak w = r;
  clip->snapshot([w](clip_snapshot formats) {
    if (run_ptr live = w.lock()) quick_add_steps::backed_up(live, std::move(formats));
  });
  return true;
}

bool quick_add::from_clipboard() {
  if (busy() || !plat_.loop()) return false;
  auto r = std::make_shared<run>();
  r->owner = this;
  current_ = r;
  quick_add_steps::open_and_read(r);
  return true;
}

}  // namespace quillo
