/*
 * Sets up the running program. It registers shared state, opens the main window sized to the
 * primary monitor, starts the watchdog, and wires the main window's events, the capture hotkey,
 * the tray and notification clicks before starting background work. setup_app returns the first
 * failing status and stops there, so everything after that step stays unregistered. Presence and
 * prompt state are managed before the window exists, and the heartbeat before the watchdog starts.
 */
#include "main/setup.h"

#include <algorithm>
#include <cmath>

#include "main/autostart_prompt_state.h"
#include "main/capture_state.h"
#include "main/presence.h"
#include "main/reactions.h"
#include "main/tray.h"
#include "main/update_check.h"
#include "pill/pill_window.h"
#include "platform/services.h"
#include "stop_alerts/last_alert.h"
#include "stop_alerts/stop_alerts.h"
#include "watchdog/heartbeat.h"
#include "watchdog/watchdog.h"

namespace korvenwyld {
namespace {

constexpr platform::LogicalSize kDefaultSize{1280, 800};
constexpr platform::LogicalSize kMinimumSize{600, 480};
constexpr double kWidthMargin = 24;
constexpr double kHeightMargin = 56;

}  // namespace

platform::LogicalSize main_window_size(const platform::Result<std::optional<platform::Monitor>>& primary) {
  if (!primary.ok() || !primary.value()) return kDefaultSize;
  const platform::Monitor& monitor = *primary.value();
  const double scale = monitor.scale_factor;
  // A zero, negative, NaN or infinite scale would make the division meaningless, so the default
  // size is used.
  if (!std::isfinite(scale) || scale <= 0) return kDefaultSize;
  // The work area is divided by the scale to get logical units. Example: a 2560 x 1400 work area
  // at scale 2 gives 1280 x 700. Minus the margins that is 1256 x 644, which lies between the 600
  // x 480 minimum and the 1280 x 800 default, so it is used as is.
  const double work_width = monitor.work_area.width / scale;
  const double work_height = monitor.work_area.height / scale;
  // Each side is raised to the minimum and then capped at the default. Example: a work area 500
  // logical pixels wide gives 476, which is raised to 600.
  return {std::min(std::max(work_width - kWidthMargin, kMinimumSize.width), kDefaultSize.width),
          std::min(std::max(work_height - kHeightMargin, kMinimumSize.height), kDefaultSize.height)};
}

platform::WindowOptions main_window_options(platform::LogicalSize size, bool launched_from_autostart) {
  platform::WindowOptions options;
  options.label = "main";
  options.page = platform::WindowPage::packaged("index.html");
  options.title = "Korvenwyld";
  options.inner_size = size;
  options.min_inner_size = kMinimumSize;
  options.resizable = true;
  options.decorations = true;
  options.visible = !launched_from_autostart;
  options.centered = true;
  options.zoom_hotkeys = true;
  return options;
}

platform::Status setup_app(platform::App& app, bool launched_from_autostart) {
  app.manage<PresenceState>();
  app.manage<AutostartPromptState>();

  const platform::LogicalSize size = main_window_size(app.primary_monitor());
  platform::Result<platform::Window> main =
      app.create_window(main_window_options(size, launched_from_autostart));
  if (!main) return main.error();
  // The window-state service may have shown the window while restoring it.
  if (launched_from_autostart) (void)main->hide();

  app.manage<Heartbeat>();
  if (platform::Status started = watchdog::start(app); !started) return started;

  app.manage<LastCapture>();
  app.manage<PendingCapture>();
  app.manage<SharedClipboard>();
  app.manage<CaptureInProgress>();
  app.manage<LastAlert>();

  main->on_event([app, window = main.value()](const platform::WindowEvent& event) mutable {
    on_main_window_event(app, window, event);
  });

  platform::Result<platform::Accelerator> hotkey = platform::hotkey::parse(kCaptureHotkey);
  if (!hotkey) return hotkey.error();
  if (platform::Status added = platform::hotkey::add_service(app, {hotkey.value()}, on_capture_shortcut);
      !added) {
    return added;
  }

  if (platform::Status built = build_tray(app); !built) return built;
  restore_pill_if_enabled(app);

  (void)platform::notifications::on_action(app, on_notification_action);
  spawn_stop_alerts_worker(app);
  app.spawn([app]() mutable { check_for_updates(app); });

  return {};
}

}  // namespace korvenwyld
