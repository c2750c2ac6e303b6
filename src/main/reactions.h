// Reactions to the main window's events, a second launch, the global hotkey and notification clicks.
#pragma once

#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/services.h"
#include "platform/window.h"

namespace korvenwyld {

void on_main_window_event(platform::App& app, platform::Window& main, const platform::WindowEvent& event);

// Shows the main window and gives it the focus.
void show_main_window(platform::App& app);

void on_second_instance(platform::App& app, std::vector<std::string> args, std::string cwd);

void on_capture_shortcut(platform::App& app, const platform::Accelerator& hotkey,
                         platform::HotkeyState state);

// A click on a notification: brings the main window forward, and a click on the body after the
// stop-time reminder asks the page to open its shutdown.
void on_notification_action(platform::App& app, const std::string& action);

}  // namespace korvenwyld
