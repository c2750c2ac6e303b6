/*
 * Checks the setup step on the in-memory backend. It covers how the main window's inner size comes
 * from the primary monitor, what setup_app registers and builds when every stage succeeds, how a
 * launch from the login item hides the window, and how a fault injected at each stage stops the
 * later stages while the earlier ones stay done. Each test or table row starts from a fresh
 * sim::make_app, so faults and world state never carry over.
 */
#include "main/setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "main/autostart_prompt_state.h"
#include "main/capture_state.h"
#include "main/presence.h"
#include "platform/sim.h"
#include "sim_app.h"
#include "stop_alerts/last_alert.h"
#include "watchdog/heartbeat.h"

namespace korvenwyld {
namespace {

using platform::LogicalSize;
using platform::Monitor;
using platform::Result;
using std::optional;
namespace sim = platform::sim;

// Builds a successful primary-monitor query with the work area at the origin, from the raw width,
// height and scale factor the size cases pass.
Result<optional<Monitor>> monitor(int32_t width, int32_t height, double scale) {
  Monitor m;
  m.work_area = {0, 0, width, height};
  m.scale_factor = scale;
  return optional<Monitor>(m);
}

// The expected sizes trace the work area converted to logical units, less 24 wide and 56 high,
// capped at 1280 x 800 and floored at 600 x 480. For example, 2560 x 1550 at scale 2 is 1280 x 775
// logical, giving 1256 x 719, while 600 x 500 would give 576 x 444, so the minimum wins.
TEST(MainWindowSize, FollowsTheLogicalWorkAreaWithinItsBounds) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    Result<optional<Monitor>> primary;
    LogicalSize expected;
  } cases[] = {
      {"large", monitor(1440, 875, 1), {1280, 800}},
      {"just_below_the_default", monitor(1280, 775, 1), {1256, 719}},
      {"small", monitor(800, 575, 1), {776, 519}},
      {"minimum_wins_over_the_work_area", monitor(600, 500, 1), {600, 480}},
      {"scaled", monitor(2560, 1550, 2), {1256, 719}},
      {"not_rounded", monitor(1500, 1000, 1.5), {976, 1000 / 1.5 - 56}},
      {"no_primary_monitor", optional<Monitor>(), {1280, 800}},
      {"failed_query", platform::make_error("no display"), {1280, 800}},
      {"zero_scale", monitor(800, 575, 0), {1280, 800}},
      {"negative_scale", monitor(800, 575, -1), {1280, 800}},
      {"infinite_scale", monitor(800, 575, inf), {1280, 800}},
      {"nan_scale", monitor(800, 575, std::nan("")), {1280, 800}},
  };
  // A missing monitor, a failed query and a scale that is zero, negative, infinite or NaN each
  // fall back to the 1280 x 800 default. "not_rounded" expects 1000 / 1.5 - 56, so the height
  // stays fractional.
  for (const auto& c : cases) EXPECT_EQ(main_window_size(c.primary), c.expected) << c.name;
}

