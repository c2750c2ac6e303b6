// The in-memory application behind the API's handles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "platform/builder.h"
#include "platform/sim.h"
#include "virtual_time.h"

namespace platform {

struct AppImpl {
  AppImpl(sim::Options options, AppContext context);

  std::weak_ptr<AppImpl> self;
  AppContext context;
  std::unique_ptr<StateRegistry> registry = std::make_unique<StateRegistry>();
  sim::VirtualTime time;
  const Instant start;
  const std::chrono::nanoseconds system_time_at_start;

  // Everything below is guarded by world.mutex.
  sim::World world;
  LocalDateTime local_time_base;
  Instant local_time_base_at;

  struct WindowSlot {
    uint64_t id = 0;
    std::vector<WindowEventHandler> handlers;
  };
  std::map<std::string, WindowSlot> window_slots;  // beside world.windows, same labels
  uint64_t next_window_id = 1;

  bool menu_build_open = false;
  int menu_build_items = 0;

  std::optional<WindowStateService> window_state;
  std::function<void(App&, std::vector<std::string>, std::string)> on_second_instance;
  SetupStep setup;
  bool setup_ran = false;
  CommandHandler command_handler;

  std::filesystem::path temporary_root;  // made for this app, removed when it ends
  bool ended = false;
};

namespace sim {

// Counts one use of an injected fault; true when this call fails.
inline bool take_fault(int& counter) {
  if (counter <= 0) return false;
  --counter;
  return true;
}

inline Error simulated_failure(std::string_view operation) {
  return make_error(std::string(operation) + ": simulated failure");
}

inline Error app_ended() { return make_error("the application has ended"); }

// Stops the app's threads and drops what it holds; main thread only, safe to repeat.
void end_app(AppImpl& impl);

}  // namespace sim
}  // namespace platform
