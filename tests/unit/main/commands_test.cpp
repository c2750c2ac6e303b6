#include "main/commands.h"

#include <gtest/gtest.h>

#include "main/autostart_prompt_state.h"
#include "main/capture_state.h"
#include "main/presence.h"
#include "platform/sim.h"
#include "sim_app.h"
#include "watchdog/heartbeat.h"

namespace korvenwyld {
namespace {

namespace sim = platform::sim;
using platform::Json;
using testing_support::dispatch;
using testing_support::Dispatched;
using CommandsTest = testing_support::SimAppTest;

constexpr char kEmptyPayload[] = R"({"id":null,"now":null,"stop_at":null})";

TEST_F(CommandsTest, OnlyExactNamesAreHandled) {
  for (const char* name :
       {"Set-Presence", "set_presence", "get-presence ", "", "capture_selection", "presence"}) {
    const Dispatched call = dispatch(app, name);
    EXPECT_FALSE(call.handled) << name;
    EXPECT_EQ(call.answers, 0) << name;
  }
  EXPECT_FALSE(app.state<AutostartPromptState>()->eligible.load());
}

TEST_F(CommandsTest, SetPresenceArgumentErrorsNameKeyCommandAndReason) {
  const struct {
    Json args;
    const char* error;
  } cases[] = {
      {{{"id", "7"}},
       R"(invalid argument `id` for command "set-presence": expected an integer, found a string)"},
      {{{"id", 1.5}},
       "invalid argument `id` for command \"set-presence\": expected an integer, found a number "
       "with a fraction or an exponent, or beyond the 64-bit range"},
      {{{"id", 9223372036854775808ull}},
       "invalid argument `id` for command \"set-presence\": expected an integer, found one beyond the signed "
       "64-bit range"},
      {{{"id", true}},
       R"(invalid argument `id` for command "set-presence": expected an integer, found a boolean)"},
      {{{"now", 5}},
       R"(invalid argument `now` for command "set-presence": expected a string, found an integer)"},
      {{{"stopAt", Json::array()}},
       R"(invalid argument `stopAt` for command "set-presence": expected a string, found an array)"},
      {{{"status", Json::object()}},
       R"(invalid argument `status` for command "set-presence": expected a string, found an object)"},
      {{{"dayClosed", "true"}},
       R"(invalid argument `dayClosed` for command "set-presence": expected a boolean, found a string)"},
      {{{"dayClosed", 0}},
       R"(invalid argument `dayClosed` for command "set-presence": expected a boolean, found an integer)"},
      // The first bad argument in reading order ends the call.
      {{{"dayClosed", 1}, {"now", 2}},
       R"(invalid argument `now` for command "set-presence": expected a string, found an integer)"},
      {{{"id", 7}, {"now", "Task"}, {"stopAt", "17:30"}, {"status", "scheduled"}, {"dayClosed", "no"}},
       R"(invalid argument `dayClosed` for command "set-presence": expected a boolean, found a string)"},
      {Json::array(),
       R"(invalid argument `id` for command "set-presence": expected a JSON object of arguments, found an array)"},
  };
  for (const auto& c : cases) {
    const Dispatched call = dispatch(app, "set-presence", c.args);
    EXPECT_TRUE(call.handled);
    EXPECT_EQ(call.answers, 1);
    EXPECT_EQ(call.error(), c.error) << c.args.dump();
  }
  const Dispatched raw = dispatch(app, "set-presence", Json::object(), true);
  EXPECT_EQ(
      raw.error(),
      R"(invalid argument `id` for command "set-presence": expected a JSON object of arguments, found raw bytes)");
  EXPECT_EQ(current_presence(app), PresenceData{});
  EXPECT_FALSE(app.state<AutostartPromptState>()->eligible.load());
}

TEST_F(CommandsTest, SetPresenceStoresAndAnswersNull) {
  Dispatched call = dispatch(app, "set-presence",
                             {{"id", 7},
                              {"now", " Write report "},
                              {"stopAt", "17:30"},
                              {"status", "in_progress"},
                              {"dayClosed", true},
                              {"foo", 1}});
  ASSERT_TRUE(call.ok()) << call.error();
  EXPECT_EQ(call.compact(), "null");
  EXPECT_EQ(dispatch(app, "get-presence").compact(), R"({"id":7,"now":"Write report","stop_at":"17:30"})");
  EXPECT_TRUE(current_presence(app).day_closed);
  EXPECT_EQ(world.tray->options.title, "Write report \u00B7 5:30 pm");

  // dayClosed null is the same as no dayClosed: false.
  call = dispatch(app, "set-presence", {{"id", 7}, {"now", "Write report"}, {"dayClosed", nullptr}});
  ASSERT_TRUE(call.ok());
  EXPECT_FALSE(current_presence(app).day_closed);
  EXPECT_EQ(current_presence(app).stop_at, std::nullopt);

  // Null for every key, or no key at all, is no task.
  call = dispatch(app, "set-presence",
                  {{"id", nullptr}, {"now", nullptr}, {"stopAt", nullptr}, {"status", nullptr}});
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(dispatch(app, "get-presence").compact(), kEmptyPayload);
  EXPECT_EQ(dispatch(app, "set-presence").compact(), "null");
  EXPECT_TRUE(current_presence(app).reported);
}

TEST_F(CommandsTest, SetPresenceTakesTheWholeSigned64BitRange) {
  for (int64_t id : {INT64_MIN, int64_t{-1}, int64_t{0}, INT64_MAX}) {
    ASSERT_TRUE(dispatch(app, "set-presence", {{"id", id}, {"now", "Task"}}).ok());
    EXPECT_EQ(current_presence(app).id, id);
  }
  ASSERT_TRUE(dispatch(app, "set-presence", {{"id", Json::parse("9223372036854775807")}, {"now", "T"}}).ok());
  EXPECT_EQ(current_presence(app).id, INT64_MAX);
}

TEST_F(CommandsTest, SetPresenceAnswersAFailedMenuBuild) {
  world.faults.menu_item_at = 2;
  const Dispatched call = dispatch(app, "set-presence", {{"id", 7}, {"now", "Task"}});
  EXPECT_EQ(call.answers, 1);
  EXPECT_NE(call.error().find("simulated failure"), std::string::npos) << call.error();
  EXPECT_EQ(current_presence(app).now, "Task");
}

TEST_F(CommandsTest, GetPresenceBeforeAnythingIsAllNull) {
  EXPECT_EQ(dispatch(app, "get-presence", {{"foo", 1}}).compact(), kEmptyPayload);
  EXPECT_EQ(dispatch(app, "get-presence", Json::object(), true).compact(), kEmptyPayload);
}

TEST_F(CommandsTest, PillDoneAlwaysAnswersNull) {
  EXPECT_EQ(dispatch(app, "pill-done").compact(), "null");
  EXPECT_TRUE(world.events.empty());
  ASSERT_TRUE(dispatch(app, "set-presence", {{"id", 7}, {"now", "Task"}}).ok());
  EXPECT_EQ(dispatch(app, "pill-done").compact(), "null");
  ASSERT_EQ(event_names(), std::vector<std::string>{"presence-done"});
  EXPECT_EQ(platform::to_compact(world.events[0].payload), R"({"id":7})");
  EXPECT_EQ(world.events[0].window, "main");
}

TEST_F(CommandsTest, PageAliveRecordsAHeartbeat) {
  EXPECT_EQ(dispatch(app, "page-alive", {{"foo", 1}}).compact(), "null");
  const HeartbeatState state = *app.state<Heartbeat>()->with([](HeartbeatState& s) { return s; });
  EXPECT_EQ(state.last_alive, app.monotonic_now());
  EXPECT_EQ(state.last_reload, std::nullopt);

  sim::advance(app, std::chrono::seconds(3));
  app.state<Heartbeat>()->poison();
  EXPECT_EQ(dispatch(app, "page-alive").compact(), "null");
}

TEST(PageAliveUnregistered, AnswersTheStateError) {
  platform::App app = sim::make_app();
  const Dispatched call = dispatch(app, "page-alive");
  EXPECT_TRUE(call.handled);
  EXPECT_NE(call.error().find("`state`"), std::string::npos) << call.error();
  EXPECT_NE(call.error().find("\"page-alive\""), std::string::npos) << call.error();
}

TEST_F(CommandsTest, CaptureContextAnswersThePendingCaptureWhole) {
  constexpr char kEmpty[] =
      R"({"appVersion":"0.1.13","duplicate":false,"hadSelection":false,"initialText":null,"platform":"linux",)"
      R"("source":"desktop-hotkey","sourceApp":"","sourceTitle":"","truncated":false})";
  EXPECT_EQ(dispatch(app, "capture-context").compact(), kEmpty);

  const std::string text(2500, 'x');
  app.state<PendingCapture>()->with([&](std::optional<SelectionCapture>& pending) {
    pending = SelectionCapture{text, true, "Editor", "notes.txt", true, true};
  });
  const std::string expected =
      R"({"appVersion":"0.1.13","duplicate":true,"hadSelection":true,"initialText":")" + text +
      R"(","platform":"linux","source":"desktop-hotkey","sourceApp":"Editor",)"
      R"("sourceTitle":"notes.txt","truncated":false})";
  EXPECT_EQ(dispatch(app, "capture-context").compact(), expected);
  EXPECT_EQ(dispatch(app, "capture-context").compact(), expected);  // stays pending

