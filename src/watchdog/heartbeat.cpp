/*
 * Records page heartbeats into the guarded heartbeat state that the watchdog reads.
 */
#include "watchdog/heartbeat.h"

namespace korvenwyld {

void page_alive(Heartbeat& heartbeat, platform::Instant now) {
  heartbeat.with([now](HeartbeatState& state) { state.last_alive = now; });
}

}  // namespace korvenwyld
