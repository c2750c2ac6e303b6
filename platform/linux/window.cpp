#include "platform/window.h"

#include <gdk/gdkx.h>

// Xlib names its status type with a macro that would hide ours.
#undef Status

#include <cmath>
#include <type_traits>

#include "app_internal.h"
#include "bridge.h"
#include "main_thread.h"
#include "monitors.h"
#include "stuck_pages.h"
#include "web_views.h"
#include "window_impl.h"
#include "window_internal.h"
#include "window_state.h"

namespace platform {

namespace linux_backend {

namespace {

Error gone(const WindowImpl& window) {
  return make_error("the window " + window.label + " no longer exists");
}

int scale_of(const WindowImpl& window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window.gtk)); }

// WebKit draws a page at its zoom level times the desktop's text scaling: the font resolution (from
// Xft.dpi and GDK_DPI_SCALE) over 96 dpi.
double text_scale(const WindowImpl& window) {
  const double dpi = gdk_screen_get_resolution(gtk_widget_get_screen(GTK_WIDGET(window.gtk)));
  return std::isfinite(dpi) && dpi > 0 ? dpi / 96 : 1.0;
}

int to_logical(int32_t physical, int scale) { return int(std::lround(double(physical) / scale)); }

int whole_pixels(double logical) { return std::max(1, int(std::lround(logical))); }

bool usable_size(const LogicalSize& size, double least) {
  return std::isfinite(size.width) && std::isfinite(size.height) && size.width >= least &&
         size.height >= least && size.width <= 100000 && size.height <= 100000;
}

// Runs op on the main thread with the live window; an error once the window is gone. An op that
// answers nothing succeeds.
template <class F>
auto on_live_window(const std::shared_ptr<WindowImpl>& window, F op) {
  using Answer = std::invoke_result_t<F, WindowImpl&>;
  using R = std::conditional_t<std::is_void_v<Answer>, Status, Answer>;
  return call_on_main([&]() -> R {
    if (!window->gtk) return gone(*window);
    if constexpr (std::is_void_v<Answer>) {
      op(*window);
      return {};
    } else {
      return op(*window);
    }
  });
}

void move_to(WindowImpl& window, PhysicalPosition position) {
  int scale = scale_of(window);
  gtk_window_set_position(window.gtk, GTK_WIN_POS_NONE);
  gtk_window_move(window.gtk, to_logical(position.x, scale), to_logical(position.y, scale));
}

void focus(WindowImpl& window) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window.gtk));
  if (native && GDK_IS_X11_WINDOW(native) && gtk_widget_get_visible(GTK_WIDGET(window.gtk))) {
    // Window managers do not let a program activate its window on another workspace (it only asks
    // for attention there), so the window comes to the workspace the user is on.
    gdk_x11_window_move_to_current_desktop(native);
    // A fresh server timestamp, so that the window manager does not take this for focus stealing.
    gtk_window_present_with_time(window.gtk, gdk_x11_get_server_time(native));
  } else {
    gtk_window_present(window.gtk);
  }
}

// GTK would centre on the monitor under the pointer, which may be smaller than the primary monitor
// that the window's size was made for.
void centre_on_primary(GtkWindow* gtk, int width, int height) {
  auto primary = primary_monitor();
  if (!primary || !*primary) {
    gtk_window_set_position(gtk, GTK_WIN_POS_CENTER);
    return;
  }
  const PhysicalRect& area = (*primary)->work_area;
  const int scale = int((*primary)->scale_factor);
  gtk_window_move(gtk, (area.x / scale) + (area.width / scale - width) / 2,
                  (area.y / scale) + (area.height / scale - height) / 2);
}

