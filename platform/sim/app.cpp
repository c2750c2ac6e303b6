// The application handle on virtual time: threads, clocks and the process.
#include <unistd.h>

#include "app_impl.h"
#include "local_clock.h"

namespace platform {

// Returns a reference into the shared implementation, valid while that implementation lives.
const AppContext& App::context() const { return impl_->context; }

StateRegistry& App::registry() const { return *impl_->registry; }

bool App::on_main_thread() const { return impl_->time.on_main_thread(); }

void App::run_on_main(Task task) {
  // The wrapper reads the exit code when it runs, not when it is queued, so a task posted before
  // exit() is called but run after it never executes. On the main thread the same check runs at
  // once.
  auto unless_exiting = [impl = impl_, task = std::move(task)] {
    bool exiting = false;
    {
      std::lock_guard lock(impl->world.mutex);
      exiting = impl->world.exit_code.has_value();
    }
    if (!exiting) task();
  };
  if (on_main_thread()) {
    unless_exiting();
  } else {
    impl_->time.post_to_main(std::move(unless_exiting));
  }
}

void App::spawn(Task task) { impl_->time.start_thread(std::move(task)); }

// The end of a run settles virtual time, which lets every thread finish.
void App::spawn_awaited_at_exit(Task task) { spawn(std::move(task)); }

void App::spawn_after(Duration delay, Task task) {
  auto& time = impl_->time;
  // The delay is waited out on virtual time on the new thread, so the task runs only once virtual
  // time has moved past the start plus the delay.
  time.start_thread([&time, delay, task = std::move(task)] {
    time.sleep(delay);
    task();
  });
}

void App::spawn_ticks(Duration interval, Task task) {
  auto& time = impl_->time;
  time.start_thread([&time, interval, task = std::move(task)] {
    // Ticks keep to their schedule: a run that overruns the interval makes the next one come at once.
    Instant next = time.now();
    for (;;) {
      task();
      // The next tick is counted from the schedule, not from the end of the run. With a 10 ms
      // interval and a task that uses 3 ms, ticks fall at 0, 10 and 20 rather than 0, 13 and 26.
      next += interval;
      time.sleep(next - time.now());
    }
  });
}

Status App::spawn_thread(Task task, size_t) {
  {
    std::lock_guard lock(impl_->world.mutex);
    // The fault counters live in the World, so the check runs under its lock. An injected fault
    // uses up one count and fails before any thread is started.
    if (sim::take_fault(impl_->world.faults.spawn_thread)) return sim::simulated_failure("spawn_thread");
  }
  if (!impl_->time.start_thread(std::move(task))) return make_error("unable to start a thread");
  return {};
}

void App::sleep(Duration duration) { impl_->time.sleep(duration); }

Instant App::monotonic_now() const { return impl_->time.now(); }

LocalDateTime App::local_now() const {
  const Instant now = impl_->time.now();
  std::lock_guard lock(impl_->world.mutex);
  // Local time is the base reading plus the virtual time since that base was set. With a base of
  // 09:00:00 set at 100 h, a reading at 100 h 90 s gives 09:01:30.
  return sim::local_time_after(impl_->local_time_base, now - impl_->local_time_base_at);
}

std::chrono::nanoseconds App::system_time_since_epoch() const {
  // The system clock starts at the local start reading taken as UTC and moves only with virtual
  // time.
  return impl_->system_time_at_start + (impl_->time.now() - impl_->start);
}

// Unlike the clocks, the process id is the real one.
uint32_t App::process_id() const { return static_cast<uint32_t>(getpid()); }

void App::write_stderr_line(std::string_view line) {
  std::lock_guard lock(impl_->world.mutex);
  // Lines are kept in the World for tests to read and are not written to the real standard error.
  impl_->world.stderr_lines.emplace_back(line);
}

Result<std::filesystem::path> App::app_config_dir() const {
  std::lock_guard lock(impl_->world.mutex);
  auto& world = impl_->world;
  // The fault is checked first, so it fails even when a folder is set. An empty folder, for
  // example after making the temporary folder failed, gives an error.
  if (sim::take_fault(world.faults.config_dir)) return sim::simulated_failure("app_config_dir");
  if (world.config_dir.empty()) return make_error("no configuration folder");
  return world.config_dir;
}

void App::exit(int code) {
  std::lock_guard lock(impl_->world.mutex);
  // Only records the code. Threads keep running, but tasks that go through run_on_main afterwards
  // are dropped.
  impl_->world.exit_code = code;
}

namespace sim {

World& world(App& app) { return app.impl()->world; }

void advance(App& app, Duration duration) { app.impl()->time.advance(duration); }

void settle(App& app) { app.impl()->time.settle(); }

void set_local_time(App& app, LocalDateTime time) {
  auto& impl = *app.impl();
  // The current virtual time is taken before the lock, and later local readings move forward from
  // it.
  const Instant now = impl.time.now();
  std::lock_guard lock(impl.world.mutex);
  impl.local_time_base = time;
  impl.local_time_base_at = now;
}

}  // namespace sim
}  // namespace platform
