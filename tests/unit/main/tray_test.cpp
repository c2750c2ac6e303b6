/*
 * Checks the tray. It covers the tooltip and title texts built from the task and stop time, and
 * the six fixed items with the presence items placed before them. It also checks how the switches
 * follow the preferences and the login item, that a failing item keeps the old menu, that a late
 * refresh from a pool thread does not bring back an older task, and what each click does. Most
 * tests use the fixture, so the tray from a normal setup is already built.
 */
#include "main/tray.h"

#include <gtest/gtest.h>

#include <thread>

#include "main/mark_done.h"
#include "pill/prefs.h"
#include "platform/sim.h"
#include "sim_app.h"

namespace korvenwyld {
namespace {

namespace sim = platform::sim;
using platform::MenuItem;
using std::nullopt;
using std::optional;
using std::string;
using Ids = std::vector<string>;
using TrayTest = testing_support::SimAppTest;

// The six items every menu ends with, in this order; with_fixed prepends the presence items.
const Ids kFixedItems = {"toggle-pill", "toggle-stop-reminders", "capture", "open", "autostart", "quit"};

Ids with_fixed(Ids first) {
  first.insert(first.end(), kFixedItems.begin(), kFixedItems.end());
  return first;
}

// The tooltip is "Now: " plus the task cut to 60 characters, and the title is the task cut to 24.
// Each gets the stop time only when it parses, so "7:30" adds nothing, and 70 x's give 60 in the
// tooltip and 24 in the title. A task that cleans to nothing drops the stop time too.
TEST(TrayTexts, TooltipAndTitleFollowTheTaskAndStopTime) {
  const string long_title = "A title longer than twenty-four characters";  // 42
  const struct {
    optional<string> task;
    optional<string> stop_at;
    string tooltip;
    string title;
  } cases[] = {
      {nullopt, nullopt, "Korvenwyld", ""},
      {nullopt, "17:30", "Korvenwyld", ""},
      {" \u200B ", "17:30", "Korvenwyld", ""},
      {"Write report", nullopt, "Now: Write report", "Write report"},
      {"Write report", "17:30", "Now: Write report \u00B7 stops 5:30 pm", "Write report \u00B7 5:30 pm"},
      {"Write report", "7:30", "Now: Write report", "Write report"},
      {long_title, "00:05", "Now: " + long_title + " \u00B7 stops 12:05 am",
       "A title longer than twen \u00B7 12:05 am"},
      {string(70, 'x'), nullopt, "Now: " + string(60, 'x'), string(24, 'x')},
      {"\u0436\u0436\u0436 " + string(30, 'y'), nullopt, "Now: \u0436\u0436\u0436 " + string(30, 'y'),
       "\u0436\u0436\u0436 " + string(20, 'y')},
  };
  // The Cyrillic row is 34 characters: whole in the tooltip, and 3 + 1 + 20 = 24 in the title, so
  // the cut counts characters, not bytes.
  for (const auto& c : cases) {
    EXPECT_EQ(format_presence_label(c.task, c.stop_at), c.tooltip) << c.task.value_or("<absent>");
    EXPECT_EQ(format_presence_short_title(c.task, c.stop_at), c.title) << c.task.value_or("<absent>");
  }
}

TEST_F(TrayTest, FixedItemsAndTheirLabels) {
  const std::vector<MenuItem>& items = world.tray->options.menu.items;
  ASSERT_EQ(items.size(), 6u);
  const MenuItem expected[] = {
      {"toggle-pill", "Show Now pill", MenuItem::Kind::Check, true, false},
      {"toggle-stop-reminders", "Stop reminders", MenuItem::Kind::Check, true, false},
      {"capture", "Quick capture  (Ctrl/Cmd+Shift+F)", MenuItem::Kind::Plain, true, false},
      {"open", "Open Korvenwyld", MenuItem::Kind::Plain, true, false},
      {"autostart", "Start at sign-in", MenuItem::Kind::Check, true, false},
      {"quit", "Quit Korvenwyld", MenuItem::Kind::Plain, true, false},
  };
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i], expected[i]) << i;
}

