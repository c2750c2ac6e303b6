// The clipboard's end-of-run work.
#pragma once

namespace platform::linux_backend {

// Hands the text this program holds on the clipboard to the desktop's clipboard manager, where one
// runs, so that it outlives the program. Main thread; waits for the manager's answer.
void hand_over_clipboard();

}  // namespace platform::linux_backend
