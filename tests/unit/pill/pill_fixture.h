// An application on the in-memory backend with the pill's process-wide move state reset, and
// readers of the pill window, the tray's pill item and the preferences file.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "main/setup.h"
#include "pill/pill_position.h"
#include "pill/pill_window.h"
#include "pill/prefs.h"
#include "platform/sim.h"

namespace korvenwyld::testing_support {

struct PillTest : ::testing::Test {
  platform::App app = platform::sim::make_app();
  platform::sim::World& world = platform::sim::world(app);

  PillTest() { reset_pending_move(); }
  ~PillTest() override { reset_pending_move(); }

  static void reset_pending_move() {
    LAST_PILL_POS.with([](std::optional<platform::PhysicalPosition>& pending) { pending.reset(); });
    PILL_MOVE_SEQ.store(0);
  }

  // The setup step, which builds the tray and restores the pill.
  void start() { ASSERT_TRUE(setup_app(app, false).ok()); }

  void save_prefs(const DesktopPrefs& prefs) {
    ASSERT_TRUE(write_prefs_to_path(*prefs_file_path(app), prefs).ok());
  }
  DesktopPrefs prefs() { return read_app_prefs(app); }

  platform::sim::WindowRecord* pill() {
    auto found = world.windows.find(kPillWindowLabel);
    return found == world.windows.end() ? nullptr : &found->second;
  }

  void move_pill(int32_t x, int32_t y) {
    platform::WindowEvent moved;
    moved.kind = platform::WindowEventKind::Moved;
    moved.position = {x, y};
    platform::sim::send_window_event(app, kPillWindowLabel, moved);
  }

  // The tray's "toggle-pill" item as the menu shows it now.
  std::optional<platform::MenuItem> toggle_item() const {
    for (const platform::MenuItem& item : world.tray->options.menu.items) {
      if (item.id == "toggle-pill") return item;
    }
    return std::nullopt;
  }

  std::vector<platform::sim::EmittedEvent> presence_events() const {
    std::vector<platform::sim::EmittedEvent> found;
    for (const auto& event : world.events) {
      if (event.name == "presence-changed") found.push_back(event);
    }
    return found;
  }
};

// Started by the setup step, with the pill not yet created.
struct StartedPillTest : PillTest {
  void SetUp() override { start(); }
};

}  // namespace korvenwyld::testing_support
