#pragma once
// Pasting a replacement through the clipboard, with the user's clipboard saved before and
// put back after; and reading the clipboard's text. Used from the output thread: every
// clipboard call is run where the platform allows it and waited for.

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace quillo {

// How a kind of window pastes the clipboard.
enum class paste_key { ctrl_v, ctrl_shift_v, shift_insert, none };
// By window class (compared without case): terminal emulators paste with Ctrl+Shift+V;
// those that paste only the primary selection get none (the text is typed instead).
paste_key paste_key_for_class(std::string_view window_class);

struct clipboard_output_env {
  platform* plat = nullptr;
  // Runs fn on the thread that may use the clipboard and the injector, and returns after.
  std::function<void(std::function<void()>)> on_gui;
  std::function<bool(std::span<const key_action>)> send_keys;
  // Before the paste key, so the clipboard owner change has settled.
  std::chrono::milliseconds before_keys{35};
  // How long the target gets to ask for the text before the clipboard is given back anyway.
  std::chrono::milliseconds fetch_timeout{1500};
  // After the target took the text: some ask for a second format.
  std::chrono::milliseconds grace{100};
  std::chrono::milliseconds snapshot_timeout{4000};
};

class clipboard_output {
 public:
  explicit clipboard_output(clipboard_output_env env);

  // Saves every format the clipboard holds (a previous unrestored backup is dropped).
  void clipboard_backup_contents();
  // Puts the saved formats back, then forgets them; nothing when none were saved. A
  // clipboard that was empty is emptied again.
  void clipboard_restore_contents();
  // Offers text (its first character upper-cased when asked), presses the window's paste
  // key and returns once the target has taken the text, or after the time-out. Line feeds
  // stay line feeds. False when nothing could be pasted.
  bool clipboard_buf_paste(const std::string& text, bool capitalize_first,
                           std::string_view window_class);
  // The clipboard's text, waiting at most timeout for the owner to answer.
  std::optional<std::string> clipboard_get_text_contents_wait(
      std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

 private:
  clipboard_output_env env_;
  std::optional<clip_snapshot> backup_;
};

}  // namespace quillo
