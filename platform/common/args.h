// Decoding a command's arguments by key. An integer is a JSON integer in the signed 64-bit range, a
// text a JSON string, a flag JSON true or false; null or a missing key is empty; keys that are not
// asked for are ignored. Errors name the key, the command and the reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/builder.h"
#include "platform/result.h"

namespace platform::args {

Result<std::optional<int64_t>> optional_integer(const CommandCall& call, std::string_view key);
Result<std::optional<std::string>> optional_text(const CommandCall& call, std::string_view key);
Result<std::optional<bool>> optional_flag(const CommandCall& call, std::string_view key);
Result<bool> required_flag(const CommandCall& call, std::string_view key);

}  // namespace platform::args
