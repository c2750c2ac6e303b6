// The tray icon `main-tray`: its tooltip, title and menu follow the presence, the preferences file
// and the login item, rendered afresh at every refresh.
#pragma once

#include <optional>
#include <string>

#include "main/presence.h"
#include "platform/app.h"
#include "platform/result.h"
#include "platform/tray.h"

namespace korvenwyld {

inline constexpr char kTrayId[] = "main-tray";

std::string format_presence_label(const std::optional<std::string>& task,
                                  const std::optional<std::string>& stop_at);
std::string format_presence_short_title(const std::optional<std::string>& task,
                                        const std::optional<std::string>& stop_at);

platform::Result<platform::Menu> build_tray_menu(platform::App& app, const PresenceData& presence);

// Creates the tray once at start-up.
platform::Status build_tray(platform::App& app);

// Brings the pill page, tooltip, title and menu up to date from the snapshot. Holds no lock. Off the
// main thread it hands the refresh to the main thread, which renders the presence current by then
// (so updates land in the order of the changes) and drops its error.
platform::Status refresh_tray(platform::App& app, const PresenceData& presence);

void on_tray_menu_event(platform::App& app, const std::string& item_id);

// A pool task: switches stop reminders on and refreshes the tray.
void enable_stop_reminders_from_tray(platform::App& app);

}  // namespace korvenwyld
