// Notifications thirty minutes before and at the stop time the page reported, once a day each.
#pragma once

#include "platform/app.h"

namespace korvenwyld {

// Starts the reminder loop on the task pool: one check at once, then one every 30 s.
void spawn_stop_alerts_worker(platform::App& app);

// One check: shows the reminder that is due and not yet shown today, if any.
void check_and_fire_stop_alerts(platform::App& app);

}  // namespace korvenwyld
