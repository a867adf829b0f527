/*
 * Keeps one process-wide sink behind a mutex: set_message_sink swaps it, and show_message copies
 * it under the lock and then calls the copy with the lock released.
 */
#include "util/message.h"

#include <cstdio>
#include <mutex>

namespace quillo {

namespace {

std::mutex g_sink_lock;

message_answer default_sink(message_kind kind, const std::string& text) {
  std::fprintf(stderr, "quillo: %s\n", text.c_str());
  return kind == message_kind::question ? message_answer::no : message_answer::ok;
}

message_sink& current_sink() {
  static message_sink sink = default_sink;
  return sink;
}

}  // namespace

message_sink set_message_sink(message_sink sink) {
  std::lock_guard guard(g_sink_lock);
  message_sink previous = std::move(current_sink());
  current_sink() = sink ? std::move(sink) : message_sink(default_sink);
  return previous;
}

message_answer show_message(message_kind kind, const std::string& text) {
  message_sink sink;
  {
    std::lock_guard guard(g_sink_lock);
    sink = current_sink();
  }
  // Calling outside the lock lets a sink block on the user, or install another sink, without
  // deadlocking.
  return sink(kind, text);
}

}  // namespace quillo
