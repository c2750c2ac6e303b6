// Reloads the main window's page when its heartbeats stop while the window is on screen.
#pragma once

#include <string_view>

#include "platform/app.h"
#include "platform/result.h"
#include "platform/window.h"

namespace korvenwyld::watchdog {

inline constexpr char kSilentPageReason[] = "no heartbeat from the page for 20 s while visible";

// Starts the watchdog thread; an error when the thread cannot be created.
platform::Status start(platform::App& app);

// Checks every 5 s, forever.
void watchdog_loop(platform::App app);

// Reloads the window's page at its current address, unless a reload happened less than 60 s ago.
void reload(platform::App& app, platform::Window& main, std::string_view reason);

}  // namespace korvenwyld::watchdog
