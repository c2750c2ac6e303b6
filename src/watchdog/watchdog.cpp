/*
 * Runs a background thread that wakes every 5 s and reloads the main window's page when the window
 * is visible, is not minimized, and its last heartbeat is at least 20 s old. Heartbeats from
 * page_alive and reloads share one guarded HeartbeatState kept in the app's state. Every reload,
 * whether the loop or another caller asks for it, first passes claim_reload, which keeps reloads
 * at least 60 s apart and restarts the silence window.
 */
#include "watchdog/watchdog.h"

#include <chrono>
#include <optional>
#include <string>

#include "watchdog/heartbeat.h"

namespace korvenwyld::watchdog {
namespace {

constexpr std::chrono::seconds kCheckPeriod{5};
constexpr std::chrono::seconds kSilenceThreshold{20};
constexpr std::chrono::seconds kReloadSpacing{60};

// A clock that seems to run backwards counts as no time passed.
platform::Duration since(platform::Instant now, platform::Instant then) {
  // For example, if then is 3 s after now, the result is zero and no threshold is reached.
  return now > then ? now - then : platform::Duration::zero();
}

bool is_active(const platform::Window& window) {
  const platform::Result<bool> visible = window.is_visible();
  if (!visible.ok() || !visible.value()) return false;
  const platform::Result<bool> minimized = window.is_minimized();
  return !(minimized.ok() && minimized.value());
}

bool reload_due(platform::App& app, bool active) {
  Heartbeat* heartbeat = app.state<Heartbeat>();
  if (!heartbeat) return false;
  const std::optional<bool> due = heartbeat->with([&](const HeartbeatState& state) {
    const platform::Instant now = app.monotonic_now();
    // A page that has never sent a heartbeat is never due. Example: last_alive at 0 s, no reload
    // yet, now 20 s: due. With a reload at 10 s it is not due until 70 s.
    return active && state.last_alive && since(now, *state.last_alive) >= kSilenceThreshold &&
           (!state.last_reload || since(now, *state.last_reload) >= kReloadSpacing);
  });
  // An empty optional, from a poisoned lock, counts as not due.
  return due.value_or(false);
}

void check(platform::App& app) {
  std::optional<platform::Window> main = app.window("main");
  if (!main) return;
  const bool active = is_active(*main);
  if (reload_due(app, active)) reload(app, *main, kSilentPageReason);
}

// Records the reload; false when one happened less than 60 s ago. A poisoned lock lets the reload
// go on unrecorded, so a broken lock cannot stop a stuck page from being reloaded.
bool claim_reload(platform::App& app) {
  Heartbeat* heartbeat = app.state<Heartbeat>();
  // With no Heartbeat in the app state, the reload goes ahead without being recorded.
  if (!heartbeat) return true;
  const std::optional<bool> claimed = heartbeat->with([&](HeartbeatState& state) {
    const platform::Instant now = app.monotonic_now();
    if (state.last_reload && since(now, *state.last_reload) < kReloadSpacing) return false;
    state.last_reload = now;
    // Moving last_alive to now gives the reloaded page a fresh 20 s before it can count as silent
    // again.
    state.last_alive = now;
    return true;
  });
  return claimed.value_or(true);
}

}  // namespace

platform::Status start(platform::App& app) {
  // The lambda captures a copy of the App object, and the thread loop also takes its App by value.
  return app.spawn_thread([app] { watchdog_loop(app); });
}

void watchdog_loop(platform::App app) {
  for (;;) {
    // The loop sleeps before each check, so the first check comes 5 s after start.
    app.sleep(kCheckPeriod);
    check(app);
  }
}

void reload(platform::App& app, platform::Window& main, std::string_view reason) {
  // The claim comes before the log line, so a reload skipped for spacing leaves no log entry.
  if (!claim_reload(app)) return;
  app.write_stderr_line("[watchdog] reloading the main window: " + std::string(reason));
  const platform::Result<std::string> url = main.url();
  // If the URL cannot be read, nothing is reloaded, but the claim has already been recorded, so
  // the next attempt waits out the 60 s.
  if (url.ok()) (void)main.reload_stuck_page(url.value());
}

}  // namespace korvenwyld::watchdog
