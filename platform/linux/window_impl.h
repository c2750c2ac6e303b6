// The native side of a window handle.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/window.h"
#include "window_state.h"

namespace platform {

struct AppImpl;

struct WindowImpl {
  std::string label;
  std::weak_ptr<AppImpl> app;
  bool zoom_hotkeys = false;

  // Main thread only. Both are null once the window is destroyed.
  GtkWindow* gtk = nullptr;
  WebKitWebView* web_view = nullptr;
  std::optional<PhysicalPosition> last_position;  // reported with the last Moved
  std::optional<LogicalSize> last_size;           // reported with the last Resized
  bool focused = false;
  std::optional<double> zoom;                         // the factor set_zoom asked the page to be drawn at
  GdkWindowState state = GDK_WINDOW_STATE_WITHDRAWN;  // until the window manager first shows it
  // The geometry before maximizing or going full screen, which the window-state file keeps.
  PhysicalPosition normal_position;
  LogicalSize normal_size;
  bool normal_capture_pending = false;
  // While a maximize or full screen asked for here is under way, the geometry kept stays put.
  gint64 normal_frozen_until = 0;  // monotonic microseconds
  // The state the window had on screen when it was last hidden: the window manager forgets a
  // withdrawn window's maximized and full-screen state, and GTK its place.
  std::optional<linux_backend::SavedWindowState> state_when_hidden;

  std::mutex handlers_mutex;
  std::vector<WindowEventHandler> handlers;
};

}  // namespace platform

namespace platform::linux_backend {

// The key under which a toplevel holds its std::shared_ptr<WindowImpl>.
inline constexpr const char* kWindowKey = "korvenwyld-window";

// Creates the window with its web view on the main thread, restoring its saved state.
Result<Window> create_window(App& app, const WindowOptions& options);

// Window events and the standard shortcuts, on the main thread.
void connect_window_signals(WindowImpl& window);
void dispatch(WindowImpl& window, const WindowEvent& event);
// A close request: the window is destroyed unless a handler refuses.
void request_close(WindowImpl& window);

// Draws the page at the zoom factor set_zoom asked for, under the desktop's text scaling of now.
void apply_zoom(WindowImpl& window);

// Keeps the current geometry as the one to save while the window is about to leave the normal state.
void keep_normal_geometry(WindowImpl& window);

PhysicalPosition outer_position_of(const WindowImpl& window);
LogicalSize inner_size_of(const WindowImpl& window);

// The window's state as the window-state file keeps it. Main thread; the window must be alive.
SavedWindowState current_state(const WindowImpl& window);
// The same from the window's last reported geometry, for when the X server can no longer be asked;
// absent while the window has reported none.
std::optional<SavedWindowState> last_known_state(const WindowImpl& window);
// For a hidden window, the state to save: the one it had when last on screen, else the one saved
// before (it was not on screen in this run); absent when there is neither.
std::optional<SavedWindowState> hidden_state(const WindowImpl& window, WindowStateStore& store);

}  // namespace platform::linux_backend
