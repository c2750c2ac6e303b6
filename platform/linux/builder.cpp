#include "platform/builder.h"

#include <X11/Xlib.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

// Xlib names its status type with a macro that would hide ours.
#undef Status

#include <csignal>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#include "app_internal.h"
#include "bridge.h"
#include "clipboard.h"
#include "hotkey.h"
#include "main_thread.h"
#include "process.h"
#include "single_instance.h"
#include "updater_install.h"
#include "window_state.h"

namespace platform {

namespace linux_backend {

namespace {

std::string_view name_of(const SingleInstanceService&) { return "single-instance"; }
std::string_view name_of(const WindowStateService&) { return "window-state"; }
std::string_view name_of(const LoginItemService&) { return "login-item"; }
std::string_view name_of(const DialogService&) { return "dialog"; }
std::string_view name_of(const NotificationService&) { return "notification"; }
std::string_view name_of(const OpenerService&) { return "opener"; }
std::string_view name_of(const ProcessService&) { return "process"; }
std::string_view name_of(const UpdaterService&) { return "updater"; }

Status start_service(App& app, const SingleInstanceService& service) {
  start_single_instance(app, service);
  return {};
}

Status start_service(App& app, const WindowStateService& service) {
  auto store = load_window_state(app, service);
  if (!store) return make_error("the window-state service cannot start: " + store.error().message);
  app.impl()->window_state = std::move(*store);
  return {};
}

Status start_service(App& app, const LoginItemService& service) {
  app.impl()->login_item = service;
  return {};
}

// The other services live in their own files and read the App when they are used.
Status start_service(App&, const auto&) { return {}; }

std::vector<std::shared_ptr<WindowImpl>> open_windows(AppImpl& impl) {
  std::vector<std::shared_ptr<WindowImpl>> windows;
  std::lock_guard lock(impl.windows_mutex);
  for (const auto& [label, window] : impl.windows) windows.push_back(window);
  return windows;
}

// Remembers the state of each window whose state is kept: one on screen as read_on_screen reads it,
// a hidden one as it last was on screen. A window hidden before it was ever on screen, with nothing
// saved, has no state of its own.
template <typename ReadOnScreen>
void remember_open_windows(AppImpl& impl, ReadOnScreen read_on_screen) {
  for (const auto& window : open_windows(impl)) {
    if (!window->gtk || !keeps_state_of(*impl.window_state, window->label)) continue;
    std::optional<SavedWindowState> state = gtk_widget_get_visible(GTK_WIDGET(window->gtk))
                                                ? read_on_screen(*window)
                                                : hidden_state(*window, *impl.window_state);
    if (state) remember_state(*impl.window_state, window->label, *state);
  }
}

std::weak_ptr<AppImpl>& display_owner() {
  static std::weak_ptr<AppImpl> owner;
  return owner;
}

// The X server went away: nothing can be asked of it any more, and the process must end now. The
// window state known from the windows' last reports is saved first, as the end of a run saves it.
int on_display_lost(Display*) {
  auto impl = display_owner().lock();
  if (impl && impl->window_state && on_main_thread()) {
    remember_open_windows(*impl, last_known_state);
    (void)write_window_states(*impl->window_state);
  }
  _exit(1);
}

// WebKit follows a change of the desktop's text scaling at once; the pages drawn at a set zoom
// factor keep it.
void on_text_scale_changed(GObject*, GParamSpec*, gpointer) {
  auto impl = display_owner().lock();
  if (!impl) return;
  for (const auto& window : open_windows(*impl)) {
    if (window->gtk) apply_zoom(*window);
  }
}

Status open_display(const std::shared_ptr<AppImpl>& impl) {
  const AppContext& context = impl->context;
  if (!g_get_prgname()) {
    auto args = process_arguments();
    if (!args.empty()) g_set_prgname(std::filesystem::path(args.front()).filename().c_str());
  }
  if (!g_get_application_name()) g_set_application_name(context.config.product_name.c_str());
  // The hotkey grab, key synthesis and the active-window query are X11's; under Wayland this runs
  // through XWayland.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* name = g_getenv("DISPLAY");
    if (!name || !*name) return make_error("cannot open the display: DISPLAY is not set");
    return make_error(std::string("cannot open the display ") + name);
  }
  adopt_main_thread();
  display_owner() = impl;
  XSetIOErrorHandler(on_display_lost);
  static bool following_text_scale = false;
  if (!std::exchange(following_text_scale, true)) {
    g_signal_connect(gtk_settings_get_default(), "notify::gtk-xft-dpi", G_CALLBACK(on_text_scale_changed),
                     nullptr);
  }
  return {};
}

void on_file_too_large(int) {}

// Past the file-size limit (ulimit -f) the kernel ends the process unless SIGXFSZ is handled; handled,
// the write fails with EFBIG and the save reports it as it would a full disk. A handler rather than
// ignoring the signal, so that the programs this one starts get the default back when they exec.
void fail_writes_past_the_file_size_limit() {
  struct sigaction action {};
  action.sa_handler = on_file_too_large;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGXFSZ, &action, nullptr);
}

// Every window, message dialogs included, shows the program's icon, in all its sizes.
void give_windows_icons(std::span<const Icon> icons) {
  GList* pixbufs = nullptr;
  for (const Icon& icon : icons) {
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != size_t{icon.width} * icon.height * 4)
      continue;
    // The pixels are constant data of the program, so the pixbuf can use them in place.
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                 int(icon.height), int(icon.width * 4), nullptr, nullptr);
    pixbufs = g_list_append(pixbufs, pixbuf);
  }
  if (pixbufs) gtk_window_set_default_icon_list(pixbufs);
  g_list_free_full(pixbufs, g_object_unref);
}