void apply_options(WindowImpl& window, const WindowOptions& options) {
  GtkWindow* gtk = window.gtk;
  gtk_window_set_title(gtk, options.title.c_str());
  int width = whole_pixels(options.inner_size.width);
  int height = whole_pixels(options.inner_size.height);
  if (options.resizable) {
    gtk_window_set_default_size(gtk, width, height);
  } else {
    // A window that cannot be resized takes the size its content asks for.
    gtk_widget_set_size_request(GTK_WIDGET(window.web_view), width, height);
  }
  gtk_window_set_resizable(gtk, options.resizable);
  if (options.min_inner_size) {
    GdkGeometry geometry{};
    geometry.min_width = whole_pixels(options.min_inner_size->width);
    geometry.min_height = whole_pixels(options.min_inner_size->height);
    gtk_window_set_geometry_hints(gtk, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(gtk, options.decorations);
  gtk_window_set_keep_above(gtk, options.always_on_top);
  if (options.utility) {
    gtk_window_set_type_hint(gtk, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_skip_taskbar_hint(gtk, TRUE);
    gtk_window_set_skip_pager_hint(gtk, TRUE);
  }
}

// A saved place wins over centring; the centring takes the size the window gets. The geometry to
// come back to from a saved maximized or full-screen state is where the window now stands.
void apply_placement(WindowImpl& window, const RestorePlan& plan, const WindowOptions& options) {
  if (plan.decorated) gtk_window_set_decorated(window.gtk, *plan.decorated);
  if (plan.position) move_to(window, *plan.position);
  const bool resized = plan.size && options.resizable;
  if (resized) {
    gtk_window_set_default_size(window.gtk, whole_pixels(plan.size->width), whole_pixels(plan.size->height));
    gtk_window_resize(window.gtk, whole_pixels(plan.size->width), whole_pixels(plan.size->height));
  }
  if (options.centered && !plan.position) {
    const LogicalSize size = resized ? *plan.size : options.inner_size;
    centre_on_primary(window.gtk, whole_pixels(size.width), whole_pixels(size.height));
  }
  if (plan.maximized || plan.fullscreen) keep_normal_geometry(window);
  if (plan.maximized) gtk_window_maximize(window.gtk);
  if (plan.fullscreen) gtk_window_fullscreen(window.gtk);
}

void release_holder(gpointer data) { delete static_cast<std::shared_ptr<WindowImpl>*>(data); }

}  // namespace

void apply_zoom(WindowImpl& window) {
  if (window.zoom) webkit_web_view_set_zoom_level(window.web_view, *window.zoom / text_scale(window));
}

PhysicalPosition outer_position_of(const WindowImpl& window) {
  int x = 0;
  int y = 0;
  gtk_window_get_position(window.gtk, &x, &y);
  int scale = scale_of(window);
  return {x * scale, y * scale};
}

LogicalSize inner_size_of(const WindowImpl& window) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(window.gtk, &width, &height);
  return {double(width), double(height)};
}

namespace {

// The state with the given geometry for a window in the normal state; the flags are GTK's own and
// need no word with the X server.
SavedWindowState state_with(const WindowImpl& window, PhysicalPosition position, LogicalSize size) {
  SavedWindowState state;
  state.maximized = gtk_window_is_maximized(window.gtk);
  state.fullscreen = window.state & GDK_WINDOW_STATE_FULLSCREEN;
  bool normal = !state.maximized && !state.fullscreen;
  state.position = normal ? position : window.normal_position;
  state.size = normal ? size : window.normal_size;
  state.visible = gtk_widget_get_visible(GTK_WIDGET(window.gtk));
  state.decorated = gtk_window_get_decorated(window.gtk);
  return state;
}

}  // namespace

SavedWindowState current_state(const WindowImpl& window) {
  return state_with(window, outer_position_of(window), inner_size_of(window));
}

std::optional<SavedWindowState> last_known_state(const WindowImpl& window) {
  if (!window.last_position || !window.last_size) return std::nullopt;
  return state_with(window, *window.last_position, *window.last_size);
}

std::optional<SavedWindowState> hidden_state(const WindowImpl& window, WindowStateStore& store) {
  std::optional<SavedWindowState> state = window.state_when_hidden;
  if (!state) state = saved_state(store, window.label);
  if (state) state->visible = false;
  return state;
}

Result<Window> create_window(App& app, const WindowOptions& options) {
  AppImpl& impl = *app.impl();
  if (options.label.empty()) return make_error("a window needs a label");
  if (!usable_size(options.inner_size, 1) ||
      (options.min_inner_size && !usable_size(*options.min_inner_size, 0))) {
    return make_error("the window " + options.label + " has an unusable size");
  }
  if (app.window(options.label)) return make_error("a window labelled " + options.label + " already exists");

  WebKitWebView* view = bridge::create_web_view(app, options.label);
  if (!view) return make_error("cannot create the web view of the window " + options.label);
  auto window = std::make_shared<WindowImpl>();
  window->label = options.label;
  window->app = app.impl();
  window->zoom_hotkeys = options.zoom_hotkeys;
  window->gtk = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // A group of its own: a modal dialog a page opens (a file chooser, say) joins its window's group
  // and blocks that window alone, not the capture window or the pill.
  GtkWindowGroup* group = gtk_window_group_new();
  gtk_window_group_add_window(group, window->gtk);
  g_object_unref(group);
  window->web_view = view;
  stuck_pages::watch(view, options.utility);
  web_views::keep_off_local_files(view);
  // The toplevel keeps its handle's native side alive for as long as its signals can fire.
  g_object_set_data_full(G_OBJECT(window->gtk), kWindowKey, new std::shared_ptr<WindowImpl>(window),
                         release_holder);
  gtk_container_add(GTK_CONTAINER(window->gtk), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  apply_options(*window, options);
  connect_window_signals(*window);
  {
    std::lock_guard lock(impl.windows_mutex);
    impl.windows[options.label] = window;
  }

  const std::string address = options.page.kind == WindowPage::Kind::Packaged
                                  ? bridge::packaged_url(options.page.location)
                                  : options.page.location;
  webkit_web_view_load_uri(view, address.c_str());

  RestorePlan plan;
  bool restores = impl.window_state && keeps_state_of(*impl.window_state, options.label);
  if (restores) {
    auto saved = saved_state(*impl.window_state, options.label);
    plan = plan_restore(saved ? &*saved : nullptr, all_monitors());
  }
  apply_placement(*window, plan, options);
  if (options.visible) gtk_widget_show(GTK_WIDGET(window->gtk));
  if (plan.show_and_focus) focus(*window);
  return Window(window);
}

GtkWindow* gtk_window_of(const Window& window) { return window.impl()->gtk; }

Status begin_move_drag(const Window& window) {
  return on_live_window(window.impl(), [](WindowImpl& live) -> Status {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(live.gtk));
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(live.gtk)));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!native || !pointer) return make_error("the window " + live.label + " cannot be dragged now");
    // The page asks only after its press has gone through the web process. A press already over (a
    // tap) must not start a move: the window manager would wait for a release that has come and gone,
    // with the window stuck to the pointer. GDK itself calls off a move whose release comes later.
    GdkModifierType buttons = GdkModifierType(0);
    gdk_device_get_state(pointer, native, nullptr, &buttons);
    if (!(buttons & GDK_BUTTON1_MASK)) return {};
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gdk_window_begin_move_drag_for_device(native, pointer, GDK_BUTTON_PRIMARY, x, y,
                                          gtk_get_current_event_time());
    return {};
  });
}

}  // namespace linux_backend

