// Platform services beyond windows and the tray, as records of the in-memory desktop.
#include <set>

#include "app_impl.h"

namespace platform {

namespace {

// Runs op(world) under the desktop's lock while the app lives.
template <class F>
auto with_world(const std::weak_ptr<AppImpl>& weak, F op) -> decltype(op(std::declval<sim::World&>())) {
  // Once the app has ended, the weak handle no longer locks, and every caller gets the
  // "application has ended" error in place of op's result.
  auto app = weak.lock();
  if (!app) return sim::app_ended();
  std::lock_guard lock(app->world.mutex);
  return op(app->world);
}

// Runs task on a new backend thread with a handle of the app, then settles.
void run_on_backend_thread(App& app, std::function<void(App&)> task) {
  auto& impl = *app.impl();
  // The task receives a copy of the handle, and settle returns only once the new thread has
  // finished or is blocked on virtual time.
  impl.time.start_thread([app, task = std::move(task)]() mutable { task(app); });
  impl.time.settle();
}

}  // namespace

namespace login_item {

Result<bool> is_enabled(App& app) {
  return with_world(app.impl()->self, [](sim::World& world) -> Result<bool> {
    // The fault counter is login_query, but the error names "login_item_query".
    if (sim::take_fault(world.faults.login_query)) return sim::simulated_failure("login_item_query");
    return world.login_item_enabled;
  });
}

Status enable(App& app) {
  return with_world(app.impl()->self, [](sim::World& world) -> Status {
    if (sim::take_fault(world.faults.login_enable)) return sim::simulated_failure("login_item_enable");
    world.login_item_enabled = true;
    return {};
  });
}

Status disable(App& app) {
  return with_world(app.impl()->self, [](sim::World& world) -> Status {
    if (sim::take_fault(world.faults.login_disable)) return sim::simulated_failure("login_item_disable");
    world.login_item_enabled = false;
    return {};
  });
}

}  // namespace login_item

namespace notifications {

Status notify(App& app, const std::string& title, const std::string& body) {
  return with_world(app.impl()->self, [&](sim::World& world) -> Status {
    if (sim::take_fault(world.faults.notify)) return sim::simulated_failure("notify");
    world.notifications.push_back({title, body});
    return {};
  });
}

Status on_action(App& app, std::function<void(App&, const std::string& action)> handler) {
  return with_world(app.impl()->self, [&](sim::World& world) -> Status {
    // Replaces any earlier handler. click_notification always uses the latest one.
    world.notification_handler = std::move(handler);
    return {};
  });
}

}  // namespace notifications

namespace dialogs {

void ask_yes_no(App& app, MessageDialog dialog, std::function<void(bool agreed)> on_answer) {
  auto& impl = *app.impl();
  std::lock_guard lock(impl.world.mutex);
  // After the app ends, the dialog is dropped silently and its answer callback never runs.
  if (impl.ended) return;
  // Dialogs are answered oldest first by answer_dialog.
  impl.world.dialogs.push_back({std::move(dialog), std::move(on_answer)});
}

}  // namespace dialogs

struct ClipboardImpl {
  std::weak_ptr<AppImpl> app;
};

Result<std::string> Clipboard::read_text() {
  return with_world(impl_->app, [](sim::World& world) -> Result<std::string> {
    // Reading has no injectable fault. An empty string is still text; only an absent value gives
    // the error.
    if (!world.clipboard) return make_error("the clipboard holds no text");
    return *world.clipboard;
  });
}

Result<std::string> Clipboard::read_selected_text() {
  return with_world(impl_->app, [](sim::World& world) -> Result<std::string> {
    if (!world.selected_text) return make_error("nothing is selected");
    return *world.selected_text;
  });
}

Status Clipboard::write_text(const std::string& text) {
  return with_world(impl_->app, [&](sim::World& world) -> Status {
    if (sim::take_fault(world.faults.clipboard_write)) return sim::simulated_failure("clipboard_write");
    world.clipboard = text;
    return {};
  });
}

Status Clipboard::clear() {
  return with_world(impl_->app, [](sim::World& world) -> Status {
    // Clearing has no injectable fault and always succeeds while the app lives.
    world.clipboard.reset();
    return {};
  });
}

namespace clipboard {

Result<Clipboard> open(App& app) {
  auto& impl = *app.impl();
  std::lock_guard lock(impl.world.mutex);
  if (sim::take_fault(impl.world.faults.clipboard_open)) return sim::simulated_failure("clipboard_open");
  // The clipboard holds only a weak handle, so one that outlives the app gets "application has
  // ended" errors.
  return Clipboard(std::make_shared<ClipboardImpl>(ClipboardImpl{impl.self}));
}

}  // namespace clipboard

struct KeySynthImpl {
  std::weak_ptr<AppImpl> app;
  std::set<Key> held;
};

namespace {

// Only Control has its own name; every other key is logged as "C".
const char* key_name(Key key) { return key == Key::Control ? "Control" : "C"; }

}  // namespace

KeySynth::~KeySynth() {
  if (!impl_) return;
  // Iterates over a copy because release() erases from held. Release errors are ignored, so keys
  // are released only while the app lives.
  for (Key key : std::set<Key>(impl_->held)) (void)release(key);
}

Status KeySynth::press(Key key) {
  return with_world(impl_->app, [&](sim::World& world) -> Status {
    if (sim::take_fault(world.faults.key_press)) return sim::simulated_failure("key_press");
    world.key_log.push_back(std::string("press ") + key_name(key));
    // Held keys are tracked per synthesizer, not in the World, so a second synthesizer does not
    // see keys this one holds.
    impl_->held.insert(key);
    return {};
  });
}

Status KeySynth::click(Key key) {
  return with_world(impl_->app, [&](sim::World& world) -> Status {
    if (sim::take_fault(world.faults.key_click)) return sim::simulated_failure("key_click");
    world.key_log.push_back(std::string("click ") + key_name(key));
    // The front application copies its selection; it runs under the desktop's lock.
    if (key == Key::C && impl_->held.contains(Key::Control) && world.on_copy_keystroke) {
      world.on_copy_keystroke(world);
    }
    return {};
  });
}

Status KeySynth::release(Key key) {
  return with_world(impl_->app, [&](sim::World& world) -> Status {
    if (sim::take_fault(world.faults.key_release)) return sim::simulated_failure("key_release");
    world.key_log.push_back(std::string("release ") + key_name(key));
    impl_->held.erase(key);
    return {};
  });
}

namespace keyboard {

Result<KeySynth> create(App& app) {
  auto& impl = *app.impl();
  std::lock_guard lock(impl.world.mutex);
  // Availability is a World switch, not a fault counter, and is checked only when the synthesizer
  // is made.
  if (!impl.world.key_synthesis_available) return make_error("key synthesis is not available");
  return KeySynth(std::make_shared<KeySynthImpl>(KeySynthImpl{impl.self, {}}));
}

Result<bool> keys_held(App& app) {
  return with_world(app.impl()->self, [](sim::World& world) -> Result<bool> { return world.keys_held; });
}

}  // namespace keyboard

namespace frontmost {

Result<FrontWindow> query(App& app) {
  return with_world(app.impl()->self, [](sim::World& world) -> Result<FrontWindow> {
    if (!world.front_window) return make_error("no window is in front");
    return *world.front_window;
  });
}

}  // namespace frontmost

namespace hotkey {

Status add_service(App& app, std::vector<Accelerator> accelerators, Handler handler) {
  return with_world(app.impl()->self, [&](sim::World& world) -> Status {
    if (sim::take_fault(world.faults.hotkey_register)) return sim::simulated_failure("hotkey_register");
    // Replaces the whole list and the handler. press_hotkey fires only the first accelerator.
    world.hotkeys = std::move(accelerators);
    world.hotkey_handler = std::move(handler);
    return {};
  });
}

}  // namespace hotkey

struct UpdateImpl {
  std::weak_ptr<AppImpl> app;
  std::string version;
};

const std::string& Update::version() const { return impl_->version; }

Status Update::download_and_install(std::function<void(size_t chunk, std::optional<uint64_t> total)> on_chunk,
                                    std::function<void()> on_finish) {
  constexpr size_t kDownloadSize = 4096;
  // The install is counted before any progress is reported. A fault or an ended app returns before
  // either callback runs.
  auto installed = with_world(impl_->app, [](sim::World& world) -> Status {
    if (sim::take_fault(world.faults.update_install)) return sim::simulated_failure("update_install");
    ++world.update_installs;
    return {};
  });
  if (!installed) return installed;
  // Progress comes as one chunk equal to the total, and both callbacks run on the caller's thread
  // outside the lock.
  if (on_chunk) on_chunk(kDownloadSize, kDownloadSize);
  if (on_finish) on_finish();
  return {};
}

namespace updater {

struct UpdaterImpl {
  std::weak_ptr<AppImpl> app;
};

Result<std::optional<Update>> Updater::check() {
  // The weak handle is copied so that a found Update can carry it.
  auto app = impl_->app;
  return with_world(app, [&](sim::World& world) -> Result<std::optional<Update>> {
    if (sim::take_fault(world.faults.update_check)) return sim::simulated_failure("update_check");
    // Every successful check is counted, even when nothing is available. A faulted check is not
    // counted.
    ++world.update_checks;
    // No available update is an empty optional, not an error.
    if (!world.available_update) return std::optional<Update>();
    return std::optional<Update>(
        Update(std::make_shared<UpdateImpl>(UpdateImpl{app, *world.available_update})));
  });
}

Result<Updater> get(App& app) {
  return with_world(app.impl()->self, [&](sim::World& world) -> Result<Updater> {
    if (sim::take_fault(world.faults.updater)) return sim::simulated_failure("updater");
    return Updater(std::make_shared<UpdaterImpl>(UpdaterImpl{app.impl()->self}));
  });
}

}  // namespace updater

namespace opener {

Status open_url(App& app, std::string_view url) {
  constexpr std::string_view kSchemes[] = {"http:", "https:", "mailto:", "tel:"};
  bool allowed = false;
  // Matching is a case-sensitive prefix test, so "HTTP:" is refused. The scheme is checked before
  // the app-ended check, so a refused address fails even after the app has ended.
  for (auto scheme : kSchemes) allowed = allowed || url.starts_with(scheme);
  if (!allowed) return make_error("not an http, https, mailto or tel address: " + std::string(url));
  return with_world(app.impl()->self, [&](sim::World& world) -> Status {
    world.opened_urls.emplace_back(url);
    return {};
  });
}

}  // namespace opener

namespace sim {

void click_notification(App& app, const std::string& action) {
  std::function<void(App&, const std::string&)> handler;
  {
    std::lock_guard lock(world(app).mutex);
    // The handler is copied out so that it runs on the backend thread without the desktop lock.
    handler = world(app).notification_handler;
  }
  // Without a handler nothing runs, and virtual time is not settled.
  if (!handler) return;
  run_on_backend_thread(app, [handler, action](App& handle) { handler(handle, action); });
}

void answer_dialog(App& app, bool agreed) {
  std::function<void(bool)> on_answer;
  {
    std::lock_guard lock(world(app).mutex);
    auto& dialogs = world(app).dialogs;
    if (dialogs.empty()) return;
    // The dialog leaves the queue even when its callback is empty, as it is after the app ended,
    // so it still counts as answered.
    on_answer = std::move(dialogs.front().on_answer);
    dialogs.pop_front();
  }
  if (!on_answer) return;
  run_on_backend_thread(app, [on_answer, agreed](App&) { on_answer(agreed); });
}

void press_hotkey(App& app, HotkeyState state) {
  hotkey::Handler handler;
  std::optional<Accelerator> accelerator;
  {
    std::lock_guard lock(world(app).mutex);
    handler = world(app).hotkey_handler;
    if (!world(app).hotkeys.empty()) accelerator = world(app).hotkeys.front();
  }
  // The handler runs on the test thread, and settling follows whether or not anything fired.
  if (handler && accelerator) handler(app, *accelerator, state);
  settle(app);
}

}  // namespace sim
}  // namespace platform
