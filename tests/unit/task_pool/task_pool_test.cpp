// The Linux backend's task pool has no desktop dependency, so its shutdown runs here under the
// sanitizers too: a stop while workers wait for a timer must not leave them reading what it dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tasks.h"

namespace {

using namespace std::chrono_literals;
using platform::linux_backend::TaskPool;

TEST(TaskPool, StopWhileWorkersWaitForATimerDropsItSafely) {
  for (int round = 0; round < 50; ++round) {
    std::atomic<bool> timer_ran = false;
    std::mutex mutex;
    std::condition_variable ran;
    bool task_ran = false;
    {
      TaskPool pool;
      pool.spawn_at(TaskPool::Clock::now() + 1h, [&] { timer_ran = true; });
      // Once a worker has run this, the workers are waiting for the timer's deadline.
      pool.spawn([&] {
        std::lock_guard lock(mutex);
        task_ran = true;
        ran.notify_all();
      });
      std::unique_lock lock(mutex);
      ASSERT_TRUE(ran.wait_for(lock, 10s, [&] { return task_ran; }));
    }
    EXPECT_FALSE(timer_ran);
  }
}

}  // namespace
