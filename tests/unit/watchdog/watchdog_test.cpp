/*
 * Tests the watchdog that reloads the main window when a visible page stops sending heartbeats.
 * After setup_app its thread checks every five seconds, reloads after twenty seconds of silence,
 * keeps reloads sixty seconds apart and logs one line for each. WatchdogTest runs the whole system
 * on the simulated clock, while ReloadTest calls watchdog::reload directly.
 */
#include "watchdog/watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "main/setup.h"
#include "platform/sim.h"
#include "watchdog/heartbeat.h"

namespace korvenwyld {
namespace {

namespace sim = platform::sim;
using namespace std::chrono_literals;
using platform::Instant;

constexpr char kLine[] =
    "[watchdog] reloading the main window: no heartbeat from the page for 20 s while visible";
// A reload navigates to the window's current URL, so this is the address each reload is expected
// to revisit.
constexpr char kPageUrl[] = "http://127.0.0.1:47813/desktop-auth";

// The running system after its setup step: the watchdog thread checks 5 s, 10 s, ... after start.
struct WatchdogTest : ::testing::Test {
  platform::App app = sim::make_app();
  sim::World& world = sim::world(app);
  Instant started{};

  void SetUp() override {
    ASSERT_TRUE(setup_app(app, false).ok());
    sim::settle(app);
    started = app.monotonic_now();
    world.windows.at("main").url = kPageUrl;
  }

  Heartbeat& heartbeat() { return *app.state<Heartbeat>(); }
  void beat() { page_alive(heartbeat(), app.monotonic_now()); }
  size_t reloads() const { return world.windows.at("main").navigations.size(); }

  // Advances second by second; answers the times of the reloads that happened meanwhile.
  std::vector<Instant> run_for(std::chrono::seconds total) {
    std::vector<Instant> times;
    for (std::chrono::seconds s{0}; s < total; ++s) {
      const size_t before = reloads();
      sim::advance(app, 1s);
      if (reloads() > before) times.push_back(app.monotonic_now());
    }
    return times;
  }
};

// With checks at 5 s, 10 s and so on, a beat 2 s after start turns twenty seconds silent at 22 s.
// The check at 25 s reloads it, 23 s after the beat and inside the 20 to 25 s bounds.
TEST_F(WatchdogTest, ASilentVisiblePageIsReloadedAfterTwentySecondsThenEverySixty) {
  sim::advance(app, 2s);  // off the 5 s beat of the checks
  beat();
  const Instant last_beat = app.monotonic_now();
  const std::vector<Instant> times = run_for(200s);

  ASSERT_GE(times.size(), 3u);
  EXPECT_GE(times[0] - last_beat, 20s);
  EXPECT_LE(times[0] - last_beat, 25s);
  for (size_t i = 1; i < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], 60s) << i;
    EXPECT_LE(times[i] - times[i - 1], 65s) << i;
  }
  EXPECT_EQ(world.stderr_lines, std::vector<std::string>(times.size(), kLine));
  EXPECT_EQ(world.windows.at("main").navigations, std::vector<std::string>(times.size(), kPageUrl));
}

// Gaps of 19 s, repeated twelve times over 228 s, never reach twenty.
TEST_F(WatchdogTest, HeartbeatsWithoutATwentySecondGapNeverReload) {
  for (int i = 0; i < 12; ++i) {
    beat();
    sim::advance(app, 19s);
  }
  EXPECT_EQ(reloads(), 0u);
  EXPECT_TRUE(world.stderr_lines.empty());
}

TEST_F(WatchdogTest, APageThatNeverSendsAHeartbeatIsNeverReloaded) {
  sim::advance(app, 10min);
  EXPECT_EQ(reloads(), 0u);
  EXPECT_TRUE(world.stderr_lines.empty());
}

