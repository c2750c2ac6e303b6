// Windows as desktop records: placement, the window-state restore, close requests and faults.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/builder.h"
#include "platform/sim.h"

namespace platform::sim {
namespace {

using namespace std::chrono_literals;

// Checks how the simulator keeps each window as a record in world(app).windows keyed by label. The
// tests cover placement on creation, the window-state service restoring saved position, size and
// visibility, close requests that handlers may refuse, events sent from the desktop, page loads,
// navigation and zoom, and fault counters that fail a call while leaving the record unchanged.
// window builds the options every test starts from. app_with_window_state builds an app through
// Builder with a WindowStateService instead of make_app, so states seeded in
// world(app).saved_window_state are applied only in those apps. A window handle stays tied to the
// window it was made for and fails once that window is destroyed, even if a new window reuses the
// label.
WindowOptions window(std::string label, bool visible = true) {
  WindowOptions options;
  options.label = std::move(label);
  options.visible = visible;
  return options;
}

// Windows whose labels are in skipped are left alone by the service.
App app_with_window_state(std::vector<std::string> skipped = {}) {
  WindowStateService service;
  service.skipped_labels = std::move(skipped);
  auto app = Builder().service(std::move(service)).build(AppContext{});
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only return from functions
  // returning void.
  EXPECT_TRUE(app.ok());
  return std::move(app).value();
}

TEST(Windows, CentredOnThePrimaryWorkAreaInPhysicalPixels) {
  struct Case {
    PhysicalRect work_area;
    double scale;
    PhysicalPosition expected;
  };
  // The 440 x 430 logical window is scaled, then centred: at 1.0, x = (1440 - 440) / 2 = 500 and y
  // = 25 + (875 - 430) / 2 = 247.5, which becomes 247; at 1.25 the window is 550 x 537.5, so x =
  // 1920 + 365 and y = 243.25, which becomes 243.
  const Case cases[] = {
      {{0, 25, 1440, 875}, 1.0, {500, 247}},
      {{0, 50, 2880, 1750}, 2.0, {1000, 495}},
      {{1920, 0, 1280, 1024}, 1.25, {1920 + 365, 243}},
  };
  for (const auto& c : cases) {
    App app = make_app();
    // One monitor, which serves as the primary; bounds and work area are the same here.
    world(app).monitors = {Monitor{"m", c.work_area, c.work_area, c.scale}};
    auto options = window("capture");
    options.inner_size = {440, 430};
    options.centered = true;
    ASSERT_TRUE(app.create_window(options).ok());
    EXPECT_EQ(world(app).windows.at("capture").position, c.expected) << c.scale;
  }
}

TEST(Windows, WindowStateServiceRestoresWhatItSaved) {
  struct Case {
    const char* name;
    bool service;
    std::optional<SavedWindowState> saved;
    bool created_visible;
    bool expect_visible;
    bool expect_focused;
    PhysicalPosition expect_position;
    LogicalSize expect_size;
  };
  const PhysicalPosition on_screen{100, 200};
  const PhysicalPosition off_screen{5000, 5000};
  const LogicalSize created{800, 600};
  const LogicalSize saved_size{1000, 700};
  // Without the service nothing changes. With it and nothing saved, a hidden window is shown and
  // focused. A saved hidden state keeps a hidden window hidden but does not hide a visible one,
  // and that one is not focused. A saved position on no monitor is dropped and the default
  // position kept.
  const Case cases[] = {
      {"no service", false, std::nullopt, false, false, false, {}, created},
      {"nothing saved", true, std::nullopt, false, true, true, {}, created},
      {"saved visible", true, SavedWindowState{on_screen, saved_size, true}, false, true, true, on_screen,
       saved_size},
      {"saved hidden, created hidden", true, SavedWindowState{on_screen, std::nullopt, false}, false, false,
       false, on_screen, created},
      {"saved hidden, created visible",
       true,
       SavedWindowState{std::nullopt, std::nullopt, false},
       true,
       true,
       false,
       {},
       created},
      {"position on no monitor",
       true,
       SavedWindowState{off_screen, std::nullopt, true},
       false,
       true,
       true,
       {},
       created},
  };
  for (const auto& c : cases) {
    App app = c.service ? app_with_window_state() : make_app();
    if (c.saved) world(app).saved_window_state["main"] = *c.saved;
    auto options = window("main", c.created_visible);
    options.inner_size = created;
    auto made = app.create_window(options);
    ASSERT_TRUE(made.ok()) << c.name;
    const auto& record = world(app).windows.at("main");
    EXPECT_EQ(record.visible, c.expect_visible) << c.name;
    EXPECT_EQ(record.focused, c.expect_focused) << c.name;
    EXPECT_EQ(record.position, c.expect_position) << c.name;
    // The size is read back through the handle in logical units.
    EXPECT_EQ(made->inner_size().value(), c.expect_size) << c.name;
  }
}

TEST(Windows, WindowStateServiceLeavesSkippedLabelsAlone) {
  App app = app_with_window_state({"capture", "now-pill"});
  world(app).saved_window_state["capture"] = SavedWindowState{PhysicalPosition{10, 10}, std::nullopt, true};
  ASSERT_TRUE(app.create_window(window("capture", false)).ok());
  ASSERT_TRUE(app.create_window(window("now-pill", false)).ok());
  EXPECT_FALSE(world(app).windows.at("capture").visible);
  // The saved position was ignored for the skipped label.
  EXPECT_EQ(world(app).windows.at("capture").position, PhysicalPosition{});
  EXPECT_FALSE(world(app).windows.at("now-pill").visible);
}

TEST(Windows, RefusedCloseKeepsTheWindowAndAnAcceptedOneDestroysIt) {
  App app = make_app();
  auto main = app.create_window(window("main")).value();
  std::vector<WindowEventKind> seen;
  bool refuse = true;
  main.on_event([&](const WindowEvent& event) {
    seen.push_back(event.kind);
    // Only the first request is refused; the test clears refuse before the second.
    if (event.kind == WindowEventKind::CloseRequested && refuse) event.refuse_close();
  });

  // request_close answers true when the close was refused and the window kept.
  EXPECT_TRUE(request_close(app, "main"));
  EXPECT_TRUE(app.window("main").has_value());
  refuse = false;
  EXPECT_FALSE(request_close(app, "main"));
  EXPECT_EQ(seen, (std::vector{WindowEventKind::CloseRequested, WindowEventKind::CloseRequested,
                               WindowEventKind::Destroyed}));
  EXPECT_FALSE(app.window("main").has_value());
  EXPECT_TRUE(world(app).windows.empty());
  // The destroyed window leaves both the record map and the window order.
  EXPECT_TRUE(world(app).window_order.empty());

  // The old handle does not reach a new window with the same label.
  ASSERT_TRUE(app.create_window(window("main", false)).ok());
  EXPECT_FALSE(main.show().ok());
  EXPECT_FALSE(world(app).windows.at("main").visible);
}

TEST(Windows, CloseFromAnotherThreadIsCarriedOutOnTheMainThread) {
  App app = make_app();
  auto main = app.create_window(window("main")).value();
  bool on_main = false;
  main.on_event([&](const WindowEvent& event) {
    if (event.kind == WindowEventKind::CloseRequested) {
      on_main = app.on_main_thread();
      event.refuse_close();
    }
  });
  // The close is asked from a spawned task; the request event is delivered on the main thread
  // during settle, and the refusal keeps the window.
  app.spawn([main]() mutable { (void)main.close(); });
  settle(app);
  EXPECT_TRUE(on_main);
  EXPECT_TRUE(app.window("main").has_value());
}

TEST(Windows, EventsFromTheDesktopReachHandlersAndTheRecord) {
  App app = make_app();
  auto main = app.create_window(window("main")).value();
  auto pill = app.create_window(window("now-pill")).value();
  std::vector<WindowEvent> seen;
  pill.on_event([&](const WindowEvent& event) { seen.push_back(event); });

  WindowEvent moved;
  moved.kind = WindowEventKind::Moved;
  moved.position = {40, 60};
  send_window_event(app, "now-pill", moved);
  WindowEvent focused;
  focused.kind = WindowEventKind::Focused;
  focused.focused = true;
  ASSERT_TRUE(main.set_focus().ok());
  // main took the focus first, so the focus event on now-pill must move it away from main.
  send_window_event(app, "now-pill", focused);

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].position, (PhysicalPosition{40, 60}));
  // The moved event updated the record, which outer_position reads back.
  EXPECT_EQ(pill.outer_position().value(), (PhysicalPosition{40, 60}));
  EXPECT_TRUE(pill.is_focused().value());
  EXPECT_FALSE(main.is_focused().value());
}

