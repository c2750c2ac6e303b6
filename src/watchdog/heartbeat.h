// The page's heartbeats and the watchdog's reloads, on the monotonic clock.
#pragma once

#include <optional>

#include "platform/app.h"
#include "platform/guarded.h"

namespace korvenwyld {

struct HeartbeatState {
  // The last heartbeat or the last reload, whichever came later.
  std::optional<platform::Instant> last_alive;
  std::optional<platform::Instant> last_reload;
};

using Heartbeat = platform::Guarded<HeartbeatState>;

// Records one heartbeat at now; a poisoned lock records nothing.
void page_alive(Heartbeat& heartbeat, platform::Instant now);

}  // namespace korvenwyld
