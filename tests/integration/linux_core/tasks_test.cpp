/*
 * Checks the app's task pool and clocks inside a live app built by the fixture. One-off tasks,
 * delayed tasks and repeating ticks run on pool threads and write into a Record under its mutex,
 * while the test thread blocks on the Record's condition variable until enough entries have
 * arrived. Further tests cover the stack size given to spawn_thread and its refusal of an
 * impossible size, a pool that goes on after a task throws, and clock readings compared with the
 * system's own.
 */
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "app_internal.h"
#include "fixture.h"

namespace linux_core_test {
namespace {

using Clock = std::chrono::steady_clock;

class TaskTest : public DesktopTest {};

// What tasks record from their threads, with a wait for a condition on it.
struct Record {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> entries;

  // The lock is released before the notify, so a woken waiter can take it at once.
  void add(std::string entry) {
    {
      std::lock_guard lock(mutex);
      entries.push_back(std::move(entry));
    }
    changed.notify_all();
  }
  // Returns false when the limit passes first; the predicate also counts entries added before the
  // wait began.
  bool wait_for_size(size_t size, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return entries.size() >= size; });
  }
  // Returns a snapshot taken under the lock, since tasks may still be adding.
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

TEST_F(TaskTest, TasksAndTimersRunOffTheMainThreadInDeadlineOrder) {
  auto app = build();
  Record record;
  std::atomic<bool> any_on_main = false;
  auto start = Clock::now();
  // Each task records its name, or the name plus " too early" when it ran before its least delay:
  // a "quick" run at 80ms records "quick too early" and fails the order check.
  auto note = [&](std::string name, std::chrono::milliseconds least) {
    return [&, name, least] {
      any_on_main = any_on_main || app.on_main_thread();
      bool late_enough = Clock::now() - start >= least;
      record.add(name + (late_enough ? "" : " too early"));
    };
  };
  // Spawned in reverse deadline order, so the expected now, quick, slow order can only come from
  // the deadlines.
  app.spawn_after(300ms, note("slow", 300ms));
  app.spawn_after(100ms, note("quick", 100ms));
  app.spawn(note("now", 0ms));
  ASSERT_TRUE(record.wait_for_size(3));
  EXPECT_EQ(record.copy(), (std::vector<std::string>{"now", "quick", "slow"}));
  EXPECT_FALSE(any_on_main);
}

TEST_F(TaskTest, TicksStartAtOnceAndNeverOverlap) {
  auto app = build();
  Record record;
  std::atomic<int> running = 0;
  std::atomic<int> most_at_once = 0;
  auto start = Clock::now();
  // Each run takes longer than the interval, so overlapping runs would show.
  app.spawn_ticks(10ms, [&] {
    int now_running = ++running;
    // Not an atomic maximum, but any overlap lifts the count to 2 and still shows.
    most_at_once = std::max(most_at_once.load(), now_running);
    app.sleep(30ms);
    record.add("tick");
    // Last: once no run is counted, the test may end and take record with it.
    --running;
  });
  ASSERT_TRUE(record.wait_for_size(4));
  EXPECT_EQ(most_at_once, 1);

  // A long interval: the first run comes at once, not after it.
  Record hourly;
  app.spawn_ticks(std::chrono::hours(1), [&] { hourly.add("tick"); });
  EXPECT_TRUE(hourly.wait_for_size(1));
  // A first run that waited out the hour would already have failed the 10s wait above.
  EXPECT_LT(Clock::now() - start, std::chrono::minutes(1));

  // The ticks hold this test's locals: they end here.
  app.impl()->pool.stop();
  EXPECT_TRUE(pump_until([&] { return running == 0; }));
}

TEST_F(TaskTest, ThreadsGetTheStackSizeAskedFor) {
  auto app = build();
  Record record;
  ASSERT_TRUE(app.spawn_thread(
      [&] {
        pthread_attr_t attributes;
        size_t size = 0;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
        record.add(size >= 8 * 1024 * 1024 ? "big enough" : "too small: " + std::to_string(size));
      },
      8 * 1024 * 1024));
  ASSERT_TRUE(record.wait_for_size(1));
  EXPECT_EQ(record.copy().front(), "big enough");

  // A stack of 2^60 bytes cannot be made, so the error must come back instead of a thread.
  auto refused = app.spawn_thread([] {}, size_t(1) << 60);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("unable to create thread"), std::string::npos);
}

TEST_F(TaskTest, ATaskThatThrowsEndsAloneAndThePoolGoesOn) {
  auto app = build();
  Record record;
  app.spawn([] { throw std::runtime_error("boom"); });
  app.spawn([&] { record.add("after"); });
  EXPECT_TRUE(record.wait_for_size(1));
}

TEST_F(TaskTest, ClocksReadTheSystemsTime) {
  auto app = build();
  auto first = app.monotonic_now();
  EXPECT_LE(first, app.monotonic_now());

  auto system = std::chrono::system_clock::now().time_since_epoch();
  EXPECT_LT(std::chrono::abs(app.system_time_since_epoch() - system), std::chrono::seconds(5));

  // Seconds are zeroed, and readings before and after bracket app.local_now(), so a minute
  // rollover in between still matches one of them.
  auto local_parts = [] {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    return platform::LocalDateTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                                   parts.tm_hour,        parts.tm_min,     0};
  };
  auto before = local_parts();
  platform::LocalDateTime local = app.local_now();
  auto after = local_parts();
  local.second = 0;
  EXPECT_TRUE(local == before || local == after)
      << platform::format_date(local) << " " << local.hour << ":" << local.minute;
  EXPECT_EQ(app.process_id(), uint32_t(getpid()));
}

}  // namespace
}  // namespace linux_core_test
