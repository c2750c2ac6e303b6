// Takes the text selected in the front application through the clipboard, with the name of that
// application and the title of its front window, and puts the user's clipboard text back.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "main/capture_state.h"
#include "platform/app.h"

namespace korvenwyld {

// Longest captured text that the capture page receives whole.
inline constexpr size_t kCaptureTextLimit = 2000;

// Blocks the caller for the whole capture (at least 200 ms, usually 380 ms or 730 ms, and up to 2 s
// more while the user still holds keys down). Never fails: every failure shows in the result.
SelectionCapture capture_selection_impl(platform::App& app);

// Runs a capture on the task pool, so that the main loop goes on serving the tray and the pages
// while it waits, and hands the result to done on the main thread. While a capture runs no second
// one starts: the answer is false and done is never called.
bool start_capture(platform::App& app, std::function<void(SelectionCapture)> done);

// Puts the clipboard text from before the capture back; without one, clears the marker unless a
// text was captured, which then stays. Failures are ignored.
void restore_clipboard(platform::App& app, std::optional<std::string> previous, bool text_captured);

}  // namespace korvenwyld
