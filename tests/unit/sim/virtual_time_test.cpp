// Virtual time: tasks, ticks and sleeps run in deadline order, and only when time is moved.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/sim.h"

namespace platform::sim {
namespace {

using namespace std::chrono_literals;

// What the backend's threads did, each entry "<name>@<milliseconds since the start>".
struct Log {
  // Checks the simulator's virtual clock: spawned tasks, tick schedules, sleeps on backend threads
  // and sleeps on the test thread all wait on one virtual monotonic time, which moves only when
  // the test advances it or sleeps on the test thread, and they run in deadline order. Log stamps
  // each entry against the clock reading taken when the Log was made, so expected entries are
  // fixed millisecond strings. Its mutex is needed because backend threads add entries while the
  // test thread takes them. Later tests cover the local and system clock readings and how an app
  // ends: sleeping threads are unwound, the temporary folder is removed and cycles through
  // captured handles are broken.
  explicit Log(App& app) : app(app), start(app.monotonic_now()) {}
  void add(const std::string& name) {
    // Elapsed virtual time, truncated to whole milliseconds.
    const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(app.monotonic_now() - start);
    std::lock_guard lock(mutex);
    entries.push_back(name + "@" + std::to_string(at.count()));
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    // Taking empties the log, so each check sees only what happened since the previous one.
    return std::exchange(entries, {});
  }
  App& app;
  Instant start;
  std::mutex mutex;
  std::vector<std::string> entries;
};

using Entries = std::vector<std::string>;

Options starting_at(LocalDateTime local_time) {
  Options options;
  options.local_time = local_time;
  return options;
}

WindowOptions window_labelled(std::string label) {
  WindowOptions options;
  options.label = std::move(label);
  return options;
}

TEST(VirtualTime, DelayedTasksRunInDeadlineOrderAndNotBeforeTheirTime) {
  App app = make_app();
  Log log(app);
  // Spawned out of deadline order on purpose; spawn with no delay is due at time zero.
  app.spawn_after(300ms, [&] { log.add("c"); });
  app.spawn_after(100ms, [&] { log.add("a"); });
  app.spawn_after(200ms, [&] { log.add("b"); });
  app.spawn([&] { log.add("now"); });

  advance(app, 250ms);
  // Each task sees the clock at its own deadline, not at 250 ms, because time steps from deadline
  // to deadline.
  EXPECT_EQ(log.taken(), (Entries{"now@0", "a@100", "b@200"}));
  EXPECT_EQ(app.monotonic_now() - log.start, 250ms);

  advance(app, 49ms);
  EXPECT_EQ(log.taken(), Entries{});
  advance(app, 1ms);
  // 299 ms is not enough; at exactly 300 ms the deadline counts as reached.
  EXPECT_EQ(log.taken(), Entries{"c@300"});
}

TEST(VirtualTime, TicksStartAtOnceAndKeepToTheirSchedule) {
  App app = make_app();
  Log log(app);
  app.spawn_ticks(30s, [&] { log.add("tick"); });
  settle(app);
  // The first tick is due at once, so settling runs it without moving time.
  EXPECT_EQ(log.taken(), Entries{"tick@0"});
  advance(app, 95s);
  // 95 s gives ticks at 30, 60 and 90 s; the one at 120 s is not reached.
  EXPECT_EQ(log.taken(), (Entries{"tick@30000", "tick@60000", "tick@90000"}));

  // A run that takes virtual time ends before the next is awaited; an overrun makes it come at once.
  App slow = make_app();
  Log slow_log(slow);
  int runs = 0;
  slow.spawn_ticks(30s, [&] {
    slow_log.add("start");
    // Trace: run 1 runs from 0 to 10 s; run 2 starts at 30 s and sleeps 45 s to 75 s, past the 60
    // s slot, so run 3 starts at once at 75 s; run 4 keeps to the 90 s slot instead of shifting to
    // 75 + 30.
    slow.sleep(++runs == 2 ? 45s : 10s);
    slow_log.add("end");
  });
  advance(slow, 100s);
  EXPECT_EQ(slow_log.taken(), (Entries{"start@0", "end@10000", "start@30000", "end@75000", "start@75000",
                                       "end@85000", "start@90000", "end@100000"}));
}

TEST(VirtualTime, SleepersOnSeveralThreadsWakeInDeadlineOrder) {
  App app = make_app();
  Log log(app);
  ASSERT_TRUE(app.spawn_thread([&] {
    for (int i = 0; i < 3; ++i) {
      app.sleep(10s);
      log.add("a");
    }
  }));
  ASSERT_TRUE(app.spawn_thread([&] {
    for (int i = 0; i < 2; ++i) {
      app.sleep(15s);
      log.add("b");
    }
  }));
  // Both are due at 30 s; b went to sleep first (at 15 s), so it wakes first.
  advance(app, 1min);
  EXPECT_EQ(log.taken(), (Entries{"a@10000", "b@15000", "a@20000", "b@30000", "a@30000"}));
}

TEST(VirtualTime, SleepOnTheTestThreadRunsWhatFallsDueMeanwhile) {
  App app = make_app();
  Log log(app);
  std::atomic<bool> ran_on_main = false;
  app.spawn_after(50ms, [&] {
    log.add("task");
    app.run_on_main([&] {
      ran_on_main = app.on_main_thread();
      log.add("posted");
    });
  });
  app.spawn_after(500ms, [&] { log.add("later"); });

  // Sleeping on the test thread drives virtual time like advance, and the test thread counts as
  // the main thread for posted work.
  app.sleep(200ms);
  // The task at 50 ms posted to the main thread and that work ran at 50 ms during the sleep;
  // "later" at 500 ms did not.
  EXPECT_EQ(log.taken(), (Entries{"task@50", "posted@50"}));
  EXPECT_TRUE(ran_on_main);
  EXPECT_EQ(app.monotonic_now() - log.start, 200ms);
}

TEST(VirtualTime, WorkPostedToTheMainThreadWaitsForTheNextSettle) {
  App app = make_app();
  bool ran = false;
  app.run_on_main([&] { ran = true; });
  EXPECT_TRUE(ran) << "on the main thread it runs at once";

  std::atomic<int> posted = 0;
  std::promise<void> task_done;
  ASSERT_TRUE(app.spawn_thread([&] {
    app.run_on_main([&] { ++posted; });
    task_done.set_value();
  }));
  // Waiting on the future takes real time only and does not run work posted to the main thread.
  task_done.get_future().wait();
  EXPECT_EQ(posted, 0);
  // Settling drains the main thread's queue.
  settle(app);
  EXPECT_EQ(posted, 1);
}

TEST(VirtualTime, SettleWaitsForTasksThatTasksStart) {
  App app = make_app();
  std::atomic<int> depth = 0;
  app.spawn([&] {
    ++depth;
    app.spawn([&] {
      ++depth;
      app.spawn([&] { ++depth; });
    });
  });
  // Each task starts another; settling keeps going until none is left, so all three levels run.
  settle(app);
  EXPECT_EQ(depth, 3);
}

TEST(VirtualTime, DedicatedThreadCanBeRefused) {
  App app = make_app();
  world(app).faults.spawn_thread = 1;
  bool ran = false;
  EXPECT_FALSE(app.spawn_thread([&] { ran = true; }).ok());
  settle(app);
  // A refused thread's body never runs, even after settling.
  EXPECT_FALSE(ran);
  EXPECT_TRUE(app.spawn_thread([&] { ran = true; }).ok());
  settle(app);
  EXPECT_TRUE(ran);
}

TEST(LocalTime, FollowsVirtualTimeAcrossMinutesHoursDaysAndYears) {
  struct Case {
    LocalDateTime start;
    Duration elapsed;
    LocalDateTime expected;
  };
  // The cases roll over a minute, an hour, a day and a year; a leap-year February gains a 29th day
  // while a common year goes to March 1; under a second leaves the reading unchanged; and twenty
  // days carry across the year end.
  const Case cases[] = {
      {{2026, 12, 16, 9, 0, 0}, 90s, {2026, 12, 16, 9, 1, 30}},
      {{2026, 12, 16, 9, 59, 59}, 1s, {2026, 12, 16, 10, 0, 0}},
      {{2026, 12, 16, 23, 59, 30}, 45s, {2026, 12, 17, 0, 0, 15}},
      {{2026, 12, 31, 23, 0, 0}, 2h, {2027, 1, 1, 1, 0, 0}},
      {{2028, 2, 28, 23, 30, 0}, 1h, {2028, 2, 29, 0, 30, 0}},
      {{2026, 2, 28, 23, 30, 0}, 1h, {2026, 3, 1, 0, 30, 0}},
      {{2026, 12, 16, 9, 0, 0}, 999ms, {2026, 12, 16, 9, 0, 0}},
      {{2026, 12, 16, 9, 0, 0}, 24h * 20, {2027, 1, 5, 9, 0, 0}},
  };
  for (const auto& c : cases) {
    App app = make_app(starting_at(c.start));
    advance(app, c.elapsed);
    EXPECT_EQ(app.local_now(), c.expected) << format_date(c.start) << " + " << c.elapsed.count() << " ns";
  }
}

TEST(LocalTime, SetLocalTimeRestartsTheReadingAndTheSystemClockKeepsGoing) {
  App app = make_app();
  const auto system_start = app.system_time_since_epoch();
  EXPECT_EQ(system_start, std::chrono::seconds(1797411600)) << "2026-12-16 09:00:00 taken as UTC";

  advance(app, 10min);
  // Only the local reading is moved; the system clock is untouched.
  set_local_time(app, {2026, 12, 16, 23, 58, 0});
  EXPECT_EQ(app.local_now(), (LocalDateTime{2026, 12, 16, 23, 58, 0}));
  advance(app, 3min);
  EXPECT_EQ(app.local_now(), (LocalDateTime{2026, 12, 17, 0, 1, 0}));
  // The system clock counted both advances, 10 + 3 = 13 minutes, ignoring the local reset.
  EXPECT_EQ(app.system_time_since_epoch() - system_start, 13min);
}

// Sets its flag when it goes, which for an object on a sleeping thread's stack means unwinding.
struct Unwound {
  // Shared so the test can still read the flag after the object is gone.
  std::shared_ptr<std::atomic<bool>> flag;
  ~Unwound() { *flag = true; }
};

TEST(AppEnd, LastHandleGoingUnwindsSleepingThreadsAndRemovesTheTemporaryFolder) {
  auto unwound = std::make_shared<std::atomic<bool>>(false);
  auto woke = std::make_shared<std::atomic<bool>>(false);
  std::filesystem::path config_dir;
  {
    App app = make_app();
    config_dir = world(app).config_dir;
    std::filesystem::create_directories(config_dir / "nested");
    // A raw pointer rather than an App copy, so the thread holds no handle and the local app is
    // the last one.
    App* handle = &app;
    ASSERT_TRUE(app.spawn_thread([handle, unwound, woke] {
      Unwound guard{unwound};
      handle->sleep(24h);
      *woke = true;
    }));
    settle(app);
    EXPECT_FALSE(*unwound);
  }
  EXPECT_TRUE(*unwound);
  // Leaving the block unwound the sleeping thread's stack without waking it from its sleep.
  EXPECT_FALSE(*woke);
  // The temporary folder goes even with nested content.
  EXPECT_FALSE(std::filesystem::exists(config_dir));
}

TEST(AppEnd, EndingBreaksCyclesThroughHandlesHeldByThreadsAndHandlers) {
  auto unwound = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<AppImpl> impl;
  {
    App app = make_app();
    // A weak pointer watches the app's state without keeping it alive.
    impl = app.impl();
    // Every one of these keeps a handle of the app, as the system's reactions do.
    app.spawn_ticks(5s, [app, unwound]() mutable {
      Unwound guard{unwound};
      app.sleep(1h);
    });
    auto window = app.create_window(window_labelled("main"));
    ASSERT_TRUE(window.ok());
    window->on_event([app](const WindowEvent&) {});
    app.manage<App>(app);
    settle(app);
    end(app);
    EXPECT_TRUE(*unwound);
    // end unwound the tick thread, but the local handle still keeps the state alive.
    EXPECT_FALSE(impl.expired());
  }
  // With the local handle gone the state is freed, so end had broken every cycle.
  EXPECT_TRUE(impl.expired());
}

// An app left to the end of its test, with its handles held by its own thread and handlers, ends
// with the test; the suite's teardown comes after that and checks it.
class AppLeftToItsTest : public testing::Test {
 protected:
  // Runs after the test body and its app are gone.
  static void TearDownTestSuite() {
    EXPECT_TRUE(impl.expired());
    EXPECT_TRUE(*unwound);
  }
  static inline std::weak_ptr<AppImpl> impl;
  static inline auto unwound = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(AppLeftToItsTest, EndsWithTheTest) {
  App app = make_app();
  impl = app.impl();
  app.spawn([app, flag = unwound]() mutable {
    Unwound guard{flag};
    app.sleep(24h);
  });
  ASSERT_TRUE(app.create_window(window_labelled("main")).ok());
  app.window("main")->on_event([app](const WindowEvent&) {});
  // The test returns without calling end; the teardown shows the cycles were still broken.
  settle(app);
}

TEST(AppEnd, AnEndedAppRefusesNewWork) {
  App app = make_app();
  end(app);
  EXPECT_FALSE(app.spawn_thread([] {}).ok());
  EXPECT_FALSE(app.create_window(window_labelled("main")).ok());
  advance(app, 1s);
  // On an ended app, moving time and settling must still return.
  settle(app);
}

}  // namespace
}  // namespace platform::sim
