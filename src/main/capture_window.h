// The quick-capture window: the web application's capture page, filled with the selection that the
// hotkey or the tray item captured, centred on the monitor under the pointer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "main/capture_state.h"
#include "platform/app.h"
#include "platform/window.h"

namespace korvenwyld {

inline constexpr char kCaptureWindowLabel[] = "capture";

// Focuses the capture window when it is visible; otherwise starts a capture of the selection,
// unless one runs already, and opens the window on it when it ends. Main thread.
void toggle_capture(platform::App& app);

// Keeps the capture for the page and shows the window on it, under the pointer.
void open_capture_window(platform::App& app, const SelectionCapture& capture);

// The capture window, created hidden on the base address when it does not exist yet.
platform::Result<platform::Window> ensure_capture_window(platform::App& app);

// Sets the page zoom back to 1.0 after 350 ms and again 1200 ms later, on the task pool.
void reapply_capture_zoom(platform::App& app, platform::Window window);

// A close request hides the window instead; it lives as long as the process.
void on_capture_window_event(platform::Window& window, const platform::WindowEvent& event);

// web_origin + "/capture?source=desktop".
std::string capture_base_address(std::string_view web_origin);

// The base address with the capture's text (first 2000 characters), source and flags.
std::string capture_address(std::string_view web_origin, const SelectionCapture& capture);

// Every UTF-8 byte except ASCII letters, digits, "-", ".", "_" and "~" as "%" and two upper-case
// hexadecimal digits.
std::string percent_encode(std::string_view text);

// An absolute http(s) address whose scheme, host and port are sound.
bool address_parses(std::string_view address);

// Where the window's 440 x 430 logical pixels stand centred on the monitor's work area; nothing
// for a scale factor that is not a positive finite number.
std::optional<platform::PhysicalPosition> centred_capture_position(const platform::Monitor& monitor);

}  // namespace korvenwyld
