#include "pill/pill_window.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "main/presence.h"
#include "main/saturate.h"
#include "main/tray.h"
#include "pill/pill_position.h"
#include "pill/pill_presence.h"
#include "pill/prefs.h"

namespace korvenwyld {
namespace {

using platform::PhysicalPosition;

constexpr char kPillTitle[] = "Korvenwyld \u2014 Now";
constexpr platform::LogicalSize kPillSize{300, 48};
constexpr double kPillMargin = 20;

platform::WindowOptions pill_window_options() {
  platform::WindowOptions options;
  options.label = kPillWindowLabel;
  options.page = platform::WindowPage::packaged("pill.html");
  options.title = kPillTitle;
  options.inner_size = kPillSize;
  options.resizable = false;
  options.decorations = false;
  options.visible = false;
  options.always_on_top = true;
  options.utility = true;
  return options;
}

// A monitor unplugged or a smaller screen can leave the saved place out of reach, while a pill the
// user dragged partly past a screen's edge still shows there: the place is kept when a monitor holds
// any corner of the pill (its physical size, at the window's scale). When the monitors cannot be
// asked, the saved place is trusted.
bool on_a_monitor(platform::App& app, const platform::Window& window, PhysicalPosition position) {
  const platform::Result<double> asked = window.scale_factor();
  const double scale = asked && std::isfinite(*asked) && *asked > 0 ? *asked : 1.0;
  const double left = position.x, top = position.y;
  const double right = left + std::round(kPillSize.width * scale) - 1;
  const double bottom = top + std::round(kPillSize.height * scale) - 1;
  for (const auto& [x, y] : {std::pair{left, top}, {right, top}, {left, bottom}, {right, bottom}}) {
    const platform::Result<std::optional<platform::Monitor>> monitor = app.monitor_from_point(x, y);
    if (!monitor || monitor.value()) return true;
  }
  return false;
}

// Answers where the pill was put, if anywhere.
std::optional<PhysicalPosition> place_pill(platform::App& app, platform::Window& window,
                                           const DesktopPrefs& prefs) {
  std::optional<PhysicalPosition> place;
  if (prefs.pillX && prefs.pillY && on_a_monitor(app, window, {*prefs.pillX, *prefs.pillY})) {
    place = PhysicalPosition{*prefs.pillX, *prefs.pillY};
  } else {
    const platform::Result<std::optional<platform::Monitor>> primary = app.primary_monitor();
    if (!primary || !primary.value()) return std::nullopt;  // the shell's default placement
    place = computed_pill_position(*primary.value());
  }
  (void)window.set_position(*place);
  return place;
}

// The desktop reports the pill's placement as a move too, which must not be saved as if the user had
// dragged it there. Until the pill is first seen elsewhere, finding it at that place is no move.
bool is_placement(std::optional<PhysicalPosition>& placed, PhysicalPosition position) {
  if (placed == position) return true;
  placed.reset();
  return false;
}

void record_move(platform::App& app, PhysicalPosition position) {
  LAST_PILL_POS.with([position](std::optional<PhysicalPosition>& pending) { pending = position; });
  debounce_pill_move(app, PILL_MOVE_SEQ.fetch_add(1) + 1);
}

void hide_on_close(platform::App& app, const platform::WindowEvent& event) {
  event.refuse_close();
  flush_pill_position(app);
  if (auto pill = app.window(kPillWindowLabel)) (void)pill->hide();
  update_app_prefs(app, [](DesktopPrefs& prefs) { prefs.pillVisible = false; });
  (void)refresh_tray(app, current_presence(app));
}

}  // namespace

PhysicalPosition computed_pill_position(const platform::Monitor& monitor) {
  const double scale =
      std::isfinite(monitor.scale_factor) && monitor.scale_factor > 0 ? monitor.scale_factor : 1.0;
  // std::round takes halves away from zero.
  const int64_t width = saturate_i32(std::round(kPillSize.width * scale));
  const int64_t margin = saturate_i32(std::round(kPillMargin * scale));
  const platform::PhysicalRect& area = monitor.work_area;
  return {saturate_i32(int64_t{area.x} + area.width - width - margin),
          saturate_i32(int64_t{area.y} + margin)};
}

platform::Result<platform::Window> ensure_pill_window(platform::App& app) {
  if (std::optional<platform::Window> existing = app.window(kPillWindowLabel)) return *existing;
  const DesktopPrefs prefs = read_app_prefs(app);
  platform::Result<platform::Window> created = app.create_window(pill_window_options());
  if (!created) return created;
  platform::Window& window = created.value();
  // The page is exactly the window's size: zoomed by the desktop's text scaling, it would lose its
  // button past the window's edge.
  (void)window.set_zoom(1.0);
  // Shared, since the shell may call copies of the handler; only the main thread touches it.
  auto placed = std::make_shared<std::optional<PhysicalPosition>>(place_pill(app, window, prefs));
  window.on_event([app, placed](const platform::WindowEvent& event) mutable {
    if (event.kind == platform::WindowEventKind::Moved && is_placement(*placed, event.position)) return;
    on_pill_window_event(app, event);
  });
  return created;
}

void on_pill_window_event(platform::App& app, const platform::WindowEvent& event) {
  switch (event.kind) {
    case platform::WindowEventKind::Moved:
      record_move(app, event.position);
      break;
    case platform::WindowEventKind::CloseRequested:
      hide_on_close(app, event);
      break;
    case platform::WindowEventKind::Destroyed:
      flush_pill_position(app);
      break;
    default:
      break;
  }
}

void debounce_pill_move(platform::App& app, uint64_t seq) {
  app.spawn_after(kPillSaveDelay, [app, seq]() mutable {
    if (PILL_MOVE_SEQ.load() == seq) flush_pill_position(app);
  });
}

void flush_pill_position(platform::App& app) {
  const std::optional<std::optional<PhysicalPosition>> taken = LAST_PILL_POS.with(
      [](std::optional<PhysicalPosition>& pending) { return std::exchange(pending, std::nullopt); });
  if (!taken || !*taken) return;
  const PhysicalPosition position = **taken;
  update_app_prefs(app, [position](DesktopPrefs& prefs) {
    prefs.pillX = position.x;
    prefs.pillY = position.y;
  });
}

void toggle_pill_from_tray(platform::App& app) {
  if (read_app_prefs(app).pillVisible) {
    flush_pill_position(app);
    set_pill_visible(app, false);
    if (auto pill = app.window(kPillWindowLabel)) (void)pill->hide();
  } else {
    set_pill_visible(app, true);
    if (platform::Result<platform::Window> pill = ensure_pill_window(app)) {
      // The pill has no taskbar entry: one the desktop minimized could come back no other way. Before
      // the show, which would bring it back minimized.
      (void)pill->unminimize();
      (void)pill->show();
      emit_presence_to_pill(app);
    }
  }
  (void)refresh_tray(app, current_presence(app));
}

void restore_pill_if_enabled(platform::App& app) {
  if (!read_app_prefs(app).pillVisible) return;
  if (platform::Result<platform::Window> pill = ensure_pill_window(app)) (void)pill->show();
}

void emit_presence_to_pill(platform::App& app) {
  std::optional<platform::Window> pill = app.window(kPillWindowLabel);
  if (!pill) return;
  (void)pill->emit("presence-changed", to_json(pill_presence_of(current_presence(app))));
}

}  // namespace korvenwyld
