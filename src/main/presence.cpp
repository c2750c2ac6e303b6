/*
 * Stores what the page reports through set-presence and reads it back. set_presence cleans the
 * input into a fresh PresenceData. Under the lock it always updates reported and day_closed, but
 * replaces id, title, stop time and status, and refreshes the tray, only when one of them differs.
 * Every call also makes this run's autostart offer eligible.
 */
#include "main/presence.h"

#include "main/autostart_prompt_state.h"
#include "main/text.h"
#include "main/tray.h"

namespace korvenwyld {
namespace {

constexpr size_t kTaskLimit = 60;

std::string kept_status(const std::optional<std::string>& status) {
  // Any other value, including an absent status, becomes "proposed".
  if (status == "scheduled" || status == "in_progress") return *status;
  return "proposed";
}

}  // namespace

platform::Status set_presence(platform::App& app, std::optional<int64_t> id, std::optional<std::string> now,
                              std::optional<std::string> stop_at, std::optional<std::string> status,
                              std::optional<bool> day_closed) {
  // The offer becomes eligible even when the later steps store nothing or fail.
  if (auto* prompt = app.state<AutostartPromptState>()) prompt->eligible.store(true);

  PresenceData fresh;
  fresh.now = sanitize_presence_task(now, kTaskLimit);
  // Without a cleaned title, id and status stay absent, keeping the rule that they exist only with
  // a task.
  if (fresh.now) {
    fresh.id = id;
    fresh.status = kept_status(status);
  }
  // The stop time is kept as the page sent it, and only when it parses; otherwise it is absent.
  if (parse_and_format_stop_at(stop_at)) fresh.stop_at = std::move(stop_at);
  fresh.day_closed = day_closed.value_or(false);
  fresh.reported = true;

  auto* state = app.state<PresenceState>();
  // Without a registered state every call refreshes the tray from the fresh data.
  if (!state) return refresh_tray(app, fresh);

  // The copy to refresh from, when the task, its id, status or stop time changed; a poisoned lock
  // stores nothing and reads as unchanged.
  const std::optional<PresenceData> changed =
      state
          ->with([&](PresenceData& stored) {
            stored.reported = true;
            stored.day_closed = fresh.day_closed;
            // undo and undo_seq are never part of the comparison or the copy, so a pending undo
            // survives any report.
            if (stored.id == fresh.id && stored.now == fresh.now && stored.stop_at == fresh.stop_at &&
                stored.status == fresh.status) {
              return std::optional<PresenceData>{};
            }
            stored.id = fresh.id;
            stored.now = fresh.now;
            stored.stop_at = fresh.stop_at;
            stored.status = fresh.status;
            return std::optional<PresenceData>{stored};
          })
          .value_or(std::nullopt);
  // An unchanged report, or a poisoned lock, succeeds without touching the tray.
  if (!changed) return {};
  return refresh_tray(app, *changed);
}

PresenceData current_presence(platform::App& app) {
  auto* state = app.state<PresenceState>();
  if (!state) return {};
  return state->with([](PresenceData& stored) { return stored; }).value_or(PresenceData{});
}

}  // namespace korvenwyld
