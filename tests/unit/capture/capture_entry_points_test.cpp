#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_fixture.h"
#include "main/capture_state.h"
#include "main/sim_app.h"
#include "platform/sim.h"

namespace korvenwyld {
namespace {

namespace sim = platform::sim;
using testing_support::kCopyKeystroke;
using CaptureEntryPointsTest = testing_support::SimAppTest;

TEST_F(CaptureEntryPointsTest, TheHotkeyAndTheTrayItemOpenTheCaptureWindow) {
  world.front_window = platform::FrontWindow{"Notes", "Report 1"};
  world.on_copy_keystroke = [](sim::World& w) { w.clipboard = "S"; };
  for (const char* entry : {"hotkey", "tray"}) {
    SCOPED_TRACE(entry);
    if (world.windows.contains("capture")) {
      ASSERT_TRUE(app.window("capture")->hide().ok());
    }
    world.key_log.clear();
    if (std::string(entry) == "hotkey") {
      sim::press_hotkey(app, platform::HotkeyState::Pressed);
    } else {
      sim::click_tray_item(app, "capture");
    }
    ASSERT_TRUE(world.windows.contains("capture"));
    EXPECT_TRUE(world.windows.at("capture").visible);
    EXPECT_EQ(world.key_log, kCopyKeystroke);
  }
}

TEST_F(CaptureEntryPointsTest, ReleasingTheHotkeyCapturesNothing) {
  sim::press_hotkey(app, platform::HotkeyState::Released);
  EXPECT_FALSE(world.windows.contains("capture"));
  EXPECT_TRUE(world.key_log.empty());
}

TEST_F(CaptureEntryPointsTest, CaptureSelectionAnswersTheSixKeysAndOpensNothing) {
  world.front_window = platform::FrontWindow{"Notes", "Report 1"};
  world.on_copy_keystroke = [](sim::World& w) { w.clipboard = "Hello, \"world\""; };
  const testing_support::Dispatched first = testing_support::dispatch(app, "capture-selection");
  ASSERT_TRUE(first.handled);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.compact(),
            R"({"text":"Hello, \"world\"","truncated":false,"sourceApp":"Notes","sourceTitle":"Report 1",)"
            R"("hadSelection":true,"duplicate":false})");
  EXPECT_EQ(testing_support::dispatch(app, "capture-selection").compact(),
            R"({"text":"Hello, \"world\"","truncated":false,"sourceApp":"Notes","sourceTitle":"Report 1",)"
            R"("hadSelection":true,"duplicate":true})");

  world.on_copy_keystroke = nullptr;
  world.front_window.reset();
  EXPECT_EQ(testing_support::dispatch(app, "capture-selection").compact(),
            R"({"text":null,"truncated":false,"sourceApp":"","sourceTitle":"","hadSelection":false,)"
            R"("duplicate":false})");

  EXPECT_FALSE(world.windows.contains("capture"));
  EXPECT_FALSE(app.state<PendingCapture>()->with([](auto& pending) { return pending.has_value(); }).value());
}

}  // namespace
}  // namespace korvenwyld
