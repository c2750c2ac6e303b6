// Reading the JSON text of a call's arguments in time that grows with its size, not with its square:
// a page may send an object of hundreds of thousands of keys, and the main thread reads it.
#pragma once

#include <optional>
#include <string_view>

#include "platform/json.h"

namespace platform {

// The object that text holds, its keys in the order written; nothing when text is not exactly one
// JSON object. A key written twice keeps its first place and takes its last value, as JSON.parse does.
std::optional<Json> parse_json_object(std::string_view text);

}  // namespace platform
