// The task that the web page reported last, with the undo entry of the last Mark done.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/app.h"
#include "platform/guarded.h"
#include "platform/result.h"

namespace korvenwyld {

struct UndoEntry {
  std::string title;
  std::string status;  // the task's status before Mark done
  int64_t id = 0;
  uint64_t seq = 0;  // undo_seq after the Mark done that made this entry
  bool operator==(const UndoEntry&) const = default;
};

struct PresenceData {
  std::optional<int64_t> id;           // absent whenever there is no task
  std::optional<std::string> now;      // the cleaned task title, at most 60 characters
  std::optional<std::string> stop_at;  // "HH:MM", a valid 24-hour time, as the page sent it
  std::optional<std::string> status;   // "scheduled", "in_progress" or "proposed" while there is a task
  bool day_closed = false;
  bool reported = false;  // a "set-presence" has reached the state in this run
  std::optional<UndoEntry> undo;
  uint64_t undo_seq = 0;
  bool operator==(const PresenceData&) const = default;
};

using PresenceState = platform::Guarded<PresenceData>;

// Stores what the page reported and refreshes the tray when the task, its id, status or stop time
// changed. Answers the tray menu's build error; a poisoned lock changes nothing and succeeds.
platform::Status set_presence(platform::App& app, std::optional<int64_t> id, std::optional<std::string> now,
                              std::optional<std::string> stop_at, std::optional<std::string> status,
                              std::optional<bool> day_closed);

// A copy of the stored presence; the initial values when it is unregistered or its lock poisoned.
PresenceData current_presence(platform::App& app);

}  // namespace korvenwyld
