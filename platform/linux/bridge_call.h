// Reading a call that the bridge's world posts, checked before anything runs. It is one text: the
// token of the document that made the call, the command name, a line break, then "a" and the
// arguments as JSON text of an object, or "b" and raw bytes in Base64. Neither form holds a line
// break, so the command name ends at the last one. Texts cross from the page unchanged, where
// objects would lose their key order and typed arrays their type.
#pragma once

#include <jsc/jsc.h>

#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/result.h"

namespace platform::linux_backend::bridge {

struct PostedCall {
  std::string text;  // the whole message
  size_t command_start = 0;
  size_t command_end = 0;  // at the line break before the arguments

  std::string_view command() const {
    return std::string_view(text).substr(command_start, command_end - command_start);
  }
  // "a" or "b" and what follows.
  std::string_view arguments() const { return std::string_view(text).substr(command_end + 1); }
};

// The command and the arguments' text of a posted call; an error when the message is not text,
// does not carry the document's token, or has no command name.
Result<PostedCall> read_call(JSCValue* message, std::string_view document_token);

struct CallArgs {
  Json json = Json::object();  // the arguments object, or the bytes as a JSON binary value
  bool raw_bytes = false;      // the page sent bytes (an ArrayBuffer or a typed array)
};

// The arguments of a posted call, within the size limit together with the command name.
Result<CallArgs> read_args(const PostedCall& call);

}  // namespace platform::linux_backend::bridge
