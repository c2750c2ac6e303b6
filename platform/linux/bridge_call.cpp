#include "bridge_call.h"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bridge_internal.h"

namespace platform::linux_backend::bridge {
namespace {

Error refused(std::string_view reason) { return make_error("invalid bridge call: " + std::string(reason)); }

std::string too_large() { return "the call is larger than " + std::to_string(kMaxCallBytes) + " bytes"; }

bool is_plain_object(JSCValue* value) {
  return jsc_value_is_object(value) && !jsc_value_is_array(value) && !jsc_value_is_function(value) &&
         !jsc_value_is_array_buffer(value) && !jsc_value_is_typed_array(value);
}

std::string to_std_string(JSCValue* value) {
  g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return std::string(data ? data : "", data ? size : 0);
}

bool same_key(const std::string& given, std::string_view expected) {
  return given.size() == expected.size() && sodium_memcmp(given.data(), expected.data(), given.size()) == 0;
}

Result<CallArgs> read_bytes(JSCValue* bytes, size_t budget) {
  if (!jsc_value_is_string(bytes)) return refused("`bytes` must be Base64 text");
  const std::string text = to_std_string(bytes);
  if (text.size() / 4 * 3 > budget + 3) return refused(too_large());
  std::vector<uint8_t> decoded(text.size() / 4 * 3 + 3);
  size_t size = 0;
  if (sodium_base642bin(decoded.data(), decoded.size(), text.data(), text.size(), nullptr, &size, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return refused("`bytes` must be Base64 text");
  }
  if (size > budget) return refused(too_large());
  decoded.resize(size);
  return CallArgs{Json::binary(std::move(decoded)), true};
}

}  // namespace

Result<std::string> read_command(JSCValue* message, std::string_view call_key) {
  if (!is_plain_object(message)) return refused("the message is not an object");
  g_autoptr(JSCValue) key = jsc_value_object_get_property(message, "key");
  if (call_key.empty() || !jsc_value_is_string(key) || !same_key(to_std_string(key), call_key)) {
    return refused("the call key is missing or wrong");
  }
  g_autoptr(JSCValue) command = jsc_value_object_get_property(message, "cmd");
  if (!jsc_value_is_string(command)) return refused("`cmd` must be a string");
  std::string name = to_std_string(command);
  if (name.empty()) return refused("`cmd` is empty");
  if (name.size() > kMaxCallBytes) return refused(too_large());
  return name;
}

Result<CallArgs> read_args(JSCValue* message, std::string_view command) {
  const size_t budget = kMaxCallBytes - std::min(command.size(), kMaxCallBytes);
  g_autoptr(JSCValue) bytes = jsc_value_object_get_property(message, "bytes");
  if (!jsc_value_is_undefined(bytes)) return read_bytes(bytes, budget);

  g_autoptr(JSCValue) args = jsc_value_object_get_property(message, "args");
  if (!jsc_value_is_string(args)) return refused("`args` must be JSON text of an object");
  const std::string text = to_std_string(args);
  if (text.size() > budget) return refused(too_large());
  Json json = Json::parse(text, nullptr, false);
  if (!json.is_object()) return refused("`args` must be JSON text of an object");
  return CallArgs{std::move(json), false};
}

}  // namespace platform::linux_backend::bridge
