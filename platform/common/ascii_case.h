// ASCII letter case, whatever locale the process runs under.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace platform {

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return ascii_lower(c); });
  return out;
}

// Whether text equals lower, a text in lower case, ignoring the case of ASCII letters.
inline bool ascii_equals_lower(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(),
                                                   [](char a, char b) { return ascii_lower(a) == b; });
}

}  // namespace platform
