// The window service's commands. They act on the caller's own window; positions and sizes are
// physical pixels.
#include <gtk/gtk.h>

#include <cmath>

#include "platform_commands.h"
#include "window_internal.h"

namespace platform::linux_backend {
namespace {

// Looks up the window whose label the call carries. The window is copied out of the optional, and
// a missing label becomes an error that names it.
Result<Window> caller_window(const PlatformCall& c) {
  std::optional<Window> window = c.app.window(c.call.window_label);
  if (!window) return make_error("window " + c.call.window_label + " not found");
  return *window;
}

// An operation that answers only success or failure yields an empty Json on success. Its error is
// passed on unchanged.
Result<Json> answer(const Status& status) {
  if (!status) return status.error();
  return Json();
}

// Wraps a successful value directly in Json: a bool query answers true or false, a title a string,
// a scale factor a number.
template <class T>
Result<Json> answer(const Result<T>& value) {
  if (!value) return value.error();
  return Json(value.value());
}

// Every position answers as an object with "x" and "y", and every size as one with "width" and
// "height". Both follow the physical-pixel units of the callers.
Json position_json(int64_t x, int64_t y) { return Json{{"x", x}, {"y", y}}; }
Json size_json(int64_t width, int64_t height) { return Json{{"width", width}, {"height", height}}; }

// The full bounds and the work area are written in the same shape, so a page reads either with the
// same code.
Json monitor_json(const Monitor& monitor) {
  const PhysicalRect& bounds = monitor.bounds;
  const PhysicalRect& work = monitor.work_area;
  return Json{{"name", monitor.name},
              {"position", position_json(bounds.x, bounds.y)},
              {"size", size_json(bounds.width, bounds.height)},
              {"workArea",
               {{"position", position_json(work.x, work.y)}, {"size", size_json(work.width, work.height)}}},
              {"scaleFactor", monitor.scale_factor}};
}

// A query that succeeds but finds no monitor answers an empty Json rather than an error.
Result<Json> monitor_answer(const Result<std::optional<Monitor>>& monitor) {
  if (!monitor) return monitor.error();
  return monitor->has_value() ? monitor_json(**monitor) : Json();
}

// Runs a window operation that answers nothing or a value.
template <auto Operation>
Result<Json> on_window(const PlatformCall& c) {
  // The caller's window must exist before the member is called; its lookup error is answered as
  // is.
  Result<Window> window = caller_window(c);
  if (!window) return window.error();
  // Calls the member through its pointer. The matching answer overload turns a Status or a Result
  // of any value into the reply.
  return answer((window.value().*Operation)());
}

// Answers a query of the caller's GTK window.
template <auto Query>
Result<Json> gtk_query(const PlatformCall& c) {
  Result<Window> window = caller_window(c);
  if (!window) return window.error();
  // A label that still resolves to a window whose GTK window is gone is reported as closed.
  GtkWindow* gtk = gtk_window_of(*window);
  if (!gtk) return make_error("window " + c.call.window_label + " is closed");
  return Json(Query(gtk));
}

// A window that is not realized has no GdkWindow, so its fullscreen and always-on-top queries
// answer false rather than an error.
bool has_state(GtkWindow* window, GdkWindowState flag) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk && (gdk_window_get_state(gdk) & flag) != 0;
}

bool is_decorated(GtkWindow* window) { return gtk_window_get_decorated(window); }
bool is_resizable(GtkWindow* window) { return gtk_window_get_resizable(window); }
bool is_closable(GtkWindow* window) { return gtk_window_get_deletable(window); }
bool is_enabled(GtkWindow* window) { return gtk_widget_get_sensitive(GTK_WIDGET(window)); }
bool is_fullscreen(GtkWindow* window) { return has_state(window, GDK_WINDOW_STATE_FULLSCREEN); }
bool is_always_on_top(GtkWindow* window) { return has_state(window, GDK_WINDOW_STATE_ABOVE); }

Result<Json> start_dragging(const PlatformCall& c) {
  Result<Window> window = caller_window(c);
  if (!window) return window.error();
  return answer(begin_move_drag(*window));
}

// Reads the maximized state first; if that read fails, nothing is changed and its error is
// answered.
Result<Json> toggle_maximize(const PlatformCall& c) {
  Result<Window> window = caller_window(c);
  if (!window) return window.error();
  Result<bool> maximized = window->is_maximized();
  if (!maximized) return maximized.error();
  return answer(*maximized ? window->unmaximize() : window->maximize());
}

// The window reports a logical size, which is scaled and rounded to physical pixels. For example,
// 333 wide at scale 1.5 gives 499.5, which lround makes 500.
Result<Json> inner_size(const PlatformCall& c) {
  Result<Window> window = caller_window(c);
  if (!window) return window.error();
  Result<LogicalSize> size = window->inner_size();
  if (!size) return size.error();
  Result<double> scale = window->scale_factor();
  if (!scale) return scale.error();
  return size_json(std::lround(size->width * *scale), std::lround(size->height * *scale));
}

// The outer position comes already in physical pixels, so it needs no scaling.
Result<Json> outer_position(const PlatformCall& c) {
  Result<Window> window = caller_window(c);
  if (!window) return window.error();
  Result<PhysicalPosition> position = window->outer_position();
  if (!position) return position.error();
  return position_json(position->x, position->y);
}

// The caller's window as GDK shows it, with its scale to physical pixels.
struct ShownWindow {
  GdkWindow* gdk;
  double scale;
};

// Needs the realized GdkWindow, which the frame and origin queries read. A window whose GTK window
// is gone and one not yet realized both answer "is not shown".
Result<ShownWindow> shown_window(const PlatformCall& c) {
  Result<Window> window = caller_window(c);
  if (!window) return window.error();
  GtkWindow* gtk = gtk_window_of(*window);
  GdkWindow* gdk = gtk ? gtk_widget_get_window(GTK_WIDGET(gtk)) : nullptr;
  if (!gdk) return make_error("window " + c.call.window_label + " is not shown");
  Result<double> scale = window->scale_factor();
  if (!scale) return scale.error();
  return ShownWindow{gdk, *scale};
}

// The frame extents include the window manager's decorations. They are in GDK units, scaled here,
// so 400 at scale 2 answers 800.
Result<Json> outer_size(const PlatformCall& c) {
  Result<ShownWindow> shown = shown_window(c);
  if (!shown) return shown.error();
  GdkRectangle frame;
  gdk_window_get_frame_extents(shown->gdk, &frame);
  return size_json(std::lround(frame.width * shown->scale), std::lround(frame.height * shown->scale));
}

// The origin is the client area's top-left corner on screen, scaled the same way as outer_size.
Result<Json> inner_position(const PlatformCall& c) {
  Result<ShownWindow> shown = shown_window(c);
  if (!shown) return shown.error();
  int x = 0, y = 0;
  gdk_window_get_origin(shown->gdk, &x, &y);
  return position_json(std::lround(x * shown->scale), std::lround(y * shown->scale));
}

// Asks the application, not the caller's window, so it works whatever the label.
Result<Json> cursor_position(const PlatformCall& c) {
  Result<PhysicalPosition> position = c.app.cursor_position();
  if (!position) return position.error();
  return position_json(position->x, position->y);
}

Result<Json> primary_monitor(const PlatformCall& c) { return monitor_answer(c.app.primary_monitor()); }

// Picks the monitor under the window's outer top-left corner, read back from outer_position's JSON
// answer. Any failure there, including an unknown window, is returned unchanged.
Result<Json> current_monitor(const PlatformCall& c) {
  Result<Json> position = outer_position(c);
  if (!position) return position;
  return monitor_answer(
      c.app.monitor_from_point((*position)["x"].get<double>(), (*position)["y"].get<double>()));
}

}  // namespace

