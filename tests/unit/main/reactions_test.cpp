#include "main/reactions.h"

#include <gtest/gtest.h>

#include "platform/sim.h"
#include "sim_app.h"

namespace korvenwyld {
namespace {

namespace sim = platform::sim;
using ReactionsTest = testing_support::SimAppTest;

TEST_F(ReactionsTest, ClosingTheMainWindowHidesItAndKeepsIt) {
  EXPECT_TRUE(sim::request_close(app, "main"));
  ASSERT_EQ(world.windows.count("main"), 1u);
  EXPECT_FALSE(world.windows.at("main").visible);
  EXPECT_FALSE(world.exit_code.has_value());
}

TEST_F(ReactionsTest, ASecondLaunchShowsAndFocusesTheHiddenMainWindow) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"korvenwyld"}, std::vector<std::string>{"korvenwyld", "--autostart"}}) {
    ASSERT_TRUE(sim::request_close(app, "main"));
    ASSERT_TRUE(app.window("main")->minimize().ok());
    const int focus_calls = world.windows.at("main").focus_calls;
    on_second_instance(app, args, "/");
    const sim::WindowRecord& main = world.windows.at("main");
    EXPECT_TRUE(main.visible);
    EXPECT_TRUE(main.minimized);  // not unminimized
    EXPECT_EQ(main.focus_calls, focus_calls + 1);
  }
}

TEST(SecondInstance, WithoutAMainWindowNothingHappens) {
  platform::App app = sim::make_app();
  on_second_instance(app, {"--autostart"}, "/");
  EXPECT_TRUE(sim::world(app).windows.empty());
}

TEST_F(ReactionsTest, ReleasingTheHotkeyDoesNothing) {
  sim::press_hotkey(app, platform::HotkeyState::Released);
  EXPECT_EQ(world.window_order, std::vector<std::string>{"main"});
  EXPECT_TRUE(world.events.empty());
  EXPECT_TRUE(world.key_log.empty());
}

}  // namespace
}  // namespace korvenwyld
