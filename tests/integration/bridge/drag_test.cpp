// Drag regions: a press on an element marked with data-korvenwyld-drag-region moves the window, a
// double click toggles maximize, and buttons and fields keep their presses.
#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "window_internal.h"

#include <gdk/gdkx.h>

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "../support/virtual_display.h"

namespace bridge_test {
namespace {

using platform::WindowPage;

class Drag : public BridgeTest {};

TEST_F(Drag, PressesOnDragRegionsAskForTheWindowCommands) {
  Page main = open("main-", WindowPage::packaged("drag.html"));
  Json asked = run_js(main.view, R"(
    const bridge = window.__KORVENWYLD__;
    const asked = [];
    bridge.mocks.mockIPC((command) => asked.push(command));
    const press = (id, init = {}) => {
      asked.push(id + (init.button ? ' button ' + init.button : '') + (init.detail ? ' x' + init.detail : ''));
      document.getElementById(id).dispatchEvent(
          new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, detail: 1, ...init }));
    };
    for (const [id, init] of [['pill'], ['text'], ['plain'], ['button'], ['mark'], ['field'], ['outside'],
                              ['text', { button: 2 }], ['text', { detail: 2 }]]) {
      press(id, init);
      await new Promise((settled) => setTimeout(settled));
    }
    bridge.mocks.clearMocks();
    return asked;)");
  EXPECT_EQ(asked, Json({"pill", "plugin:window|start_dragging", "text", "plugin:window|start_dragging",
                         "plain", "plugin:window|start_dragging", "button", "mark", "field", "outside",
                         "text button 2", "text x2", "plugin:window|internal_toggle_maximize"}));
}

// Where an element's centre is on the screen.
std::pair<int, int> screen_centre(const Page& page, const std::string& id) {
  Json box = run_js(page.view, R"(
    const box = document.getElementById(id).getBoundingClientRect();
    return [box.left + box.width / 2, box.top + box.height / 2];)",
                    {{"id", id}});
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(page.view)), &x, &y);
  return {x + int(box[0].get<double>()), y + int(box[1].get<double>())};
}

// Whether a pointer grab has taken the pointer away from the window: the X server tells the window
// with a LeaveNotify of mode NotifyGrab. Watching for it, rather than probing with a grab of our own,
// keeps the test from racing the window manager for the pointer.
bool pointer_grabbed_away(Display* display) {
  bool grabbed = false;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == LeaveNotify && event.xcrossing.mode == NotifyGrab) grabbed = true;
  }
  return grabbed;
}

TEST_F(Drag, DraggingARegionMovesTheWindow) {
  Page pill = open("pill-", WindowPage::packaged("drag.html"));
  auto [x, y] = screen_centre(pill, "text");
  run_js(pill.view, "window.presses = 0; document.addEventListener('mousedown', () => presses++); return 0;");

  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  ::Window toplevel = gdk_x11_window_get_xid(
      gtk_widget_get_window(GTK_WIDGET(platform::linux_backend::gtk_window_of(pill.window))));
  XSelectInput(display, toplevel, LeaveWindowMask);
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XFlush(display);
  EXPECT_TRUE(pump_until([&] { return run_js(pill.view, "return presses;") == 1; }));
  // The window manager takes the pointer once the move has begun.
  EXPECT_TRUE(pump_until([&] { return pointer_grabbed_away(display); }));
  const platform::PhysicalPosition start = pill.window.outer_position().value();
  for (int step = 1; step <= 10; ++step) {
    XTestFakeMotionEvent(display, -1, x + 8 * step, y + 5 * step, CurrentTime);
    XFlush(display);
  }
  EXPECT_TRUE(pump_until([&] {
    platform::PhysicalPosition now = pill.window.outer_position().value();
    return now.x == start.x + 80 && now.y == start.y + 50;
  })) << pill.window.outer_position()->x
      << "," << pill.window.outer_position()->y;
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  XCloseDisplay(display);
}

// Keeps the window manager from handling anything until it goes, as a busy one would.
struct PausedWindowManager {
  pid_t pid = test_support::detail::processes().window_manager;
  explicit PausedWindowManager(bool pause) {
    if (!pause) pid = -1;
    if (pid > 0) ::kill(pid, SIGSTOP);
  }
  ~PausedWindowManager() {
    if (pid > 0) ::kill(pid, SIGCONT);
  }
};

// Whether the window manager lists the window as kept above others.
bool kept_above(Display* display, ::Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  const Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
  XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                     &type, &format, &count, &left, &data);
  bool found = false;
  for (unsigned long i = 0; data && format == 32 && i < count; ++i) {
    found = found || reinterpret_cast<Atom*>(data)[i] == above;
  }
  if (data) XFree(data);
  return found;
}

// Runs the main loop until the window manager has handled every request made before this call: it
// handles them in order, so once it has put the window above others (and back) it is done.
bool window_manager_caught_up(Display* display, GtkWindow* window) {
  const ::Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window)));
  gtk_window_set_keep_above(window, TRUE);
  if (!pump_until([&] { return kept_above(display, xid); })) return false;
  gtk_window_set_keep_above(window, FALSE);
  return pump_until([&] { return !kept_above(display, xid); });
}

// The page asks for the move only after its press has gone through the web process: the button may
// be up before the request comes, or before the window manager takes the pointer for the move. A
// move begun after the release would have the window follow the pointer until the next click.
TEST_F(Drag, AMoveWhosePressHasEndedLeavesTheWindowWhereItIs) {
  for (bool release_before_request : {true, false}) {
    SCOPED_TRACE(release_before_request ? "released before the request" : "released before the grab");
    Page pill = open("pill-", WindowPage::packaged("drag.html"));
    GtkWindow* gtk = platform::linux_backend::gtk_window_of(pill.window);
    // A press on a place without the drag attribute, so that only the test asks for the move.
    auto [x, y] = screen_centre(pill, "outside");
    run_js(pill.view, R"(
      window.presses = 0;
      window.releases = 0;
      document.addEventListener('mousedown', () => presses++);
      document.addEventListener('mouseup', () => releases++);
      return 0;)");
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const platform::PhysicalPosition start = pill.window.outer_position().value();
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XSync(display, False);
    // The window manager may hold the press until it has seen it, so it is let go only after that.
    ASSERT_TRUE(pump_until([&] { return run_js(pill.view, "return presses;") == 1; }));
    {
      PausedWindowManager paused(!release_before_request);
      if (!release_before_request) {
        ASSERT_TRUE(platform::linux_backend::begin_move_drag(pill.window).ok());
      }
      XTestFakeButtonEvent(display, 1, False, CurrentTime);
      XSync(display, False);
      EXPECT_TRUE(pump_until([&] { return run_js(pill.view, "return releases;") == 1; }));
      if (release_before_request) {
        ASSERT_TRUE(platform::linux_backend::begin_move_drag(pill.window).ok());
      }
    }
    ASSERT_TRUE(window_manager_caught_up(display, gtk));

    for (int step = 1; step <= 10; ++step) {
      XTestFakeMotionEvent(display, -1, x + 8 * step, y + 5 * step, CurrentTime);
    }
    XSync(display, False);
    ASSERT_TRUE(window_manager_caught_up(display, gtk));
    EXPECT_EQ(pill.window.outer_position().value(), start);
    XCloseDisplay(display);
  }
}

}  // namespace
}  // namespace bridge_test
