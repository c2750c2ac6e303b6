// The tray's stop-reminder switch, saved in the preferences file.
#pragma once

#include "platform/app.h"

namespace korvenwyld {

void set_stop_reminders_enabled(platform::App& app, bool enabled);

}  // namespace korvenwyld
