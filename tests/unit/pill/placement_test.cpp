/*
 * Checks where the pill window is placed and how it is created. computed_pill_position puts the
 * pill at the top right of a monitor's work area, twenty logical pixels in from each edge.
 * ensure_pill_window uses a saved pair from the preferences file instead when some monitor still
 * shows part of the pill there, and otherwise uses the computed place. Cases that need their own
 * monitors or saved file each build a fresh simulated app, so nothing carries over between them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pill_fixture.h"

namespace korvenwyld {
namespace {

namespace sim = platform::sim;
using platform::Monitor;
using platform::PhysicalPosition;
using platform::PhysicalRect;
using testing_support::PillTest;

// Edge values for the scale, plus the limits a coordinate clamps to when the arithmetic leaves the
// 32-bit range.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

TEST(PillPlacement, TopRightOfTheWorkAreaTwentyLogicalPixelsIn) {
  const struct {
    PhysicalRect work_area;
    double scale;
    PhysicalPosition expected;
  } cases[] = {
      // 337.5 and 22.5 round away from zero, to 338 and 23.
      {{0, 50, 2560, 1550}, 1.125, {2199, 73}},
      {{0, 74, 2880, 1726}, 2.0, {2240, 114}},
      {{0, 32, 1920, 1048}, 1.0, {1600, 52}},
      // A second monitor left of the primary one.
      {{-1920, 0, 1920, 1080}, 1.0, {-320, 20}},
      // A scale that is not a positive finite number counts as 1.0.
      {{0, 32, 1920, 1048}, 0.0, {1600, 52}},
      {{0, 32, 1920, 1048}, -2.0, {1600, 52}},
      {{0, 32, 1920, 1048}, kInf, {1600, 52}},
      {{0, 32, 1920, 1048}, -kInf, {1600, 52}},
      {{0, 32, 1920, 1048}, kNaN, {1600, 52}},
      // Sizes beyond the 32-bit range saturate instead of wrapping.
      {{0, 32, 1920, 1048}, 1e12, {kMin, kMax}},
  };
  for (const auto& c : cases) {
    Monitor monitor;
    monitor.work_area = c.work_area;
    monitor.scale_factor = c.scale;
    EXPECT_EQ(computed_pill_position(monitor), c.expected) << "scale " << c.scale;
  }
}

TEST_F(PillTest, CreatedHiddenFramelessOnTopAtTheComputedPlace) {
  world.monitors[0].work_area = {0, 50, 2560, 1550};
  world.monitors[0].scale_factor = 1.125;
  ASSERT_TRUE(ensure_pill_window(app).ok());

  ASSERT_NE(pill(), nullptr);
  const platform::WindowOptions& options = pill()->options;
  EXPECT_EQ(options.label, "now-pill");
  EXPECT_EQ(options.page.kind, platform::WindowPage::Kind::Packaged);
  EXPECT_EQ(options.page.location, "pill.html");
  EXPECT_EQ(options.title, "Korvenwyld \u2014 Now");
  EXPECT_EQ(options.inner_size, (platform::LogicalSize{300, 48}));
  EXPECT_FALSE(options.resizable);
  EXPECT_FALSE(options.decorations);
  EXPECT_TRUE(options.always_on_top);
  EXPECT_TRUE(options.utility);
  EXPECT_FALSE(options.visible);
  EXPECT_FALSE(pill()->visible);
  EXPECT_EQ(pill()->position, (PhysicalPosition{2199, 73}));
}

// A saved pair counts when the 300 by 48 pill at that place overlaps some monitor's bounds by at
// least one pixel. At -2220 its right edge lands exactly on the left monitor's edge at -1920, and
// at y -48 its bottom lands on 0, so both fall back to 1600,52. A pair with one side missing falls
// back as well.
TEST_F(PillTest, ASavedPairIsUsedWhereAMonitorHoldsIt) {
  const struct {
    std::optional<int32_t> x, y;
    int monitor_query_faults;
    PhysicalPosition expected;
  } cases[] = {
      {10, 20, 0, {10, 20}},
      {1919, 1079, 0, {1919, 1079}},
      // On the second monitor, left of the primary one.
      {-1500, 300, 0, {-1500, 300}},
      // Dragged partly past the outer edges: some of the pill still shows.
      {-2000, 300, 0, {-2000, 300}},
      {500, -40, 0, {500, -40}},
      // On no present monitor (one unplugged, a smaller screen): placed as if nothing were saved.
      {1920, 500, 0, {1600, 52}},
      {-5000, 99999, 0, {1600, 52}},
      {-2220, 300, 0, {1600, 52}},
      {500, -48, 0, {1600, 52}},
      // Monitors that cannot be asked leave the saved place trusted.
      {-5000, 99999, 1, {-5000, 99999}},
      {10, std::nullopt, 0, {1600, 52}},
      {std::nullopt, 20, 0, {1600, 52}},
  };
  for (const auto& c : cases) {
    platform::App fresh = sim::make_app();
    sim::World& desktop = sim::world(fresh);
    Monitor left;
    left.name = "left";
    left.bounds = {-1920, 0, 1920, 1080};
    left.work_area = left.bounds;
    desktop.monitors.push_back(left);
    DesktopPrefs saved;
    saved.pillX = c.x;
    saved.pillY = c.y;
    ASSERT_TRUE(write_prefs_to_path(*prefs_file_path(fresh), saved).ok());
    // When the monitor query fails no overlap can be checked, and the saved pair is used as it
    // stands.
    desktop.faults.monitor_query = c.monitor_query_faults;
    ASSERT_TRUE(ensure_pill_window(fresh).ok());
    EXPECT_EQ(desktop.windows.at("now-pill").position, c.expected)
        << c.x.value_or(-1) << "," << c.y.value_or(-1);
    // Placing writes nothing: the saved place stays for when its monitor comes back.
    EXPECT_EQ(read_app_prefs(fresh), saved);
  }
}

// At scale 2 the pill is 600 by 96 physical pixels, so -400 and -80 still overlap the monitor. At
// -600 the right edge only meets 0, and the computed place 3840 - 600 - 40 = 3200, 0 + 40 = 40 is
// used instead.
TEST_F(PillTest, AtScaleTwoTheWholePillCountsForItsSavedPlace) {
  // 600 x 96 physical pixels: part of it still shows past the primary monitor's top or left edge.
  const struct {
    int32_t x, y;
    PhysicalPosition expected;
  } cases[] = {
      {-400, 500, {-400, 500}},
      {500, -80, {500, -80}},
      {-600, 500, {3200, 40}},
  };
  for (const auto& c : cases) {
    platform::App fresh = sim::make_app();
    sim::World& desktop = sim::world(fresh);
    desktop.monitors[0].bounds = {0, 0, 3840, 2160};
    desktop.monitors[0].work_area = desktop.monitors[0].bounds;
    desktop.monitors[0].scale_factor = 2;
    DesktopPrefs saved;
    saved.pillX = c.x;
    saved.pillY = c.y;
    ASSERT_TRUE(write_prefs_to_path(*prefs_file_path(fresh), saved).ok());
    ASSERT_TRUE(ensure_pill_window(fresh).ok());
    EXPECT_EQ(desktop.windows.at("now-pill").position, c.expected) << c.x << "," << c.y;
  }
}

// With no primary monitor, or with a failing monitor query, no place is computed, and the window
// keeps the position the simulated shell gives it.
TEST_F(PillTest, WithoutAPrimaryMonitorTheShellPlacesIt) {
  world.primary.reset();
  ASSERT_TRUE(ensure_pill_window(app).ok());
  EXPECT_EQ(pill()->position, (PhysicalPosition{0, 0}));

  platform::App failing = sim::make_app();
  sim::world(failing).faults.monitor_query = 1;
  ASSERT_TRUE(ensure_pill_window(failing).ok());
  EXPECT_EQ(sim::world(failing).windows.at("now-pill").position, (PhysicalPosition{0, 0}));
}

// A second call finds the window by its label: it ignores the newly saved pair, does not show the
// window and creates no second one. Setup never ran here, so the single entry in window_order is
// the pill.
TEST_F(PillTest, AnExistingWindowIsReturnedWithoutMovingOrShowingIt) {
  ASSERT_TRUE(ensure_pill_window(app).ok());
  pill()->position = {5, 6};
  DesktopPrefs saved;
  saved.pillX = 100;
  saved.pillY = 200;
  save_prefs(saved);

  const platform::Result<platform::Window> again = ensure_pill_window(app);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->label(), "now-pill");
  EXPECT_EQ(world.window_order.size(), 1u);
  EXPECT_EQ(pill()->position, (PhysicalPosition{5, 6}));
  EXPECT_FALSE(pill()->visible);
  EXPECT_EQ(pill()->show_calls, 0);
}

// The platform's error message is passed up unchanged, and no window record is left behind.
TEST_F(PillTest, ACreationFailureIsReturned) {
  world.faults.create_window = 1;
  const platform::Result<platform::Window> failed = ensure_pill_window(app);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "create_window: simulated failure");
  EXPECT_EQ(pill(), nullptr);
}

}  // namespace
}  // namespace korvenwyld
