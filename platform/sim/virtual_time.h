// Virtual time and the threads that wait for it.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/app.h"

namespace platform::sim {

// Every thread started here is counted as active until it sleeps on virtual time or ends. Time
// moves only in advance(), from one sleeper's deadline to the next, waiting at each until every
// thread is blocked again, so that runs are deterministic.
class VirtualTime {
 public:
  explicit VirtualTime(Instant start);
  ~VirtualTime();
  VirtualTime(const VirtualTime&) = delete;
  VirtualTime& operator=(const VirtualTime&) = delete;

  Instant now() const;
  bool on_main_thread() const;

  // Starts a thread that runs task; false when it cannot (stopping, or the system refused).
  bool start_thread(Task task);
  void post_to_main(Task task);

  // On the main thread the same as advance; on a thread started here, waits until time reaches the
  // deadline (and unwinds the thread when stopping); elsewhere, waits until time has passed it.
  void sleep(Duration duration);
  void advance(Duration duration);
  void settle();

  // Unwinds every sleeping thread and waits for every thread to end; main thread only.
  void stop();

 private:
  struct Sleeper {
    bool woken = false;
  };

  void settle_locked(std::unique_lock<std::mutex>& lock);
  void run_started(Task& task);
  void sleep_started(Duration duration);
  void sleep_elsewhere(Duration duration);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  const std::thread::id main_thread_;
  Instant now_;
  int active_ = 0;
  bool stopping_ = false;
  std::multimap<Instant, Sleeper*> sleepers_;  // equal deadlines keep the order they slept in
  std::deque<Task> main_queue_;
  std::vector<std::thread> threads_;
};

}  // namespace platform::sim
