#include <algorithm>
#include <cstdint>

#include "platform/gtk/gtk_services_p.h"

namespace quillo::gtk_detail {

namespace {

struct posted {
  std::shared_ptr<std::atomic<bool>> alive;
  std::function<void()> fn;
};

gboolean run_posted(gpointer data) {
  auto* p = static_cast<posted*>(data);
  if (p->alive->load()) p->fn();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<posted*>(data); }

}  // namespace

gtk_event_loop::gtk_event_loop() : alive_(std::make_shared<std::atomic<bool>>(true)) {}

gtk_event_loop::~gtk_event_loop() {
  alive_->store(false);
  if (source_) g_source_remove(source_);
}

std::chrono::steady_clock::time_point gtk_event_loop::now() const {
  return std::chrono::steady_clock::now();
}

void gtk_event_loop::arm() {
  if (queue_.empty()) {
    if (source_) g_source_remove(source_);
    source_ = 0;
    return;
  }
  const time_point first = queue_.begin()->first.first;
  if (source_ && armed_for_ == first) return;
  if (source_) g_source_remove(source_);
  // Rounded up: GLib counts whole milliseconds and must not fire before the due time.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(first - now());
  source_ = g_timeout_add_full(G_PRIORITY_DEFAULT,
                               static_cast<guint>(std::max<std::int64_t>(0, wait.count())),
                               &fire, this, nullptr);
  armed_for_ = first;
}

gboolean gtk_event_loop::fire(gpointer data) {
  auto* self = static_cast<gtk_event_loop*>(data);
  self->source_ = 0;
  const auto alive = self->alive_;
  // Only what was due when this began: a timer that sets a new one at no delay must not
  // keep the loop here for ever.
  const time_point limit = self->now();
  std::vector<std::pair<time_point, timer_id>> ready;
  for (const auto& [key, fn] : self->queue_) {
    if (key.first > limit) break;
    ready.push_back(key);
  }
  for (const auto& key : ready) {
    auto node = self->queue_.extract(key);
    if (node.empty()) continue;  // cancelled by one that ran before it
    self->due_.erase(key.second);
    node.mapped()();
    if (!alive->load()) return G_SOURCE_REMOVE;  // the work ended the loop
  }
  self->arm();
  return G_SOURCE_REMOVE;
}

event_loop::timer_id gtk_event_loop::after(std::chrono::milliseconds delay,
                                           std::function<void()> fn) {
  const timer_id id = next_++;
  const time_point due = now() + std::max(delay, std::chrono::milliseconds(0));
  queue_.emplace(std::make_pair(due, id), std::move(fn));
  due_[id] = due;
  arm();
  return id;
}

void gtk_event_loop::cancel(timer_id id) {
  auto it = due_.find(id);
  if (it == due_.end()) return;
  queue_.erase({it->second, id});
  due_.erase(it);
  arm();
}

void gtk_event_loop::post(std::function<void()> fn) {
  // Default priority rather than idle priority: posted work keeps its order with timers and
  // is not held back behind redraws. g_idle_add_full wakes the context from any thread.
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_posted, new posted{alive_, std::move(fn)},
                  &free_posted);
}

}  // namespace quillo::gtk_detail
