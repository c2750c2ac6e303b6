#include "main/presence.h"

#include <gtest/gtest.h>

#include "main/autostart_prompt_state.h"
#include "main/mark_done.h"
#include "platform/sim.h"
#include "sim_app.h"

namespace korvenwyld {
namespace {

namespace sim = platform::sim;
using std::nullopt;
using std::optional;
using std::string;
using PresenceTest = testing_support::SimAppTest;

TEST_F(PresenceTest, StoresTheCleanedTaskAndKeepsOnlyKnownStatuses) {
  const struct {
    optional<string> now;
    optional<string> status;
    optional<string> stored_now;
    optional<string> stored_status;
  } cases[] = {
      {"Write\treport\n", "in_progress", "Write report", "in_progress"},
      {"Write report", "scheduled", "Write report", "scheduled"},
      {"Write report", "In_Progress", "Write report", "proposed"},
      {"Write report", "done", "Write report", "proposed"},
      {"Write report", nullopt, "Write report", "proposed"},
      {"\u200B \u200E", "in_progress", nullopt, nullopt},
      {nullopt, "in_progress", nullopt, nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now.value_or("<absent>") + " / " + c.status.value_or("<absent>"));
    ASSERT_TRUE(set_presence(app, 7, c.now, "17:30", c.status, nullopt).ok());
    const PresenceData stored = current_presence(app);
    EXPECT_EQ(stored.now, c.stored_now);
    EXPECT_EQ(stored.status, c.stored_status);
    EXPECT_EQ(stored.id, c.stored_now ? optional<int64_t>(7) : nullopt);
    EXPECT_EQ(stored.stop_at, "17:30");  // kept also without a task
    EXPECT_TRUE(stored.reported);
  }
}

TEST_F(PresenceTest, KeepsOnlyValidStopTimesAsSent) {
  ASSERT_TRUE(set_presence(app, 1, "Task", "07:30", nullopt, nullopt).ok());
  EXPECT_EQ(current_presence(app).stop_at, "07:30");
  EXPECT_EQ(world.tray->options.tooltip, "Now: Task \u00B7 stops 7:30 am");
  ASSERT_TRUE(set_presence(app, 1, "Task", "7:30", nullopt, nullopt).ok());
  EXPECT_EQ(current_presence(app).stop_at, nullopt);
  EXPECT_EQ(world.tray->options.tooltip, "Now: Task");
}

TEST_F(PresenceTest, CutsTheTitleToSixtyCharacters) {
  ASSERT_TRUE(set_presence(app, 1, string(61, 'x'), nullopt, nullopt, nullopt).ok());
  EXPECT_EQ(current_presence(app).now, string(60, 'x'));
}

TEST_F(PresenceTest, MarksThePageEligibleForTheSignInOffer) {
  EXPECT_FALSE(app.state<AutostartPromptState>()->eligible.load());
  ASSERT_TRUE(set_presence(app, nullopt, nullopt, nullopt, nullopt, nullopt).ok());
  EXPECT_TRUE(app.state<AutostartPromptState>()->eligible.load());
  EXPECT_FALSE(app.state<AutostartPromptState>()->prompted.load());
}

// A pending menu fault shows whether the tray was rebuilt: a refresh would use it up and fail.
TEST_F(PresenceTest, RefreshesOnlyWhenTheTaskItsIdStatusOrStopTimeChange) {
  ASSERT_TRUE(set_presence(app, 7, "Write report", "17:30", "in_progress", false).ok());
  world.faults.menu = 1;
  EXPECT_TRUE(set_presence(app, 7, "Write report", "17:30", "in_progress", false).ok());
  EXPECT_TRUE(set_presence(app, 7, "Write report", "17:30", "in_progress", true).ok());
  EXPECT_TRUE(current_presence(app).day_closed);
  EXPECT_EQ(world.faults.menu, 1);

  const platform::Status changed = set_presence(app, 8, "Write report", "17:30", "in_progress", true);
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().message, "make_menu: simulated failure");
  // Stored before the refresh failed; tooltip and title were set, the old menu stays.
  EXPECT_EQ(current_presence(app).id, 8);
  EXPECT_EQ(world.tray->options.tooltip, "Now: Write report \u00B7 stops 5:30 pm");
  EXPECT_EQ(world.faults.menu, 0);
}

TEST_F(PresenceTest, AnEmptyReportRefreshesOnlyWhenSomethingWasStored) {
  world.faults.menu = 1;
  EXPECT_TRUE(set_presence(app, nullopt, nullopt, nullopt, nullopt, nullopt).ok());
  EXPECT_EQ(world.faults.menu, 1);
  world.faults.menu = 0;
  ASSERT_TRUE(set_presence(app, 3, "Task", nullopt, nullopt, nullopt).ok());
  world.faults.menu = 1;
  EXPECT_FALSE(set_presence(app, nullopt, nullopt, nullopt, nullopt, nullopt).ok());
}

TEST_F(PresenceTest, LeavesTheUndoEntryAndCounterAlone) {
  ASSERT_TRUE(set_presence(app, 7, "Write report", nullopt, "in_progress", nullopt).ok());
  handle_tray_mark_done(app);
  ASSERT_TRUE(set_presence(app, 9, "Other task", nullopt, nullopt, nullopt).ok());
  const PresenceData stored = current_presence(app);
  ASSERT_TRUE(stored.undo.has_value());
  EXPECT_EQ(stored.undo->title, "Write report");
  EXPECT_EQ(stored.undo_seq, 1u);
}

TEST_F(PresenceTest, APoisonedLockReadsEmptyAndIgnoresWrites) {
  ASSERT_TRUE(set_presence(app, 7, "Write report", "17:30", "in_progress", nullopt).ok());
  app.state<PresenceState>()->poison();
  EXPECT_EQ(current_presence(app), PresenceData{});
  world.faults.menu = 1;
  EXPECT_TRUE(set_presence(app, 8, "Other", nullopt, nullopt, true).ok());
  EXPECT_EQ(world.faults.menu, 1);  // no refresh
  EXPECT_EQ(world.tray->options.tooltip, "Now: Write report \u00B7 stops 5:30 pm");
  handle_tray_mark_done(app);
  handle_tray_undo(app);
  EXPECT_TRUE(world.events.empty());
  EXPECT_EQ(testing_support::dispatch(app, "get-presence").compact(),
            R"({"id":null,"now":null,"stop_at":null})");
}

TEST(PresenceUnregistered, RefreshesFromTheNewValuesWithoutStoringThem) {
  platform::App app = sim::make_app();
  EXPECT_TRUE(set_presence(app, 7, "Task", nullopt, nullopt, nullopt).ok());
  EXPECT_EQ(current_presence(app), PresenceData{});
}

}  // namespace
}  // namespace korvenwyld
