// The native side of the application handle, shared by the Linux backend's files.
#pragma once

#include <glib.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/builder.h"
#include "single_instance.h"
#include "tasks.h"
#include "window_impl.h"
#include "window_state.h"

namespace platform {

struct AppImpl {
  explicit AppImpl(AppContext context) : context(std::move(context)) {}
  ~AppImpl() {
    if (loop) g_main_loop_unref(loop);
  }

  const AppContext context;
  StateRegistry registry;
  linux_backend::TaskPool pool;
  GMainLoop* loop = nullptr;
  std::atomic<bool> exit_requested{false};
  std::atomic<int> awaited_at_exit{0};  // tasks the end of the run waits for
  std::atomic<int> exit_code{0};

  std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<WindowImpl>, std::less<>> windows;

  // Names of the platform services in the order they were registered.
  std::vector<std::string> services;
  SetupStep setup;
  std::optional<SingleInstanceService> single_instance_service;
  std::unique_ptr<linux_backend::SingleInstanceGuard> single_instance;
  std::unique_ptr<linux_backend::WindowStateStore> window_state;
  std::optional<LoginItemService> login_item;
};

}  // namespace platform

namespace platform::linux_backend {

// Marks the calling thread as the one that runs GTK and the main loop.
void adopt_main_thread();

// The per-user configuration folder: $XDG_CONFIG_HOME, else ~/.config.
Result<std::filesystem::path> config_home();

// End-of-run work of the services: the window states are written and the single-instance guard
// gives up its socket. Main thread; safe to repeat.
void finish_services(App& app);

}  // namespace platform::linux_backend
