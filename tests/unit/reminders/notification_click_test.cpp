/*
 * Tests what a notification click does. Each case sets up the app on the simulated platform, puts
 * a value in the shared LastAlert state, hides and minimises the main window, and simulates a
 * click with an action name. The main window must come back visible and unminimised, with exactly
 * one more focus call. The "open-shutdown" event reaches it only for an exact "tap" after the
 * stop-time alert. Further tests show that failing window calls do not block that event, that the
 * handler does nothing without a main window, and that it only raises the window when LastAlert is
 * not registered.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "main/reactions.h"
#include "main/setup.h"
#include "platform/sim.h"
#include "stop_alerts/last_alert.h"

namespace korvenwyld {
namespace {

namespace sim = platform::sim;

// Stands for what LastAlert holds before the click; Poisoned leaves its lock poisoned rather than
// holding a value.
enum class Stored { Nothing, ThirtyMinutes, StopTime, Poisoned };

// Writes through LastAlert::with, which hands the lambda the held value. Nothing leaves the state
// exactly as setup left it.
void store(LastAlert& last, Stored stored) {
  switch (stored) {
    case Stored::Nothing:
      break;
    case Stored::ThirtyMinutes:
      last.with([](auto& v) { v = Alert::ThirtyMinutes; });
      break;
    case Stored::StopTime:
      last.with([](auto& v) { v = Alert::StopTime; });
      break;
    case Stored::Poisoned:
      last.poison();
      break;
  }
}

// The click arrives through the handler that the setup step installed, on a backend thread.
TEST(NotificationClick, BringsTheMainWindowForwardAndOpensTheShutdownAfterTheStopReminder) {
  // Only the first row expects the shutdown view. The last row shows that the action name is
  // compared case-sensitively.
  const struct {
    const char* name;
    Stored stored;
    const char* action;
    bool opens_shutdown;
  } cases[] = {
      {"tap_after_stop_time", Stored::StopTime, "tap", true},
      {"tap_after_thirty_minutes", Stored::ThirtyMinutes, "tap", false},
      {"tap_with_nothing_shown", Stored::Nothing, "tap", false},
      {"tap_with_a_poisoned_lock", Stored::Poisoned, "tap", false},
      {"other_action_after_stop_time", Stored::StopTime, "default", false},
      {"tap_differing_in_case", Stored::StopTime, "Tap", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::App app = sim::make_app();
    ASSERT_TRUE(setup_app(app, false).ok());
    sim::World& world = sim::world(app);
    store(*app.state<LastAlert>(), c.stored);
    // Hiding and minimising first means the checks after the click prove that the click itself
    // restored the window.
    ASSERT_TRUE(app.window("main")->hide().ok());
    ASSERT_TRUE(app.window("main")->minimize().ok());
    // The focus count is taken before the click because setup may already have focused the window;
    // exactly one more call is expected.
    const int focus_calls = world.windows.at("main").focus_calls;
    // Clearing events leaves only those emitted by the click to be counted.
    world.events.clear();

    sim::click_notification(app, c.action);

    const sim::WindowRecord& main = world.windows.at("main");
    EXPECT_TRUE(main.visible);
    EXPECT_FALSE(main.minimized);
    EXPECT_EQ(main.focus_calls, focus_calls + 1);
    if (c.opens_shutdown) {
      ASSERT_EQ(world.events.size(), 1u);
      EXPECT_EQ(world.events[0].window, "main");
      EXPECT_EQ(world.events[0].name, "open-shutdown");
      EXPECT_TRUE(world.events[0].payload.is_null());
    } else {
      EXPECT_TRUE(world.events.empty());
    }
    // The click reads the last reminder and leaves it as it was.
    LastAlert& last = *app.state<LastAlert>();
    // The click must neither clear nor poison LastAlert; a stored StopTime is still there
    // afterwards.
    EXPECT_EQ(last.poisoned(), c.stored == Stored::Poisoned);
    if (c.stored == Stored::StopTime) {
      EXPECT_EQ(last.with([](auto& v) { return v; }), Alert::StopTime);
    }
  }
}

TEST(NotificationClick, FailingWindowOperationsDoNotStopTheShutdownEvent) {
  platform::App app = sim::make_app();
  ASSERT_TRUE(setup_app(app, false).ok());
  sim::World& world = sim::world(app);
  store(*app.state<LastAlert>(), Stored::StopTime);
  world.events.clear();
  // Sets a fault for each of show, unminimize and focus; the event must still go out after all
  // three fail.
  world.faults.show = world.faults.unminimize = world.faults.focus = 1;
  sim::click_notification(app, "tap");
  ASSERT_EQ(world.events.size(), 1u);
  EXPECT_EQ(world.events[0].name, "open-shutdown");
}

TEST(NotificationClick, WithoutAMainWindowNothingHappens) {
  platform::App app = sim::make_app();
  // Without setup_app no window exists, so LastAlert is registered directly and the handler is
  // called straight, not through a simulated click.
  store(app.manage<LastAlert>(), Stored::StopTime);
  on_notification_action(app, "tap");
  const sim::World& world = sim::world(app);
  EXPECT_TRUE(world.windows.empty());
  EXPECT_TRUE(world.events.empty());
}

TEST(NotificationClick, WithoutLastAlertOnlyTheWindowComesForward) {
  platform::App app = sim::make_app();
  // The window is created by hand and LastAlert is never registered, so the handler can raise the
  // window but has nothing to read for the event.
  platform::WindowOptions options;
  options.label = "main";
  options.visible = false;
  ASSERT_TRUE(app.create_window(options).ok());
  on_notification_action(app, "tap");
  const sim::World& world = sim::world(app);
  EXPECT_TRUE(world.windows.at("main").visible);
  EXPECT_TRUE(world.events.empty());
}

}  // namespace
}  // namespace korvenwyld