using linux_backend::on_live_window;

const std::string& Window::label() const { return impl_->label; }

Status Window::show() {
  return on_live_window(impl_, [](WindowImpl& window) { gtk_window_present(window.gtk); });
}

Status Window::hide() {
  return on_live_window(impl_, [](WindowImpl& window) {
    // GTK forgets where a hidden window was; asking for the same place keeps it there for the
    // position query and for the next show.
    PhysicalPosition position = linux_backend::outer_position_of(window);
    if (!(window.state & GDK_WINDOW_STATE_WITHDRAWN)) {
      window.state_when_hidden =
          linux_backend::state_with(window, position, linux_backend::inner_size_of(window));
    }
    gtk_widget_hide(GTK_WIDGET(window.gtk));
    linux_backend::move_to(window, position);
  });
}

Status Window::set_focus() {
  return on_live_window(impl_, [](WindowImpl& window) { linux_backend::focus(window); });
}

Status Window::minimize() {
  return on_live_window(impl_, [](WindowImpl& window) { gtk_window_iconify(window.gtk); });
}

Status Window::unminimize() {
  return on_live_window(impl_, [](WindowImpl& window) { gtk_window_deiconify(window.gtk); });
}

Status Window::maximize() {
  return on_live_window(impl_, [](WindowImpl& window) {
    linux_backend::keep_normal_geometry(window);
    gtk_window_maximize(window.gtk);
  });
}

