/*
 * Tests the stop-time reminders. RunningSystem builds the app on the simulated platform and runs
 * setup. Tests then report a presence with a stop time, set the simulated local clock and call
 * check_and_fire_stop_alerts directly, reading back the new notification titles, the shared
 * LastAlert value and the day's bookkeeping in the preferences file. The cases pin down each
 * reminder's window, the texts, the once-per-day rule, and which conditions or failing steps stop
 * or do not stop a reminder. The last tests run the worker on virtual time to check its tick
 * timing.
 */
#include "stop_alerts/stop_alerts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "main/presence.h"
#include "main/setup.h"
#include "pill/prefs.h"
#include "platform/sim.h"
#include "stop_alerts/last_alert.h"
#include "stop_alerts/stop_reminders_switch.h"

namespace korvenwyld {
namespace {

namespace sim = platform::sim;
using namespace std::chrono_literals;
using std::optional;

// These titles are fixed; the body texts are checked separately in the texts test.
constexpr char kThirty[] = "30 minutes to your stop";
constexpr char kStop[] = "Time to stop";

using Titles = std::vector<std::string>;

// The year and month are fixed, so tests vary only the day, hour and minute.
platform::LocalDateTime on_day(int day, int hour, int minute) { return {2026, 12, day, hour, minute, 0}; }

// Returns titles from index from onward, so a caller can look only at notifications shown since an
// earlier count.
Titles titles_of(platform::App& app, size_t from = 0) {
  Titles titles;
  const std::vector<sim::Notification>& shown = sim::world(app).notifications;
  for (size_t i = from; i < shown.size(); ++i) titles.push_back(shown[i].title);
  return titles;
}

// The running system after its setup step; its reminder loop waits for its next tick.
struct RunningSystem {
  platform::App app;
  // A reference into app's simulated world. It is declared after app so that app is already built
  // when this is initialised from it.
  sim::World& world;

  // settle drains pending work so any startup check has run before a test moves the clock. EXPECT
  // is used because a constructor cannot abort the test with ASSERT.
  explicit RunningSystem(sim::Options options = {})
      : app(sim::make_app(std::move(options))), world(sim::world(app)) {
    EXPECT_TRUE(setup_app(app, false).ok());
    sim::settle(app);
  }

  // Reports presence with id 7 and status "in_progress". A nullopt stop_at means no stop time, and
  // day_closed true marks the day as closed.
  void report(optional<std::string> stop_at, optional<std::string> task = "Write the report",
              bool day_closed = false) {
    ASSERT_TRUE(set_presence(app, 7, std::move(task), std::move(stop_at), "in_progress", day_closed).ok());
  }

  // One check at the given local time; answers the titles it showed.
  std::vector<std::string> check_at(platform::LocalDateTime time) {
    // The notification count is taken after setting the clock and before the check, so only titles
    // from this one check are returned.
    sim::set_local_time(app, time);
    const size_t before = world.notifications.size();
    check_and_fire_stop_alerts(app);
    return titles_of(app, before);
  }

  optional<Alert> last_alert() {
    // Reads the value even when the lock is poisoned, so tests can observe LastAlert after
    // poisoning it.
    return app.state<LastAlert>()->with_even_if_poisoned([](auto& v) { return v; });
  }

