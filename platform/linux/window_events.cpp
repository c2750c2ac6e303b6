// Window events to the handlers, and the shortcuts every window has since Linux has no menu bar.
#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "app_internal.h"
#include "bridge.h"
#include "tasks.h"
#include "window_impl.h"

namespace platform::linux_backend {

namespace {

constexpr std::string_view kZoomCommand = "plugin:webview|set_webview_zoom";
constexpr double kZoomStep = 0.1;
constexpr double kSmallestZoom = 0.2;
constexpr double kLargestZoom = 5.0;

WindowImpl& impl_of(gpointer data) { return *static_cast<WindowImpl*>(data); }

WindowEvent event_of(WindowEventKind kind) {
  WindowEvent event;
  event.kind = kind;
  return event;
}

bool is_normal(const WindowImpl& window) {
  return !(window.state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN));
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  request_close(impl_of(data));
  return TRUE;  // request_close destroys the window itself when no handler refused
}

void on_destroy(GtkWidget*, gpointer data) {
  WindowImpl& window = impl_of(data);
  window.gtk = nullptr;
  window.web_view = nullptr;
  if (auto app = window.app.lock()) {
    std::lock_guard lock(app->windows_mutex);
    auto it = app->windows.find(window.label);
    if (it != app->windows.end() && it->second.get() == &window) app->windows.erase(it);
  }
  dispatch(window, event_of(WindowEventKind::Destroyed));
}

// The window manager may report the new geometry of a maximized window before its new state, so
// the geometry to keep is taken once the events of the moment have all been handled.
gboolean capture_normal_geometry(gpointer data) {
  auto* holder = static_cast<std::shared_ptr<WindowImpl>*>(g_object_get_data(G_OBJECT(data), kWindowKey));
  if (!holder) return G_SOURCE_REMOVE;
  WindowImpl& window = **holder;
  window.normal_capture_pending = false;
  if (window.gtk && is_normal(window) && g_get_monotonic_time() >= window.normal_frozen_until) {
    window.normal_position = outer_position_of(window);
    window.normal_size = inner_size_of(window);
  }
  return G_SOURCE_REMOVE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  WindowImpl& window = impl_of(data);
  PhysicalPosition position = outer_position_of(window);
  LogicalSize size = inner_size_of(window);
  if (!window.normal_capture_pending) {
    window.normal_capture_pending = true;
    g_idle_add_full(G_PRIORITY_LOW, capture_normal_geometry, g_object_ref(window.gtk), g_object_unref);
  }
  if (window.last_position != position) {
    window.last_position = position;
    WindowEvent moved = event_of(WindowEventKind::Moved);
    moved.position = position;
    dispatch(window, moved);
  }
  if (window.gtk && window.last_size != size) {
    window.last_size = size;
    dispatch(window, event_of(WindowEventKind::Resized));
  }
  return FALSE;
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  WindowImpl& window = impl_of(data);
  window.state = event->new_window_state;
  if (!is_normal(window)) window.normal_frozen_until = 0;
  return FALSE;
}

void on_active(GObject*, GParamSpec*, gpointer data) {
  WindowImpl& window = impl_of(data);
  if (!window.gtk) return;
  bool focused = gtk_window_is_active(window.gtk);
  if (focused == window.focused) return;
  window.focused = focused;
  WindowEvent event = event_of(WindowEventKind::Focused);
  event.focused = focused;
  dispatch(window, event);
}

enum class Zoom { In, Out, Reset };

// The page-zoom shortcuts ask for the page-zoom command like a page would, with the window's label
// and the origin of the page it shows. Answers whether the zoom ran: a refused shortcut leaves the
// zoom as it is and goes on to the page as an ordinary key or wheel event.
bool zoom_by_shortcut(WindowImpl& window, Zoom zoom) {
  auto app = window.app.lock();
  if (!app || !window.web_view) return false;
  const PageOrigin origin = bridge::page_origin(window.web_view);
  if (!app->context.acl.admit(kZoomCommand, window.label, window.label, origin)) return false;
  double level = webkit_web_view_get_zoom_level(window.web_view);
  switch (zoom) {
    case Zoom::In:
      level += kZoomStep;
      break;
    case Zoom::Out:
      level -= kZoomStep;
      break;
    case Zoom::Reset:
      level = 1.0;
      break;
  }
  level = std::clamp(std::round(level * 10) / 10, kSmallestZoom, kLargestZoom);
  webkit_web_view_set_zoom_level(window.web_view, level);
  return true;
}

std::optional<Zoom> zoom_for_key(guint key) {
  switch (key) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      return Zoom::In;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      return Zoom::Out;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      return Zoom::Reset;
    default:
      return std::nullopt;
  }
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  WindowImpl& window = impl_of(data);
  auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (!(modifiers & GDK_CONTROL_MASK) || (modifiers & ~(GDK_CONTROL_MASK | GDK_SHIFT_MASK))) return FALSE;
  bool shift = modifiers & GDK_SHIFT_MASK;
  guint key = gdk_keyval_to_lower(event->keyval);
  if (!shift && key == GDK_KEY_w) {
    request_close(window);
    return TRUE;
  }
  if (!shift && key == GDK_KEY_q) {
    if (auto app = window.app.lock()) App(app).exit(0);
    return TRUE;
  }
  // Plus is Shift with equals on many layouts, so Shift may be held for the zoom keys.
  if (window.zoom_hotkeys) {
    if (auto zoom = zoom_for_key(key)) return zoom_by_shortcut(window, *zoom);
  }
  return FALSE;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  WindowImpl& window = impl_of(data);
  if (!window.zoom_hotkeys || !(event->state & GDK_CONTROL_MASK)) return FALSE;
  double delta = 0;
  if (event->direction == GDK_SCROLL_UP) delta = -1;
  if (event->direction == GDK_SCROLL_DOWN) delta = 1;
  if (event->direction == GDK_SCROLL_SMOOTH) delta = event->delta_y;
  if (delta < 0) return zoom_by_shortcut(window, Zoom::In);
  if (delta > 0) return zoom_by_shortcut(window, Zoom::Out);
  return FALSE;
}

}  // namespace

