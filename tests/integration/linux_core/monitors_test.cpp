/*
 * Integration tests for monitor queries on a 1280x800 virtual screen: the primary monitor's
 * bounds, scale and work area, finding the monitor under a point, following the pointer, answering
 * a query made on a worker thread, and converting between GDK's logical pixels and physical ones.
 * Each test builds its app from the DesktopTest fixture and waits on asynchronous display changes
 * with pump_until. The scaled case runs the same test again in a child process whose environment
 * sets GDK_SCALE to 2, and the parent only checks that the child ends with 0.
 */
#include <gtk/gtk.h>

#include <cstdlib>
#include <thread>

#include "fixture.h"
#include "window_internal.h"

namespace linux_core_test {
namespace {

using platform::PhysicalPosition;
using platform::PhysicalRect;

class MonitorTest : public DesktopTest {};

TEST_F(MonitorTest, ThePrimaryMonitorCoversTheScreenWithItsWorkArea) {
  auto app = build();
  auto primary = app.primary_monitor();
  ASSERT_TRUE(primary.ok() && primary->has_value());
  const platform::Monitor& monitor = **primary;
  EXPECT_EQ(monitor.bounds, (PhysicalRect{0, 0, 1280, 800}));
  EXPECT_EQ(monitor.scale_factor, 1.0);
  const PhysicalRect& work = monitor.work_area;
  EXPECT_GT(work.width, 0);
  EXPECT_GT(work.height, 0);
  // The work area must lie inside the bounds: its origin inside, and its right and bottom edges no
  // further than 1280 and 800.
  EXPECT_TRUE(monitor.bounds.contains(work.x, work.y));
  EXPECT_LE(work.x + work.width, 1280);
  EXPECT_LE(work.y + work.height, 800);
}

TEST_F(MonitorTest, FindsTheMonitorUnderAPoint) {
  auto app = build();
  struct Case {
    double x, y;
    bool found;
  };
  // The bounds are half-open: 1279,799 is the last pixel inside, while 1280 and 800 are just past
  // the edge, as is -1. Fractional coordinates such as 640.5 are accepted.
  for (Case c : {Case{0, 0, true}, Case{1279, 799, true}, Case{640.5, 10, true}, Case{1280, 10, false},
                 Case{10, 800, false}, Case{-1, 10, false}}) {
    auto monitor = app.monitor_from_point(c.x, c.y);
    // A point on no monitor is still an ok result, holding no monitor rather than an error.
    ASSERT_TRUE(monitor.ok());
    EXPECT_EQ(monitor->has_value(), c.found) << c.x << "," << c.y;
  }
}

TEST_F(MonitorTest, TheCursorPositionFollowsThePointer) {
  auto app = build();
  for (PhysicalPosition target : {PhysicalPosition{321, 123}, PhysicalPosition{5, 790}}) {
    move_pointer(target.x, target.y);
    // The pointer moves through the display server, so the position is polled until it matches.
    EXPECT_TRUE(pump_until([&] { return *app.cursor_position() == target; }));
  }
}

TEST_F(MonitorTest, QueriesFromAnotherThreadAreAnsweredByTheMainThread) {
  auto app = build();
  std::optional<platform::Result<std::optional<platform::Monitor>>> answer;
  std::atomic<bool> done = false;
  std::thread worker([&] {
    answer = app.primary_monitor();
    done = true;
  });
  // The main thread pumps events until the worker sets the flag, and only then joins it.
  EXPECT_TRUE(pump_until([&] { return bool(done); }));
  worker.join();
  ASSERT_TRUE(answer && answer->ok() && answer->value().has_value());
  EXPECT_EQ(answer->value()->bounds, (PhysicalRect{0, 0, 1280, 800}));
}

// GDK works in logical pixels; with a scale of 2 the system still sees physical ones.
TEST_F(MonitorTest, ScaledDisplayConvertsToPhysicalPixels) {
  if (!is_child_run("MonitorTest.ScaledDisplayConvertsToPhysicalPixels")) {
    EXPECT_EQ(run_child_test("MonitorTest.ScaledDisplayConvertsToPhysicalPixels", {{"GDK_SCALE", "2"}}), 0);
    return;
  }
  auto app = build();
  auto primary = app.primary_monitor();
  ASSERT_TRUE(primary.ok() && primary->has_value());
  EXPECT_EQ((*primary)->bounds, (PhysicalRect{0, 0, 1280, 800}));
  EXPECT_EQ((*primary)->scale_factor, 2.0);
  EXPECT_TRUE(app.monitor_from_point(1200, 700)->has_value());

  auto window = make_window(app, window_options("scaled"));
  EXPECT_EQ(*window.scale_factor(), 2.0);
  ASSERT_TRUE(window.set_position({400, 300}));
  EXPECT_TRUE(pump_until([&] { return *window.outer_position() == PhysicalPosition{400, 300}; }));
  int x = 0;
  int y = 0;
  gtk_window_get_position(platform::linux_backend::gtk_window_of(window), &x, &y);
  // GDK sees the physical 400,300 divided by the scale of 2, which is 200,150.
  EXPECT_EQ(x, 200);
  EXPECT_EQ(y, 150);

  move_pointer(500, 302);
  // The pointer is placed in physical pixels and read back unchanged, with no halving.
  EXPECT_TRUE(pump_until([&] { return *app.cursor_position() == PhysicalPosition{500, 302}; }));
}

}  // namespace
}  // namespace linux_core_test
