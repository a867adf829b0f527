/*
 * Keeps the simulated clipboard's named formats behind one mutex and hands results to the program
 * through the poster. set_text makes the program the owner, with two formats holding the same
 * text. copy_from_other_program and restore replace the whole contents. fetch and fetch_text act
 * as another application pasting: while the program owns the clipboard, they count each hit and
 * post on_fetched. snapshot and text copy the state under the lock and then post, so no callback
 * runs while the lock is held.
 */
#include "platform/sim/sim_clipboard.h"

#include <algorithm>
#include <utility>

namespace quillo {

namespace {

// The order in which a pasting application asks for text.
constexpr std::string_view text_formats[] = {
    sim_clipboard::utf8_string, sim_clipboard::text_plain_utf8, "text/plain", "STRING"};

}  // namespace

// With an empty poster, fn runs before this returns, so a caller holding lock_ must not call it.
void sim_post(const sim_poster& post, std::function<void()> fn) {
  if (post)
    post(std::move(fn));
  else
    fn();
}

// Copies each char to one byte with no change of encoding: "ab" gives two bytes.
std::vector<std::byte> clip_bytes(std::string_view s) {
  std::vector<std::byte> out(s.size());
  std::transform(s.begin(), s.end(), out.begin(), [](char c) { return std::byte(c); });
  return out;
}

std::string clip_string(const std::vector<std::byte>& b) {
  std::string out(b.size(), '\0');
  std::transform(b.begin(), b.end(), out.begin(), [](std::byte c) { return char(c); });
  return out;
}

sim_clipboard::sim_clipboard(sim_poster post) : post_(std::move(post)) {}

// The copy is taken now, so done sees the contents as of this call even if a set_text runs before
// the poster delivers.
void sim_clipboard::snapshot(std::function<void(clip_snapshot)> done) {
  clip_snapshot copy = formats();
  sim_post(post_,
           [done = std::move(done), copy = std::move(copy)]() mutable { done(std::move(copy)); });
}

void sim_clipboard::set_text(std::string utf8, std::function<void()> on_fetched) {
  std::lock_guard guard(lock_);
  formats_.clear();
  // Both names carry identical bytes. Lookups go by text_formats order, so UTF8_STRING is the one
  // found first.
  for (std::string_view name : {utf8_string, text_plain_utf8}) {
    clip_format f;
    f.name = name;
    f.data = clip_bytes(utf8);
    formats_.push_back(std::move(f));
  }
  // This replaces any earlier callback, which never fires again.
  on_fetched_ = std::move(on_fetched);
  owned_ = true;
}

void sim_clipboard::restore(clip_snapshot formats) {
  std::lock_guard guard(lock_);
  // Giving up what another program copied since is not ours to do.
  if (formats.empty() && !owned_) return;
  formats_ = std::move(formats);
  // The program serves the restored formats, but nobody waits for them to be taken.
  on_fetched_ = nullptr;
  // Restoring a non-empty snapshot makes the program the owner again, so fetches are counted but
  // post nothing. Restoring an empty one while owned empties the clipboard and drops ownership.
  owned_ = !formats_.empty();
}

// Reads under the lock without touching fetch_count_ or on_fetched_, then posts after the lock is
// released.
void sim_clipboard::text(std::function<void(std::optional<std::string>)> done) {
  std::optional<std::string> t;
  {
    std::lock_guard guard(lock_);
    t = text_locked();
  }
  sim_post(post_, [done = std::move(done), t = std::move(t)]() mutable { done(std::move(t)); });
}

void sim_clipboard::copy_from_other_program(clip_snapshot formats) {
  std::lock_guard guard(lock_);
  formats_ = std::move(formats);
  on_fetched_ = nullptr;
  owned_ = false;
}

// The caller must hold lock_. Preference order decides, not storage order: with "STRING" stored
// before "text/plain", text/plain wins.
std::optional<std::string> sim_clipboard::text_locked() const {
  for (std::string_view name : text_formats) {
    for (const clip_format& f : formats_)
      if (f.name == name) return clip_string(f.data);
  }
  return std::nullopt;
}

// Each name goes through fetch, so a miss fires nothing and only the format found counts once.
std::optional<std::string> sim_clipboard::fetch_text() {
  for (std::string_view name : text_formats) {
    if (std::optional<std::vector<std::byte>> data = fetch(name)) return clip_string(*data);
  }
  return std::nullopt;
}

std::optional<std::vector<std::byte>> sim_clipboard::fetch(std::string_view format) {
  std::unique_lock guard(lock_);
  const auto it = std::find_if(formats_.begin(), formats_.end(),
                               [format](const clip_format& f) { return f.name == format; });
  if (it == formats_.end()) return std::nullopt;
  std::vector<std::byte> data = it->data;
  // Copied under the lock, so a set_text on another thread cannot replace the function while it
  // runs.
  std::function<void()> fetched = owned_ ? on_fetched_ : nullptr;
  // This counts even when restore left on_fetched_ empty.
  if (owned_) ++fetch_count_;
  guard.unlock();
  // Outside the lock: an inline poster may run code that reads the clipboard again.
  if (fetched) sim_post(post_, std::move(fetched));
  return data;
}

clip_snapshot sim_clipboard::formats() const {
  std::lock_guard guard(lock_);
  return formats_;
}

bool sim_clipboard::owned_by_program() const {
  std::lock_guard guard(lock_);
  return owned_;
}

int sim_clipboard::fetch_count() const {
  std::lock_guard guard(lock_);
  return fetch_count_;
}

}  // namespace quillo
