// Windows, monitors and the cursor as records of the in-memory desktop.
#include <cmath>

#include "app_impl.h"

namespace platform {

// A window handle holds the app weakly and names the window by label plus id. A handle for a
// closed window therefore never matches a new window with the same label.
struct WindowImpl {
  std::weak_ptr<AppImpl> app;
  std::string label;
  uint64_t id = 0;  // tells this window from a later one with the same label
};

namespace {

using sim::WindowRecord;

const std::string kPackagedOrigin = "korvenwyld://localhost/";

// Finds a record only when the label's slot still carries this handle's id; otherwise the handle
// is treated as stale.
sim::WindowRecord* find_record(AppImpl& app, const std::string& label, uint64_t id) {
  auto slot = app.window_slots.find(label);
  if (slot == app.window_slots.end() || slot->second.id != id) return nullptr;
  auto record = app.world.windows.find(label);
  return record == app.world.windows.end() ? nullptr : &record->second;
}

// Runs op(record, app) under the desktop's lock when the window still exists and the operation's
// injected fault (if it has one) is not due.
template <class F>
auto with_record(const WindowImpl& window, int sim::Faults::*fault, std::string_view operation, F op)
    -> decltype(op(std::declval<WindowRecord&>(), std::declval<AppImpl&>())) {
  auto app = window.app.lock();
  if (!app) return sim::app_ended();
  std::lock_guard lock(app->world.mutex);
  auto* record = find_record(*app, window.label, window.id);
  if (!record) return make_error("window " + window.label + " does not exist");
  // A null fault pointer means the operation cannot be made to fail. A due fault is consumed only
  // after the window has been found.
  if (fault && sim::take_fault(app->world.faults.*fault)) return sim::simulated_failure(operation);
  return op(*record, *app);
}

// Sets or reads one flag of the record, for operations that do nothing else.
Status set_flag(const WindowImpl& window, bool WindowRecord::*flag, bool value, int sim::Faults::*fault,
                std::string_view operation) {
  return with_record(window, fault, operation, [flag, value](WindowRecord& record, AppImpl&) -> Status {
    record.*flag = value;
    return {};
  });
}

Result<bool> flag_of(const WindowImpl& window, bool WindowRecord::*flag, int sim::Faults::*fault,
                     std::string_view operation) {
  return with_record(window, fault, operation,
                     [flag](WindowRecord& record, AppImpl&) -> Result<bool> { return record.*flag; });
}

void give_focus(AppImpl& app, WindowRecord& record) {
  // Only one window is focused at a time, and focus_calls counts each grant.
  for (auto& [label, other] : app.world.windows) other.focused = false;
  record.focused = true;
  ++record.focus_calls;
}

void mark_shown(WindowRecord& record) {
  record.visible = true;
  ++record.show_calls;
}

const Monitor* primary_of(const sim::World& world) {
  // The primary monitor is an index into monitors; a missing or out-of-range index means there is
  // none.
  if (!world.primary || *world.primary >= world.monitors.size()) return nullptr;
  return &world.monitors[*world.primary];
}

const Monitor* monitor_at(const sim::World& world, double x, double y) {
  for (const auto& monitor : world.monitors) {
    if (monitor.bounds.contains(x, y)) return &monitor;
  }
  return nullptr;
}

// Converts the logical size to physical pixels at the monitor's scale and centres it in the work
// area. For example, an 800x600 window at scale 1.5 in a 1920x1080 work area at the origin is
// 1200x900 and lands at (360, 90).
PhysicalPosition centred_on(const Monitor& monitor, LogicalSize size) {
  const auto& area = monitor.work_area;
  const auto width = int32_t(std::lround(size.width * monitor.scale_factor));
  const auto height = int32_t(std::lround(size.height * monitor.scale_factor));
  return {area.x + (area.width - width) / 2, area.y + (area.height - height) / 2};
}

std::string initial_url(const WindowPage& page) {
  if (page.kind == WindowPage::Kind::Remote) return page.location;
  std::string_view path = page.location;
  // Exactly one leading slash is dropped, so "/index.html" and "index.html" both give the packaged
  // origin followed by "index.html".
  if (path.starts_with('/')) path.remove_prefix(1);
  return kPackagedOrigin + std::string(path);
}

// What the window-state service does while a window is created.
void restore_state(AppImpl& app, WindowRecord& record) {
  // Without the window-state service, the window keeps only what its options gave it.
  if (!app.window_state) return;
  const auto& label = record.options.label;
  for (const auto& skipped : app.window_state->skipped_labels) {
    if (skipped == label) return;
  }
  auto saved = app.world.saved_window_state.find(label);
  // A label with no saved state is always shown and focused.
  if (saved == app.world.saved_window_state.end()) {
    mark_shown(record);
    give_focus(app, record);
    return;
  }
  const auto& state = saved->second;
  // A saved position is restored only if some monitor contains it, so a window is never placed off
  // every screen.
  if (state.position && monitor_at(app.world, state.position->x, state.position->y)) {
    record.position = *state.position;
  }
  if (state.size) record.options.inner_size = *state.size;
  // When the saved state is not visible, the record keeps the visibility from its options.
  if (state.visible) {
    mark_shown(record);
    give_focus(app, record);
  }
}

Window handle(AppImpl& app, const std::string& label, uint64_t id) {
  return Window(std::make_shared<WindowImpl>(WindowImpl{app.self, label, id}));
}

void dispatch(const std::vector<WindowEventHandler>& handlers, const WindowEvent& event) {
  for (const auto& handler : handlers) handler(event);
}

std::optional<std::vector<WindowEventHandler>> handlers_of(AppImpl& app, const std::string& label,
                                                           std::optional<uint64_t> id = {}) {
  std::lock_guard lock(app.world.mutex);
  auto slot = app.window_slots.find(label);
  // With no id given, any window under the label matches. The handlers are returned as a copy so
  // they can run without the lock.
  if (slot == app.window_slots.end() || (id && slot->second.id != *id)) return std::nullopt;
  return slot->second.handlers;
}

// A close request; answers whether the window was kept. Handlers run without the desktop's lock.
bool close_window(AppImpl& app, const std::string& label, std::optional<uint64_t> id = {}) {
  auto handlers = handlers_of(app, label, id);
  if (!handlers) return false;
  bool refused = false;
  WindowEvent request;
  request.kind = WindowEventKind::CloseRequested;
  // Any handler can set refused through this pointer to keep the window open.
  request.close_refused = &refused;
  dispatch(*handlers, request);
  if (refused) return true;

  std::vector<WindowEventHandler> last_handlers;
  {
    std::lock_guard lock(app.world.mutex);
    // The slot is looked up again because handlers ran unlocked and may already have closed the
    // window.
    auto slot = app.window_slots.find(label);
    if (slot == app.window_slots.end()) return false;
    // The handlers are moved out before the slot is erased, so the Destroyed event still reaches
    // them after the window is gone.
    last_handlers = std::move(slot->second.handlers);
    app.window_slots.erase(slot);
    app.world.windows.erase(label);
    std::erase(app.world.window_order, label);
  }
  WindowEvent destroyed;
  destroyed.kind = WindowEventKind::Destroyed;
  dispatch(last_handlers, destroyed);
  return false;
}

}  // namespace

const std::string& Window::label() const { return impl_->label; }

Status Window::show() {
  return with_record(*impl_, &sim::Faults::show, "show", [](WindowRecord& record, AppImpl&) -> Status {
    mark_shown(record);
    return {};
  });
}

Status Window::hide() {
  return with_record(*impl_, &sim::Faults::hide, "hide", [](WindowRecord& record, AppImpl&) -> Status {
    record.visible = false;
    record.focused = false;
    return {};
  });
}

Status Window::set_focus() {
  return with_record(*impl_, &sim::Faults::focus, "set_focus",
                     [](WindowRecord& record, AppImpl& app) -> Status {
                       give_focus(app, record);
                       return {};
                     });
}

Status Window::minimize() { return set_flag(*impl_, &WindowRecord::minimized, true, nullptr, "minimize"); }

Status Window::unminimize() {
  return set_flag(*impl_, &WindowRecord::minimized, false, &sim::Faults::unminimize, "unminimize");
}

Status Window::maximize() { return set_flag(*impl_, &WindowRecord::maximized, true, nullptr, "maximize"); }

Status Window::unmaximize() {
  return set_flag(*impl_, &WindowRecord::maximized, false, nullptr, "unmaximize");
}

Status Window::close() {
  auto app = impl_->app.lock();
  if (!app) return sim::app_ended();
  // Only existence is checked here. The close itself runs later on the main thread, so success
  // does not mean a handler will not refuse it.
  if (!handlers_of(*app, impl_->label, impl_->id))
    return make_error("window " + impl_->label + " does not exist");
  App handle(app);
  handle.run_on_main([app, label = impl_->label, id = impl_->id] { close_window(*app, label, id); });
  return {};
}

Result<bool> Window::is_visible() const {
  return flag_of(*impl_, &WindowRecord::visible, &sim::Faults::is_visible, "is_visible");
}

Result<bool> Window::is_minimized() const {
  return flag_of(*impl_, &WindowRecord::minimized, &sim::Faults::is_minimized, "is_minimized");
}

Result<bool> Window::is_maximized() const {
  return flag_of(*impl_, &WindowRecord::maximized, nullptr, "is_maximized");
}

Result<bool> Window::is_focused() const {
  return flag_of(*impl_, &WindowRecord::focused, nullptr, "is_focused");
}

Result<PhysicalPosition> Window::outer_position() const {
  return with_record(
      *impl_, nullptr, "outer_position",
      [](WindowRecord& record, AppImpl&) -> Result<PhysicalPosition> { return record.position; });
}

Status Window::set_position(PhysicalPosition position) {
  return with_record(*impl_, &sim::Faults::set_position, "set_position",
                     [position](WindowRecord& record, AppImpl&) -> Status {
                       record.position = position;
                       return {};
                     });
}

Result<LogicalSize> Window::inner_size() const {
  return with_record(
      *impl_, nullptr, "inner_size",
      [](WindowRecord& record, AppImpl&) -> Result<LogicalSize> { return record.options.inner_size; });
}

Result<double> Window::scale_factor() const {
  return with_record(*impl_, nullptr, "scale_factor",
                     [](WindowRecord& record, AppImpl& app) -> Result<double> {
                       // The scale comes from the monitor under the window's position, else from
                       // the primary monitor, else 1.0.
                       const Monitor* monitor = monitor_at(app.world, record.position.x, record.position.y);
                       if (!monitor) monitor = primary_of(app.world);
                       return monitor ? monitor->scale_factor : 1.0;
                     });
}

Result<std::string> Window::title() const {
  return with_record(*impl_, nullptr, "title", [](WindowRecord& record, AppImpl&) -> Result<std::string> {
    return record.options.title;
  });
}

void Window::on_event(WindowEventHandler handler) {
  auto app = impl_->app.lock();
  if (!app) return;
  std::lock_guard lock(app->world.mutex);
  auto slot = app->window_slots.find(impl_->label);
  // Handlers registered through a stale handle are silently dropped.
  if (slot != app->window_slots.end() && slot->second.id == impl_->id) {
    slot->second.handlers.push_back(std::move(handler));
  }
}

Result<std::string> Window::url() const {
  return with_record(*impl_, &sim::Faults::url, "url",
                     [](WindowRecord& record, AppImpl&) -> Result<std::string> { return record.url; });
}

Status Window::navigate(std::string_view url) {
  return with_record(*impl_, &sim::Faults::navigate, "navigate",
                     [url](WindowRecord& record, AppImpl&) -> Status {
                       // Every navigation is appended to navigations, which keeps the full history
                       // while url holds only the latest.
                       record.url = url;
                       record.navigations.emplace_back(url);
                       return {};
                     });
}

// No page here can stop answering.
Status Window::reload_stuck_page(std::string_view url) { return navigate(url); }

Status Window::set_zoom(double factor) {
  return with_record(*impl_, &sim::Faults::zoom, "set_zoom",
                     [factor](WindowRecord& record, AppImpl& app) -> Status {
                       record.zoom = factor;
                       // Each zoom change is stamped with the current virtual time.
                       record.zoom_changes.emplace_back(app.time.now(), factor);
                       return {};
                     });
}

Status Window::emit(std::string_view event, const Json& payload) {
  // event and payload are captured by reference, which holds because op runs before emit returns.
  return with_record(*impl_, &sim::Faults::emit, "emit", [&](WindowRecord& record, AppImpl& app) -> Status {
    app.world.events.push_back({record.options.label, std::string(event), payload});
    return {};
  });
}

std::optional<Window> App::window(std::string_view label) const {
  std::lock_guard lock(impl_->world.mutex);
  auto slot = impl_->window_slots.find(std::string(label));
  if (slot == impl_->window_slots.end()) return std::nullopt;
  // The handle takes the slot's current id, so it refers to the newest window under this label.
  return handle(*impl_, slot->first, slot->second.id);
}

Result<Window> App::create_window(const WindowOptions& options) {
  auto& app = *impl_;
  std::lock_guard lock(app.world.mutex);
  if (app.ended) return sim::app_ended();
  if (sim::take_fault(app.world.faults.create_window)) return sim::simulated_failure("create_window");
  // Labels are unique among live windows; a closed window's label can be used again, and it gets a
  // new id.
  if (app.world.windows.contains(options.label)) {
    return make_error("a window labelled " + options.label + " already exists");
  }
  WindowRecord record;
  record.options = options;
  record.visible = options.visible;
  record.url = initial_url(options.page);
  if (const Monitor* primary = primary_of(app.world); options.centered && primary) {
    record.position = centred_on(*primary, options.inner_size);
  }
  // Ids only increase, which is what makes handles to earlier windows stale.
  const uint64_t id = app.next_window_id++;
  app.window_slots[options.label] = AppImpl::WindowSlot{id, {}};
  app.world.window_order.push_back(options.label);
  auto& stored = app.world.windows[options.label] = std::move(record);
  // State is restored on the stored record so that give_focus unfocuses the other windows and
  // focuses this one where it lives.
  restore_state(app, stored);
  return handle(app, options.label, id);
}

Result<std::optional<Monitor>> App::primary_monitor() const {
  std::lock_guard lock(impl_->world.mutex);
  auto& world = impl_->world;
  if (sim::take_fault(world.faults.monitor_query)) return sim::simulated_failure("primary_monitor");
  const Monitor* primary = primary_of(world);
  return primary ? std::optional<Monitor>(*primary) : std::nullopt;
}

Result<std::optional<Monitor>> App::monitor_from_point(double x, double y) const {
  std::lock_guard lock(impl_->world.mutex);
  auto& world = impl_->world;
  if (sim::take_fault(world.faults.monitor_query)) return sim::simulated_failure("monitor_from_point");
  const Monitor* monitor = monitor_at(world, x, y);
  return monitor ? std::optional<Monitor>(*monitor) : std::nullopt;
}

Result<PhysicalPosition> App::cursor_position() const {
  std::lock_guard lock(impl_->world.mutex);
  auto& world = impl_->world;
  if (sim::take_fault(world.faults.cursor_position)) return sim::simulated_failure("cursor_position");
  return world.cursor;
}

namespace sim {

void send_window_event(App& app, const std::string& label, WindowEvent event) {
  auto& impl = *app.impl();
  if (event.kind == WindowEventKind::CloseRequested) {
    // A close request goes through the same path as a real close, with refusal and the Destroyed
    // event.
    request_close(app, label);
    return;
  }
  {
    std::lock_guard lock(impl.world.mutex);
    auto record = impl.world.windows.find(label);
    if (record != impl.world.windows.end()) {
      if (event.kind == WindowEventKind::Focused) {
        // Gaining focus takes it from every other window; losing focus changes only this one.
        if (event.focused) {
          for (auto& [other_label, other] : impl.world.windows) other.focused = false;
        }
        record->second.focused = event.focused;
      } else if (event.kind == WindowEventKind::Moved) {
        record->second.position = event.position;
      }
    }
  }
  // Handlers for whatever window currently holds the label are run, and then time is settled so
  // posted work finishes.
  if (auto handlers = handlers_of(impl, label)) dispatch(*handlers, event);
  impl.time.settle();
}

bool request_close(App& app, const std::string& label) {
  // Returns true when a handler refused the close and the window was kept.
  const bool kept = close_window(*app.impl(), label);
  app.impl()->time.settle();
  return kept;
}

}  // namespace sim
}  // namespace platform
