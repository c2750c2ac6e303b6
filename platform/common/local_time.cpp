/*
 * Writes a LocalDateTime's date as zero-padded year, month and day joined by dashes.
 */
#include <cstdio>

#include "platform/app.h"

namespace platform {

std::string format_date(const LocalDateTime& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
  return text;
}

}  // namespace platform
