#include "platform/gtk/gtk_services_p.h"

namespace quillo::gtk_detail {

struct gtk_event_loop::timer {
  gtk_event_loop* loop;
  timer_id id;
  std::function<void()> fn;
};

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
  for (const auto& [id, source] : timers_) g_source_remove(source);
}

std::chrono::steady_clock::time_point gtk_event_loop::now() const {
  return std::chrono::steady_clock::now();
}

gboolean gtk_event_loop::fire(gpointer data) {
  auto* t = static_cast<timer*>(data);
  t->loop->timers_.erase(t->id);
  t->fn();
  return G_SOURCE_REMOVE;
}

event_loop::timer_id gtk_event_loop::after(std::chrono::milliseconds delay,
                                           std::function<void()> fn) {
  const timer_id id = next_++;
  auto* t = new timer{this, id, std::move(fn)};
  const auto ms = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(0, delay.count()));
  timers_[id] = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, &fire, t,
                                   [](gpointer p) { delete static_cast<timer*>(p); });
  return id;
}

void gtk_event_loop::cancel(timer_id id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  g_source_remove(it->second);
  timers_.erase(it);
}

void gtk_event_loop::post(std::function<void()> fn) {
  // Default priority rather than idle priority: posted work keeps its order with timers and
  // is not held back behind redraws. g_idle_add_full wakes the context from any thread.
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_posted, new posted{alive_, std::move(fn)},
                  &free_posted);
}

}  // namespace quillo::gtk_detail
