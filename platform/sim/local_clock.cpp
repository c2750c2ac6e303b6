/*
 * Converts a virtual local reading to a count since the Unix epoch by taking it as UTC, and
 * converts back after adding elapsed time. Calendar rollover therefore comes from the std::chrono
 * civil calendar and ignores time zones and daylight saving.
 */
#include "local_clock.h"

namespace platform::sim {

namespace chrono = std::chrono;

std::chrono::nanoseconds local_time_as_utc(const LocalDateTime& time) {
  const chrono::sys_days day = chrono::year_month_day{
      chrono::year{time.year}, chrono::month{unsigned(time.month)}, chrono::day{unsigned(time.day)}};
  return day.time_since_epoch() + chrono::hours{time.hour} + chrono::minutes{time.minute} +
         chrono::seconds{time.second};
}

LocalDateTime local_time_after(const LocalDateTime& time, std::chrono::nanoseconds elapsed) {
  // The sub-second part is floored away. For example, 23:59:59 on 31 December plus 1.5 s gives
  // 00:00:00 on 1 January of the next year.
  const auto since_epoch = chrono::floor<chrono::seconds>(local_time_as_utc(time) + elapsed);
  const auto day = chrono::floor<chrono::days>(since_epoch);
  const chrono::year_month_day date{chrono::sys_days{day}};
  const chrono::hh_mm_ss clock{since_epoch - day};
  return LocalDateTime{
      int(date.year()),           int(unsigned(date.month())),  int(unsigned(date.day())),
      int(clock.hours().count()), int(clock.minutes().count()), int(clock.seconds().count())};
}

}  // namespace platform::sim
