// The setup step: shared state, the main window, the hotkey and the tray.
#pragma once

#include <optional>

#include "platform/app.h"
#include "platform/result.h"
#include "platform/window.h"

namespace korvenwyld {

inline constexpr char kCaptureHotkey[] = "CommandOrControl+Shift+F";

// The main window's inner size for the primary monitor's work area; 1280 x 800 without a usable
// monitor.
platform::LogicalSize main_window_size(const platform::Result<std::optional<platform::Monitor>>& primary);

platform::WindowOptions main_window_options(platform::LogicalSize size, bool launched_from_autostart);

platform::Status setup_app(platform::App& app, bool launched_from_autostart);

}  // namespace korvenwyld
