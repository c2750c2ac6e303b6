// Calendar arithmetic for the virtual local clock.
#pragma once

#include <chrono>

#include "platform/app.h"

namespace platform::sim {

// The reading taken as a UTC time, as time since the Unix epoch.
std::chrono::nanoseconds local_time_as_utc(const LocalDateTime& time);

// The reading the given time later, across minutes, hours, days, months and years.
LocalDateTime local_time_after(const LocalDateTime& time, std::chrono::nanoseconds elapsed);

}  // namespace platform::sim
