/*
 * Reads and writes the window-state file, a JSON object that maps each window label to a position,
 * an inner size and four flags. parse_window_states drops any entry with a missing or ill-typed
 * field and keeps the rest, and format_window_states writes the map back indented by two.
 * plan_restore turns one saved entry into a restore plan, keeping the saved place only where a
 * monitor holds it and the size fits there. The states map is read and changed under the store's
 * mutex by saved_state, remember_state and write_window_states.
 */
#include "window_state.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "atomic_file.h"
#include "platform/json.h"

namespace platform::linux_backend {

namespace {

// Larger than any real screen, small enough that no conversion overflows.
constexpr double kLargestSide = 100000;

std::optional<int32_t> coordinate(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    auto v = value.get<uint64_t>();
    // Unsigned integers are checked against the int32 maximum on their own, so a value such as
    // 3000000000 is refused rather than wrapped by the signed read below.
    if (v > uint64_t(std::numeric_limits<int32_t>::max())) return std::nullopt;
    return int32_t(v);
  }
  auto v = value.get<int64_t>();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return int32_t(v);
}

std::optional<double> side(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  double v = value.get<double>();
  // Sides may be fractional, so 800.5 passes, but 0, a negative value or 100001 does not.
  if (!std::isfinite(v) || v <= 0 || v > kLargestSide) return std::nullopt;
  return v;
}

std::optional<SavedWindowState> entry(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto field = [&](const char* key) -> const Json* {
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
  };
  const Json* x = field("x");
  const Json* y = field("y");
  const Json* width = field("width");
  const Json* height = field("height");
  // A missing field drops the whole entry instead of being filled with a default.
  if (!x || !y || !width || !height) return std::nullopt;
  auto px = coordinate(*x);
  auto py = coordinate(*y);
  auto w = side(*width);
  auto h = side(*height);
  if (!px || !py || !w || !h) return std::nullopt;

  SavedWindowState state;
  state.position = {*px, *py};
  state.size = {*w, *h};
  for (auto [key, flag] :
       {std::pair{"maximized", &state.maximized}, std::pair{"visible", &state.visible},
        std::pair{"decorated", &state.decorated}, std::pair{"fullscreen", &state.fullscreen}}) {
    const Json* v = field(key);
    // Each of the four flags must be present and boolean; "visible": 1 drops the entry.
    if (!v || !v->is_boolean()) return std::nullopt;
    *flag = v->get<bool>();
  }
  return state;
}

// Whether a window of that inner size fits in the monitor's work area.
bool fits(const LogicalSize& size, const Monitor& monitor) {
  // A zero, negative or non-finite scale counts as 1. With a 3840x2160 work area at scale 2, inner
  // sizes up to 1920x1080 fit.
  const double scale =
      std::isfinite(monitor.scale_factor) && monitor.scale_factor > 0 ? monitor.scale_factor : 1.0;
  return size.width <= monitor.work_area.width / scale && size.height <= monitor.work_area.height / scale;
}

}  // namespace

WindowStates parse_window_states(std::string_view text) {
  WindowStates states;
  // With exceptions off, malformed text parses to a discarded value, which is not an object, so
  // the result is an empty map.
  Json document = Json::parse(text, nullptr, false);
  if (!document.is_object()) return states;
  for (const auto& [label, value] : document.items()) {
    if (auto state = entry(value)) states[label] = *state;
  }
  return states;
}

std::string format_window_states(const WindowStates& states) {
  Json document = Json::object();
  for (const auto& [label, state] : states) {
    document[label] = {{"x", state.position.x},        {"y", state.position.y},
                       {"width", state.size.width},    {"height", state.size.height},
                       {"maximized", state.maximized}, {"visible", state.visible},
                       {"decorated", state.decorated}, {"fullscreen", state.fullscreen}};
  }
  // Invalid UTF-8, as in a label, is replaced in the output instead of making dump throw.
  return document.dump(2, ' ', false, Json::error_handler_t::replace);
}

RestorePlan plan_restore(const SavedWindowState* saved, const std::vector<Monitor>& monitors) {
  RestorePlan plan;
  if (!saved) {
    // With no saved entry, position and size stay unset and the window is shown and focused.
    plan.show_and_focus = true;
    return plan;
  }
  auto holder = std::find_if(monitors.begin(), monitors.end(), [&](const Monitor& monitor) {
    return monitor.bounds.contains(saved->position.x, saved->position.y);
  });
  // A size saved at a smaller scale can be larger than its monitor now: such a window takes its
  // first size and place instead of opening past the screen's edges.
  if (holder == monitors.end() || fits(saved->size, *holder)) {
    // With no monitor holding the saved top-left corner, the size is still restored but not the
    // place. Where a monitor holds it but the size does not fit, neither is restored, while the
    // four flags are restored in every case.
    if (holder != monitors.end()) plan.position = saved->position;
    plan.size = saved->size;
  }
  plan.decorated = saved->decorated;
  plan.maximized = saved->maximized;
  plan.fullscreen = saved->fullscreen;
  plan.show_and_focus = saved->visible;
  return plan;
}

Result<std::unique_ptr<WindowStateStore>> load_window_state(const App& app,
                                                            const WindowStateService& service) {
  auto folder = app.app_config_dir();
  if (!folder) return folder.error();
  auto store = std::make_unique<WindowStateStore>();
  store->file = *folder / service.file_name;
  store->skipped_labels = service.skipped_labels;
  // When no text can be read, the store starts with an empty map, so only a missing config folder
  // makes loading fail.
  if (std::optional<std::string> text = read_regular_file(store->file))
    store->states = parse_window_states(*text);
  return store;
}

bool keeps_state_of(const WindowStateStore& store, std::string_view label) {
  // The match against the skipped labels is exact.
  return std::find(store.skipped_labels.begin(), store.skipped_labels.end(), label) ==
         store.skipped_labels.end();
}

std::optional<SavedWindowState> saved_state(WindowStateStore& store, std::string_view label) {
  std::lock_guard lock(store.mutex);
  auto it = store.states.find(label);
  if (it == store.states.end()) return std::nullopt;
  return it->second;
}

void remember_state(WindowStateStore& store, const std::string& label, const SavedWindowState& state) {
  std::lock_guard lock(store.mutex);
  // Replaces any earlier entry for the label, in memory only until write_window_states runs.
  store.states[label] = state;
}

Status write_window_states(WindowStateStore& store) {
  std::string text;
  {
    std::lock_guard lock(store.mutex);
    // The text is built under the lock and written after it is released, so the file write never
    // holds the mutex.
    text = format_window_states(store.states);
  }
  return write_file_atomically(store.file, text);
}

}  // namespace platform::linux_backend
