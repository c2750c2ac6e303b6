/*
 * Picks the id, now and stop_at of a presence snapshot for the pill page and renders them as a
 * JSON object.
 */
#include "pill/pill_presence.h"

namespace korvenwyld {
namespace {

// An empty optional becomes JSON null, a set one its value.
platform::Json optional_json(const auto& value) {
  return value ? platform::Json(*value) : platform::Json(nullptr);
}

}  // namespace

PillPresencePayload pill_presence_of(const PresenceData& presence) {
  return {presence.id, presence.now, presence.stop_at};
}

platform::Json to_json(const PillPresencePayload& payload) {
  platform::Json json = platform::Json::object();
  json["id"] = optional_json(payload.id);
  json["now"] = optional_json(payload.now);
  json["stop_at"] = optional_json(payload.stop_at);
  return json;
}

}  // namespace korvenwyld
