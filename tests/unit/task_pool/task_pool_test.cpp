// The Linux backend's task pool has no desktop dependency, so its shutdown runs here under the
// sanitizers too: a stop while workers wait for a timer must not leave them reading what it dropped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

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

// How often each thread of this process other than the calling one has been put on a CPU.
long other_threads_runs() {
  const std::string self = std::to_string(gettid());
  long runs = 0;
  for (const auto& thread : std::filesystem::directory_iterator("/proc/self/task")) {
    if (thread.path().filename() == self) continue;
    std::ifstream stat(thread.path() / "schedstat");
    long on_cpu_ns = 0, waited_ns = 0, count = 0;
    if (stat >> on_cpu_ns >> waited_ns >> count) runs += count;
  }
  return runs;
}

// An idle program's periodic checks are timers that schedule their next run: each run must wake a
// worker or two, not every worker of the pool.
TEST(TaskPool, APeriodicTimerWakesOneOrTwoWorkersEachTime) {
  constexpr int kRounds = 10;
  TaskPool pool;
  std::mutex mutex;
  std::condition_variable ran;
  int runs = 0;
  auto count_run = [&] {
    std::lock_guard lock(mutex);
    ++runs;
    ran.notify_all();
    return runs;
  };
  auto wait_runs = [&](int expected) {
    std::unique_lock lock(mutex);
    return ran.wait_for(lock, 10s, [&] { return runs == expected; });
  };
  // The first task starts the workers; once these have run, all of them wait.
  for (int i = 0; i < 4; ++i) pool.spawn(count_run);
  ASSERT_TRUE(wait_runs(4));

  std::function<void()> tick = [&] {
    if (count_run() < 4 + kRounds) pool.spawn_at(TaskPool::Clock::now() + 20ms, tick);
  };
  const long before = other_threads_runs();
  pool.spawn_at(TaskPool::Clock::now() + 20ms, tick);
  ASSERT_TRUE(wait_runs(4 + kRounds));
  // Waking every worker for each run puts each of the four on a CPU at least once a round, and once
  // more for the timer that the run schedules; one keeper and its successor take about three.
  EXPECT_LT(other_threads_runs() - before, 5 * kRounds);
}

}  // namespace
