// An application on the in-memory backend with the state of quick capture registered, a front
// window, and a front application whose copy keystroke puts a chosen selection on the clipboard.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "main/capture_state.h"
#include "main/capture_window.h"
#include "platform/sim.h"

namespace korvenwyld::testing_support {

// What the capture sends to the front application: Control+C.
inline const std::vector<std::string> kCopyKeystroke = {"press Control", "click C", "release Control"};

inline std::string repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct CaptureTest : ::testing::Test {
  platform::App app = platform::sim::make_app();
  platform::sim::World& world = platform::sim::world(app);

  void SetUp() override {
    app.manage<LastCapture>();
    app.manage<PendingCapture>();
    app.manage<SharedClipboard>();
    app.manage<CaptureInProgress>();
    world.front_window = platform::FrontWindow{"Notes", "Report 1"};
  }

  bool capturing() { return app.state<CaptureInProgress>()->running; }

  // Lets virtual time run until the capture under way, if any, has ended and its result arrived.
  void finish_capture() {
    for (int ms = 0; ms < 10000 && capturing(); ++ms)
      platform::sim::advance(app, std::chrono::milliseconds(1));
  }

  // A press of the hotkey, as toggle_capture gets it, and the capture it starts.
  void toggle_and_finish() {
    toggle_capture(app);
    finish_capture();
  }

  // What the front application copies on Control+C; nothing leaves the clipboard as it is.
  void select(std::optional<std::string> selection) {
    world.on_copy_keystroke = [selection](platform::sim::World& w) {
      if (selection) w.clipboard = *selection;
    };
  }

  std::optional<SelectionCapture> pending() {
    return app.state<PendingCapture>()->with([](auto& value) { return value; }).value_or(std::nullopt);
  }

  std::optional<std::string> last_capture() {
    return app.state<LastCapture>()->with([](auto& value) { return value; }).value_or(std::nullopt);
  }
};

// Virtual time that a call takes on the calling thread.
template <class F>
std::chrono::milliseconds virtual_time_of(platform::App& app, F&& call) {
  const platform::Instant start = app.monotonic_now();
  call();
  return std::chrono::duration_cast<std::chrono::milliseconds>(app.monotonic_now() - start);
}

}  // namespace korvenwyld::testing_support
