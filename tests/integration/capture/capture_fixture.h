// What the tests of the capture's desktop services share: a display with a window manager, the
// application handle, other X clients (the selection app, xclip), and X requests of the test's own.
#pragma once

// GoogleTest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gio/gio.h>

// Xlib names its status type with a macro that would hide the platform's.
#undef Status

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "../support/main_loop.h"
#include "platform/app.h"
#include "platform/services.h"

namespace capture_test {

using namespace std::chrono_literals;

// Runs the main loop until done() holds or the limit passes; answers done().
using test_support::pump_until;

// A connection of the test's own, to look at the display and act on it as other clients do.
Display* test_display();
Atom atom(const char* name);
::Window clipboard_owner();

// What a program run to its end gave.
struct Outcome {
  bool ended = false;
  int exit_status = -1;
  std::string out;  // standard output, byte for byte
};

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The handle the services are asked through; GTK keeps its display for the life of the process.
  platform::App& app();

  // Starts a program that ends with the test at the latest.
  GSubprocess* start(const std::vector<std::string>& argv, GSubprocessFlags flags);
  // Runs a program to its end while the main loop runs, so this program can answer it.
  Outcome run(const std::vector<std::string>& argv);
  // Ends a program started with start() and waits for it.
  void stop(GSubprocess* process);

  // Shows the selection app (see tests/e2e/tools/selection_app.py) and waits until it is in front;
  // wm_class is "instance,class".
  GSubprocess* show_selection_app(const std::string& title, const std::string& wm_class,
                                  const std::string& text);
  // Ends the selection app and waits until the window manager has moved on from its window.
  void close_selection_app(GSubprocess* process, const std::string& class_name);

  // Starts an X server of the test's own that lacks the XTEST extension; answers its name, or
  // nothing when it does not start.
  std::string start_display_without_xtest();

  // Has xclip own the clipboard with these bytes under one target; waits until it does.
  GSubprocess* own_clipboard_elsewhere(const std::string& bytes, const std::string& target = "UTF8_STRING");
  // What another client reads from the clipboard under the target; absent when it gets nothing.
  std::optional<std::string> read_clipboard_elsewhere(const std::string& target = "UTF8_STRING");

 private:
  std::vector<GSubprocess*> processes_;
};

}  // namespace capture_test
