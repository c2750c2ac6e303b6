#include "tasks.h"

#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace platform::linux_backend {

namespace {

constexpr int kWorkers = 4;

}  // namespace

// Workers are detached and share this state, so a worker never outlives what it reads and the
// process can end while a long task (a download, a sleep) is still running.
struct TaskPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Task> ready;
  std::multimap<Clock::time_point, Task> timers;
  // One worker at a time waits for the earliest timer, the others only for work: a due timer then
  // wakes one thread, not every worker, which is what an idle program's periodic checks cost.
  bool keeping_time = false;
  Clock::time_point kept_due;
  bool started = false;
  bool stopping = false;
};

namespace {

void work(const std::shared_ptr<TaskPool::State>& state) {
  std::unique_lock lock(state->mutex);
  while (!state->stopping) {
    auto now = TaskPool::Clock::now();
    while (!state->timers.empty() && state->timers.begin()->first <= now) {
      state->ready.push_back(std::move(state->timers.begin()->second));
      state->timers.erase(state->timers.begin());
    }
    if (!state->ready.empty()) {
      Task task = std::move(state->ready.front());
      state->ready.pop_front();
      // The timers need a keeper while this one works.
      if (!state->keeping_time && !state->timers.empty()) state->wake.notify_one();
      lock.unlock();
      run_contained(task);
      task = nullptr;  // what the task holds goes before the lock is taken again
      lock.lock();
    } else if (!state->timers.empty() && !state->keeping_time) {
      // A copy: the timer can be run by another worker or dropped by stop() during the wait.
      const auto due = state->timers.begin()->first;
      state->keeping_time = true;
      state->kept_due = due;
      state->wake.wait_until(lock, due);
      state->keeping_time = false;
    } else {
      state->wake.wait(lock);
    }
  }
}

void start_workers(const std::shared_ptr<TaskPool::State>& state) {
  if (state->started) return;
  state->started = true;
  for (int i = 0; i < kWorkers; ++i) std::thread([state] { work(state); }).detach();
}

}  // namespace

TaskPool::TaskPool() : state_(std::make_shared<State>()) {}

TaskPool::~TaskPool() { stop(); }

void TaskPool::spawn(Task task) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    start_workers(state_);
    state_->ready.push_back(std::move(task));
  }
  state_->wake.notify_one();
}

void TaskPool::spawn_at(Clock::time_point when, Task task) {
  bool earlier = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    start_workers(state_);
    state_->timers.emplace(when, std::move(task));
    if (state_->keeping_time && when >= state_->kept_due) return;  // the keeper wakes in time for it
    earlier = state_->keeping_time;
  }
  // Without a keeper any worker becomes one; a keeper waiting for a later deadline is woken with all
  // the others, since a condition variable cannot pick it out.
  if (earlier) {
    state_->wake.notify_all();
  } else {
    state_->wake.notify_one();
  }
}

void TaskPool::stop() {
  std::deque<Task> ready;
  std::multimap<Clock::time_point, Task> timers;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    ready.swap(state_->ready);
    timers.swap(state_->timers);
  }
  state_->wake.notify_all();
  // The dropped tasks are destroyed here, outside the lock.
}

void run_contained(const Task& task) {
  try {
    task();
  } catch (...) {
  }
}

namespace {

void* thread_entry(void* arg) {
  std::unique_ptr<Task> task(static_cast<Task*>(arg));
  run_contained(*task);
  return nullptr;
}

size_t round_up_to_pages(size_t size) {
  long page = sysconf(_SC_PAGESIZE);
  size_t unit = page > 0 ? size_t(page) : 4096;
  if (size < size_t(PTHREAD_STACK_MIN)) size = PTHREAD_STACK_MIN;
  return (size + unit - 1) / unit * unit;
}

}  // namespace

Status start_thread(Task task, size_t stack_size) {
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0) {
    return make_error(std::string("unable to create thread: ") + std::strerror(error));
  }
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  int error = 0;
  if (stack_size > 0) error = pthread_attr_setstacksize(&attributes, round_up_to_pages(stack_size));
  auto boxed = std::make_unique<Task>(std::move(task));
  pthread_t thread;
  if (error == 0) error = pthread_create(&thread, &attributes, thread_entry, boxed.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) return make_error(std::string("unable to create thread: ") + std::strerror(error));
  boxed.release();  // the thread owns it now
  return {};
}

}  // namespace platform::linux_backend