// Two minutes away is far past twenty seconds of silence, yet nothing reloads until the window is
// back; then the next check within 5 s reloads once. 1000 is_visible faults make visibility
// unreadable, which counts as not visible. The cases share one fixture, so before carries the
// earlier reloads.
TEST_F(WatchdogTest, AHiddenOrMinimizedWindowIsNotReloadedUntilItIsBack) {
  const struct {
    const char* name;
    std::function<void(platform::App&, sim::World&)> leave;
    std::function<void(platform::App&, sim::World&)> come_back;
  } cases[] = {
      {"hidden", [](platform::App& a, sim::World&) { ASSERT_TRUE(a.window("main")->hide().ok()); },
       [](platform::App& a, sim::World&) { ASSERT_TRUE(a.window("main")->show().ok()); }},
      {"minimized", [](platform::App& a, sim::World&) { ASSERT_TRUE(a.window("main")->minimize().ok()); },
       [](platform::App& a, sim::World&) { ASSERT_TRUE(a.window("main")->unminimize().ok()); }},
      {"visibility_unknown", [](platform::App&, sim::World& w) { w.faults.is_visible = 1000; },
       [](platform::App&, sim::World& w) { w.faults.is_visible = 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = reloads();
    beat();
    c.leave(app, world);
    sim::advance(app, 2min);
    EXPECT_EQ(reloads(), before);
    c.come_back(app, world);
    sim::advance(app, 5s);
    EXPECT_EQ(reloads(), before + 1);
  }
}

// Unlike visibility, an unreadable minimized state does not hold back the reload that falls due
// about 20 s after the beat.
TEST_F(WatchdogTest, AnUnknownMinimizedStateCountsAsOnScreen) {
  beat();
  world.faults.is_minimized = 1000;
  sim::advance(app, 25s);
  EXPECT_EQ(reloads(), 1u);
}

// At now, 2 s after start, both times are 50 s old, so the silence is already past twenty seconds.
// The spacing holds the reload until now + 10 s: the check 8 s after now is held, and the one 13 s
// after now reloads.
TEST_F(WatchdogTest, AReloadFiftySecondsAgoHoldsTheNextOneForTenMore) {
  sim::advance(app, 2s);
  const Instant now = app.monotonic_now();
  heartbeat().with([&](HeartbeatState& state) {
    state.last_alive = now - 50s;
    state.last_reload = now - 50s;
  });
  EXPECT_TRUE(run_for(9s).empty());
  EXPECT_TRUE(world.stderr_lines.empty());
  const std::vector<Instant> times = run_for(10s);
  ASSERT_EQ(times.size(), 1u);
  EXPECT_LE(times[0] - now, 15s);
}

// Once the heartbeat lock is poisoned the thread stops checking, so three silent minutes bring no
// reload.
TEST_F(WatchdogTest, APoisonedLockStopsTheChecks) {
  beat();
  heartbeat().poison();
  sim::advance(app, 3min);
  EXPECT_EQ(reloads(), 0u);
}

// The spawn error's message becomes the setup step's error, and no tray is created.
TEST(WatchdogStart, AThreadThatCannotStartFailsTheSetupStep) {
  platform::App app = sim::make_app();
  sim::world(app).faults.spawn_thread = 1;
  const platform::Status status = setup_app(app, false);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "spawn_thread: simulated failure");
  EXPECT_FALSE(sim::world(app).tray.has_value());
}

// reload itself, called directly, with no watchdog thread running beside it.
struct ReloadTest : ::testing::Test {
  platform::App app = sim::make_app();
  sim::World& world = sim::world(app);
  platform::Window main = open_main();

  // Runs as a member initializer after app and world, following declaration order. It manages
  // Heartbeat and creates the window without setup_app, so no watchdog thread is started.
  platform::Window open_main() {
    app.manage<Heartbeat>();
    platform::WindowOptions options;
    options.label = "main";
    platform::Window window = app.create_window(options).value();
    world.windows.at("main").url = kPageUrl;
    return window;
  }

  Heartbeat& heartbeat() { return *app.state<Heartbeat>(); }
  size_t reloads() const { return world.windows.at("main").navigations.size(); }
};

// Each case starts from a beat 30 s ago. A reload happens when there was no earlier one or the
// last was at least 60 s back, so 60 s less 1 ns and a future time are both skipped. A reload sets
// both times to now and writes the reason's line; a skip changes nothing.
TEST_F(ReloadTest, AReloadWithinSixtySecondsOfTheLastIsSkipped) {
  const Instant now = app.monotonic_now();
  const struct {
    const char* name;
    std::optional<Instant> last_reload;
    bool reloads;
  } cases[] = {
      {"never_reloaded", std::nullopt, true},
      {"fifty_seconds_ago", now - 50s, false},
      {"just_under_a_minute_ago", now - 60s + 1ns, false},
      {"a_minute_ago", now - 60s, true},
      {"in_the_future", now + 5s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    heartbeat().with([&](HeartbeatState& state) { state = {now - 30s, c.last_reload}; });
    world.stderr_lines.clear();
    world.windows.at("main").navigations.clear();
    watchdog::reload(app, main, "why");

    EXPECT_EQ(reloads(), c.reloads ? 1u : 0u);
    EXPECT_EQ(world.stderr_lines, c.reloads
                                      ? std::vector<std::string>{"[watchdog] reloading the main window: why"}
                                      : std::vector<std::string>{});
    const HeartbeatState state = *heartbeat().with([](HeartbeatState& s) { return s; });
    EXPECT_EQ(state.last_reload, c.reloads ? now : c.last_reload);
    EXPECT_EQ(state.last_alive, c.reloads ? now : now - 30s);
  }
}

// Behind a poisoned lock reload keeps no spacing and records nothing, so back-to-back calls both
// navigate while the stored times stay at 1 s.
TEST_F(ReloadTest, APoisonedLockReloadsEveryTimeWithoutRecording) {
  heartbeat().with([](HeartbeatState& state) { state.last_reload = state.last_alive = Instant{1s}; });
  heartbeat().poison();
  watchdog::reload(app, main, "why");
  watchdog::reload(app, main, "why");
  EXPECT_EQ(reloads(), 2u);
  EXPECT_EQ(world.stderr_lines.size(), 2u);
  const HeartbeatState state = heartbeat().with_even_if_poisoned([](HeartbeatState& s) { return s; });
  EXPECT_EQ(state.last_reload, Instant{1s});
  EXPECT_EQ(state.last_alive, Instant{1s});
}

TEST_F(ReloadTest, TheReloadGoesToTheCurrentAddressAndStopsWhenItCannotBeRead) {
  world.windows.at("main").url = "korvenwyld://localhost/index.html";
  watchdog::reload(app, main, "why");
  EXPECT_EQ(world.windows.at("main").navigations,
            std::vector<std::string>{"korvenwyld://localhost/index.html"});

  // The failed read still counts as a reload: the line is written and the time recorded.
  sim::advance(app, 60s);
  // 60 s passed first so the spacing allows this call; the unreadable URL skips only the
  // navigation.
  world.faults.url = 1;
  watchdog::reload(app, main, "why");
  EXPECT_EQ(reloads(), 1u);
  EXPECT_EQ(world.stderr_lines.size(), 2u);
  EXPECT_EQ(heartbeat().with([](HeartbeatState& s) { return s.last_reload; }).value(), app.monotonic_now());

  // A failed navigation is ignored the same way.
  sim::advance(app, 60s);
  world.faults.navigate = 1;
  watchdog::reload(app, main, "why");
  EXPECT_EQ(reloads(), 1u);
  EXPECT_EQ(world.stderr_lines.size(), 3u);
}

// With no Heartbeat managed there is no spacing to keep, so every call reloads.
TEST(WatchdogReload, WithoutHeartbeatStateItStillReloads) {
  platform::App app = sim::make_app();
  platform::WindowOptions options;
  options.label = "main";
  platform::Window main = app.create_window(options).value();
  watchdog::reload(app, main, "why");
  watchdog::reload(app, main, "why");
  EXPECT_EQ(sim::world(app).windows.at("main").navigations.size(), 2u);
}

}  // namespace
}  // namespace korvenwyld
