// Mark done from the tray or the pill, and its undo, offered for ten seconds.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/app.h"

namespace korvenwyld {

inline constexpr std::chrono::seconds kUndoLifetime{10};

void handle_tray_mark_done(platform::App& app);
void handle_tray_undo(platform::App& app);
// Clears the undo entry when it is still the one that Mark done number seq made.
void expire_tray_undo(platform::App& app, uint64_t seq);

}  // namespace korvenwyld
