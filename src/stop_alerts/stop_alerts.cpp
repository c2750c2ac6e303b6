#include "stop_alerts/stop_alerts.h"

#include <chrono>
#include <optional>
#include <string>

#include "main/presence.h"
#include "main/text.h"
#include "pill/prefs.h"
#include "platform/guarded.h"
#include "platform/services.h"
#include "stop_alerts/last_alert.h"

namespace korvenwyld {
namespace {

constexpr std::chrono::seconds kCheckInterval{30};
constexpr int kThirtyMinutes = 30;
constexpr int kThirtyMinuteWindowEnd = 15;  // minutes before the stop time
constexpr int kStopWindowLength = 15;       // minutes after the stop time

// The reminders shown in this run, kept beside the preferences file's bookkeeping so that a file
// that cannot be written never makes a reminder show twice on one day.
struct ShownToday {
  std::string day;
  bool thirty_minutes = false;
  bool stop_time = false;
};
using RemindersShown = platform::Guarded<ShownToday>;

// The windows do not wrap past midnight: now is never above 23:59.
std::optional<Alert> due_alert(int stop, int now, bool fired_30, bool fired_stop) {
  if (stop <= now && now <= stop + kStopWindowLength && !fired_stop) return Alert::StopTime;
  if (stop >= kThirtyMinutes && stop - kThirtyMinutes <= now && now <= stop - kThirtyMinuteWindowEnd &&
      !fired_30) {
    return Alert::ThirtyMinutes;
  }
  return std::nullopt;
}

}  // namespace

void spawn_stop_alerts_worker(platform::App& app) {
  app.spawn_ticks(kCheckInterval, [app]() mutable { check_and_fire_stop_alerts(app); });
}

void check_and_fire_stop_alerts(platform::App& app) {
  const DesktopPrefs prefs = read_app_prefs(app);
  if (!prefs.stopRemindersEnabled) return;

  const PresenceData presence = current_presence(app);
  if (!presence.reported || presence.day_closed) return;
  const std::optional<int> stop = minutes_of_day(presence.stop_at);
  if (!stop) return;

  const platform::LocalDateTime local = app.local_now();
  const int now = local.hour * 60 + local.minute;
  const std::string today = platform::format_date(local);

  // A stored day other than today counts as nothing fired.
  const bool same_day = prefs.stopAlertsDay == today;
  bool fired_30 = same_day && prefs.stopAlertsFired30m;
  bool fired_stop = same_day && prefs.stopAlertsFiredStop;
  RemindersShown& shown = app.manage<RemindersShown>();
  shown.with([&](ShownToday& record) {
    if (record.day != today) return;
    fired_30 = fired_30 || record.thirty_minutes;
    fired_stop = fired_stop || record.stop_time;
  });
  const std::optional<Alert> alert = due_alert(*stop, now, fired_30, fired_stop);
  if (!alert) return;

  (*alert == Alert::StopTime ? fired_stop : fired_30) = true;
  update_app_prefs(app, [&](DesktopPrefs& record) {
    record.stopAlertsDay = today;
    record.stopAlertsFired30m = fired_30;
    record.stopAlertsFiredStop = fired_stop;
  });
  shown.with([&](ShownToday& record) { record = {today, fired_30, fired_stop}; });

  std::string title;
  std::string body;
  if (*alert == Alert::StopTime) {
    title = "Time to stop";
    body = parse_and_format_stop_at(presence.stop_at).value_or(*presence.stop_at) +
           ". Close the day when you're ready.";
  } else {
    title = "30 minutes to your stop";
    body = presence.now.value_or("Time to start wrapping up.");
  }

  if (LastAlert* last = app.state<LastAlert>()) {
    last->with([&](std::optional<Alert>& value) { value = *alert; });
  }

  (void)platform::notifications::notify(app, title, body);
}

}  // namespace korvenwyld