void keep_normal_geometry(WindowImpl& window) {
  // Long enough for a busy window manager; a refused maximize must not freeze the geometry for good.
  constexpr gint64 kTransition = 3 * G_USEC_PER_SEC;
  if (is_normal(window)) {
    window.normal_position = outer_position_of(window);
    window.normal_size = inner_size_of(window);
  }
  window.normal_frozen_until = g_get_monotonic_time() + kTransition;
}

void dispatch(WindowImpl& window, const WindowEvent& event) {
  std::vector<WindowEventHandler> handlers;
  {
    std::lock_guard lock(window.handlers_mutex);
    handlers = window.handlers;
  }
  for (const auto& handler : handlers) run_contained([&] { handler(event); });
}

void request_close(WindowImpl& window) {
  if (!window.gtk) return;
  bool refused = false;
  WindowEvent event = event_of(WindowEventKind::CloseRequested);
  event.close_refused = &refused;
  dispatch(window, event);
  if (refused || !window.gtk) return;
  auto app = window.app.lock();
  if (app && app->window_state && keeps_state_of(*app->window_state, window.label)) {
    remember_state(*app->window_state, window.label, current_state(window));
  }
  gtk_widget_destroy(GTK_WIDGET(window.gtk));
}

void connect_window_signals(WindowImpl& window) {
  GtkWidget* widget = GTK_WIDGET(window.gtk);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), &window);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), &window);
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), &window);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(on_state), &window);
  g_signal_connect(widget, "notify::is-active", G_CALLBACK(on_active), &window);
  g_signal_connect(widget, "key-press-event", G_CALLBACK(on_key_press), &window);
  g_signal_connect(GTK_WIDGET(window.web_view), "scroll-event", G_CALLBACK(on_scroll), &window);
}

}  // namespace platform::linux_backend
