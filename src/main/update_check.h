// The silent update check: once per run, shortly after start, install a newer release if one is
// published. The new release runs from the next start.
#pragma once

#include <chrono>

#include "platform/app.h"

namespace korvenwyld {

inline constexpr std::chrono::seconds kUpdateCheckDelay{10};

// The body of one task-pool task: waits, checks once, downloads and installs what it finds. Every
// outcome is silent.
void check_for_updates(platform::App& app);

}  // namespace korvenwyld
