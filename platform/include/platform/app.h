// The application handle: windows, monitors, shared state, threads, time and the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "platform/context.h"
#include "platform/result.h"
#include "platform/window.h"

namespace platform {

using Duration = std::chrono::nanoseconds;
using Task = std::function<void()>;

// Monotonic time since an arbitrary fixed point.
using Instant = std::chrono::nanoseconds;

struct LocalDateTime {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  bool operator==(const LocalDateTime&) const = default;
};

// "%Y-%m-%d"
std::string format_date(const LocalDateTime& t);

// Shared state objects, one per type, registered once and kept until the process ends.
class StateRegistry {
 public:
  template <class T>
  T* get() const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(typeid(T));
    return it == objects_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  // Registering a type that is already there keeps the existing object.
  template <class T, class... Args>
  T& manage(Args&&... args) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = objects_.try_emplace(typeid(T), nullptr);
    if (inserted) it->second = std::make_shared<T>(std::forward<Args>(args)...);
    return *static_cast<T*>(it->second.get());
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

struct AppImpl;

class App {
 public:
  explicit App(std::shared_ptr<AppImpl> impl) : impl_(std::move(impl)) {}

  const AppContext& context() const;

  // Shared state.
  template <class T>
  T* state() const {
    return registry().get<T>();
  }
  template <class T, class... Args>
  T& manage(Args&&... args) {
    return registry().manage<T>(std::forward<Args>(args)...);
  }

  // Windows and monitors.
  std::optional<Window> window(std::string_view label) const;
  Result<Window> create_window(const WindowOptions& options);
  Result<std::optional<Monitor>> primary_monitor() const;
  Result<std::optional<Monitor>> monitor_from_point(double x, double y) const;
  Result<PhysicalPosition> cursor_position() const;

  // The main thread.
  bool on_main_thread() const;
  // Posts; runs at once when called on the main thread. Dropped once exit has been asked: the
  // program is ending, and work done for a page or a window would only show a moment.
  void run_on_main(Task task);

  // The task pool and threads.
  void spawn(Task task);
  // As spawn, for work that leaves something of the user's half changed until it ends (a capture's
  // marker on the clipboard): the end of the run waits for it, a few seconds at most, and serves the
  // main thread meanwhile.
  void spawn_awaited_at_exit(Task task);
  void spawn_after(Duration delay, Task task);
  // Runs task at once, then every interval; each run ends before the next is awaited.
  void spawn_ticks(Duration interval, Task task);
  Status spawn_thread(Task task, size_t stack_size = 0);
  void sleep(Duration duration);  // blocks the calling thread

  // Time.
  Instant monotonic_now() const;
  LocalDateTime local_now() const;
  std::chrono::nanoseconds system_time_since_epoch() const;

  // The process.
  uint32_t process_id() const;
  void write_stderr_line(std::string_view line);
  // The per-user configuration folder: $XDG_CONFIG_HOME (else ~/.config) / the app identifier.
  Result<std::filesystem::path> app_config_dir() const;
  void exit(int code);  // ends the event loop; the process ends with code

  const std::shared_ptr<AppImpl>& impl() const { return impl_; }

 private:
  StateRegistry& registry() const;
  std::shared_ptr<AppImpl> impl_;
};

}  // namespace platform