  // The day's record in the preferences file: the day, then whether each kind has fired.
  std::tuple<optional<std::string>, bool, bool> bookkeeping() {
    // Reads the preferences file afresh each time, so the result reflects what was actually
    // written.
    const DesktopPrefs prefs = read_app_prefs(app);
    return {prefs.stopAlertsDay, prefs.stopAlertsFired30m, prefs.stopAlertsFiredStop};
  }
};

// Mixing RunningSystem into the fixture lets TEST_F bodies call app, report and check_at directly.
struct StopAlertsTest : ::testing::Test, RunningSystem {};

// Worked example: a 17:30 stop gives the thirty-minute reminder from 17:00 to 17:15 and the stop
// reminder from 17:30 to 17:45, both inclusive, with nothing from 17:16 to 17:29. For a 00:20 stop
// the thirty-minute window would begin the day before, so nothing fires at 0:00 or 0:05. Each row
// uses a fresh system so that the once-a-day record cannot hide a later row.
TEST(StopAlerts, EachReminderFiresOnlyInsideItsInclusiveWindow) {
  const struct {
    const char* stop;
    int hour, minute;
    Titles expected;
  } cases[] = {
      {"17:30", 16, 59, {}},      {"17:30", 17, 0, {kThirty}}, {"17:30", 17, 15, {kThirty}},
      {"17:30", 17, 16, {}},      {"17:30", 17, 29, {}},       {"17:30", 17, 30, {kStop}},
      {"17:30", 17, 45, {kStop}}, {"17:30", 17, 46, {}},       {"00:20", 0, 0, {}},
      {"00:20", 0, 5, {}},        {"00:20", 0, 20, {kStop}},   {"00:20", 0, 35, {kStop}},
      {"00:20", 0, 36, {}},       {"00:30", 0, 0, {kThirty}},  {"23:50", 23, 20, {kThirty}},
      {"23:50", 23, 49, {}},      {"23:50", 23, 50, {kStop}},  {"23:50", 23, 59, {kStop}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stop) + " at " + std::to_string(c.hour) + ":" + std::to_string(c.minute));
    RunningSystem fresh;
    set_stop_reminders_enabled(fresh.app, true);
    fresh.report(c.stop);
    EXPECT_EQ(fresh.check_at(on_day(16, c.hour, c.minute)), c.expected);
  }
}

// The stop is reported on one day and checked just after the next midnight, 10 and 15 minutes
// after it. Neither check fires.
TEST_F(StopAlertsTest, TheStopTimeWindowDoesNotWrapPastMidnight) {
  set_stop_reminders_enabled(app, true);
  report("23:50");
  EXPECT_EQ(check_at(on_day(17, 0, 0)), Titles{});
  EXPECT_EQ(check_at(on_day(17, 0, 5)), Titles{});
}

// The thirty-minute body is the task or, with no task, a fixed line. The stop body begins with the
// time on a 12-hour clock, so "13:00" shows as "1:00 pm" and "00:00" as "12:00 am". Each later
// report is checked on a new day, so earlier bookkeeping does not block it.
TEST_F(StopAlertsTest, NotificationTextsFollowTheStopTimeAndTheTask) {
  set_stop_reminders_enabled(app, true);
  report("17:30", "Ship the \u00e9t\u00e9 release");
  check_at(on_day(16, 17, 0));
  check_at(on_day(16, 17, 30));
  report("09:05", std::nullopt);
  check_at(on_day(17, 8, 40));
  report("13:00", std::nullopt);
  check_at(on_day(17, 13, 0));
  report("00:00", std::nullopt);
  check_at(on_day(18, 0, 0));

  ASSERT_EQ(world.notifications.size(), 5u);
  const std::pair<std::string, std::string> expected[] = {
      {kThirty, "Ship the \u00e9t\u00e9 release"},
      {kStop, "5:30 pm. Close the day when you're ready."},
      {kThirty, "Time to start wrapping up."},
      {kStop, "1:00 pm. Close the day when you're ready."},
      {kStop, "12:00 am. Close the day when you're ready."},
  };
  for (size_t i = 0; i < world.notifications.size(); ++i) {
    EXPECT_EQ(world.notifications[i].title, expected[i].first) << i;
    EXPECT_EQ(world.notifications[i].body, expected[i].second) << i;
  }
}

// After each reminder LastAlert already names it. The file records the day and one flag per kind,
// and a second check inside the same window shows nothing.
TEST_F(StopAlertsTest, EachKindFiresOncePerDayAndIsRecordedBeforeItIsShown) {
  set_stop_reminders_enabled(app, true);
  report("17:30");
  EXPECT_EQ(check_at(on_day(16, 17, 0)), Titles{kThirty});
  EXPECT_EQ(last_alert(), Alert::ThirtyMinutes);
  EXPECT_EQ(check_at(on_day(16, 17, 10)), Titles{});
  EXPECT_EQ(check_at(on_day(16, 17, 30)), Titles{kStop});
  EXPECT_EQ(last_alert(), Alert::StopTime);
  EXPECT_EQ(check_at(on_day(16, 17, 45)), Titles{});
  EXPECT_EQ(bookkeeping(), std::make_tuple("2026-12-16", true, true));
  EXPECT_TRUE(read_app_prefs(app).stopRemindersEnabled);

  // The next day starts afresh: its first reminder rewrites the day and clears the other flag.
  EXPECT_EQ(check_at(on_day(17, 17, 30)), Titles{kStop});
  EXPECT_EQ(bookkeeping(), std::make_tuple("2026-12-17", false, true));
}

TEST_F(StopAlertsTest, AnEarlierDaysBookkeepingDoesNotBlockToday) {
  // The switch is turned on only through the preferences, together with an earlier day whose flags
  // are both set. Today's first reminder must replace that day and reset the stop flag.
  update_app_prefs(app, [](DesktopPrefs& prefs) {
    prefs.stopRemindersEnabled = true;
    prefs.stopAlertsDay = "2026-12-15";
    prefs.stopAlertsFired30m = true;
    prefs.stopAlertsFiredStop = true;
  });
  report("17:30");
  EXPECT_EQ(check_at(on_day(16, 17, 0)), Titles{kThirty});
  EXPECT_EQ(bookkeeping(), std::make_tuple("2026-12-16", true, false));
}

// The bookkeeping is per day, not per stop time.
TEST(StopAlerts, ANewStopTimeOnTheSameDayGetsOnlyTheKindsNotShownYet) {
  // After the 17:30 stop reminder, a new 18:30 stop on the same day can still give the
  // thirty-minute reminder at 18:00 if it has not fired yet. The stop reminder at 18:30 never
  // repeats.
  const struct {
    const char* name;
    bool thirty_fired_first;
    Titles at_18_00;
  } cases[] = {
      {"only_the_stop_reminder_fired", false, {kThirty}},
      {"both_fired", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunningSystem fresh;
    set_stop_reminders_enabled(fresh.app, true);
    fresh.report("17:30");
    if (c.thirty_fired_first) fresh.check_at(on_day(16, 17, 0));
    fresh.check_at(on_day(16, 17, 30));
    const size_t before = fresh.world.notifications.size();
    fresh.report("18:30");
    fresh.check_at(on_day(16, 18, 0));
    fresh.check_at(on_day(16, 18, 30));
    EXPECT_EQ(titles_of(fresh.app, before), c.at_18_00);
  }
}

// Each row must leave no notification, an unchanged preferences file and an empty LastAlert.
TEST(StopAlerts, NothingFiresWithoutTheSwitchAReportOrAStopTime) {
  const struct {
    const char* name;
    bool enabled;
    bool reported;
    optional<std::string> stop_at;
    bool day_closed;
  } cases[] = {
      {"switched_off", false, true, "17:30", false},
      {"nothing_reported", true, false, "17:30", false},
      {"day_closed", true, true, "17:30", true},
      {"no_stop_time", true, true, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunningSystem run;
    set_stop_reminders_enabled(run.app, c.enabled);
    if (c.reported) run.report(c.stop_at, "Write", c.day_closed);
    const DesktopPrefs before = read_app_prefs(run.app);
    for (int minute : {0, 30}) run.check_at(on_day(16, 17, minute));
    EXPECT_TRUE(run.world.notifications.empty());
    EXPECT_EQ(read_app_prefs(run.app), before);
    // with answers an optional of the held value. An engaged outer optional holding an empty one
    // means the lock is healthy and no alert was stored.
    EXPECT_EQ(run.app.state<LastAlert>()->with([](auto& v) { return v; }),
              std::make_optional(optional<Alert>()));
  }
}

// Turning the switch off stops the 17:30 reminder but leaves the day and the thirty-minute flag as
// written.
TEST_F(StopAlertsTest, SwitchingOffStopsRemindersAndKeepsTheBookkeeping) {
  set_stop_reminders_enabled(app, true);
  report("17:30");
  EXPECT_EQ(check_at(on_day(16, 17, 0)), Titles{kThirty});
  set_stop_reminders_enabled(app, false);
  EXPECT_EQ(check_at(on_day(16, 17, 30)), Titles{});
  EXPECT_EQ(bookkeeping(), std::make_tuple("2026-12-16", true, false));
}

TEST_F(StopAlertsTest, AFailedNotificationStillCountsAsShown) {
  set_stop_reminders_enabled(app, true);
  report("17:30");
  // With notify failing, the simulation records no title. The flag and LastAlert are still set, so
  // the check at 17:31 does not try again.
  world.faults.notify = 1;
  EXPECT_EQ(check_at(on_day(16, 17, 30)), Titles{});
  EXPECT_TRUE(read_app_prefs(app).stopAlertsFiredStop);
  EXPECT_EQ(last_alert(), Alert::StopTime);
  EXPECT_EQ(check_at(on_day(16, 17, 31)), Titles{});
}

// With LastAlert poisoned the reminder is still shown, but LastAlert is not given a value.
TEST_F(StopAlertsTest, APoisonedLastAlertIsSkippedAndTheNotificationStillShown) {
  set_stop_reminders_enabled(app, true);
  report("17:30");
  app.state<LastAlert>()->poison();
  EXPECT_EQ(check_at(on_day(16, 17, 30)), Titles{kStop});
  EXPECT_EQ(last_alert(), std::nullopt);
}

// A file name longer than the system allows for the temporary file beside the preferences: the
// file reads, but no write can replace it, even for root.
std::filesystem::path unwritable_config_dir(const std::filesystem::path& base) {
  std::filesystem::path dir = base;
  // The loop adds 200-byte components until fewer than 211 bytes remain. The last component then
  // brings the directory to exactly target bytes, so the preferences path is 4090 bytes long. That
  // leaves no room within the system path limit for a longer temporary name, while every component
  // stays under the name limit.
  const size_t target = 4090 - std::string("/desktop-prefs.json").size();
  while (target - dir.native().size() > 210) dir /= std::string(200, 'd');
  dir /= std::string(target - dir.native().size() - 1, 'e');
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(StopAlerts, AReminderThatCannotBeRecordedIsShownOnceADayAllTheSame) {
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("korvenwyld-unwritable-" + std::to_string(::getpid()));
  const std::filesystem::path dir = unwritable_config_dir(base);
  {
    DesktopPrefs prefs;
    prefs.stopRemindersEnabled = true;
    // The file is written directly, with reminders on, so that reading it works even though the
    // app cannot replace it.
    std::ofstream(dir / kPrefsFileName) << render_prefs(prefs);
  }
  {
    // The inner scope ends the system before remove_all deletes its configuration directory.
    RunningSystem run({.config_dir = dir});
    platform::App& app = run.app;
    ASSERT_TRUE(read_app_prefs(app).stopRemindersEnabled);
    run.report("17:30", "Write");
    EXPECT_EQ(run.check_at(on_day(16, 17, 0)), Titles{kThirty});
    EXPECT_EQ(run.check_at(on_day(16, 17, 1)), Titles{});
    EXPECT_EQ(run.check_at(on_day(16, 17, 30)), Titles{kStop});
    EXPECT_EQ(run.check_at(on_day(16, 17, 31)), Titles{});
    EXPECT_EQ(run.last_alert(), Alert::StopTime);
    // The stop flag was never written, yet 17:31 showed nothing, so the once-a-day limit here does
    // not depend on the file.
    EXPECT_FALSE(read_app_prefs(app).stopAlertsFiredStop);  // nothing could be recorded
    // Each day has its own.
    EXPECT_EQ(run.check_at(on_day(17, 17, 30)), Titles{kStop});
    EXPECT_EQ(run.check_at(on_day(17, 17, 31)), Titles{});
    sim::end(app);
  }
  std::filesystem::remove_all(base);
}

// The loop, on virtual time.
TEST(StopAlerts, SwitchingOnFromTheTrayTakesEffectWithinThirtySeconds) {
  // The switch is turned on at 17:40, inside the stop window, and at 17:50, after it. Only the
  // first shows the reminder, and two more minutes bring no repeat.
  const struct {
    int minute;
    Titles expected;
  } cases[] = {{40, {kStop}}, {50, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minute);
    RunningSystem fresh;
    fresh.report("17:30", "Write");
    sim::set_local_time(fresh.app, on_day(16, 17, c.minute));
    // The first tick runs with the switch still off, so nothing may show before the tray click.
    sim::advance(fresh.app, 30s);
    ASSERT_TRUE(fresh.world.notifications.empty());
    sim::click_tray_item(fresh.app, "toggle-stop-reminders");
    sim::advance(fresh.app, 30s);
    EXPECT_EQ(titles_of(fresh.app), c.expected);
    sim::advance(fresh.app, 2min);
    EXPECT_EQ(fresh.world.notifications.size(), c.expected.size());
  }
}

// Without the setup step, so LastAlert is not registered either: the check goes on without it.
TEST(StopAlertsWorker, ChecksAtOnceThenEveryThirtySeconds) {
  // Empty config_dir and a clock at 17:00. PresenceState is registered by hand because setup_app
  // is not run.
  platform::App app = sim::make_app({.config_dir = {}, .local_time = on_day(16, 17, 0)});
  app.manage<PresenceState>();
  set_stop_reminders_enabled(app, true);
  ASSERT_TRUE(set_presence(app, 7, "Write", "17:30", "in_progress", false).ok());
  spawn_stop_alerts_worker(app);
  // settle lets the worker run its first check at once: 17:00 is 30 minutes before the 17:30 stop,
  // so the thirty-minute reminder shows.
  sim::settle(app);
  sim::World& world = sim::world(app);
  ASSERT_EQ(world.notifications.size(), 1u);
  EXPECT_EQ(world.notifications[0].title, kThirty);

  // A stop time that is due now shows at the next tick, not before.
  ASSERT_TRUE(set_presence(app, 7, "Write", "17:00", "in_progress", false).ok());
  // With the stop now at 17:00, nothing new shows after 29 seconds. The next check comes exactly
  // 30 seconds after the first.
  sim::advance(app, 29s);
  EXPECT_EQ(world.notifications.size(), 1u);
  sim::advance(app, 1s);
  ASSERT_EQ(world.notifications.size(), 2u);
  EXPECT_EQ(world.notifications[1].title, kStop);
}

}  // namespace
}  // namespace korvenwyld
