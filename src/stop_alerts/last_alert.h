// Which stop reminder was shown last; the notification click goes by it.
#pragma once

#include <optional>

#include "platform/guarded.h"

namespace korvenwyld {

enum class Alert { ThirtyMinutes, StopTime };

using LastAlert = platform::Guarded<std::optional<Alert>>;

}  // namespace korvenwyld