// The keys point at string literals, which live for the whole program, so the string_view keys
// never dangle. Both toggle keys share one handler.
PlatformCommandTable window_commands() {
  return {
      {"plugin:window|start_dragging", start_dragging},
      {"plugin:window|close", on_window<&Window::close>},
      {"plugin:window|hide", on_window<&Window::hide>},
      {"plugin:window|show", on_window<&Window::show>},
      {"plugin:window|set_focus", on_window<&Window::set_focus>},
      {"plugin:window|minimize", on_window<&Window::minimize>},
      {"plugin:window|maximize", on_window<&Window::maximize>},
      {"plugin:window|unmaximize", on_window<&Window::unmaximize>},
      {"plugin:window|toggle_maximize", toggle_maximize},
      {"plugin:window|internal_toggle_maximize", toggle_maximize},  // a drag region's double click
      {"plugin:window|is_visible", on_window<&Window::is_visible>},
      {"plugin:window|is_minimized", on_window<&Window::is_minimized>},
      {"plugin:window|is_maximized", on_window<&Window::is_maximized>},
      {"plugin:window|is_focused", on_window<&Window::is_focused>},
      {"plugin:window|title", on_window<&Window::title>},
      {"plugin:window|scale_factor", on_window<&Window::scale_factor>},
      {"plugin:window|inner_size", inner_size},
      {"plugin:window|outer_position", outer_position},
      {"plugin:window|outer_size", outer_size},
      {"plugin:window|inner_position", inner_position},
      {"plugin:window|is_decorated", gtk_query<is_decorated>},
      {"plugin:window|is_resizable", gtk_query<is_resizable>},
      {"plugin:window|is_closable", gtk_query<is_closable>},
      {"plugin:window|is_enabled", gtk_query<is_enabled>},
      {"plugin:window|is_fullscreen", gtk_query<is_fullscreen>},
      {"plugin:window|is_always_on_top", gtk_query<is_always_on_top>},
      {"plugin:window|cursor_position", cursor_position},
      {"plugin:window|primary_monitor", primary_monitor},
      {"plugin:window|current_monitor", current_monitor},
  };
}

}  // namespace platform::linux_backend