Status Window::unmaximize() {
  return on_live_window(impl_, [](WindowImpl& window) {
    window.normal_frozen_until = 0;
    gtk_window_unmaximize(window.gtk);
  });
}

Status Window::close() {
  return on_live_window(impl_, [](WindowImpl& window) { linux_backend::request_close(window); });
}

Result<bool> Window::is_visible() const {
  return on_live_window(impl_, [](WindowImpl& window) -> Result<bool> {
    return bool(gtk_widget_get_visible(GTK_WIDGET(window.gtk)));
  });
}

Result<bool> Window::is_minimized() const {
  return on_live_window(impl_, [](WindowImpl& window) -> Result<bool> {
    return bool(window.state & GDK_WINDOW_STATE_ICONIFIED);
  });
}

Result<bool> Window::is_maximized() const {
  return on_live_window(
      impl_, [](WindowImpl& window) -> Result<bool> { return bool(gtk_window_is_maximized(window.gtk)); });
}

Result<bool> Window::is_focused() const {
  return on_live_window(
      impl_, [](WindowImpl& window) -> Result<bool> { return bool(gtk_window_is_active(window.gtk)); });
}

Result<PhysicalPosition> Window::outer_position() const {
  return on_live_window(impl_, [](WindowImpl& window) -> Result<PhysicalPosition> {
    return linux_backend::outer_position_of(window);
  });
}

Status Window::set_position(PhysicalPosition position) {
  return on_live_window(impl_, [position](WindowImpl& window) { linux_backend::move_to(window, position); });
}

Result<LogicalSize> Window::inner_size() const {
  return on_live_window(
      impl_, [](WindowImpl& window) -> Result<LogicalSize> { return linux_backend::inner_size_of(window); });
}

Result<double> Window::scale_factor() const {
  return on_live_window(
      impl_, [](WindowImpl& window) -> Result<double> { return double(linux_backend::scale_of(window)); });
}

Result<std::string> Window::title() const {
  return on_live_window(impl_, [](WindowImpl& window) -> Result<std::string> {
    const char* title = gtk_window_get_title(window.gtk);
    return std::string(title ? title : "");
  });
}

void Window::on_event(WindowEventHandler handler) {
  std::lock_guard lock(impl_->handlers_mutex);
  impl_->handlers.push_back(std::move(handler));
}

Result<std::string> Window::url() const {
  return on_live_window(impl_, [](WindowImpl& window) -> Result<std::string> {
    const char* uri = webkit_web_view_get_uri(window.web_view);
    if (uri && *uri) return std::string(uri);
    // WebKit forgets the address when the page's web process ends, while the view still shows the
    // page last committed.
    return std::string(linux_backend::bridge::page_origin(window.web_view).url);
  });
}

namespace {

// An empty address is refused: WebKit would take it for a blank page.
template <class Load>
Status load_address(const std::shared_ptr<WindowImpl>& impl, std::string_view url, Load load) {
  std::string address(url);
  return on_live_window(impl, [&](WindowImpl& window) -> Status {
    if (address.empty()) return make_error("cannot navigate to an empty address");
    load(window.web_view, address);
    return {};
  });
}

}  // namespace

Status Window::navigate(std::string_view url) {
  return load_address(impl_, url, [](WebKitWebView* view, const std::string& address) {
    webkit_web_view_load_uri(view, address.c_str());
  });
}

Status Window::reload_stuck_page(std::string_view url) {
  return load_address(impl_, url, linux_backend::stuck_pages::reload);
}

Status Window::set_zoom(double factor) {
  return on_live_window(impl_, [factor](WindowImpl& window) -> Status {
    if (!std::isfinite(factor) || factor <= 0) return make_error("the zoom factor must be a positive number");
    window.zoom = factor;
    linux_backend::apply_zoom(window);
    return {};
  });
}

Status Window::emit(std::string_view event, const Json& payload) {
  return on_live_window(impl_, [&](WindowImpl& window) -> Status {
    auto app = window.app.lock();
    if (!app) return linux_backend::gone(window);
    App handle(app);
    return linux_backend::bridge::emit(handle, event, payload);
  });
}

}  // namespace platform
