// The tray icon as a record of the in-memory desktop.
#include "app_impl.h"

namespace platform {

// Holds only a weak reference to the app and the tray's id, so a Tray handle never keeps the app
// alive. Each call looks the tray record up again by id.
struct TrayImpl {
  std::weak_ptr<AppImpl> app;
  std::string id;
};

namespace {

// Runs change(options) under the desktop's lock while this tray exists.
template <class F>
Status change_tray(AppImpl& app, const std::string& id, F& change) {
  std::lock_guard lock(app.world.mutex);
  auto& record = app.world.tray;
  // A tray record with a different id means the handle is stale, and the change is refused rather
  // than applied to the other tray.
  if (!record || record->options.id != id) return make_error("tray " + id + " does not exist");
  change(record->options);
  return {};
}

// As on a real desktop, a change asked for on another thread is carried out on the main thread.
template <class F>
Status with_tray(const TrayImpl& tray, F change) {
  auto app = tray.app.lock();
  if (!app) return sim::app_ended();
  // On the main thread the change is applied now and its status is returned. On any other thread
  // it is queued and success is returned at once; if the tray is gone when the task runs, the
  // error is dropped.
  if (app->time.on_main_thread()) return change_tray(*app, tray.id, change);
  // The queued task captures the weak app reference, so a pending change does not keep the app
  // alive past its end.
  app->time.post_to_main([app = tray.app, id = tray.id, change = std::move(change)]() mutable {
    if (auto alive = app.lock()) (void)change_tray(*alive, id, change);
  });
  return {};
}

}  // namespace

const std::string& Tray::id() const { return impl_->id; }

Status Tray::set_tooltip(const std::string& tooltip) {
  return with_tray(*impl_, [tooltip](TrayOptions& options) { options.tooltip = tooltip; });
}

Status Tray::set_title(const std::string& title) {
  return with_tray(*impl_, [title](TrayOptions& options) { options.title = title; });
}

Status Tray::set_menu(Menu menu) {
  return with_tray(*impl_, [menu = std::move(menu)](TrayOptions& options) { options.menu = menu; });
}

namespace tray {

Result<MenuItem> make_item(App& app, MenuItem item) {
  auto& impl = *app.impl();
  std::lock_guard lock(impl.world.mutex);
  auto& world = impl.world;
  // The first item made after a build has closed opens a new build, which resets the item count
  // and clears made_items.
  if (!impl.menu_build_open) {
    impl.menu_build_open = true;
    impl.menu_build_items = 0;
    world.made_items.clear();
  }
  // The index counts items within the current build. With menu_item_at set to 2, the third
  // make_item fails, the fault is cleared and the build closes, so the next call starts again at
  // index 0.
  const int index = impl.menu_build_items++;
  if (world.faults.menu_item_at == index) {
    world.faults.menu_item_at.reset();
    impl.menu_build_open = false;
    return sim::simulated_failure("make_item");
  }
  world.made_items.push_back(item);
  return item;
}

Result<Menu> make_menu(App& app, std::vector<MenuItem> items) {
  auto& impl = *app.impl();
  std::lock_guard lock(impl.world.mutex);
  // The fault was meant for this build; it ends here either way.
  impl.menu_build_open = false;
  impl.world.faults.menu_item_at.reset();
  if (sim::take_fault(impl.world.faults.menu)) return sim::simulated_failure("make_menu");
  return Menu{std::move(items)};
}

Result<Tray> create(App& app, TrayOptions options) {
  auto& impl = *app.impl();
  std::lock_guard lock(impl.world.mutex);
  if (impl.ended) return sim::app_ended();
  // The fault is taken before the existing-tray check, so a due fault is used up even when a tray
  // already exists.
  if (sim::take_fault(impl.world.faults.tray_create)) return sim::simulated_failure("tray_create");
  // Only one tray record can exist at a time.
  if (impl.world.tray) return make_error("a tray already exists");
  const std::string id = options.id;
  impl.world.tray = sim::TrayRecord{std::move(options)};
  return Tray(std::make_shared<TrayImpl>(TrayImpl{impl.self, id}));
}

std::optional<Tray> by_id(App& app, std::string_view id) {
  auto& impl = *app.impl();
  std::lock_guard lock(impl.world.mutex);
  if (!impl.world.tray || impl.world.tray->options.id != id) return std::nullopt;
  // Each lookup builds a fresh handle; handles with the same id act on the same record.
  return Tray(std::make_shared<TrayImpl>(TrayImpl{impl.self, std::string(id)}));
}

}  // namespace tray

namespace sim {

void click_tray_item(App& app, const std::string& id) {
  auto& impl = *app.impl();
  MenuEventHandler handler;
  {
    std::lock_guard lock(impl.world.mutex);
    // The handler is copied under the lock and called after the lock is released, so it can call
    // tray or window methods that take the lock again.
    if (impl.world.tray) handler = impl.world.tray->options.on_menu_event;
  }
  if (handler) handler(app, id);
  // Settling runs the work the handler posted to the main thread. It also waits until started
  // threads have blocked again before the click counts as done.
  impl.time.settle();
}

}  // namespace sim
}  // namespace platform
