// The task pool: a few worker threads that run posted tasks and timers.
#pragma once

#include <chrono>
#include <memory>

#include "platform/app.h"
#include "platform/result.h"

namespace platform::linux_backend {

class TaskPool {
 public:
  using Clock = std::chrono::steady_clock;

  TaskPool();
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void spawn(Task task);
  void spawn_at(Clock::time_point when, Task task);
  // Drops queued tasks and timers; a task already running finishes on its own.
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A thread of its own, detached; stack_size 0 keeps the system's default.
Status start_thread(Task task, size_t stack_size);

// Runs a task; an exception that escapes it ends that task only.
void run_contained(const Task& task);

}  // namespace platform::linux_backend