TEST(Windows, PagesNavigationsZoomAndEventsAreRecorded) {
  App app = make_app();
  auto packaged = window("main");
  packaged.page = WindowPage::packaged("index.html");
  auto remote = window("capture");
  remote.page = WindowPage::remote("http://127.0.0.1:47813/capture?source=desktop");
  auto main = app.create_window(packaged).value();
  auto capture = app.create_window(remote).value();
  // A packaged page is served under the app's own scheme and host; a remote page keeps its address
  // verbatim.
  EXPECT_EQ(main.url().value(), "korvenwyld://localhost/index.html");
  EXPECT_EQ(capture.url().value(), "http://127.0.0.1:47813/capture?source=desktop");

  ASSERT_TRUE(capture.navigate("http://127.0.0.1:47813/capture?a=1").ok());
  ASSERT_TRUE(capture.set_zoom(1.0).ok());
  advance(app, 350ms);
  // Each set_zoom is stamped with virtual time, including one that sets the default 1.0, so the
  // two changes are 350 ms apart.
  ASSERT_TRUE(capture.set_zoom(1.5).ok());
  ASSERT_TRUE(main.emit("presence-changed", Json{{"id", 7}}).ok());

  const auto& record = world(app).windows.at("capture");
  EXPECT_EQ(record.url, "http://127.0.0.1:47813/capture?a=1");
  // Only explicit navigations are listed; the initial page load is not.
  EXPECT_EQ(record.navigations, std::vector<std::string>{"http://127.0.0.1:47813/capture?a=1"});
  ASSERT_EQ(record.zoom_changes.size(), 2u);
  EXPECT_EQ(record.zoom_changes[1].first - record.zoom_changes[0].first, 350ms);
  EXPECT_EQ(record.zoom, 1.5);
  ASSERT_EQ(world(app).events.size(), 1u);
  // Emitted events are recorded with the label of the emitting window.
  EXPECT_EQ(world(app).events[0].window, "main");
  EXPECT_EQ(world(app).events[0].name, "presence-changed");
  EXPECT_EQ(world(app).events[0].payload, (Json{{"id", 7}}));
}

