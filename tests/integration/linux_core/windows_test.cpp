/*
 * Integration tests of platform windows on the Linux backend, checked both through the window's
 * own queries and through the GTK widget underneath. EventLog hooks a window's event callback,
 * keeps every event in order and notes whether each one arrived on the main thread. Changes that
 * need an X server or window-manager round trip, such as mapping, moving, focus, minimizing and
 * maximizing, are awaited with pump_until before any assertion. Hidden windows are expected to
 * keep their position and size. The last test calls window operations from a worker thread and
 * expects the events to be delivered on the main thread.
 */
#include <gtk/gtk.h>

#include <atomic>
#include <thread>

#include "bridge.h"
#include "fixture.h"
#include "main_thread.h"
#include "window_internal.h"

namespace linux_core_test {
namespace {

using platform::PhysicalPosition;
using platform::WindowEvent;
using platform::WindowEventKind;

class WindowTest : public DesktopTest {};

// Records a window's events for later queries; the lambda in attach holds this, so a log must stay
// in place while its window can still raise events.
struct EventLog {
  std::vector<WindowEvent> events;
  // Starts true and, because of the short-circuit in attach, stays false once any event arrives
  // off the main thread.
  bool all_on_main_thread = true;

  void attach(platform::Window& window) {
    window.on_event([this](const WindowEvent& event) {
      all_on_main_thread = all_on_main_thread && platform::linux_backend::on_main_thread();
      events.push_back(event);
    });
  }
  bool has(WindowEventKind kind) const {
    return std::any_of(events.begin(), events.end(), [&](const WindowEvent& e) { return e.kind == kind; });
  }
  bool has_focus(bool focused) const {
    return std::any_of(events.begin(), events.end(), [&](const WindowEvent& e) {
      return e.kind == WindowEventKind::Focused && e.focused == focused;
    });
  }
  bool moved_to(PhysicalPosition position) const {
    return std::any_of(events.begin(), events.end(), [&](const WindowEvent& e) {
      return e.kind == WindowEventKind::Moved && e.position == position;
    });
  }
};

// A window with no GTK window behind it answers false, so GTK is never handed a null widget.
bool mapped(const platform::Window& window) {
  GtkWindow* gtk = platform::linux_backend::gtk_window_of(window);
  return gtk && gtk_widget_get_mapped(GTK_WIDGET(gtk));
}

TEST_F(WindowTest, CreatesShowsHidesAndAnswersItsQueries) {
  auto app = build();
  // The false argument leaves the window hidden, which the is_visible check below relies on.
  auto window = make_window(app, window_options("one", false));
  EXPECT_EQ(window.label(), "one");
  EXPECT_EQ(*window.title(), "Test one");
  EXPECT_EQ(*window.url(), platform::linux_backend::bridge::packaged_url("index.html"));
  EXPECT_EQ(*window.inner_size(), (platform::LogicalSize{320, 240}));
  EXPECT_EQ(*window.scale_factor(), 1.0);
  EXPECT_FALSE(*window.is_visible());
  ASSERT_TRUE(app.window("one"));
  EXPECT_FALSE(app.window("two"));

  ASSERT_TRUE(window.show());
  EXPECT_TRUE(*window.is_visible());
  // is_visible changes as soon as show() returns, but mapping waits for the X server, so it is
  // polled.
  EXPECT_TRUE(pump_until([&] { return mapped(window); }));
  ASSERT_TRUE(window.hide());
  EXPECT_FALSE(*window.is_visible());

  ASSERT_TRUE(window.navigate("about:blank"));
  EXPECT_EQ(*window.url(), "about:blank");
  // An empty URL and a zoom of 0 are refused, while 1.5 is accepted.
  EXPECT_FALSE(window.navigate(""));
  EXPECT_TRUE(window.set_zoom(1.5));
  EXPECT_FALSE(window.set_zoom(0));
}

TEST_F(WindowTest, RefusesADuplicateLabelAnUnnamedWindowAndAnUnusableSize) {
  auto app = build();
  make_window(app, window_options("one"));
  EXPECT_FALSE(app.create_window(window_options("one")));
  // An empty label is refused, and so is a size with a zero dimension.
  EXPECT_FALSE(app.create_window(window_options("")));
  auto tiny = window_options("tiny");
  tiny.inner_size = {0, 100};
  EXPECT_FALSE(app.create_window(tiny));
}

TEST_F(WindowTest, MinimizesAndMaximizesThroughTheWindowManager) {
  auto app = build();
  auto window = make_window(app, window_options("one"));
  // Minimizing and maximizing only take effect through the window manager, so each state is polled
  // for, never read at once.
  ASSERT_TRUE(pump_until([&] { return mapped(window); }));

  ASSERT_TRUE(window.minimize());
  EXPECT_TRUE(pump_until([&] { return *window.is_minimized(); }));
  ASSERT_TRUE(window.unminimize());
  EXPECT_TRUE(pump_until([&] { return !*window.is_minimized(); }));

  ASSERT_TRUE(window.maximize());
  EXPECT_TRUE(pump_until([&] { return *window.is_maximized(); }));
  ASSERT_TRUE(window.unmaximize());
  EXPECT_TRUE(pump_until([&] { return !*window.is_maximized(); }));
}

TEST_F(WindowTest, PositionRoundTripsAndReportsMoved) {
  auto app = build();
  auto window = make_window(app, window_options("one"));
  EventLog log;
  log.attach(window);
  ASSERT_TRUE(pump_until([&] { return mapped(window); }));

  // The loop ends at {37, 401}, which the hide and show checks below expect to be kept.
  for (PhysicalPosition target : {PhysicalPosition{210, 140}, PhysicalPosition{37, 401}}) {
    ASSERT_TRUE(window.set_position(target));
    // Both the queried position and a Moved event carrying that exact position must appear; on a
    // timeout, the message shows where the window ended up.
    EXPECT_TRUE(pump_until([&] { return *window.outer_position() == target && log.moved_to(target); }))
        << "at " << window.outer_position()->x << "," << window.outer_position()->y;
  }
  EXPECT_TRUE(log.all_on_main_thread);

  // Hiding keeps the position, for the query and for showing again.
  ASSERT_TRUE(window.hide());
  // Read at once, with no pumping: the position of a hidden window comes from the kept value.
  EXPECT_EQ(*window.outer_position(), (PhysicalPosition{37, 401}));
  ASSERT_TRUE(window.show());
  EXPECT_TRUE(pump_until([&] {
    return mapped(window) && *window.outer_position() == PhysicalPosition{37, 401};
  })) << "at "
      << window.outer_position()->x << "," << window.outer_position()->y;
}

TEST_F(WindowTest, AHiddenWindowTakesItsPositionWhenShown) {
  auto app = build();
  auto window = make_window(app, window_options("one", false));
  // The position is set before the window has ever been mapped.
  ASSERT_TRUE(window.set_position({300, 200}));
  ASSERT_TRUE(window.show());
  EXPECT_TRUE(pump_until([&] {
    return mapped(window) && *window.outer_position() == PhysicalPosition{300, 200};
  }));
}

TEST_F(WindowTest, ResizingReportsResized) {
  auto app = build();
  auto window = make_window(app, window_options("one"));
  EventLog log;
  log.attach(window);
  ASSERT_TRUE(pump_until([&] { return mapped(window); }));
  // Dropping the events from mapping leaves only what the resize causes.
  log.events.clear();
  // The resize goes to GTK directly, bypassing the platform API, so Resized has to come from the
  // backend watching the widget.
  gtk_window_resize(platform::linux_backend::gtk_window_of(window), 400, 300);
  EXPECT_TRUE(pump_until([&] {
    return *window.inner_size() == platform::LogicalSize{400, 300} && log.has(WindowEventKind::Resized);
  }));

  // Hiding keeps the size, for the query and for showing again.
  ASSERT_TRUE(window.hide());
  EXPECT_EQ(*window.inner_size(), (platform::LogicalSize{400, 300}));
  ASSERT_TRUE(window.show());
  EXPECT_TRUE(pump_until([&] { return mapped(window); }));
  EXPECT_EQ(*window.inner_size(), (platform::LogicalSize{400, 300}));
}

TEST_F(WindowTest, ARefusedCloseKeepsTheWindowAndAnAcceptedOneDestroysIt) {
  auto app = build();
  auto kept = make_window(app, window_options("kept"));
  auto closed = make_window(app, window_options("closed"));
  EventLog kept_log;
  EventLog closed_log;
  kept_log.attach(kept);
  closed_log.attach(closed);
  // A second handler on the same window; the check below still expects kept_log to see
  // CloseRequested, so both handlers get each event.
  kept.on_event([](const WindowEvent& event) {
    if (event.kind == WindowEventKind::CloseRequested) event.refuse_close();
  });

  // close() succeeds even when the close is refused, and the events arrive before it returns,
  // since nothing is pumped.
  ASSERT_TRUE(kept.close());
  EXPECT_TRUE(kept_log.has(WindowEventKind::CloseRequested));
  EXPECT_FALSE(kept_log.has(WindowEventKind::Destroyed));
  EXPECT_TRUE(app.window("kept"));
  EXPECT_TRUE(*kept.is_visible());

  ASSERT_TRUE(closed.close());
  // Exactly two events, CloseRequested first and Destroyed second.
  ASSERT_EQ(closed_log.events.size(), 2u);
  EXPECT_EQ(closed_log.events[0].kind, WindowEventKind::CloseRequested);
  EXPECT_EQ(closed_log.events[1].kind, WindowEventKind::Destroyed);
  EXPECT_FALSE(app.window("closed"));
  // A destroyed window's queries and operations fail instead of answering false.
  EXPECT_FALSE(closed.is_visible());
  EXPECT_FALSE(closed.show());
  // The label is free again.
  make_window(app, window_options("closed"));
}

TEST_F(WindowTest, FocusEventsFollowTheActiveWindow) {
  auto app = build();
  auto first = make_window(app, window_options("first"));
  auto second = make_window(app, window_options("second"));
  EventLog first_log;
  first_log.attach(first);
  ASSERT_TRUE(pump_until([&] { return mapped(first) && mapped(second); }));

  ASSERT_TRUE(first.set_focus());
  EXPECT_TRUE(pump_until([&] { return *first.is_focused() && first_log.has_focus(true); }));
  ASSERT_TRUE(second.set_focus());
  // Focus moving to second must also give first an unfocus event.
  EXPECT_TRUE(pump_until([&] { return *second.is_focused() && first_log.has_focus(false); }));
  EXPECT_FALSE(*first.is_focused());
}

TEST_F(WindowTest, OperationsFromAnotherThreadAreCarriedOutOnTheMainThread) {
  auto app = build();
  auto window = make_window(app, window_options("one"));
  EventLog log;
  log.attach(window);
  ASSERT_TRUE(pump_until([&] { return mapped(window); }));

  std::atomic<bool> done = false;
  // Plain values written by the worker are read only after join, which orders the accesses.
  bool hidden_seen = false;
  std::optional<platform::Result<PhysicalPosition>> position;
  std::atomic<bool> posted_ran_on_main = false;
  std::thread worker([&] {
    (void)window.set_position({120, 90});
    (void)window.hide();
    hidden_seen = window.is_visible().ok() && !*window.is_visible();
    (void)window.show();
    position = window.outer_position();
    // The posted task only runs when the main thread pumps, which the pump_until below does.
    app.run_on_main([&] { posted_ran_on_main = app.on_main_thread(); });
    done = true;
  });
  EXPECT_TRUE(pump_until([&] { return done && posted_ran_on_main; }));
  worker.join();
  EXPECT_TRUE(hidden_seen);
  ASSERT_TRUE(position && position->ok());
  EXPECT_TRUE(*window.is_visible());
  EXPECT_TRUE(log.all_on_main_thread);
}

}  // namespace
}  // namespace linux_core_test
