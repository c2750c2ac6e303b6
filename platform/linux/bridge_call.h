// Reading a call that a page posts, checked before anything runs: { key, cmd, args } with the
// arguments as JSON text of an object, or { key, cmd, bytes } with raw bytes in Base64. Texts cross
// from the page unchanged, where objects would lose their key order and typed arrays their type.
#pragma once

#include <jsc/jsc.h>

#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/result.h"

namespace platform::linux_backend::bridge {

// The command key of a posted call; an error when the message is not an object, lacks this run's
// call key or has no command name.
Result<std::string> read_command(JSCValue* message, std::string_view call_key);

struct CallArgs {
  Json json = Json::object();  // the arguments object, or the bytes as a JSON binary value
  bool raw_bytes = false;      // the page sent bytes (an ArrayBuffer or a typed array)
};

// The arguments of a posted call, within the size limit together with the command name.
Result<CallArgs> read_args(JSCValue* message, std::string_view command);

}  // namespace platform::linux_backend::bridge