TEST(Windows, InjectedFaultsFailTheirCallsAndChangeNothing) {
  struct Case {
    const char* name;
    // A pointer to a member of Faults lets one loop arm each case's counter.
    int Faults::*fault;
    std::function<bool(Window&)> call;  // answers whether the call succeeded
    std::function<bool(const WindowRecord&)> unchanged;
    // The hide case starts visible, so a refused hide shows in the record.
    bool visible_at_start = false;
  };
  const Case cases[] = {
      {"show", &Faults::show, [](Window& w) { return w.show().ok(); },
       [](const WindowRecord& r) { return !r.visible && r.show_calls == 0; }},
      {"hide", &Faults::hide, [](Window& w) { return w.hide().ok(); },
       [](const WindowRecord& r) { return r.visible; }, true},
      {"focus", &Faults::focus, [](Window& w) { return w.set_focus().ok(); },
       [](const WindowRecord& r) { return !r.focused && r.focus_calls == 0; }},
      {"unminimize", &Faults::unminimize, [](Window& w) { return w.unminimize().ok(); },
       [](const WindowRecord& r) { return r.minimized; }},
      {"set_position", &Faults::set_position,
       [](Window& w) {
         return w.set_position({9, 9}).ok();
       },
       [](const WindowRecord& r) { return r.position == PhysicalPosition{}; }},
      {"navigate", &Faults::navigate, [](Window& w) { return w.navigate("http://127.0.0.1/x").ok(); },
       [](const WindowRecord& r) { return r.navigations.empty(); }},
      {"zoom", &Faults::zoom, [](Window& w) { return w.set_zoom(2.0).ok(); },
       [](const WindowRecord& r) { return r.zoom == 1.0 && r.zoom_changes.empty(); }},
      {"url", &Faults::url, [](Window& w) { return w.url().ok(); }, [](const WindowRecord&) { return true; }},
      {"is_visible", &Faults::is_visible, [](Window& w) { return w.is_visible().ok(); },
       [](const WindowRecord&) { return true; }},
      {"is_minimized", &Faults::is_minimized, [](Window& w) { return w.is_minimized().ok(); },
       [](const WindowRecord&) { return true; }},
  };
  for (const auto& c : cases) {
    App app = make_app();
    auto w = app.create_window(window("main", c.visible_at_start)).value();
    // Minimised before arming, so the unminimize case has something to undo and every case starts
    // from the same state.
    ASSERT_TRUE(w.minimize().ok());
    // A counter of 2 fails the next two calls of that kind.
    world(app).faults.*c.fault = 2;
    EXPECT_FALSE(c.call(w)) << c.name;
    EXPECT_FALSE(c.call(w)) << c.name;
    EXPECT_TRUE(c.unchanged(world(app).windows.at("main"))) << c.name;
    EXPECT_TRUE(c.call(w)) << c.name << ": only the next two calls fail";
  }

  App app = make_app();
  world(app).faults.emit = 1;
  auto w = app.create_window(window("main")).value();
  // The refused emit records nothing in world events.
  EXPECT_EQ(w.emit("capture-saved", nullptr).error().message, "emit: simulated failure");
  EXPECT_TRUE(world(app).events.empty());
  world(app).faults.create_window = 1;
  EXPECT_FALSE(app.create_window(window("capture")).ok());
  // A refused create leaves no record under the label.
  EXPECT_FALSE(world(app).windows.contains("capture"));
  EXPECT_TRUE(app.create_window(window("capture")).ok());
  EXPECT_FALSE(app.create_window(window("capture")).ok()) << "labels are unique";
}