TEST(SetupStep, CreatesTheMainWindowRegistersStateAndBuildsTheTray) {
  platform::App app = sim::make_app();
  ASSERT_TRUE(setup_app(app, false).ok());
  sim::World& world = sim::world(app);

  for (bool registered : {app.state<PresenceState>() != nullptr, app.state<AutostartPromptState>() != nullptr,
                          app.state<Heartbeat>() != nullptr, app.state<LastCapture>() != nullptr,
                          app.state<PendingCapture>() != nullptr, app.state<SharedClipboard>() != nullptr,
                          app.state<LastAlert>() != nullptr}) {
    EXPECT_TRUE(registered);
  }

  ASSERT_EQ(world.window_order, std::vector<std::string>{"main"});
  const sim::WindowRecord& main = world.windows.at("main");
  EXPECT_EQ(main.options.page.kind, platform::WindowPage::Kind::Packaged);
  EXPECT_EQ(main.options.page.location, "index.html");
  EXPECT_EQ(main.options.title, "Korvenwyld");
  // The default monitor's work area is 1920 x 1048 at scale 1.
  EXPECT_EQ(main.options.inner_size, (LogicalSize{1280, 800}));
  EXPECT_EQ(main.options.min_inner_size, (LogicalSize{600, 480}));
  EXPECT_TRUE(main.options.resizable);
  EXPECT_TRUE(main.options.decorations);
  EXPECT_TRUE(main.options.centered);
  EXPECT_TRUE(main.options.zoom_hotkeys);
  EXPECT_FALSE(main.options.always_on_top);
  EXPECT_FALSE(main.options.utility);
  EXPECT_TRUE(main.options.visible);
  EXPECT_TRUE(main.visible);

  ASSERT_EQ(world.hotkeys.size(), 1u);
  EXPECT_TRUE(world.hotkeys[0].control);
  EXPECT_TRUE(world.hotkeys[0].shift);
  EXPECT_FALSE(world.hotkeys[0].alt);
  EXPECT_EQ(world.hotkeys[0].key, "F");

  ASSERT_TRUE(world.tray.has_value());
  const platform::TrayOptions& tray = world.tray->options;
  EXPECT_EQ(tray.id, "main-tray");
  EXPECT_EQ(tray.tooltip, "Korvenwyld");
  EXPECT_EQ(tray.title, "");
  EXPECT_TRUE(tray.menu_on_left_click);
  EXPECT_EQ(tray.icon.width, 32u);
  // Comparing buffer addresses checks that the tray uses the context's default icon pixels
  // themselves.
  EXPECT_EQ(tray.icon.rgba.data(), app.context().default_icon.rgba.data());
  std::vector<std::string> ids;
  for (const platform::MenuItem& item : tray.menu.items) ids.push_back(item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"toggle-pill", "toggle-stop-reminders", "capture", "open",
                                           "autostart", "quit"}));
  EXPECT_TRUE(world.stderr_lines.empty());
}

TEST(SetupStep, FromTheLoginItemTheMainWindowIsHiddenAfterTheRestore) {
  platform::App app = sim::make_app();
  ASSERT_TRUE(setup_app(app, true).ok());
  sim::World& world = sim::world(app);
  EXPECT_FALSE(world.windows.at("main").options.visible);
  EXPECT_FALSE(world.windows.at("main").visible);
  EXPECT_TRUE(world.tray.has_value());
}

TEST(SetupStep, AHideErrorAfterTheRestoreIsIgnored) {
  platform::App app = sim::make_app();
  // One injected hide failure: setup still succeeds and goes on to build the tray, so the hide
  // result does not end the step.
  sim::world(app).faults.hide = 1;
  EXPECT_TRUE(setup_app(app, true).ok());
  EXPECT_TRUE(sim::world(app).tray.has_value());
}

// Each failure ends the step with the platform's text; what came before it stays done.
TEST(SetupStep, FailuresCarryTheErrorTextAndStopTheLaterSteps) {
  const struct {
    const char* name;
    void (*inject)(platform::sim::Faults&);
    bool window_made;
    bool hotkey_added;
  } cases[] = {
      {"window", [](sim::Faults& f) { f.create_window = 1; }, false, false},
      {"hotkey_registration", [](sim::Faults& f) { f.hotkey_register = 1; }, true, false},
      {"first_menu_item", [](sim::Faults& f) { f.menu_item_at = 0; }, true, true},
      {"last_menu_item", [](sim::Faults& f) { f.menu_item_at = 5; }, true, true},
      {"menu", [](sim::Faults& f) { f.menu = 1; }, true, true},
      {"tray", [](sim::Faults& f) { f.tray_create = 1; }, true, true},
  };
  // Read together, the rows imply the stage order: the presence and autostart-prompt states, then
  // the main window with the heartbeat and last-alert states, then the hotkey, the six menu items,
  // the menu and finally the tray. menu_item_at 0 and 5 fail the first and last of the six items.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::App app = sim::make_app();
    sim::World& world = sim::world(app);
    c.inject(world.faults);
    const platform::Status status = setup_app(app, false);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().message.find("simulated failure"), std::string::npos) << status.error().message;
    // No row gets a tray, because tray creation is the last stage and every row fails at or before
    // it.
    EXPECT_FALSE(world.tray.has_value());
    EXPECT_NE(app.state<PresenceState>(), nullptr);
    EXPECT_NE(app.state<AutostartPromptState>(), nullptr);
    EXPECT_EQ(world.windows.count("main"), c.window_made ? 1u : 0u);
    EXPECT_EQ(app.state<Heartbeat>() != nullptr, c.window_made);
    EXPECT_EQ(app.state<LastAlert>() != nullptr, c.window_made);
    EXPECT_EQ(world.hotkeys.size(), c.hotkey_added ? 1u : 0u);
  }
}

}  // namespace
}  // namespace korvenwyld