gboolean on_terminate(gpointer data) {
  static_cast<App*>(data)->exit(0);
  return G_SOURCE_CONTINUE;
}

// The desktop's log-out, Control+C in the terminal the program was started from, and that terminal
// closing all end the run like Quit, so that what the end of a run saves is saved.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::vector<guint> end_on_signals(const App& app) {
  std::vector<guint> sources;
  for (int signal_number : kEndingSignals) {
    sources.push_back(g_unix_signal_add_full(G_PRIORITY_DEFAULT, signal_number, on_terminate, new App(app),
                                             [](gpointer data) { delete static_cast<App*>(data); }));
  }
  return sources;
}

void stop_ending_on_signals(const std::vector<guint>& sources) {
  for (guint source : sources) g_source_remove(source);
}

// The windows still open go once their state is saved, so that their reactions hear of it as of any
// other end (the pill saves the place it was dragged to just before Quit).
void destroy_windows(AppImpl& impl) {
  for (const auto& window : open_windows(impl)) {
    if (window->gtk) gtk_widget_destroy(GTK_WIDGET(window->gtk));
  }
}

// Serves the main thread until the tasks the end of the run waits for are done, or the limit passes.
void await_tasks_at_exit(AppImpl& impl) {
  constexpr guint kLimitMs = 5000;
  bool over = false;
  guint limit = g_timeout_add(
      kLimitMs,
      [](gpointer over) {
        *static_cast<bool*>(over) = true;
        return G_SOURCE_REMOVE;
      },
      &over);
  while (impl.awaited_at_exit > 0 && !over) g_main_context_iteration(nullptr, TRUE);
  if (!over) g_source_remove(limit);
}

}  // namespace

void finish_services(App& app) {
  AppImpl& impl = *app.impl();
  if (impl.window_state) {
    remember_open_windows(impl,
                          [](const WindowImpl& window) { return std::optional(current_state(window)); });
    // Losing the saved geometry is not worth failing the end of the run for.
    (void)write_window_states(*impl.window_state);
  }
  release_single_instance(impl);
}

}  // namespace linux_backend

Result<App> Builder::build(AppContext context) {
  auto impl = std::make_shared<AppImpl>(std::move(context));
  impl->loop = g_main_loop_new(nullptr, FALSE);
  impl->setup = setup_;
  App app(impl);
  linux_backend::fail_writes_past_the_file_size_limit();
  // No service needs the display to start, and the single-instance guard must not: a second launch
  // from a terminal without one (over SSH, say) still hands over to the running copy.
  for (const Service& service : services_) {
    auto started = std::visit(
        [&](const auto& settings) { return linux_backend::start_service(app, settings); }, service);
    if (!started) return started.error();
    impl->services.emplace_back(
        std::visit([](const auto& settings) { return linux_backend::name_of(settings); }, service));
  }
  if (auto shown = linux_backend::open_display(impl); !shown) return shown.error();
  linux_backend::give_windows_icons(impl->context.window_icons);
  linux_backend::bridge::install(app, handler_);
  return app;
}

int run(App& app) {
  AppImpl& impl = *app.impl();
  const std::vector<guint> signal_sources = linux_backend::end_on_signals(app);
  if (auto setup = std::exchange(impl.setup, nullptr)) {
    if (auto status = setup(app); !status) {
      app.write_stderr_line("Failed to setup app: error encountered during setup hook: " +
                            status.error().message);
      linux_backend::stop_ending_on_signals(signal_sources);
      linux_backend::release_single_instance(impl);
      impl.pool.stop();
      return 101;
    }
  }
  if (!impl.exit_requested) g_main_loop_run(impl.loop);
  // The channel and the hotkey go at once: a launch while this copy still winds up (a capture to
  // finish, a clipboard manager slow to answer) must start a copy of its own that works.
  linux_backend::finish_services(app);
  linux_backend::release_hotkeys();
  linux_backend::await_tasks_at_exit(impl);
  linux_backend::stop_ending_on_signals(signal_sources);
  linux_backend::hand_over_clipboard();
  linux_backend::destroy_windows(impl);
  impl.pool.stop();
  // An update still under way would otherwise leave its download behind.
  linux_backend::update::discard_unfinished_updates();
  return impl.exit_code;
}

}  // namespace platform