// With an id, the now line (fourth value false) and Mark done are added. Without an id both are
// gone, while the tooltip and title still show the task and stop time.
TEST_F(TrayTest, TaskItemsNeedBothTitleAndId) {
  ASSERT_TRUE(set_presence(app, 7, "Write report", "17:30", "in_progress", nullopt).ok());
  EXPECT_EQ(menu_ids(), with_fixed({"presence-now", "presence-done"}));
  EXPECT_EQ(*menu_item("presence-now"),
            (MenuItem{"presence-now", "Now: Write report", MenuItem::Kind::Plain, false}));
  EXPECT_EQ(*menu_item("presence-done"),
            (MenuItem{"presence-done", "Mark done", MenuItem::Kind::Plain, true}));

  ASSERT_TRUE(set_presence(app, nullopt, "Write report", "17:30", nullopt, nullopt).ok());
  EXPECT_EQ(menu_ids(), kFixedItems);
  EXPECT_EQ(world.tray->options.tooltip, "Now: Write report \u00B7 stops 5:30 pm");
  EXPECT_EQ(world.tray->options.title, "Write report \u00B7 5:30 pm");
}

// Mark done adds an undo item naming the task. Clearing presence afterwards leaves it as the only
// item before the fixed ones.
TEST_F(TrayTest, TheUndoItemStaysWithoutATask) {
  ASSERT_TRUE(set_presence(app, 7, "Write report", nullopt, nullopt, nullopt).ok());
  handle_tray_mark_done(app);
  EXPECT_EQ(menu_ids(), with_fixed({"presence-now", "presence-done", "presence-undo"}));
  EXPECT_EQ(menu_item("presence-undo")->label, "Undo: Write report");
  ASSERT_TRUE(set_presence(app, nullopt, nullopt, nullopt, nullopt, nullopt).ok());
  EXPECT_EQ(menu_ids(), with_fixed({"presence-undo"}));
}

TEST_F(TrayTest, SwitchesFollowThePreferencesFileAndTheLoginItem) {
  update_app_prefs(app, [](DesktopPrefs& p) {
    p.pillVisible = true;
    p.stopRemindersEnabled = true;
  });
  world.login_item_enabled = true;
  // The refresh reads the preferences and the login item afresh, and the pill switch's label flips
  // to "Hide Now pill" when on.
  ASSERT_TRUE(refresh_tray(app, current_presence(app)).ok());
  EXPECT_EQ(*menu_item("toggle-pill"),
            (MenuItem{"toggle-pill", "Hide Now pill", MenuItem::Kind::Check, true, true}));
  EXPECT_TRUE(menu_item("toggle-stop-reminders")->checked);
  EXPECT_TRUE(menu_item("autostart")->checked);

  // A failed login query shows the autostart switch unchecked.
  world.faults.login_query = 1;
  ASSERT_TRUE(refresh_tray(app, current_presence(app)).ok());
  EXPECT_FALSE(menu_item("autostart")->checked);
}

TEST_F(TrayTest, AFailedItemKeepsTheOldMenuAfterTooltipAndTitle) {
  // Eight indexes cover every item these refreshes build: now, done and the six fixed ones. At
  // each index, tooltip and title are already updated and the item list is left as before.
  for (int failing_item = 0; failing_item < 8; ++failing_item) {
    SCOPED_TRACE(failing_item);
    const std::vector<MenuItem> before = world.tray->options.menu.items;
    world.faults.menu_item_at = failing_item;
    PresenceData presence;
    presence.id = failing_item;
    presence.now = "Task " + std::to_string(failing_item);
    const platform::Status status = refresh_tray(app, presence);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().message.find("simulated failure"), string::npos);
    EXPECT_EQ(world.tray->options.tooltip, "Now: " + *presence.now);
    EXPECT_EQ(world.tray->options.title, *presence.now);
    EXPECT_EQ(world.tray->options.menu.items, before);
  }
}

TEST(TrayMissing, RefreshSucceedsWithoutATray) {
  platform::App app = sim::make_app();
  PresenceData presence;
  presence.now = "Task";
  // Without setup there is no tray; a refresh then reports success and creates none.
  EXPECT_TRUE(refresh_tray(app, presence).ok());
  EXPECT_FALSE(sim::world(app).tray.has_value());
}

