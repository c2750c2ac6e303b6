// Terminal emulators, known by the class of their windows: there Control+C interrupts the running
// command instead of copying, so a capture must not send it.
#pragma once

#include <string_view>

namespace korvenwyld {

// Whether a window of this class (its WM_CLASS class, in any letter case) is a terminal emulator's.
bool is_terminal_window_class(std::string_view window_class);

}  // namespace korvenwyld
