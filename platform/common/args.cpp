/*
 * Reads typed values out of a command call's JSON arguments. Each optional reader goes through
 * lookup, which refuses raw-byte arguments or anything but an object and turns a missing or null
 * key into an empty result, and then checks the value's JSON type. required_flag builds on
 * optional_flag and also refuses an empty result. Every message comes from error_text, so it
 * starts with "invalid argument `" and the key, a prefix that callers can test for.
 */
#include "args.h"

#include <limits>

namespace platform::args {
namespace {

std::string error_text(const CommandCall& call, std::string_view key, std::string_view reason) {
  return "invalid argument `" + std::string(key) + "` for command \"" + call.name +
         "\": " + std::string(reason);
}

// The JSON type of a value that was not what the key asks for.
std::string found(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "found null";
    case Json::value_t::boolean:
      return "found a boolean";
    case Json::value_t::number_float:
      return "found a number with a fraction or an exponent, or beyond the 64-bit range";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "found an integer";
    case Json::value_t::string:
      return "found a string";
    case Json::value_t::array:
      return "found an array";
    case Json::value_t::object:
      return "found an object";
    // Any other type, binary or discarded, is described as binary data.
    default:
      return "found binary data";
  }
}

// The value under key; absent for a missing key or null; an error when the arguments are not an
// object.
Result<const Json*> lookup(const CommandCall& call, std::string_view key) {
  // Checked first, so raw-byte arguments are refused even when args holds an object.
  if (call.args_are_raw_bytes) {
    return make_error(error_text(call, key, "expected a JSON object of arguments, found raw bytes"));
  }
  if (!call.args.is_object()) {
    return make_error(error_text(call, key, "expected a JSON object of arguments, " + found(call.args)));
  }
  auto it = call.args.find(key);
  // A key given as null reads the same as a missing one, so callers cannot tell them apart.
  if (it == call.args.end() || it->is_null()) return static_cast<const Json*>(nullptr);
  return &*it;
}

}  // namespace

Result<std::optional<int64_t>> optional_integer(const CommandCall& call, std::string_view key) {
  Result<const Json*> value = lookup(call, key);
  if (!value) return value.error();
  if (!value.value()) return std::optional<int64_t>{};
  const Json& v = *value.value();
  // nlohmann keeps a negative integer as signed and a non-negative one as unsigned. The unsigned
  // branch therefore takes, for example, 9223372036854775807 and refuses 9223372036854775808.
  if (v.is_number_integer() && !v.is_number_unsigned()) return std::optional<int64_t>{v.get<int64_t>()};
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return std::optional<int64_t>{static_cast<int64_t>(u)};
    }
    return make_error(error_text(call, key, "expected an integer, found one beyond the signed 64-bit range"));
  }
  return make_error(error_text(call, key, "expected an integer, " + found(v)));
}

Result<std::optional<std::string>> optional_text(const CommandCall& call, std::string_view key) {
  Result<const Json*> value = lookup(call, key);
  if (!value) return value.error();
  if (!value.value()) return std::optional<std::string>{};
  const Json& v = *value.value();
  // There is no conversion: "1" gives a text, while the number 1 is an error.
  if (v.is_string()) return std::optional<std::string>{v.get<std::string>()};
  return make_error(error_text(call, key, "expected a string, " + found(v)));
}

Result<std::optional<bool>> optional_flag(const CommandCall& call, std::string_view key) {
  Result<const Json*> value = lookup(call, key);
  if (!value) return value.error();
  if (!value.value()) return std::optional<bool>{};
  const Json& v = *value.value();
  if (v.is_boolean()) return std::optional<bool>{v.get<bool>()};
  return make_error(error_text(call, key, "expected a boolean, " + found(v)));
}

Result<bool> required_flag(const CommandCall& call, std::string_view key) {
  Result<std::optional<bool>> value = optional_flag(call, key);
  if (!value) return value.error();
  // A missing key and {"key": null} both end here.
  if (!value.value()) {
    return make_error(error_text(call, key, "expected a boolean, found nothing (the argument is required)"));
  }
  return *value.value();
}

}  // namespace platform::args
