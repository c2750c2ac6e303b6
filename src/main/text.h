// Text helpers for task titles and stop times. Characters are Unicode scalar values of UTF-8 text;
// a byte sequence that is not UTF-8 counts as one character per maximal invalid part and comes out
// as U+FFFD.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvenwyld {

// Drops invisible and direction-control characters, turns control characters into spaces, trims
// white space at both ends and keeps the first limit characters; absent when nothing is left.
std::optional<std::string> sanitize_presence_task(const std::optional<std::string>& text, size_t limit);

struct Truncated {
  std::string text;
  bool cut = false;
};

// The first limit characters, and whether any were cut off.
Truncated truncate_chars(std::string_view text, size_t limit);

// Minutes since midnight of "HH:MM" (two ASCII digits, a colon, two ASCII digits, a valid 24-hour
// time); absent for anything else.
std::optional<int> minutes_of_day(const std::optional<std::string>& text);

// "HH:MM" (a valid 24-hour time) to "h:MM am" or "h:MM pm"; absent for anything else.
std::optional<std::string> parse_and_format_stop_at(const std::optional<std::string>& text);

}  // namespace korvenwyld
