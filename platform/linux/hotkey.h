// The global hotkey's grabs, as far as other parts of the backend take part in them.
#pragma once

namespace platform::linux_backend {

// Ends the hold on the keyboard that a hotkey press gave this program. The keys' release then goes
// to the focused application, never here, so the hotkeys count as released. Main thread.
void end_hotkey_grab();

// Gives the hotkeys up for good, so that another copy of the program can take them while this one
// winds up. Main thread.
void release_hotkeys();

}  // namespace platform::linux_backend
