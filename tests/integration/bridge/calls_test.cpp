// Page calls end to end: from core.invoke in a page, through the admission check, to the command
// handler or a platform command, and back.
#include <gtest/gtest.h>

#include "bridge_fixture.h"

namespace bridge_test {
namespace {

using platform::WindowPage;

// Adds nothing to BridgeTest; the tests here use its open, invoke, run_js and handled_calls
// helpers, and each test starts from the pages it opens itself.
class Calls : public BridgeTest {};

// Compares what a page call came back with to the answer, or the rejection text, expected.
void expect_outcome(const platform::Result<Json>& answer, const platform::Result<Json>& expected) {
  // Success and failure must agree before the values are compared; the streamed text shows the
  // JSON of an unexpected answer or the text of an unexpected error. An ASSERT here only leaves
  // this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(bool(answer), bool(expected)) << (answer ? answer->dump() : answer.error().message);
  if (answer) {
    EXPECT_EQ(*answer, *expected);
  } else {
    EXPECT_EQ(answer.error().message, expected.error().message);
  }
}

TEST_F(Calls, AnAdmittedCallReachesTheHandlerWithTheCallersWindowAndAnswers) {
  Page main = open("main-", WindowPage::packaged("index.html"));
  // Whatever the page writes into the arguments, the window is the one the page is shown in.
  auto answer = invoke(main.view, "echo", {{"id", 7}, {"now", "Write"}, {"window", "pill-1"}});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, Json({{"args", {{"id", 7}, {"now", "Write"}, {"window", "pill-1"}}},
                           {"raw", false},
                           {"window", main.window.label()}}));
  // The handler records one entry per call, and the label in it must be the calling page's window,
  // not the "pill-1" that the page wrote into its arguments.
  auto calls = handled_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].window_label, main.window.label());
}

TEST_F(Calls, ARefusedCallRejectsWithTheAdmissionTextAndRunsNothing) {
  Page main = open("main-", WindowPage::packaged("index.html"));
  Page pill = open("pill-", WindowPage::packaged("index.html"));
  Page plain = open("plain-", WindowPage::packaged("index.html"));
  struct Case {
    WebKitWebView* view;
    std::string command;
  };
  // Each case expects the rejection text built from the command exactly as the page sent it, so
  // "Echo" rejects as "Command Echo not allowed by ACL" even though "echo" would be admitted from
  // the main window.
  const Case cases[] = {
      {pill.view, "late"},                   // granted to other windows only
      {plain.view, "echo"},                  // a window that no grant names
      {main.view, "capture-selection"},      // granted to nobody
      {main.view, "Echo"},                   // keys compare byte for byte
      {main.view, "plugin:dialog|message"},  // a page script's presence grants nothing
      {pill.view, "plugin:window|internal_toggle_maximize"},
  };
  for (const Case& c : cases) {
    auto answer = invoke(c.view, c.command);
    ASSERT_FALSE(answer) << c.command;
    EXPECT_EQ(answer.error().message, "Command " + c.command + " not allowed by ACL");
  }
  // Checked once after the loop: no refused call reached the handler, including those whose
  // command the handler knows.
  EXPECT_TRUE(handled_calls().empty());
}

