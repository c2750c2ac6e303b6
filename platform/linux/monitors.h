// Monitors and the pointer in physical pixels. Main thread only.
#pragma once

#include <optional>
#include <vector>

#include "platform/result.h"
#include "platform/window.h"

namespace platform::linux_backend {

std::vector<Monitor> all_monitors();
// The display's primary monitor; the first one when it names none.
Result<std::optional<Monitor>> primary_monitor();
Result<std::optional<Monitor>> monitor_from_point(double x, double y);
Result<PhysicalPosition> cursor_position();

}  // namespace platform::linux_backend
