/*
 * Marks the reported task done from the tray or the pill and offers an undo. Each Mark done
 * increments undo_seq, stores an UndoEntry tagged with it and sends "presence-done" to the main
 * page. It then refreshes the tray and schedules expire_tray_undo for ten seconds later. Expiry
 * clears the entry only when no later Mark done has replaced it, and handle_tray_undo takes the
 * entry out and sends back its id and earlier status. State changes happen under the PresenceState
 * lock; the events and tray refreshes use copies made inside it.
 */
#include "main/mark_done.h"

#include <optional>

#include "main/presence.h"
#include "main/tray.h"

namespace korvenwyld {

void handle_tray_mark_done(platform::App& app) {
  auto* state = app.state<PresenceState>();
  if (!state) return;
  // A poisoned lock reads as nothing to do.
  const std::optional<PresenceData> marked =
      state
          ->with([](PresenceData& presence) {
            // Without a task title or an id there is nothing to mark done.
            if (!presence.now || !presence.id) return std::optional<PresenceData>{};
            // After two Mark dones undo_seq is 2, and the timer from the first carries seq 1, so
            // it finds entry 2 and leaves it alone.
            presence.undo_seq += 1;
            // An absent status is recorded as "proposed", so undo has a status to send back.
            presence.undo = UndoEntry{*presence.now, presence.status.value_or("proposed"), *presence.id,
                                      presence.undo_seq};
            return std::optional<PresenceData>{presence};
          })
          .value_or(std::nullopt);
  if (!marked) return;
  const PresenceData& copy = *marked;

  if (auto main = app.window("main")) {
    platform::Json payload = platform::Json::object();
    payload["id"] = copy.undo->id;
    (void)main->emit("presence-done", payload);
  }
  (void)refresh_tray(app, copy);
  // The timer captures only the sequence number, so a later Mark done makes this expiry a no-op.
  app.spawn_after(kUndoLifetime, [app, seq = copy.undo_seq]() mutable { expire_tray_undo(app, seq); });
}

void expire_tray_undo(platform::App& app, uint64_t seq) {
  auto* state = app.state<PresenceState>();
  if (!state) return;
  const std::optional<PresenceData> cleared = state
                                                  ->with([seq](PresenceData& presence) {
                                                    // Nothing to do if undo already took the entry or a
                                                    // later Mark done replaced it.
                                                    if (!presence.undo || presence.undo->seq != seq)
                                                      return std::optional<PresenceData>{};
                                                    presence.undo.reset();
                                                    return std::optional<PresenceData>{presence};
                                                  })
                                                  .value_or(std::nullopt);
  if (cleared) (void)refresh_tray(app, *cleared);
}

void handle_tray_undo(platform::App& app) {
  auto* state = app.state<PresenceState>();
  if (!state) return;
  struct Taken {
    UndoEntry entry;
    PresenceData copy;
  };
  const std::optional<Taken> taken = state
                                         ->with([](PresenceData& presence) {
                                           if (!presence.undo) return std::optional<Taken>{};
                                           // Moving the entry out under the lock means a second
                                           // undo or the pending expiry then finds nothing.
                                           UndoEntry entry = std::move(*presence.undo);
                                           presence.undo.reset();
                                           // The copy is taken after the reset, so the tray
                                           // refresh below no longer offers undo.
                                           return std::optional<Taken>{Taken{std::move(entry), presence}};
                                         })
                                         .value_or(std::nullopt);
  if (!taken) return;

  if (auto main = app.window("main")) {
    platform::Json payload = platform::Json::object();
    payload["id"] = taken->entry.id;
    payload["status"] = taken->entry.status;
    (void)main->emit("presence-undo", payload);
  }
  (void)refresh_tray(app, taken->copy);
}

}  // namespace korvenwyld
