/*
 * Checks start-up. It covers the exact-match rule for the autostart flag, the eight platform
 * services and their settings, and the whole app as make_builder assembles it, run on the
 * in-memory backend. That run is checked for main's visibility under saved state and login
 * launches, for second launches, and for the exit code and message of a failed setup.
 */
#include "main/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/sim.h"

namespace korvenwyld {
namespace {

namespace sim = platform::sim;
using std::string_view;

// Only an argument equal byte for byte to "--autostart" counts, at any position, including the
// first. Case changes, prefixes, suffixes, surrounding spaces and a trailing NUL inside the view
// all miss. Invalid bytes in other arguments do not stop the scan.
TEST(LaunchedFromAutostart, OnlyTheExactArgumentAnywhere) {
  const struct {
    std::vector<string_view> args;
    bool expected;
  } cases[] = {
      {{"/usr/bin/korvenwyld"}, false},
      {{"/usr/bin/korvenwyld", "--autostart"}, true},
      {{"/usr/bin/korvenwyld", "--verbose", "x", "--autostart"}, true},
      {{"/usr/bin/korvenwyld", "--autostart", "--autostart"}, true},
      {{"--autostart"}, true},  // the program's own path counts too
      {{"korvenwyld", "--AUTOSTART"}, false},
      {{"korvenwyld", "--Autostart"}, false},
      {{"korvenwyld", "--autostart=1"}, false},
      {{"korvenwyld", "--autostart="}, false},
      {{"korvenwyld", "-autostart"}, false},
      {{"korvenwyld", "autostart"}, false},
      {{"korvenwyld", " --autostart"}, false},
      {{"korvenwyld", "--autostart "}, false},
      {{"korvenwyld", string_view("--autostart\0", 12)}, false},
      {{"korvenwyld", "--autostart\xff"}, false},
      {{"korvenwyld", "\xc3\x28", "--autostart"}, true},  // invalid UTF-8 stops nothing
      {{"korvenwyld", "\xff\xfe"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (string_view a : c.args) shown += std::string(a) + " ";
    EXPECT_EQ(launched_from_autostart(c.args), c.expected) << shown;
  }
}

TEST(PlatformServices, EightInTheirOrderWithTheirSettings) {
  const std::vector<platform::Service> services = platform_services();
  ASSERT_EQ(services.size(), 8u);
  // Each variant's index() equals its position, so the list holds alternatives 0 to 7 in order.
  for (size_t i = 0; i < services.size(); ++i) EXPECT_EQ(services[i].index(), i) << i;

  const auto& single = std::get<platform::SingleInstanceService>(services[0]);
  EXPECT_TRUE(static_cast<bool>(single.on_second_instance));
  const auto& window_state = std::get<platform::WindowStateService>(services[1]);
  EXPECT_EQ(window_state.skipped_labels, (std::vector<std::string>{"capture", "now-pill"}));
  EXPECT_EQ(window_state.file_name, ".window-state.json");
  EXPECT_EQ(std::get<platform::LoginItemService>(services[2]).args, std::vector<std::string>{"--autostart"});
}

// The real application, as start-up assembles it, run on the in-memory backend.
struct StartedApp {
  // value() assumes the build succeeds. The saved window state and the faults are seeded before
  // run, so the run's setup sees both.
  explicit StartedApp(bool from_autostart, std::optional<sim::SavedWindowState> saved_main = std::nullopt,
                      void (*inject)(sim::Faults&) = nullptr)
      : app(make_builder(from_autostart).build(platform::AppContext{}).value()), world(sim::world(app)) {
    if (saved_main) world.saved_window_state["main"] = *saved_main;
    if (inject) inject(world.faults);
    exit_code = platform::run(app);
  }
  platform::App app;
  sim::World& world;
  int exit_code = -1;
};

TEST(StartUp, StartsTheServicesInOrderAndRunsTheSetupStep) {
  StartedApp started(false);
  EXPECT_EQ(started.exit_code, 0);
  EXPECT_EQ(started.world.service_order,
            (std::vector<std::string>{"single-instance", "window-state", "login-item", "dialog",
                                      "notification", "opener", "process", "updater"}));
  EXPECT_TRUE(started.world.windows.at("main").visible);
  EXPECT_TRUE(started.world.tray.has_value());
  EXPECT_TRUE(started.world.stderr_lines.empty());
}

// The restore of saved state comes before the hide, so even a saved visible state ends hidden.
TEST(StartUp, FromTheLoginItemMainStaysHiddenWhateverWasSaved) {
  for (const std::optional<sim::SavedWindowState>& saved :
       {std::optional<sim::SavedWindowState>{}, std::optional(sim::SavedWindowState{.visible = true}),
        std::optional(sim::SavedWindowState{.visible = false})}) {
    StartedApp started(true, saved);
    EXPECT_EQ(started.exit_code, 0);
    EXPECT_FALSE(started.world.windows.at("main").visible);
    EXPECT_TRUE(started.world.tray.has_value());
  }
}

TEST(StartUp, ANormalLaunchShowsMainEvenWhenSavedHidden) {
  StartedApp started(false, sim::SavedWindowState{.visible = false});
  EXPECT_TRUE(started.world.windows.at("main").visible);
}

TEST(StartUp, ASecondLaunchShowsAndFocusesMain) {
  StartedApp started(true);
  const int focus_calls = started.world.windows.at("main").focus_calls;
  // The second launch carries --autostart, yet it still shows main and adds exactly one focus
  // call.
  sim::launch_second_instance(started.app, {"korvenwyld", "--autostart"}, "/tmp");
  EXPECT_TRUE(started.world.windows.at("main").visible);
  EXPECT_EQ(started.world.windows.at("main").focus_calls, focus_calls + 1);
}

TEST(StartUp, ASetupFailureIsReportedWithItsTextAndCode101) {
  StartedApp started(false, std::nullopt, [](sim::Faults& f) { f.hotkey_register = 1; });
  // 101 is the code run returns when setup fails, and the single stderr line nests the step's
  // error text inside two prefixes.
  EXPECT_EQ(started.exit_code, 101);
  ASSERT_EQ(started.world.stderr_lines.size(), 1u);
  EXPECT_EQ(started.world.stderr_lines[0],
            "Failed to setup app: error encountered during setup hook: hotkey_register: simulated failure");
}

}  // namespace
}  // namespace korvenwyld
