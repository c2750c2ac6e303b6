/*
 * Describes the default GDK display's monitors and pointer in physical pixels by multiplying GDK's
 * logical coordinates by each monitor's integer scale factor. all_monitors yields an empty list
 * when no display is open, while the other queries report that as an error. monitor_from_point
 * tests the point against these physical bounds.
 */
#include "monitors.h"

#include <gtk/gtk.h>

#include <cmath>

namespace platform::linux_backend {

namespace {

// Every coordinate scales alike: at scale 2 the logical rectangle (100, 50, 1920, 1080) becomes
// (200, 100, 3840, 2160).
PhysicalRect physical(const GdkRectangle& logical, int scale) {
  return {logical.x * scale, logical.y * scale, logical.width * scale, logical.height * scale};
}

Monitor describe(GdkMonitor* monitor) {
  int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry;
  GdkRectangle workarea;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &workarea);
  const char* model = gdk_monitor_get_model(monitor);
  // A monitor that reports no model gets an empty name rather than a null pointer.
  return {model ? model : "", physical(geometry, scale), physical(workarea, scale), double(scale)};
}

Result<GdkDisplay*> display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return make_error("no display is open");
  return display;
}

}  // namespace

std::vector<Monitor> all_monitors() {
  std::vector<Monitor> monitors;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return monitors;
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) monitors.push_back(describe(gdk_display_get_monitor(display, i)));
  return monitors;
}

Result<std::optional<Monitor>> primary_monitor() {
  auto shown = display();
  if (!shown) return shown.error();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(*shown);
  if (!monitor && gdk_display_get_n_monitors(*shown) > 0) monitor = gdk_display_get_monitor(*shown, 0);
  if (!monitor) return std::optional<Monitor>();
  return std::optional<Monitor>(describe(monitor));
}

Result<std::optional<Monitor>> monitor_from_point(double x, double y) {
  // NaN or infinite coordinates are refused before any bounds comparison.
  if (!std::isfinite(x) || !std::isfinite(y)) return make_error("the point is not finite");
  if (!gdk_display_get_default()) return make_error("no display is open");
  for (Monitor& monitor : all_monitors()) {
    if (monitor.bounds.contains(x, y)) return std::optional<Monitor>(std::move(monitor));
  }
  return std::optional<Monitor>();
}

Result<PhysicalPosition> cursor_position() {
  auto shown = display();
  if (!shown) return shown.error();
  GdkSeat* seat = gdk_display_get_default_seat(*shown);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return make_error("the display has no pointer");
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(*shown, x, y);
  // The pointer position comes back in logical coordinates and is scaled by the monitor under it,
  // or by 1 when no monitor is found there.
  int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
  return PhysicalPosition{x * scale, y * scale};
}

}  // namespace platform::linux_backend
