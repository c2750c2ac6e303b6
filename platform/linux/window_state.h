// Keeping window sizes, positions and states across runs in a JSON file of the config folder.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "platform/builder.h"
#include "platform/window.h"

namespace platform::linux_backend {

struct SavedWindowState {
  PhysicalPosition position;  // outer position
  LogicalSize size;           // inner size while neither maximized nor full screen
  bool maximized = false;
  bool visible = false;
  bool decorated = true;
  bool fullscreen = false;
  bool operator==(const SavedWindowState&) const = default;
};

using WindowStates = std::map<std::string, SavedWindowState, std::less<>>;

// Entries that are not well formed are left out; a text that is no JSON object gives none.
WindowStates parse_window_states(std::string_view text);
std::string format_window_states(const WindowStates& states);

// What creating a window applies from its saved state.
struct RestorePlan {
  std::optional<PhysicalPosition> position;
  std::optional<LogicalSize> size;
  std::optional<bool> decorated;
  bool maximized = false;
  bool fullscreen = false;
  bool show_and_focus = false;
};

// Nothing saved: only show and focus. A saved position counts only when it lies on a monitor, and
// neither it nor the size when the size is larger than that monitor's work area.
RestorePlan plan_restore(const SavedWindowState* saved, const std::vector<Monitor>& monitors);

struct WindowStateStore {
  std::filesystem::path file;
  std::vector<std::string> skipped_labels;
  std::mutex mutex;
  WindowStates states;  // read at start, updated as windows are remembered
};

// Reads the file; one that is missing, unreadable or malformed gives an empty store. An error only
// when the config folder cannot be resolved.
Result<std::unique_ptr<WindowStateStore>> load_window_state(const App& app,
                                                            const WindowStateService& service);

bool keeps_state_of(const WindowStateStore& store, std::string_view label);
std::optional<SavedWindowState> saved_state(WindowStateStore& store, std::string_view label);
void remember_state(WindowStateStore& store, const std::string& label, const SavedWindowState& state);
// Writes every remembered state, replacing the file in one step.
Status write_window_states(WindowStateStore& store);

}  // namespace platform::linux_backend
