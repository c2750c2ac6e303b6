#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "main/presence.h"
#include "pill/pill_presence.h"
#include "pill_fixture.h"

namespace korvenwyld {
namespace {

namespace sim = platform::sim;
using namespace std::chrono_literals;
using platform::Json;
using platform::MenuItem;
using testing_support::PillTest;
using testing_support::StartedPillTest;

MenuItem toggle(const char* label, bool checked) {
  return {"toggle-pill", label, MenuItem::Kind::Check, true, checked};
}

TEST(PillPresencePayloadJson, EveryKeyPresentInOrderAbsentAsNull) {
  PresenceData presence;
  EXPECT_EQ(platform::to_compact(to_json(pill_presence_of(presence))),
            R"({"id":null,"now":null,"stop_at":null})");

  presence.id = -7;
  presence.now = "Write \"report\"";
  presence.stop_at = "17:30";
  presence.status = "scheduled";
  presence.day_closed = true;
  EXPECT_EQ(platform::to_compact(to_json(pill_presence_of(presence))),
            R"({"id":-7,"now":"Write \"report\"","stop_at":"17:30"})");

  presence.now.reset();
  EXPECT_EQ(platform::to_compact(to_json(pill_presence_of(presence))),
            R"({"id":-7,"now":null,"stop_at":"17:30"})");
}

TEST_F(StartedPillTest, OfABurstOfMovesOnlyTheLastIsSavedHalfASecondAfterIt) {
  ASSERT_TRUE(ensure_pill_window(app).ok());
  move_pill(100, 100);
  sim::advance(app, 200ms);
  move_pill(200, 150);
  sim::advance(app, 200ms);
  move_pill(300, 250);

  // The first move's save is due now, but a later move came.
  sim::advance(app, 300ms);
  EXPECT_EQ(prefs().pillX, std::nullopt);
  sim::advance(app, 199ms);
  EXPECT_EQ(prefs().pillX, std::nullopt);
  sim::advance(app, 1ms);
  EXPECT_EQ(prefs().pillX, 300);
  EXPECT_EQ(prefs().pillY, 250);
  EXPECT_EQ(PILL_MOVE_SEQ.load(), 3u);
}

TEST_F(StartedPillTest, TheDesktopsReportOfThePlacementIsNoMove) {
  sim::click_tray_item(app, "toggle-pill");
  ASSERT_EQ(pill()->position, (platform::PhysicalPosition{1600, 52}));
  // A real desktop tells the pill where it was put, as a move.
  move_pill(1600, 52);
  sim::advance(app, 1s);
  sim::click_tray_item(app, "toggle-pill");
  EXPECT_FALSE(prefs().pillVisible);
  EXPECT_EQ(prefs().pillX, std::nullopt);
  EXPECT_EQ(prefs().pillY, std::nullopt);

  // Once the user has moved it, every move counts, back to the first place too.
  sim::click_tray_item(app, "toggle-pill");
  move_pill(1500, 300);
  move_pill(1600, 52);
  sim::advance(app, 1s);
  EXPECT_EQ(prefs().pillX, 1600);
  EXPECT_EQ(prefs().pillY, 52);
}

TEST_F(StartedPillTest, APendingMoveIsSavedAtOnceByEveryWayOfLeaving) {
  const struct {
    const char* name;
    std::function<void(PillTest&)> leave;
  } cases[] = {
      {"quit from the tray", [](PillTest& t) { sim::click_tray_item(t.app, "quit"); }},
      {"close request", [](PillTest& t) { sim::request_close(t.app, kPillWindowLabel); }},
      {"hide from the tray",
       [](PillTest& t) {
         DesktopPrefs visible = t.prefs();
         visible.pillVisible = true;
         t.save_prefs(visible);
         sim::click_tray_item(t.app, "toggle-pill");
       }},
      {"destruction",
       [](PillTest& t) {
         platform::WindowEvent destroyed;
         destroyed.kind = platform::WindowEventKind::Destroyed;
         sim::send_window_event(t.app, kPillWindowLabel, destroyed);
       }},
  };
  for (const auto& c : cases) {
    PillTest::reset_pending_move();
    save_prefs({});
    ASSERT_TRUE(ensure_pill_window(app).ok());
    move_pill(-40, 880);
    sim::advance(app, 100ms);
    c.leave(*this);
    EXPECT_EQ(prefs().pillX, -40) << c.name;
    EXPECT_EQ(prefs().pillY, 880) << c.name;
    // Nothing is left pending for the save task to write again.
    EXPECT_FALSE(*LAST_PILL_POS.with([](std::optional<platform::PhysicalPosition>& p) {
      return p.has_value();
    })) << c.name;
  }
  EXPECT_EQ(world.exit_code, 0);
}

TEST_F(StartedPillTest, ACloseRequestHidesThePillAndSavesItHidden) {
  sim::click_tray_item(app, "toggle-pill");
  ASSERT_TRUE(pill()->visible);
  EXPECT_EQ(toggle_item(), toggle("Hide Now pill", true));
  move_pill(70, 80);

  EXPECT_TRUE(sim::request_close(app, kPillWindowLabel));
  ASSERT_NE(pill(), nullptr);
  EXPECT_FALSE(pill()->visible);
  EXPECT_FALSE(prefs().pillVisible);
  EXPECT_EQ(prefs().pillX, 70);
  EXPECT_EQ(prefs().pillY, 80);
  EXPECT_EQ(toggle_item(), toggle("Show Now pill", false));

  // The pill comes back where it was, without a new window.
  sim::click_tray_item(app, "toggle-pill");
  EXPECT_TRUE(pill()->visible);
  EXPECT_EQ(pill()->position, (platform::PhysicalPosition{70, 80}));
  EXPECT_EQ(world.window_order.size(), 2u);  // main and the pill
}

TEST_F(StartedPillTest, TheToggleShowsWithThePresenceAndHidesByTheSavedFlag) {
  ASSERT_TRUE(set_presence(app, 7, "Write report", "17:30", "in_progress", false).ok());
  EXPECT_TRUE(presence_events().empty());  // no pill window yet

  sim::click_tray_item(app, "toggle-pill");
  ASSERT_NE(pill(), nullptr);
  EXPECT_TRUE(pill()->visible);
  EXPECT_TRUE(prefs().pillVisible);
  EXPECT_EQ(toggle_item(), toggle("Hide Now pill", true));
  const auto sent = presence_events();
  ASSERT_FALSE(sent.empty());
  for (const auto& event : sent) {
    EXPECT_EQ(event.window, "now-pill");
    EXPECT_EQ(platform::to_compact(event.payload), R"({"id":7,"now":"Write report","stop_at":"17:30"})");
  }

  // Every later presence change reaches the pill, also while it is hidden.
  sim::click_tray_item(app, "toggle-pill");
  EXPECT_FALSE(pill()->visible);
  EXPECT_FALSE(prefs().pillVisible);
  EXPECT_EQ(toggle_item(), toggle("Show Now pill", false));
  world.events.clear();
  ASSERT_TRUE(set_presence(app, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false).ok());
  ASSERT_EQ(presence_events().size(), 1u);
  EXPECT_EQ(platform::to_compact(presence_events()[0].payload), R"({"id":null,"now":null,"stop_at":null})");
}

TEST_F(StartedPillTest, TheToggleFollowsTheSavedFlagNotTheWindow) {
  // Saved visible, but never created in this run: hides nothing and saves false.
  DesktopPrefs visible;
  visible.pillVisible = true;
  save_prefs(visible);
  sim::click_tray_item(app, "toggle-pill");
  EXPECT_EQ(pill(), nullptr);
  EXPECT_FALSE(prefs().pillVisible);
  EXPECT_EQ(toggle_item(), toggle("Show Now pill", false));

  // Shown, then hidden elsewhere while still saved visible: the next toggle hides.
  sim::click_tray_item(app, "toggle-pill");
  ASSERT_TRUE(pill()->visible);
  pill()->visible = false;
  sim::click_tray_item(app, "toggle-pill");
  EXPECT_FALSE(prefs().pillVisible);
  EXPECT_FALSE(pill()->visible);
}

TEST_F(StartedPillTest, TheTrayBringsBackAPillTheDesktopMinimized) {
  // The pill has no taskbar entry: once the desktop minimized it (a shortcut, "show the desktop"),
  // the tray's hide and show are the user's only way to have it back.
  sim::click_tray_item(app, "toggle-pill");
  ASSERT_NE(pill(), nullptr);
  pill()->minimized = true;
  sim::click_tray_item(app, "toggle-pill");
  EXPECT_FALSE(pill()->visible);
  sim::click_tray_item(app, "toggle-pill");
  EXPECT_TRUE(pill()->visible);
  EXPECT_FALSE(pill()->minimized);
  EXPECT_EQ(toggle_item(), toggle("Hide Now pill", true));
}

TEST_F(StartedPillTest, AFailedCreationStillSavesTheFlag) {
  world.faults.create_window = 1;
  sim::click_tray_item(app, "toggle-pill");
  EXPECT_EQ(pill(), nullptr);
  EXPECT_TRUE(prefs().pillVisible);
  EXPECT_EQ(toggle_item(), toggle("Hide Now pill", true));
  EXPECT_TRUE(presence_events().empty());
}

TEST_F(PillTest, StartUpShowsThePillOnlyWhenSavedVisible) {
  for (const bool saved_visible : {false, true}) {
    platform::App fresh = sim::make_app();
    sim::World& fresh_world = sim::world(fresh);
    DesktopPrefs saved;
    saved.pillVisible = saved_visible;
    saved.pillX = 12;
    saved.pillY = 34;
    ASSERT_TRUE(write_prefs_to_path(*prefs_file_path(fresh), saved).ok());
    ASSERT_TRUE(setup_app(fresh, false).ok());

    const auto found = fresh_world.windows.find("now-pill");
    ASSERT_EQ(found != fresh_world.windows.end(), saved_visible);
    if (saved_visible) {
      EXPECT_TRUE(found->second.visible);
      EXPECT_EQ(found->second.position, (platform::PhysicalPosition{12, 34}));
    }
    // The restore sends nothing: the page asks for the presence when it loads.
    for (const auto& event : fresh_world.events) EXPECT_NE(event.name, "presence-changed");
  }
}

TEST_F(StartedPillTest, AFailedRestoreIsDropped) {
  DesktopPrefs visible;
  visible.pillVisible = true;
  save_prefs(visible);
  world.faults.create_window = 1;
  restore_pill_if_enabled(app);
  EXPECT_EQ(pill(), nullptr);
  EXPECT_TRUE(prefs().pillVisible);
}

TEST_F(PillTest, APoisonedPendingPositionRecordsAndSavesNothing) {
  // The pending position is process-wide; poisoning it is kept to a child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        start();
        sim::click_tray_item(app, "toggle-pill");
        LAST_PILL_POS.poison();
        move_pill(1, 2);
        sim::advance(app, 500ms);
        const bool counted = PILL_MOVE_SEQ.load() == 1;
        const bool nothing_saved = !prefs().pillX && !prefs().pillY;
        sim::click_tray_item(app, "toggle-pill");  // hides: flushes nothing, still saves the flag
        const bool hidden = !prefs().pillVisible && !pill()->visible;
        sim::click_tray_item(app, "quit");
        std::exit(counted && nothing_saved && hidden && !prefs().pillX && world.exit_code == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvenwyld
