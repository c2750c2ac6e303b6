#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace platform {

// Objects keep the order in which their keys were inserted.
using Json = nlohmann::ordered_json;

// Compact form: no spaces or line breaks; invalid UTF-8 is replaced rather than failing.
inline std::string to_compact(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace platform
