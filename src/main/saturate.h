// Pixel arithmetic that cannot overflow, whatever scale factor or work area a monitor reports.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace korvenwyld {

inline int32_t saturate_i32(double value) {
  constexpr double low = std::numeric_limits<int32_t>::min();
  constexpr double high = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::clamp(value, low, high));
}

inline int32_t saturate_i32(int64_t value) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace korvenwyld
