// Ending and restarting the process, for the process-control commands of the pages.
#pragma once

#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/result.h"

namespace platform::linux_backend {

// Ends the event loop; the process then ends with code after the services' end-of-run work.
void exit_process(App& app, int code);

// Starts this program again with the arguments it was started with, then ends this copy with 0.
// When the new copy cannot be started, this one keeps running.
void restart_process(App& app);

// The absolute path of this program's file, also after an update replaced it; an error once it is
// removed.
Result<std::string> program_path();

// The arguments this process was started with, its own name first.
std::vector<std::string> process_arguments();

}  // namespace platform::linux_backend
