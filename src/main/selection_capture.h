// Takes the text selected in the front application through the clipboard, with the name of that
// application and the title of its front window, and puts the user's clipboard text back.
#pragma once

#include <optional>
#include <string>

#include "main/capture_state.h"
#include "platform/app.h"

namespace korvenwyld {

// Longest captured text that the capture page receives whole.
inline constexpr size_t kCaptureTextLimit = 2000;

// Blocks the caller for the whole capture (at least 200 ms, usually 380 ms or 730 ms). Never fails:
// every failure shows in the result.
SelectionCapture capture_selection_impl(platform::App& app);

// Puts the clipboard text from before the capture back; without one, clears the marker unless a
// text was captured, which then stays. Failures are ignored.
void restore_clipboard(platform::App& app, std::optional<std::string> previous, bool text_captured);

}  // namespace korvenwyld