  app.state<PendingCapture>()->poison();
  EXPECT_EQ(dispatch(app, "capture-context").compact(), kEmpty);
}

struct CaptureDoneTest : CommandsTest {
  void SetUp() override {
    CommandsTest::SetUp();
    platform::WindowOptions capture;
    capture.label = "capture";
    ASSERT_TRUE(app.create_window(capture).ok());
    focus_calls = world.windows.at("main").focus_calls;
  }
  bool capture_visible() { return world.windows.at("capture").visible; }
  int main_focused() { return world.windows.at("main").focus_calls - focus_calls; }
  int focus_calls = 0;
};

TEST_F(CaptureDoneTest, WithoutSavedFailsAndHidesNothing) {
  for (const Json& args : {Json::object(), Json{{"saved", nullptr}}, Json{{"saved", "yes"}}}) {
    const Dispatched call = dispatch(app, "capture-done", args);
    EXPECT_NE(call.error().find("invalid argument `saved` for command \"capture-done\""), std::string::npos)
        << call.error();
  }
  EXPECT_EQ(dispatch(app, "capture-done", {{"saved", true}, {"detail", 3}}).error(),
            R"(invalid argument `detail` for command "capture-done": expected a string, found an integer)");
  EXPECT_TRUE(capture_visible());
  EXPECT_EQ(main_focused(), 0);
  EXPECT_TRUE(world.events.empty());
}

