/*
 * Stores the stop-reminders switch in the preferences file through one serialised
 * read-change-write update.
 */
#include "stop_alerts/stop_reminders_switch.h"

#include "pill/prefs.h"

namespace korvenwyld {

void set_stop_reminders_enabled(platform::App& app, bool enabled) {
  update_app_prefs(app, [enabled](DesktopPrefs& prefs) { prefs.stopRemindersEnabled = enabled; });
}

}  // namespace korvenwyld