TEST(Monitors, QueriesFindThePrimaryAndTheMonitorUnderAPoint) {
  App app = make_app();
  // The right-hand monitor starts where the left one ends, at x = 1920, and has scale 2.
  world(app).monitors = {Monitor{"left", {0, 0, 1920, 1080}, {0, 32, 1920, 1048}, 1.0},
                         Monitor{"right", {1920, 0, 2560, 1440}, {1920, 0, 2560, 1400}, 2.0}};
  // primary is an index into monitors, here the right-hand one.
  world(app).primary = 1;
  world(app).cursor = {2000, 10};
  EXPECT_EQ(app.primary_monitor().value()->name, "right");
  EXPECT_EQ(app.monitor_from_point(1919, 1079).value()->name, "left");
  EXPECT_EQ(app.monitor_from_point(1920, 0).value()->name, "right");
  // 1919 is the left monitor's last column and 1920 the right one's first; a point on no monitor
  // is a success holding no monitor.
  EXPECT_FALSE(app.monitor_from_point(-1, 0).value().has_value());
  EXPECT_EQ(app.cursor_position().value(), (PhysicalPosition{2000, 10}));

  world(app).faults.monitor_query = 1;
  world(app).faults.cursor_position = 1;
  EXPECT_FALSE(app.primary_monitor().ok());
  EXPECT_FALSE(app.cursor_position().ok());
  // The single monitor-query failure was spent by primary_monitor, so this query succeeds.
  EXPECT_TRUE(app.monitor_from_point(0, 0).ok());
  world(app).primary.reset();
  // With no primary set, the query succeeds and holds no monitor.
  EXPECT_FALSE(app.primary_monitor().value().has_value());
}

}  // namespace
}  // namespace platform::sim
