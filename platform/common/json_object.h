// Reading the JSON text of a call's arguments in time that grows with its size, not with its square:
// a page may send an object of hundreds of thousands of keys, and the main thread reads it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace platform {

// The object that text holds, its keys in the order written; nothing when text is not exactly one
// JSON object. A key written twice keeps its first place and takes its last value, as JSON.parse does.
// A lone UTF-16 surrogate in a string, which a page's JSON writer sends as an unpaired escape
// between \uD800 and \uDFFF, is read as U+FFFD, as any conversion of such a string to UTF-8 reads it.
std::optional<Json> parse_json_object(std::string_view text);

// text with every unpaired surrogate escape written as \uFFFD; nothing when it has none.
std::optional<std::string> replace_lone_surrogates(std::string_view text);

}  // namespace platform
