// Making apps and ending them: when their last handle goes, at the end of the test that made them,
// or when the program ends.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <system_error>

#include "app_impl.h"
#include "local_clock.h"

namespace platform::sim {

namespace {

struct Tracked {
  std::weak_ptr<AppImpl> app;
  bool made_in_test = false;
};

void end_and_delete(AppImpl* impl) {
  end_app(*impl);
  delete impl;
}

// Apps made so far, and apps whose last handle went on another thread than their main thread.
class LiveApps {
 public:
  ~LiveApps() { end_all(false); }

  void add(const std::shared_ptr<AppImpl>& app, bool made_in_test) {
    std::lock_guard lock(mutex_);
    std::erase_if(tracked_, [](const Tracked& t) { return t.app.expired(); });
    tracked_.push_back({app, made_in_test});
  }

  void orphan(AppImpl* impl) {
    std::lock_guard lock(mutex_);
    orphans_.push_back(impl);
  }

  // On the main thread: ends the apps made during a test (or all of them) and the orphans.
  void end_all(bool only_made_in_test) {
    std::vector<std::shared_ptr<AppImpl>> live;
    std::vector<AppImpl*> orphans;
    {
      std::lock_guard lock(mutex_);
      std::erase_if(tracked_, [&](const Tracked& t) {
        if (only_made_in_test && !t.made_in_test) return t.app.expired();
        if (auto app = t.app.lock()) live.push_back(std::move(app));
        return true;
      });
      orphans.swap(orphans_);
    }
    for (auto& app : live) end_app(*app);
    live.clear();
    for (AppImpl* impl : orphans) end_and_delete(impl);
  }

 private:
  std::mutex mutex_;
  std::vector<Tracked> tracked_;
  std::vector<AppImpl*> orphans_;
};

LiveApps& live_apps() {
  static LiveApps apps;
  return apps;
}

class EndAppsWithTheirTest : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo&) override { live_apps().end_all(true); }
  void OnTestProgramEnd(const testing::UnitTest&) override { live_apps().end_all(false); }
};

void release(AppImpl* impl) {
  // The app's threads are joined from its main thread; when one of them dropped the last handle,
  // the app waits for the end of the test (or of the program) instead.
  if (impl->time.on_main_thread()) {
    end_and_delete(impl);
  } else {
    live_apps().orphan(impl);
  }
}

// A plain 32 x 32 icon, so that code needing the default icon finds one.
const std::array<uint8_t, 32 * 32 * 4>& default_icon_pixels() {
  static const auto pixels = [] {
    std::array<uint8_t, 32 * 32 * 4> rgba{};
    for (size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = 0x2f;
      rgba[i + 1] = 0x6f;
      rgba[i + 2] = 0xd0;
      rgba[i + 3] = 0xff;
    }
    return rgba;
  }();
  return pixels;
}

AppContext default_context() {
  AppContext context;
  context.config.product_name = "Korvenwyld";
  context.config.version = "0.1.13";
  context.config.app_identifier = "com.korvenwyld.app";
  context.config.web_origin = "http://127.0.0.1:47813";
  context.package_info.name = "Korvenwyld";
  context.package_info.version = SemVer{0, 1, 13, "", ""};
  context.default_icon = Icon{32, 32, default_icon_pixels()};
  return context;
}

const Instant kMonotonicStart = std::chrono::hours(100);

std::filesystem::path make_temporary_root() {
  std::error_code error;
  auto base = std::filesystem::temp_directory_path(error);
  if (error) return {};
  std::string pattern = (base / "korvenwyld-sim-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

}  // namespace

void end_app(AppImpl& impl) {
  {
    std::lock_guard lock(impl.world.mutex);
    if (impl.ended) return;
    impl.ended = true;
  }
  impl.time.stop();

  // Handlers and shared state may hold handles of the app; they go outside the lock, records stay.
  auto registry = std::exchange(impl.registry, std::make_unique<StateRegistry>());
  std::map<std::string, AppImpl::WindowSlot> slots;
  {
    std::lock_guard lock(impl.world.mutex);
    auto& world = impl.world;
    slots.swap(impl.window_slots);
    if (world.tray) world.tray->options.on_menu_event = nullptr;
    world.notification_handler = nullptr;
    world.on_copy_keystroke = nullptr;
    world.hotkey_handler = nullptr;
    for (auto& dialog : world.dialogs) dialog.on_answer = nullptr;
    impl.on_second_instance = nullptr;
    impl.setup = nullptr;
    impl.command_handler = nullptr;
  }
  slots.clear();
  registry.reset();

  if (!impl.temporary_root.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(impl.temporary_root, ignored);
  }
}

App make_app(Options options) { return make_app(std::move(options), default_context()); }

App make_app(Options options, AppContext context) {
  static std::once_flag listening;
  std::call_once(listening,
                 [] { testing::UnitTest::GetInstance()->listeners().Append(new EndAppsWithTheirTest); });

  std::shared_ptr<AppImpl> app(new AppImpl(std::move(options), std::move(context)), release);
  app->self = app;
  live_apps().add(app, testing::UnitTest::GetInstance()->current_test_info() != nullptr);
  return App(std::move(app));
}

void end(App& app) { end_app(*app.impl()); }

}  // namespace platform::sim

namespace platform {

AppImpl::AppImpl(sim::Options options, AppContext app_context)
    : context(std::move(app_context)),
      time(sim::kMonotonicStart),
      start(sim::kMonotonicStart),
      system_time_at_start(sim::local_time_as_utc(options.local_time)),
      local_time_base(options.local_time),
      local_time_base_at(sim::kMonotonicStart) {
  world.monitors.push_back(Monitor{"sim-0", {0, 0, 1920, 1080}, {0, 32, 1920, 1048}, 1.0});
  world.primary = 0;
  if (options.config_dir.empty()) {
    temporary_root = sim::make_temporary_root();
    world.config_dir = temporary_root;
  } else {
    world.config_dir = options.config_dir;
  }
}

}  // namespace platform
