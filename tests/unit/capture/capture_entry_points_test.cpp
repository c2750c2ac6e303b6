/*
 * Tests the three ways a selection capture can start: the hotkey, the tray item and the
 * "capture-selection" command, all on the in-memory backend with virtual time. The fixture gives
 * the front window the source "Notes" / "Report 1" and makes the copy keystroke put "S" on the
 * clipboard. capturing() reads the CaptureInProgress flag. finish_capture() steps virtual time
 * until that flag clears. call_capture_selection collects answers through a respond callback, so
 * an answer that arrives after dispatch returns is still recorded.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture_fixture.h"
#include "main/capture_state.h"
#include "main/commands.h"
#include "main/sim_app.h"
#include "platform/sim.h"

namespace korvenwyld {
namespace {

namespace sim = platform::sim;
using namespace std::chrono_literals;
using testing_support::kCopyKeystroke;
using testing_support::virtual_time_of;

struct CaptureEntryPointsTest : testing_support::SimAppTest {
  void SetUp() override {
    SimAppTest::SetUp();
    world.front_window = platform::FrontWindow{"Notes", "Report 1"};
    world.on_copy_keystroke = [](sim::World& w) { w.clipboard = "S"; };
  }

  bool capturing() { return app.state<CaptureInProgress>()->running; }

  void finish_capture() {
    // Steps of 1 ms, at most 10000 of them (10 s virtual), so a capture that never ends stops the
    // loop instead of hanging the test.
    for (int ms = 0; ms < 10000 && capturing(); ++ms) sim::advance(app, 1ms);
  }

  // A call of "capture-selection" as the bridge hands it over; the answers it gets, however late.
  std::shared_ptr<std::vector<platform::Result<platform::Json>>> call_capture_selection() {
    // Shared so the respond callback can keep appending after this function has returned, and the
    // test still sees what it appends.
    auto answers = std::make_shared<std::vector<platform::Result<platform::Json>>>();
    platform::CommandCall call;
    call.name = "capture-selection";
    call.window_label = "main";
    call.respond = [answers](platform::Result<platform::Json> answer) {
      answers->push_back(std::move(answer));
    };
    // Dispatch succeeds even when a capture is refused; the refusal arrives later through respond
    // as an error.
    EXPECT_TRUE(dispatch_command(app, call));
    return answers;
  }

  std::vector<std::string> answer_texts(const std::vector<platform::Result<platform::Json>>& answers) {
    std::vector<std::string> texts;
    for (const auto& answer : answers) {
      // Successes become compact JSON and errors become "error: " plus the message, so one string
      // vector can compare both kinds.
      texts.push_back(answer.ok() ? platform::to_compact(answer.value())
                                  : "error: " + answer.error().message);
    }
    return texts;
  }
};

TEST_F(CaptureEntryPointsTest, TheHotkeyAndTheTrayItemOpenTheCaptureWindowWithoutHoldingTheMainThread) {
  for (const char* entry : {"hotkey", "tray"}) {
    SCOPED_TRACE(entry);
    // On the second round the hotkey's window already exists; hiding it makes the tray click run a
    // full capture instead of only focusing.
    if (world.windows.contains("capture")) {
      ASSERT_TRUE(app.window("capture")->hide().ok());
    }
    // Cleared so that each round checks exactly one copy keystroke.
    world.key_log.clear();
    // The capture waits on the task pool: the reaction itself returns at once.
    EXPECT_EQ(virtual_time_of(app,
                              [&] {
                                if (std::string(entry) == "hotkey") {
                                  sim::press_hotkey(app, platform::HotkeyState::Pressed);
                                } else {
                                  sim::click_tray_item(app, "capture");
                                }
                              }),
              0ms);
    EXPECT_TRUE(capturing());
    // On this backend the whole capture, from start to shown window, takes 380 ms of virtual time.
    EXPECT_EQ(virtual_time_of(app, [&] { finish_capture(); }), 380ms);
    ASSERT_TRUE(world.windows.contains("capture"));
    EXPECT_TRUE(world.windows.at("capture").visible);
    EXPECT_EQ(world.key_log, kCopyKeystroke);
  }
}

TEST_F(CaptureEntryPointsTest, ReleasingTheHotkeyCapturesNothing) {
  // Only the Pressed state starts a capture; a release touches neither the keys nor the windows.
  sim::press_hotkey(app, platform::HotkeyState::Released);
  EXPECT_FALSE(capturing());
  EXPECT_FALSE(world.windows.contains("capture"));
  EXPECT_TRUE(world.key_log.empty());
}

TEST_F(CaptureEntryPointsTest, APressAClickOrACallWhileACaptureRunsStartsNoSecondOne) {
  // The clipboard starts as "T", so the later check shows the capture restored it after its copy
  // put "S" there.
  world.clipboard = "T";
  sim::press_hotkey(app);
  sim::advance(app, 80ms);
  sim::press_hotkey(app);  // a double press
  sim::advance(app, 200ms);
  // This click and the command call at 280 ms both fall inside the running capture.
  sim::click_tray_item(app, "capture");
  const auto refused = call_capture_selection();
  finish_capture();

  EXPECT_EQ(world.key_log, kCopyKeystroke);
  ASSERT_TRUE(world.windows.contains("capture"));
  const sim::WindowRecord& window = world.windows.at("capture");
  EXPECT_TRUE(window.visible);
  // A single navigation shows that only one capture reached the window.
  EXPECT_EQ(window.navigations.size(), 1u);
  EXPECT_EQ(world.clipboard, "T");
  EXPECT_EQ(answer_texts(*refused),
            std::vector<std::string>{"error: a selection capture is already running"});

  // Once it has ended, a press finds the window shown and only brings it to the front.
  const int focus_calls = window.focus_calls;
  sim::press_hotkey(app);
  EXPECT_FALSE(capturing());
  EXPECT_EQ(window.focus_calls, focus_calls + 1);
  EXPECT_EQ(world.key_log, kCopyKeystroke);
}

TEST_F(CaptureEntryPointsTest, CaptureSelectionAnswersTheSixKeysOnceWhenTheCaptureEndsAndOpensNothing) {
  world.on_copy_keystroke = [](sim::World& w) { w.clipboard = "Hello, \"world\""; };
  const auto first = call_capture_selection();
  EXPECT_TRUE(first->empty()) << "answered before the capture ended";
  finish_capture();
  // Five more seconds show that the answer is not repeated after the capture ends.
  sim::advance(app, 5s);
  EXPECT_EQ(answer_texts(*first),
            std::vector<std::string>{R"({"text":"Hello, \"world\"","truncated":false,"sourceApp":"Notes",)"
                                     R"("sourceTitle":"Report 1","hadSelection":true,"duplicate":false})"});
  // The same text captured again is reported with duplicate true.
  const auto second = call_capture_selection();
  finish_capture();
  EXPECT_EQ(answer_texts(*second),
            std::vector<std::string>{R"({"text":"Hello, \"world\"","truncated":false,"sourceApp":"Notes",)"
                                     R"("sourceTitle":"Report 1","hadSelection":true,"duplicate":true})"});

  // With no copy reaction and no front window, the answer has text null, empty source fields and
  // hadSelection false.
  world.on_copy_keystroke = nullptr;
  world.front_window.reset();
  const auto third = call_capture_selection();
  finish_capture();
  EXPECT_EQ(answer_texts(*third),
            std::vector<std::string>{R"({"text":null,"truncated":false,"sourceApp":"","sourceTitle":"",)"
                                     R"("hadSelection":false,"duplicate":false})"});

  // The command path opens no window and leaves no pending capture behind.
  EXPECT_FALSE(world.windows.contains("capture"));
  EXPECT_FALSE(app.state<PendingCapture>()->with([](auto& pending) { return pending.has_value(); }).value());
}

}  // namespace
}  // namespace korvenwyld
