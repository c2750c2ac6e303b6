// The presence snapshot that the pill page receives with "presence-changed" and as the answer of
// "get-presence".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "main/presence.h"
#include "platform/json.h"

namespace korvenwyld {

struct PillPresencePayload {
  std::optional<int64_t> id;
  std::optional<std::string> now;
  std::optional<std::string> stop_at;  // "HH:MM", as the page reported it
  bool operator==(const PillPresencePayload&) const = default;
};

PillPresencePayload pill_presence_of(const PresenceData& presence);

// A compact object with the keys id, now and stop_at in this order, every key present, absent
// values as null.
platform::Json to_json(const PillPresencePayload& payload);

}  // namespace korvenwyld
