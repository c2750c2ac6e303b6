// The Now pill: a small frameless window, always on top, that shows the current task. It is created
// hidden on first use and kept for the rest of the run; closing it only hides it. Its position lives
// in the preferences file rather than in the window-state service.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/app.h"
#include "platform/window.h"

namespace korvenwyld {

inline constexpr char kPillWindowLabel[] = "now-pill";
inline constexpr std::chrono::milliseconds kPillSaveDelay{500};

// Where the pill stands on a monitor: its top-right corner 20 logical pixels in from the top and
// right edges of the work area, in physical pixels. A scale factor that is not a positive finite
// number counts as 1.0.
platform::PhysicalPosition computed_pill_position(const platform::Monitor& monitor);

// The existing pill window unchanged, or a new one, created hidden and placed at the saved position
// (when both pillX and pillY are saved and a present monitor shows some of the pill there) or the
// computed one. Its event reaction takes the desktop's report of that placement for no move.
platform::Result<platform::Window> ensure_pill_window(platform::App& app);

// Moves are saved 500 ms after the last one; a close request hides the pill; destruction saves a
// pending position.
void on_pill_window_event(platform::App& app, const platform::WindowEvent& event);

// Saves the pending position kPillSaveDelay from now unless the pill moves again meanwhile. seq is
// the move counter's value for this move.
void debounce_pill_move(platform::App& app, uint64_t seq);

// Writes a pending position to the preferences file.
void flush_pill_position(platform::App& app);

// Shows or hides the pill by the saved pillVisible, not by the window's own visibility.
void toggle_pill_from_tray(platform::App& app);

// Shows the pill at start-up when the preferences say it was visible. Sends nothing: the page asks
// for the presence itself when it loads.
void restore_pill_if_enabled(platform::App& app);

// Sends "presence-changed" with the current presence while the pill window exists.
void emit_presence_to_pill(platform::App& app);

}  // namespace korvenwyld
