// Assembling an in-memory application, its setup step and page calls.
#include <array>

#include "app_impl.h"

namespace platform {

namespace {

// By the order of the alternatives of Service.
constexpr std::array<const char*, std::variant_size_v<Service>> kServiceNames = {
    "single-instance", "window-state", "login-item", "dialog",
    "notification",    "opener",       "process",    "updater"};

}  // namespace

Result<App> Builder::build(AppContext context) {
  // Default options give a fresh temporary config folder.
  App app = sim::make_app({}, std::move(context));
  auto& impl = *app.impl();
  std::lock_guard lock(impl.world.mutex);
  for (const auto& service : services_) {
    // Names are recorded in the order services were added, looked up by variant index. A later
    // window-state or single-instance service replaces an earlier one's settings.
    impl.world.service_order.emplace_back(kServiceNames[service.index()]);
    if (auto* window_state = std::get_if<WindowStateService>(&service)) impl.window_state = *window_state;
    if (auto* single = std::get_if<SingleInstanceService>(&service)) {
      impl.on_second_instance = single->on_second_instance;
    }
  }
  impl.setup = setup_;
  impl.command_handler = handler_;
  return app;
}

int run(App& app) {
  auto& impl = *app.impl();
  SetupStep setup;
  {
    std::lock_guard lock(impl.world.mutex);
    // Setup runs at most once per app. A repeated run returns 0 at once, without settling.
    if (impl.setup_ran) return 0;
    impl.setup_ran = true;
    setup = impl.setup;
  }
  int code = 0;
  if (setup) {
    if (auto status = setup(app); !status) {
      app.write_stderr_line("Failed to setup app: error encountered during setup hook: " +
                            status.error().message);
      // A failed setup writes the message and gives exit code 101, but the run still settles
      // below.
      code = 101;
    }
  }
  // Lets threads started during setup finish or block on virtual time before run returns.
  impl.time.settle();
  return code;
}

namespace sim {

void set_command_handler(App& app, CommandHandler handler) {
  auto& impl = *app.impl();
  std::lock_guard lock(impl.world.mutex);
  impl.command_handler = std::move(handler);
}

Result<Json> invoke(App& app, const std::string& window_label, const PageOrigin& origin,
                    const std::string& command, Json args) {
  auto& impl = *app.impl();
  if (auto admitted = app.context().acl.admit(command, window_label, window_label, origin); !admitted) {
    // A refused call returns the admission check's error and never reaches the handler.
    return admitted.error();
  }
  CommandHandler handler;
  {
    std::lock_guard lock(impl.world.mutex);
    handler = impl.command_handler;
  }
  // Only the first answer counts; one that comes after the call returned is dropped.
  auto answer = std::make_shared<std::optional<Result<Json>>>();
  CommandCall call{.name = command,
                   .args = std::move(args),
                   .window_label = window_label,
                   .respond = [answer](Result<Json> result) {
                     if (!*answer) *answer = std::move(result);
                   }};
  // When the handler returns false, any answer it gave is ignored and the command counts as not
  // found.
  const bool handled = handler && handler(app, call);
  // Settling first lets a handler that answers from a thread it started respond before the answer
  // is checked.
  impl.time.settle();
  if (!handled) return make_error("command " + command + " not found");
  if (!*answer) return make_error("command " + command + " gave no answer");
  return std::move(**answer);
}

void launch_second_instance(App& app, std::vector<std::string> args, std::string cwd) {
  auto& impl = *app.impl();
  std::function<void(App&, std::vector<std::string>, std::string)> callback;
  {
    std::lock_guard lock(impl.world.mutex);
    callback = impl.on_second_instance;
  }
  if (callback) {
    // The callback gets its own copy of the app handle, which keeps the app alive while it runs.
    impl.time.start_thread([app, callback, args = std::move(args), cwd = std::move(cwd)]() mutable {
      callback(app, std::move(args), std::move(cwd));
    });
  }
  // Settles even when no callback is set, so a test can rely on a settled state afterwards.
  impl.time.settle();
}

}  // namespace sim
}  // namespace platform
