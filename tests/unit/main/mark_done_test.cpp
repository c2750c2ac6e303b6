#include "main/mark_done.h"

#include <gtest/gtest.h>

#include <chrono>

#include "main/presence.h"
#include "platform/sim.h"
#include "sim_app.h"

namespace korvenwyld {
namespace {

namespace sim = platform::sim;
using namespace std::chrono_literals;
using std::nullopt;
using MarkDoneTest = testing_support::SimAppTest;

TEST_F(MarkDoneTest, WithoutATaskWithAnIdNothingHappens) {
  handle_tray_mark_done(app);
  ASSERT_TRUE(set_presence(app, nullopt, "Task without id", nullopt, nullopt, nullopt).ok());
  handle_tray_mark_done(app);
  EXPECT_TRUE(world.events.empty());
  EXPECT_EQ(current_presence(app).undo, nullopt);
  EXPECT_EQ(current_presence(app).undo_seq, 0u);
  EXPECT_EQ(menu_item("presence-undo"), nullptr);
}

TEST_F(MarkDoneTest, SendsTheIdOffersUndoAndExpiresItAfterTenSeconds) {
  ASSERT_TRUE(set_presence(app, 7, "Write report", "17:30", "in_progress", nullopt).ok());
  sim::click_tray_item(app, "presence-done");
  ASSERT_EQ(event_names(), std::vector<std::string>{"presence-done"});
  EXPECT_EQ(platform::to_compact(world.events[0].payload), R"({"id":7})");

  const PresenceData presence = current_presence(app);
  EXPECT_EQ(presence.undo, (UndoEntry{"Write report", "in_progress", 7, 1}));
  EXPECT_EQ(presence.now, "Write report");
  EXPECT_EQ(presence.status, "in_progress");
  EXPECT_EQ(menu_ids(),
            (std::vector<std::string>{"presence-now", "presence-done", "presence-undo", "toggle-pill",
                                      "toggle-stop-reminders", "capture", "open", "autostart", "quit"}));

  sim::advance(app, 9999ms);
  EXPECT_NE(menu_item("presence-undo"), nullptr);
  sim::advance(app, 1ms);
  EXPECT_EQ(menu_item("presence-undo"), nullptr);
  EXPECT_EQ(current_presence(app).undo, nullopt);
  EXPECT_EQ(current_presence(app).undo_seq, 1u);
}

TEST_F(MarkDoneTest, ASecondMarkDoneReplacesTheEntryAndItsExpiry) {
  ASSERT_TRUE(set_presence(app, 7, "First", nullopt, "scheduled", nullopt).ok());
  handle_tray_mark_done(app);
  sim::advance(app, 4s);
  ASSERT_TRUE(set_presence(app, 8, "Second", nullopt, nullopt, nullopt).ok());
  handle_tray_mark_done(app);
  EXPECT_EQ(current_presence(app).undo, (UndoEntry{"Second", "proposed", 8, 2}));

  sim::advance(app, 6s);  // the first expiry finds a newer entry
  EXPECT_EQ(menu_item("presence-undo")->label, "Undo: Second");
  sim::advance(app, 4s);
  EXPECT_EQ(menu_item("presence-undo"), nullptr);
}

TEST_F(MarkDoneTest, UndoSendsThePreviousStatusAndRemovesTheItemAtOnce) {
  ASSERT_TRUE(set_presence(app, 7, "Write report", nullopt, "in_progress", nullopt).ok());
  handle_tray_mark_done(app);
  sim::advance(app, 3s);
  sim::click_tray_item(app, "presence-undo");
  ASSERT_EQ(event_names(), (std::vector<std::string>{"presence-done", "presence-undo"}));
  EXPECT_EQ(platform::to_compact(world.events[1].payload), R"({"id":7,"status":"in_progress"})");
  EXPECT_EQ(menu_item("presence-undo"), nullptr);
  const PresenceData after_undo = current_presence(app);
  EXPECT_EQ(after_undo.undo_seq, 1u);
  EXPECT_EQ(after_undo.now, "Write report");

  // The expiry finds nothing, and a second undo does nothing.
  world.faults.menu = 1;
  sim::advance(app, 10s);
  handle_tray_undo(app);
  EXPECT_EQ(world.faults.menu, 1);
  EXPECT_EQ(world.events.size(), 2u);
}

TEST(MarkDoneWithoutMain, KeepsTheLocalStepsAndSendsNothing) {
  platform::App app = sim::make_app();
  app.manage<PresenceState>();
  ASSERT_TRUE(set_presence(app, 7, "Task", nullopt, nullopt, nullopt).ok());
  handle_tray_mark_done(app);
  EXPECT_EQ(current_presence(app).undo, (UndoEntry{"Task", "proposed", 7, 1}));
  handle_tray_undo(app);
  EXPECT_EQ(current_presence(app).undo, nullopt);
  handle_tray_mark_done(app);
  sim::advance(app, 10s);
  EXPECT_EQ(current_presence(app).undo, nullopt);
  EXPECT_TRUE(sim::world(app).events.empty());
}

TEST(MarkDoneUnregistered, DoesNothing) {
  platform::App app = sim::make_app();
  handle_tray_mark_done(app);
  handle_tray_undo(app);
  expire_tray_undo(app, 1);
  sim::advance(app, 10s);
  EXPECT_TRUE(sim::world(app).events.empty());
}

}  // namespace
}  // namespace korvenwyld
