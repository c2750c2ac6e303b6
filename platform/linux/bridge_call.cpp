/*
 * Turns a message posted by the bridge's world into a checked command name and arguments.
 * read_call needs a string that starts with the current document's token, compared in constant
 * time by sodium_memcmp, and takes the last line break as the end of the command name. read_args
 * then reads the text after that break by its first character: "a" for a JSON object, "b" for
 * Base64 bytes. The arguments may use only what the command name leaves of kMaxCallBytes.
 */
#include "bridge_call.h"

#include <sodium.h>

#include <cstdint>
#include <vector>

#include "bridge_internal.h"
#include "json_object.h"

namespace platform::linux_backend::bridge {
namespace {

Error refused(std::string_view reason) { return make_error("invalid bridge call: " + std::string(reason)); }

std::string to_std_string(JSCValue* value) {
  g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // A null data pointer becomes an empty string, so a std::string is never built from null.
  return std::string(data ? data : "", data ? size : 0);
}

// A token of any length other than kDocumentTokenBytes never matches, so a view whose token is not
// of that size accepts no call.
bool carries_token(std::string_view message, std::string_view token) {
  return token.size() == kDocumentTokenBytes && message.size() >= token.size() &&
         sodium_memcmp(message.data(), token.data(), token.size()) == 0;
}

Result<CallArgs> read_bytes(std::string_view text, size_t budget) {
  // Base64 gives at most three bytes for four characters, so 8 characters give at most 6 bytes.
  // This rough bound, with three bytes of slack for rounding, refuses oversized text before
  // anything is allocated.
  if (text.size() / 4 * 3 > budget + 3) return make_error(call_too_large());
  std::vector<uint8_t> decoded(text.size() / 4 * 3 + 3);
  size_t size = 0;
  if (sodium_base642bin(decoded.data(), decoded.size(), text.data(), text.size(), nullptr, &size, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return refused("`bytes` must be Base64 text");
  }
  // The exact decoded size is checked here, after the rough bound above.
  if (size > budget) return make_error(call_too_large());
  decoded.resize(size);
  return CallArgs{Json::binary(std::move(decoded)), true};
}

}  // namespace

std::string call_too_large() {
  return "invalid bridge call: the call is larger than " + std::to_string(kMaxCallBytes) + " bytes";
}

Result<PostedCall> read_call(JSCValue* message, std::string_view document_token) {
  if (!jsc_value_is_string(message)) return refused("the message is not text");
  // command_start sits just past the token; command_end stays 0 until every check passes.
  PostedCall posted{to_std_string(message), document_token.size(), 0};
  if (!carries_token(posted.text, document_token)) return refused("it does not come from the page now shown");
  const size_t end = posted.text.rfind('\n');
  // With no line break, or with the last one inside the token, there is no arguments part.
  if (end == std::string::npos || end < posted.command_start) {
    return refused("`args` must be JSON text of an object");
  }
  if (end == posted.command_start) return refused("`cmd` is empty");
  if (end - posted.command_start > kMaxCallBytes) return make_error(call_too_large());
  posted.command_end = end;
  return posted;
}

Result<CallArgs> read_args(const PostedCall& call) {
  // The budget is what the command name leaves of kMaxCallBytes, and min keeps it from wrapping
  // below zero. A 10-byte name leaves 4194294 bytes.
  const size_t budget = kMaxCallBytes - std::min(call.command().size(), kMaxCallBytes);
  const std::string_view arguments = call.arguments();
  // This skips the one-letter form marker. Empty arguments give empty text and are refused below,
  // since they start with neither letter.
  const std::string_view text = arguments.substr(std::min<size_t>(1, arguments.size()));
  if (arguments.starts_with('b')) return read_bytes(text, budget);
  if (!arguments.starts_with('a')) return refused("`args` must be JSON text of an object");
  if (text.size() > budget) return make_error(call_too_large());
  std::optional<Json> json = parse_json_object(text);
  if (!json) return refused("`args` must be JSON text of an object");
  return CallArgs{std::move(*json), false};
}

}  // namespace platform::linux_backend::bridge
