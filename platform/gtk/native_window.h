#pragma once
// The desktop's id of a window of our own, as foreground() reports it, for comparing the two.
//
// Threads: GUI thread.

#include <cstdint>

typedef struct _GtkWidget GtkWidget;

namespace quillo {

// 0 while the window is not realized, or on a display without window ids.
std::uint64_t gtk_native_window_id(GtkWidget* window);

}  // namespace quillo