TEST_F(Calls, HandlerAnswersReachThePage) {
  Page main = open("main-", WindowPage::packaged("index.html"));
  struct Case {
    std::string command;
    platform::Result<Json> expected;
  };
  // One case for each way a handler can end: an answer, a returned error, a thrown exception
  // (wrapped as "command throws failed: boom"), a call dropped without an answer, and a command
  // the handler does not know.
  const Case cases[] = {
      {"late", Json("answered later")},
      {"fail", platform::make_error("it failed on purpose")},
      {"throws", platform::make_error("command throws failed: boom")},
      {"dropped", platform::make_error("command dropped ended without an answer")},
      {"unknown-to-handler", platform::make_error("command unknown-to-handler not found")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // ASSERT_NO_FATAL_FAILURE turns a failed ASSERT inside expect_outcome into a stop of this
    // test, which a bare call would not do.
    ASSERT_NO_FATAL_FAILURE(expect_outcome(invoke(main.view, c.command), c.expected));
  }
}

TEST_F(Calls, BytesArriveAsRawBytes) {
  Page main = open("main-", WindowPage::packaged("index.html"));
  // A Uint8Array of 3 bytes and an ArrayBuffer of 5 bytes: the echo handler answers with the byte
  // count as args and raw set to true, so the expected answers carry 3 and 5.
  Json answer = run_js(main.view, R"(
    const bridge = window.__KORVENWYLD__;
    return [await bridge.core.invoke('echo', new Uint8Array([1, 2, 3])),
            await bridge.core.invoke('echo', new ArrayBuffer(5))];)");
  EXPECT_EQ(answer, Json::parse(R"([{"args":3,"raw":true,"window":")" + main.window.label() +
                                R"("},{"args":5,"raw":true,"window":")" + main.window.label() + R"("}])"));
  auto calls = handled_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].raw_bytes);
  EXPECT_EQ(std::vector<uint8_t>(calls[0].args.get_binary()), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(Calls, PlatformCommandsAnswerOrSayTheyAreNotSupported) {
  Page main = open("main-", WindowPage::packaged("index.html"));
  struct Case {
    std::string command;
    Json args;
    platform::Result<Json> expected;
  };
  // Platform commands are answered without the command handler: app and window queries give
  // values, path joining is refused as unsupported, and listen checks that its event argument is a
  // non-empty string.
  const Case cases[] = {
      {"plugin:app|version", Json::object(), Json("0.1.13")},
      {"plugin:app|name", Json::object(), Json("Korvenwyld")},
      {"plugin:app|identifier", Json::object(), Json("com.korvenwyld.app")},
      {"plugin:window|title", Json::object(), Json(main.window.label())},
      {"plugin:window|is_visible", Json::object(), Json(true)},
      {"plugin:window|inner_size", Json::object(), Json({{"width", 400}, {"height", 300}})},
      {"plugin:path|join",
       {{"paths", {"a", "b"}}},
       platform::make_error("plugin:path|join is not supported on this platform")},
      {"plugin:event|listen",
       {{"event", 5}, {"handler", 1}},
       platform::make_error("invalid argument `event` for command \"plugin:event|listen\": expected a "
                            "string, found an integer")},
      {"plugin:event|listen",
       {{"event", ""}, {"handler", 1}},
       platform::make_error(
           "invalid argument `event` for command \"plugin:event|listen\": the event name is empty")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_NO_FATAL_FAILURE(expect_outcome(invoke(main.view, c.command, c.args), c.expected));
  }
  // An empty record shows that none of these commands, answered or refused, fell through to the
  // command handler.
  EXPECT_TRUE(handled_calls().empty());
}

TEST_F(Calls, WindowCommandsActOnTheCallersWindow) {
  Page main = open("main-", WindowPage::packaged("index.html"));
  // Both pages use the "main-" prefix, so both are admitted for window commands; hiding through
  // one must leave the other visible.
  Page other = open("main-", WindowPage::packaged("index.html"));
  ASSERT_TRUE(invoke(main.view, "plugin:window|hide"));
  EXPECT_EQ(main.window.is_visible().value(), false);
  EXPECT_EQ(other.window.is_visible().value(), true);
  ASSERT_TRUE(invoke(main.view, "plugin:window|show"));
  EXPECT_EQ(main.window.is_visible().value(), true);
}

TEST_F(Calls, TheMaximizeTogglesFlipTheWindow) {
  Page main = open("main-", WindowPage::packaged("index.html"));
  // Each toggle command runs twice, maximizing and then restoring; pump_until is needed because
  // the window changes state only after the main loop has run.
  for (const char* toggle : {"plugin:window|internal_toggle_maximize", "plugin:window|toggle_maximize"}) {
    ASSERT_TRUE(invoke(main.view, toggle)) << toggle;
    EXPECT_TRUE(pump_until([&] { return main.window.is_maximized().value(); })) << toggle;
    ASSERT_TRUE(invoke(main.view, toggle)) << toggle;
    EXPECT_TRUE(pump_until([&] { return !main.window.is_maximized().value(); })) << toggle;
  }
}

}  // namespace
}  // namespace bridge_test
