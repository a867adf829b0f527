#pragma once
// The simulated clipboard: several named formats at once, as an X11 selection owner offers
// several targets. Answers reach the program through a poster that stands for its GUI
// thread, so a test decides when they arrive.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace quillo {

// Hands work to the simulated GUI thread (sim event loop's post, or a test queue). An empty
// poster runs the work at once on the calling thread.
using sim_poster = std::function<void(std::function<void()>)>;

// Runs fn through post, or at once when post is empty.
void sim_post(const sim_poster& post, std::function<void()> fn);

// Thread-safe: the program calls it from its GUI thread while a simulated text field may
// paste from whatever thread injected the keys.
class sim_clipboard final : public clipboard {
 public:
  // The formats set_text offers, in order of preference.
  static constexpr std::string_view utf8_string = "UTF8_STRING";
  static constexpr std::string_view text_plain_utf8 = "text/plain;charset=utf-8";

  explicit sim_clipboard(sim_poster post = {});

  void snapshot(std::function<void(clip_snapshot)> done) override;
  // on_fetched runs (through the poster) each time an application takes the text, until
  // something else owns the clipboard: an X11 owner hears every request too.
  void set_text(std::string utf8, std::function<void()> on_fetched) override;
  void restore(clip_snapshot formats) override;
  // The program's own reads never count as a paste.
  void text(std::function<void(std::optional<std::string>)> done) override;

  // Another program copies: replaces every format, and the program loses its offer.
  void copy_from_other_program(clip_snapshot formats);
  void clear() { copy_from_other_program({}); }
  // What an application would paste: the first text format offered (UTF8_STRING,
  // text/plain;charset=utf-8, text/plain, STRING). Fires on_fetched when the program owns
  // the clipboard; nullopt when no text format is offered.
  std::optional<std::string> fetch_text();
  // An application asks for one format by name; fires on_fetched like fetch_text.
  std::optional<std::vector<std::byte>> fetch(std::string_view format);

  // Current contents, for assertions; no callbacks.
  clip_snapshot formats() const;
  bool owned_by_program() const;
  // Applications' fetches while the program owned the clipboard, since it was created.
  int fetch_count() const;

 private:
  std::optional<std::string> text_locked() const;

  sim_poster post_;
  mutable std::mutex lock_;
  clip_snapshot formats_;
  std::function<void()> on_fetched_;  // set while the program owns the clipboard
  bool owned_ = false;
  int fetch_count_ = 0;
};

// Bytes and text for building formats in tests and in the simulated text field.
std::vector<std::byte> clip_bytes(std::string_view s);
std::string clip_string(const std::vector<std::byte>& b);

}  // namespace quillo