TEST_F(CaptureDoneTest, HidesCaptureFocusesMainAndSendsTheDetailWhenSaved) {
  EXPECT_EQ(dispatch(app, "capture-done", {{"saved", false}, {"detail", "ignored"}}).compact(), "null");
  EXPECT_FALSE(capture_visible());
  EXPECT_EQ(main_focused(), 1);
  EXPECT_TRUE(world.events.empty());

  EXPECT_EQ(dispatch(app, "capture-done", {{"saved", true}}).compact(), "null");
  EXPECT_EQ(dispatch(app, "capture-done", {{"saved", true}, {"detail", "Saved to Inbox"}}).compact(), "null");
  ASSERT_EQ(event_names(), (std::vector<std::string>{"capture-saved", "capture-saved"}));
  EXPECT_EQ(world.events[0].payload, Json(nullptr));
  EXPECT_EQ(world.events[1].payload, Json("Saved to Inbox"));
  EXPECT_EQ(world.events[1].window, "main");
}

TEST_F(CaptureDoneTest, AFailedHideOrSendIsTheAnswer) {
  world.faults.hide = 1;
  EXPECT_EQ(dispatch(app, "capture-done", {{"saved", true}}).error(), "hide: simulated failure");
  EXPECT_EQ(main_focused(), 0);
  EXPECT_TRUE(world.events.empty());

  world.faults.emit = 1;
  EXPECT_EQ(dispatch(app, "capture-done", {{"saved", true}}).error(), "emit: simulated failure");
  EXPECT_EQ(main_focused(), 1);
}

TEST_F(CommandsTest, CaptureDoneBeforeTheCaptureWindowExistsStillFocusesAndSends) {
  EXPECT_EQ(dispatch(app, "capture-done", {{"saved", true}, {"detail", "d"}}).compact(), "null");
  EXPECT_EQ(event_names(), std::vector<std::string>{"capture-saved"});
}

TEST(CaptureDoneWithoutMain, SendsNothing) {
  platform::App app = sim::make_app();
  EXPECT_EQ(dispatch(app, "capture-done", {{"saved", true}}).compact(), "null");
  EXPECT_TRUE(sim::world(app).events.empty());
}

TEST(SelectionCaptureJson, SixKeysInDeclarationOrder) {
  EXPECT_EQ(
      platform::to_compact(to_json(SelectionCapture{})),
      R"({"text":null,"truncated":false,"sourceApp":"","sourceTitle":"","hadSelection":false,"duplicate":false})");
  EXPECT_EQ(
      platform::to_compact(to_json(SelectionCapture{"a\nb", true, "App", "T", true, true})),
      R"({"text":"a\nb","truncated":true,"sourceApp":"App","sourceTitle":"T","hadSelection":true,"duplicate":true})");
}

}  // namespace
}  // namespace korvenwyld
