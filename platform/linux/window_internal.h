// What the bridge's window commands need beyond the public window handle.
#pragma once

#include <gtk/gtk.h>

#include "platform/window.h"

namespace platform::linux_backend {

// The window's toplevel; main thread only.
GtkWindow* gtk_window_of(const Window& window);

// Starts a window-manager move of the window at the pointer, as a drag region does.
Status begin_move_drag(const Window& window);

}  // namespace platform::linux_backend