TEST_F(TrayTest, ARefreshFromAnotherThreadNeverBringsBackAnOlderTask) {
  ASSERT_TRUE(set_presence(app, 1, "Old task", nullopt, "in_progress", nullopt).ok());
  handle_tray_mark_done(app);
  // The undo expiry clears the entry on a pool thread and refreshes from its snapshot; the main
  // thread gets to that refresh only after it has rendered the page's next task.
  std::thread expiry([this] { expire_tray_undo(app, current_presence(app).undo_seq); });
  expiry.join();
  ASSERT_TRUE(set_presence(app, 2, "New task", "17:30", "scheduled", nullopt).ok());
  // settle runs the queued work, including the expiry's stale refresh, after the new task was set.
  sim::settle(app);

  EXPECT_EQ(world.tray->options.tooltip, "Now: New task \u00B7 stops 5:30 pm");
  EXPECT_EQ(world.tray->options.title, "New task \u00B7 5:30 pm");
  EXPECT_EQ(menu_ids(), with_fixed({"presence-now", "presence-done"}));
  EXPECT_EQ(menu_item("presence-now")->label, "Now: New task");
  // Mark done acts on the task the tray shows.
  world.events.clear();
  sim::click_tray_item(app, "presence-done");
  ASSERT_EQ(world.events.size(), 1u);
  // The payload carries id 2, the task shown, not the earlier task 1.
  EXPECT_EQ(world.events[0].payload, platform::Json({{"id", 2}}));
}

TEST_F(TrayTest, OpenShowsAndFocusesMain) {
  ASSERT_TRUE(app.window("main")->hide().ok());
  ASSERT_TRUE(app.window("main")->minimize().ok());
  const int focus_calls = world.windows.at("main").focus_calls;
  sim::click_tray_item(app, "open");
  EXPECT_TRUE(world.windows.at("main").visible);
  // Open unhides and focuses but leaves the minimized flag as it was.
  EXPECT_TRUE(world.windows.at("main").minimized);
  EXPECT_EQ(world.windows.at("main").focus_calls, focus_calls + 1);
}

TEST_F(TrayTest, QuitEndsWithCodeZero) {
  sim::click_tray_item(app, "quit");
  EXPECT_EQ(world.exit_code, 0);
}

TEST_F(TrayTest, StartAtSignInTogglesTheLoginItem) {
  sim::click_tray_item(app, "autostart");
  EXPECT_TRUE(world.login_item_enabled);
  EXPECT_TRUE(menu_item("autostart")->checked);
  sim::click_tray_item(app, "autostart");
  EXPECT_FALSE(world.login_item_enabled);
  EXPECT_FALSE(menu_item("autostart")->checked);

  // A failed query counts as not enabled, so the click enables.
  world.login_item_enabled = true;
  world.faults.login_query = 1;
  sim::click_tray_item(app, "autostart");
  EXPECT_TRUE(world.login_item_enabled);

  // A failed enable is dropped; the menu shows the actual state.
  world.login_item_enabled = false;
  world.faults.login_enable = 1;
  sim::click_tray_item(app, "autostart");
  EXPECT_FALSE(world.login_item_enabled);
  EXPECT_FALSE(menu_item("autostart")->checked);
}

TEST_F(TrayTest, StopRemindersSwitchOffAtOnceAndOnInAPoolTask) {
  sim::click_tray_item(app, "toggle-stop-reminders");  // settles, so the pool task has run
  EXPECT_TRUE(read_app_prefs(app).stopRemindersEnabled);
  EXPECT_TRUE(menu_item("toggle-stop-reminders")->checked);

  sim::click_tray_item(app, "toggle-stop-reminders");
  EXPECT_FALSE(read_app_prefs(app).stopRemindersEnabled);
  EXPECT_FALSE(menu_item("toggle-stop-reminders")->checked);
}

TEST_F(TrayTest, SwitchingRemindersOnDoesNotBlockTheClick) {
  // The click only starts the task; it runs on the pool, not inside the menu handler.
  on_tray_menu_event(app, "toggle-stop-reminders");
  sim::settle(app);
  EXPECT_TRUE(read_app_prefs(app).stopRemindersEnabled);
  EXPECT_TRUE(menu_item("toggle-stop-reminders")->checked);
}

TEST_F(TrayTest, UnknownItemsAndTheNowLineAreIgnored) {
  ASSERT_TRUE(set_presence(app, 7, "Task", nullopt, nullopt, nullopt).ok());
  const std::vector<MenuItem> before = world.tray->options.menu.items;
  // These ids differ from real ones only by case, emptiness or separator, or name the now line.
  // None may emit an event, exit or change the menu.
  for (const char* id : {"presence-now", "Quit", "", "toggle_pill"}) sim::click_tray_item(app, id);
  EXPECT_EQ(world.tray->options.menu.items, before);
  EXPECT_TRUE(world.events.empty());
  EXPECT_FALSE(world.exit_code.has_value());
}

}  // namespace
}  // namespace korvenwyld
