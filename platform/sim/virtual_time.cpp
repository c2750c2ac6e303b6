/*
 * Drives simulated time. The main thread moves the clock, threads started through start_thread run
 * real code but sleep on virtual deadlines, and post_to_main queues tasks that only settle or
 * advance run. All state sits under one mutex, and every change notifies the single condition
 * variable changed_. active_ counts started threads that are running rather than sleeping. advance
 * wakes the earliest sleeper, then settles until active_ is back to zero, so only one woken thread
 * moves at a time. stop sets stopping_, which makes sleeping started threads throw and unwind, and
 * then joins them.
 */
#include "virtual_time.h"

#include <algorithm>
#include <system_error>

namespace platform::sim {

namespace {

// Thrown out of a sleep when the app ends, so that the thread unwinds; caught by the thread's own
// wrapper and nowhere else.
struct ThreadStopped {};

// Marks threads started by this instance, so sleep can tell them apart from other threads.
thread_local const VirtualTime* started_by = nullptr;

}  // namespace

VirtualTime::VirtualTime(Instant start) : main_thread_(std::this_thread::get_id()), now_(start) {}

VirtualTime::~VirtualTime() { stop(); }

Instant VirtualTime::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

bool VirtualTime::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

bool VirtualTime::start_thread(Task task) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  // The thread is counted before it exists, so a concurrent settle cannot see zero active threads
  // while it is still starting.
  ++active_;
  try {
    threads_.emplace_back([this, task = std::move(task)]() mutable { run_started(task); });
  } catch (const std::system_error&) {
    --active_;
    return false;
  }
  return true;
}

void VirtualTime::run_started(Task& task) {
  started_by = this;
  try {
    task();
  } catch (const ThreadStopped&) {
  }
  // What the task holds goes before the thread counts as finished.
  task = nullptr;
  std::lock_guard lock(mutex_);
  --active_;
  changed_.notify_all();
}

void VirtualTime::post_to_main(Task task) {
  std::lock_guard lock(mutex_);
  // Tasks posted after stop has begun are dropped.
  if (stopping_) return;
  main_queue_.push_back(std::move(task));
  changed_.notify_all();
}

void VirtualTime::sleep(Duration duration) {
  if (on_main_thread()) {
    advance(duration);
  } else if (started_by == this) {
    sleep_started(duration);
  } else {
    sleep_elsewhere(duration);
  }
}

void VirtualTime::sleep_started(Duration duration) {
  std::unique_lock lock(mutex_);
  if (stopping_) throw ThreadStopped{};
  // A zero or negative sleep returns without yielding, so the thread stays active.
  if (duration <= Duration::zero()) return;
  Sleeper sleeper;
  auto entry = sleepers_.emplace(now_ + duration, &sleeper);
  // Going inactive before waiting is what lets settle and advance see every thread blocked.
  --active_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return sleeper.woken || stopping_; });
  if (!sleeper.woken) {
    sleepers_.erase(entry);
    // The thread is counted again because run_started decrements active_ once more when the task
    // unwinds.
    ++active_;
    throw ThreadStopped{};
  }
}

void VirtualTime::sleep_elsewhere(Duration duration) {
  std::unique_lock lock(mutex_);
  const Instant deadline = now_ + duration;
  // Threads not started here are never counted in active_; they only wait for the clock to pass
  // their deadline.
  changed_.wait(lock, [&] { return now_ >= deadline || stopping_; });
}

void VirtualTime::settle() {
  if (!on_main_thread()) return;
  std::unique_lock lock(mutex_);
  settle_locked(lock);
}

void VirtualTime::settle_locked(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    if (!main_queue_.empty()) {
      Task task = std::move(main_queue_.front());
      main_queue_.pop_front();
      // The task runs unlocked, so it can post further tasks, start threads or read the time.
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
      continue;
    }
    if (active_ == 0 || stopping_) return;
    changed_.wait(lock);
  }
}

void VirtualTime::advance(Duration duration) {
  if (!on_main_thread()) {
    sleep(duration);
    return;
  }
  std::unique_lock lock(mutex_);
  // A negative duration is treated as zero. For example, with now at 10, sleepers at 12 and 15,
  // and advance(4): the target is 14, the sleeper at 12 wakes and is settled, 15 is past the
  // target so the loop stops, and now becomes 14.
  const Instant target = now_ + std::max(duration, Duration::zero());
  for (;;) {
    settle_locked(lock);
    if (stopping_) return;
    auto next = sleepers_.begin();
    if (next == sleepers_.end() || next->first > target) break;
    // One sleeper at a time, in deadline order, each run until every thread is blocked again.
    now_ = std::max(now_, next->first);
    next->second->woken = true;
    sleepers_.erase(next);
    ++active_;
    changed_.notify_all();
  }
  if (now_ < target) {
    now_ = target;
    changed_.notify_all();
  }
  settle_locked(lock);
}

void VirtualTime::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    if (threads.empty()) break;
    for (auto& thread : threads) thread.join();
  }
  // Queued tasks are swapped out and destroyed after the lock is released, since the lock is
  // declared later and goes first. Their destructors may then take the mutex.
  std::deque<Task> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(main_queue_);
}

}  // namespace platform::sim
