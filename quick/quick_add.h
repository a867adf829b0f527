#pragma once
// The quick-add hotkeys: a new abbreviation from the text selected in the foreground
// application, or from the clipboard's text. What needs no window lives here: the folder the
// new abbreviations go to, the clipboard's text made fit for a replacement, and the run of
// one press (clipboard backup, the wait for the hotkey's release, Ctrl+C, reading the text,
// the restore). The window's part comes in through quick_add_window.
//
// Threads: GUI thread only; every wait is a timer on the platform's event loop.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "abbr/abbr.h"
#include "platform/platform.h"

namespace quillo {

inline constexpr std::string_view k_quickadd_folder_name = "Added via Hotkey";

// The "Added via Hotkey" folder among root's direct subfolders (the name compared without
// case; the first one wins); null when there is none.
folder* find_quickadd_folder_path(folder& root);
// The same, made as the last subfolder of root when missing (*created says so).
folder* quickadd_folder_get_or_create(folder& root, bool* created);

// Clipboard text as a replacement: CRLF pairs become LF (a lone CR stays), NULs go, and
// bytes that are not UTF-8 become U+FFFD.
std::string quickadd_text_from_clipboard(std::string_view text);

// The keys a hotkey string holds down, to be released before Ctrl+C goes out: Ctrl, Alt,
// Shift, both Windows keys for the Windows flag, then the key itself. Empty for a string
// that is not a hotkey.
std::vector<vk_code> quickadd_hotkey_keys(std::string_view hotkey);

// What the main window does for a press.
struct quick_add_window {
  // Shows the window, selects (or makes) the "Added via Hotkey" folder and adds a new empty
  // text abbreviation there, open in the editor. Its uid; nullopt when none was made.
  std::function<std::optional<std::uint32_t>()> open_new_abbrev;
  // Gives the abbreviation with this uid the replacement text (not called for no text).
  std::function<void(std::uint32_t uid, const std::string& text)> set_replacement;
};

struct quick_add_timing {
  std::chrono::milliseconds poll{10};              // looks at the hotkey's keys this often
  std::chrono::milliseconds release_wait{5000};    // then copies nothing
  std::chrono::milliseconds after_copy{200};       // for the application to copy
  std::chrono::milliseconds clipboard_wait{3000};  // for a clipboard owner to answer
};

// One press at a time: a press while another runs is ignored.
class quick_add {
 public:
  quick_add(platform& plat, quick_add_window window, quick_add_timing timing = {});
  // Cancels a run, putting the backed-up clipboard back.
  ~quick_add();
  quick_add(const quick_add&) = delete;
  quick_add& operator=(const quick_add&) = delete;

  // From the selection: back the clipboard up, wait until every key of hotkey is up, send
  // Ctrl+C, wait, open the new abbreviation, give it the copied text, restore the clipboard.
  // Nothing selected (nothing copied) leaves the abbreviation empty. False when busy.
  bool from_selection(std::string_view hotkey);
  // From the clipboard: open the new abbreviation and give it the clipboard's text.
  bool from_clipboard();
  bool busy() const;

 private:
  struct run;
  friend class quick_add_steps;

  platform& plat_;
  quick_add_window window_;
  quick_add_timing timing_;
  std::shared_ptr<run> current_;
};

}  // namespace quillo
