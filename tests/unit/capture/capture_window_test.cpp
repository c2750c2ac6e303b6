/*
 * Tests how the quick capture window is built and driven. Plain tests cover building the address
 * from a SelectionCapture, percent-encoding, address validation and centring on a monitor's work
 * area. Fixture tests run toggle_capture on the in-memory backend: select() sets what the front
 * application copies, and toggle_and_finish() presses and runs virtual time until the capture
 * ends. Faults set in world.faults show that failed window operations are swallowed and that the
 * next opening still works.
 */
#include "main/capture_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "capture_fixture.h"
#include "platform/sim.h"

namespace korvenwyld {
namespace {

namespace sim = platform::sim;
using namespace std::chrono_literals;
using testing_support::repeat;
using CaptureWindowTest = testing_support::CaptureTest;

constexpr char kOrigin[] = "http://127.0.0.1:47813";  // the in-memory backend's web origin
// The address with no capture in it; the window is created with it, and each capture appends its
// query to it.
const std::string kBase = std::string(kOrigin) + "/capture?source=desktop";

// Sets hadSelection; duplicate and truncated keep their defaults, which the expected queries show
// as false.
SelectionCapture with_text(std::string text, std::string app, std::string title) {
  SelectionCapture capture;
  capture.text = std::move(text);
  capture.hadSelection = true;
  capture.sourceApp = std::move(app);
  capture.sourceTitle = std::move(title);
  return capture;
}

TEST(CaptureAddress, CarriesTheCaptureInItsQuery) {
  SelectionCapture blank;
  SelectionCapture repeated = with_text("x", "", "");
  repeated.duplicate = true;
  struct Case {
    SelectionCapture capture;
    std::string query;
  };
  // The query keys come in a fixed order, with initialText left out when there is no text. An
  // empty source app or title still appears as "sourceApp=". The last case shows é as two UTF-8
  // bytes, '~' and '_' kept, and '+', '/' and every reserved character in the title encoded.
  const Case cases[] = {
      {with_text("Hello, world", "Notes", "Report 1"),
       "&initialText=Hello%2C%20world&sourceApp=Notes&sourceTitle=Report%201&hadSelection=true"
       "&duplicate=false&truncated=false"},
      {blank, "&sourceApp=&sourceTitle=&hadSelection=false&duplicate=false&truncated=false"},
      {repeated, "&initialText=x&sourceApp=&sourceTitle=&hadSelection=true&duplicate=true&truncated=false"},
      {with_text("caf\u00E9 ~_+/", "a-b.c", "?&=#%"),
       "&initialText=caf%C3%A9%20~_%2B%2F&sourceApp=a-b.c&sourceTitle=%3F%26%3D%23%25&hadSelection=true"
       "&duplicate=false&truncated=false"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(capture_address(kOrigin, c.capture), kBase + c.query);
  }
}

TEST(CaptureAddress, PutsOnlyTheFirst2000CharactersOfALongTextIntoTheAddress) {
  // truncated is set by the test itself: capture_address reports the field and does not compute
  // it, and it cuts the text after 2000 a's.
  SelectionCapture capture = with_text(repeat("a", 2000) + repeat("\u00E9", 500), "", "");
  capture.truncated = true;
  EXPECT_EQ(capture_address(kOrigin, capture),
            kBase + "&initialText=" + repeat("a", 2000) +
                "&sourceApp=&sourceTitle=&hadSelection=true&duplicate=false&truncated=true");

  // Characters, not bytes: 2000 two-byte characters all go in.
  capture.text = repeat("\u00E9", 2000);
  // The '&' after the run shows the text ends after exactly 2000 encoded characters, which is 4000
  // bytes.
  EXPECT_NE(capture_address(kOrigin, capture).find("&initialText=" + repeat("%C3%A9", 2000) + "&"),
            std::string::npos);
}

TEST(CaptureAddress, EncodesEveryByteButTheUnreservedOnes) {
  const std::string unreserved = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  EXPECT_EQ(percent_encode(unreserved), unreserved);
  // The explicit length of 6 keeps the leading NUL byte. Space becomes %20, not '+'.
  EXPECT_EQ(percent_encode(std::string("\0 +/\x7F\xFF", 6)), "%00%20%2B%2F%7F%FF");
  // A character outside the Basic Multilingual Plane is encoded as its four UTF-8 bytes.
  EXPECT_EQ(percent_encode("\U0001F600"), "%F0%9F%98%80");
}

TEST(CaptureAddress, ParsesOnlyForASoundHttpOrigin) {
  EXPECT_TRUE(address_parses(kBase));
  EXPECT_TRUE(address_parses("https://app.korvenwyld.com/capture?source=desktop&sourceApp=%20"));
  // The addresses are rejected for these reasons, in order: no scheme or host; no scheme; empty
  // host; space in host; port above 65535; user info; unencoded space in the query.
  for (const char* bad : {"/capture?source=desktop", "app.korvenwyld.com/capture", "https:///capture",
                          "https://app korvenwyld.com/capture", "https://host:99999/capture",
                          "https://user@host/capture", "https://host/capture?a=b c"}) {
    EXPECT_FALSE(address_parses(bad)) << bad;
  }
}

TEST(CapturePlacement, CentresTheScaledWindowOnTheWorkArea) {
  struct Case {
    platform::PhysicalRect work_area;
    double scale;
    platform::PhysicalPosition expected;
  };
  // The window is 440 x 430 logical, scaled and rounded, then centred with integer halving.
  // Example for case 2: x = 0 + (2880 - 880) / 2 = 1000, and y = 50 + (1750 - 860) / 2 = 495. The
  // last two cases show that a window larger than the work area yields a halved negative offset.
  const Case cases[] = {
      {{0, 25, 1440, 875}, 1, {500, 247}},
      {{0, 50, 2880, 1750}, 2, {1000, 495}},         // 880 x 860
      {{0, 0, 1000, 1000}, 1.25, {225, 231}},        // 550 x 538: 537.5 rounds up
      {{1920, -200, 1280, 1000}, 1.5, {2230, -23}},  // 660 x 645
      {{0, 0, 439, 429}, 1, {0, 0}},                 // -1 / 2 truncates toward zero
      {{100, 100, 437, 427}, 1, {99, 99}},           // -3 / 2 is -1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    platform::Monitor monitor{"m", c.work_area, c.work_area, c.scale};
    EXPECT_EQ(centred_capture_position(monitor), c.expected);
  }
  // Zero, negative, NaN or infinite scales give no position at all.
  for (double scale : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(centred_capture_position(platform::Monitor{"m", {}, {0, 0, 100, 100}, scale})) << scale;
  }
}

TEST_F(CaptureWindowTest, OpensTheWindowOnTheCaptureUnderThePointer) {
  // The pointer at (2500, 600) lies on this monitor, so the window lands at the same offsets as
  // centring case 2, shifted by its x of 1920.
  world.monitors.push_back(platform::Monitor{"sim-1", {1920, 0, 2880, 1800}, {1920, 50, 2880, 1750}, 2});
  world.cursor = {2500, 600};
  world.clipboard = "T";
  select("Hello, world");
  toggle_and_finish();

  ASSERT_TRUE(world.windows.contains("capture"));
  const sim::WindowRecord& window = world.windows.at("capture");
  const platform::WindowOptions& options = window.options;
  // The window is created hidden, undecorated and at the bare address; the capture reaches it
  // later by navigation.
  EXPECT_EQ(options.title, "Quick capture \u2014 Korvenwyld");
  EXPECT_EQ(options.page.kind, platform::WindowPage::Kind::Remote);
  EXPECT_EQ(options.page.location, kBase);
  EXPECT_EQ(options.inner_size, (platform::LogicalSize{440, 430}));
  EXPECT_EQ(options.min_inner_size, (platform::LogicalSize{400, 280}));
  EXPECT_TRUE(options.resizable);
  EXPECT_FALSE(options.decorations);
  EXPECT_FALSE(options.visible);
  EXPECT_FALSE(options.always_on_top);
  EXPECT_TRUE(options.centered);

  EXPECT_EQ(
      window.navigations,
      std::vector<std::string>{kBase + "&initialText=Hello%2C%20world&sourceApp=Notes&sourceTitle=Report%201"
                                       "&hadSelection=true&duplicate=false&truncated=false"});
  EXPECT_EQ(window.position, (platform::PhysicalPosition{1920 + 1000, 495}));
  EXPECT_TRUE(window.visible);
  EXPECT_TRUE(window.focused);
  // The clipboard holds "T" again once the capture has copied "Hello, world" and ended.
  EXPECT_EQ(world.clipboard, "T");
  ASSERT_TRUE(pending());
  EXPECT_EQ(pending()->text, "Hello, world");
}

TEST_F(CaptureWindowTest, PendingCaptureKeepsTheWholeLongText) {
  // The text is 2500 characters, above the 2000 the address takes. The pending capture keeps all
  // of it, while truncated is set and the address is flagged.
  const std::string text = repeat("x", 2500);
  select(text);
  toggle_and_finish();
  ASSERT_TRUE(pending());
  EXPECT_EQ(pending()->text, text);
  EXPECT_TRUE(pending()->truncated);
  EXPECT_TRUE(world.windows.at("capture").url.ends_with("&truncated=true"));
}

// When the window is already visible, a press only focuses it: no keystroke is sent, the clipboard
// is untouched, the pending capture is unchanged and there is no new navigation.
TEST_F(CaptureWindowTest, AVisibleWindowIsOnlyFocused) {
  select("A");
  toggle_and_finish();
  const std::optional<SelectionCapture> before = pending();
  const sim::WindowRecord& window = world.windows.at("capture");
  const int focus_calls = window.focus_calls;
  world.key_log.clear();
  world.clipboard = "T";
  select("B");

  toggle_and_finish();
  EXPECT_EQ(window.focus_calls, focus_calls + 1);
  EXPECT_TRUE(world.key_log.empty());
  EXPECT_EQ(world.clipboard, "T");
  ASSERT_TRUE(pending());
  EXPECT_EQ(pending()->text, before->text);
  EXPECT_EQ(window.navigations.size(), 1u);
}

TEST_F(CaptureWindowTest, AFailedVisibilityQueryCountsAsHidden) {
  select("A");
  toggle_and_finish();
  // The failed visibility query makes the shown window count as hidden, so a full capture runs and
  // stores "B".
  world.faults.is_visible = 1;
  select("B");
  toggle_and_finish();
  EXPECT_EQ(pending()->text, "B");
}

TEST_F(CaptureWindowTest, ACloseRequestHidesAndTheNextOpeningCapturesAndNavigatesAgain) {
  select("A");
  toggle_and_finish();
  // A close request hides the window rather than destroying it.
  EXPECT_TRUE(sim::request_close(app, "capture"));
  ASSERT_TRUE(world.windows.contains("capture"));
  EXPECT_FALSE(world.windows.at("capture").visible);

  world.key_log.clear();
  toggle_and_finish();  // the same selection again
  const sim::WindowRecord& window = world.windows.at("capture");
  EXPECT_TRUE(window.visible);
  EXPECT_FALSE(world.key_log.empty());
  ASSERT_EQ(window.navigations.size(), 2u);
  // The second capture has the same selection, so its navigation carries duplicate=true.
  EXPECT_NE(window.navigations[1].find("&duplicate=true"), std::string::npos);
}

TEST_F(CaptureWindowTest, TheZoomIsResetOnOpeningAnd350And1550MsLater) {
  toggle_and_finish();
  platform::Window window = *app.window("capture");
  const sim::WindowRecord& record = world.windows.at("capture");
  ASSERT_EQ(record.zoom_changes.size(), 1u);
  const platform::Instant opened = record.zoom_changes[0].first;
  EXPECT_EQ(record.zoom_changes[0].second, 1.0);

  // A zoom the page sets between resets lasts until the next one: 1.5 is undone at 350 ms, while
  // 0.8 holds until 1549 ms and is undone at 1550 ms.
  ASSERT_TRUE(window.set_zoom(1.5).ok());  // the page zooms in meanwhile
  sim::advance(app, 350ms);
  EXPECT_EQ(record.zoom, 1.0);
  ASSERT_TRUE(window.set_zoom(0.8).ok());
  sim::advance(app, 1199ms);
  EXPECT_EQ(record.zoom, 0.8);
  sim::advance(app, 1ms);
  EXPECT_EQ(record.zoom, 1.0);
  // Ten more seconds show that no reset follows the three expected ones.
  sim::advance(app, 10s);

  std::vector<std::chrono::milliseconds> resets;
  for (const auto& [when, factor] : record.zoom_changes) {
    if (factor == 1.0) resets.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(when - opened));
  }
  EXPECT_EQ(resets, (std::vector<std::chrono::milliseconds>{0ms, 350ms, 1550ms}));
}

// Without key synthesis nothing is copied. The window still opens with the front window's source,
// but with no initialText and hadSelection false, and it writes one stderr line.
TEST_F(CaptureWindowTest, WithoutKeySynthesisTheWindowOpensBlank) {
  world.key_synthesis_available = false;
  select("S");
  toggle_and_finish();
  const sim::WindowRecord& window = world.windows.at("capture");
  EXPECT_TRUE(window.visible);
  EXPECT_EQ(window.url, kBase +
                            "&sourceApp=Notes&sourceTitle=Report%201&hadSelection=false&duplicate=false"
                            "&truncated=false");
  EXPECT_EQ(world.stderr_lines.size(), 1u);
}

// When window creation fails, the capture is still stored as pending, and nothing is written to
// stderr.
TEST_F(CaptureWindowTest, AWindowThatCannotBeCreatedEndsQuietlyAfterStoringTheCapture) {
  world.faults.create_window = 1;
  select("S");
  toggle_and_finish();
  EXPECT_FALSE(world.windows.contains("capture"));
  EXPECT_EQ(pending()->text, "S");
  EXPECT_TRUE(world.stderr_lines.empty());

  toggle_and_finish();  // the next opening creates it
  EXPECT_TRUE(world.windows.at("capture").visible);
}

// Storing into the poisoned pending state fails, yet the text still reaches the window through its
// address.
TEST_F(CaptureWindowTest, APoisonedPendingCaptureStillOpensTheWindow) {
  app.state<PendingCapture>()->poison();
  select("S");
  toggle_and_finish();
  EXPECT_TRUE(world.windows.at("capture").visible);
  EXPECT_TRUE(world.windows.at("capture").url.find("&initialText=S&") != std::string::npos);
}

TEST_F(CaptureWindowTest, WithoutAMonitorUnderThePointerTheWindowStaysWhereItWas) {
  struct Case {
    const char* name;
    void (*arrange)(sim::World&);
  };
  const Case cases[] = {
      {"cursor unknown", [](sim::World& w) { w.faults.cursor_position = 1; }},
      {"monitor query fails", [](sim::World& w) { w.faults.monitor_query = 1; }},
      {"no monitor there",
       [](sim::World& w) {
         w.cursor = {-5000, -5000};
       }},
      {"scale zero", [](sim::World& w) { w.monitors[0].scale_factor = 0; }},
      {"scale not a number", [](sim::World& w) { w.monitors[0].scale_factor = std::nan(""); }},
      {"move fails", [](sim::World& w) { w.faults.set_position = 1; }},
  };
  // The window is created up front so that each case can set its position and hide it directly.
  ASSERT_TRUE(ensure_capture_window(app).ok());
  const platform::PhysicalPosition created_at{1234, 567};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with a monitor under the pointer at scale 1; its arrange step then breaks
    // one part of the placement.
    world.cursor = {0, 0};
    world.monitors[0].scale_factor = 1;
    world.windows.at("capture").position = created_at;
    world.windows.at("capture").visible = false;
    c.arrange(world);
    toggle_and_finish();
    EXPECT_EQ(world.windows.at("capture").position, created_at);
    EXPECT_TRUE(world.windows.at("capture").visible);
  }
}

// With navigation, zoom, show and focus all failing, the press leaves the window hidden, with no
// navigation and nothing on stderr.
TEST_F(CaptureWindowTest, FailedWindowOperationsAreIgnored) {
  world.faults.navigate = 1;
  world.faults.zoom = 1;
  world.faults.show = 1;
  world.faults.focus = 1;
  select("S");
  toggle_and_finish();
  const sim::WindowRecord& window = world.windows.at("capture");
  EXPECT_TRUE(window.navigations.empty());
  EXPECT_FALSE(window.visible);
  EXPECT_TRUE(world.stderr_lines.empty());
  sim::advance(app, 2s);
  EXPECT_EQ(window.zoom_changes.size(), 2u);  // the two later resets still run

  // The next press finds the window hidden, runs a full capture and now shows and navigates it.
  toggle_and_finish();
  EXPECT_TRUE(window.visible);
  EXPECT_EQ(window.navigations.size(), 1u);
}

TEST_F(CaptureWindowTest, TheWindowIsCreatedOnceAndReused) {
  platform::Result<platform::Window> first = ensure_capture_window(app);
  ASSERT_TRUE(first.ok());
  platform::Result<platform::Window> second = ensure_capture_window(app);
  ASSERT_TRUE(second.ok());
  // Only one window was ever created, and it stays hidden at the bare address.
  EXPECT_EQ(world.window_order, std::vector<std::string>{"capture"});
  EXPECT_FALSE(world.windows.at("capture").visible);
  EXPECT_EQ(world.windows.at("capture").url, kBase);
}

TEST(CaptureWindowDeathTest, ABrokenBuiltInOriginStopsTheProgram) {
  // The "threadsafe" style re-runs the test binary for the death test, since the app may have
  // started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  platform::AppContext context;
  context.config.web_origin = "not an origin";
  // An origin that does not parse makes the capture address invalid, and creating the window
  // aborts with this message.
  EXPECT_DEATH(
      {
        platform::App app = sim::make_app({}, context);
        (void)ensure_capture_window(app);
      },
      "capture URL is valid");
}

}  // namespace
}  // namespace korvenwyld
