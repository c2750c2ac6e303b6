// The pill's last reported position not yet written to the preferences file, and the count of its
// moves, which lets only the last move of a burst save.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/guarded.h"
#include "platform/window.h"

namespace korvenwyld {

inline platform::Guarded<std::optional<platform::PhysicalPosition>> LAST_PILL_POS;
inline std::atomic<uint64_t> PILL_MOVE_SEQ{0};

}  // namespace korvenwyld
