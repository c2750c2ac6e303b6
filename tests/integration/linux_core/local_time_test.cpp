// The local time follows the system's time zone when it changes during a run.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "fixture.h"

namespace linux_core_test {
namespace {

class LocalTimeTest : public DesktopTest {
 protected:
  void TearDown() override {
    if (saved_zone_) {
      setenv("TZ", saved_zone_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    DesktopTest::TearDown();
  }

  std::optional<std::string> saved_zone_ = [] {
    const char* zone = std::getenv("TZ");
    return zone ? std::optional<std::string>(zone) : std::nullopt;
  }();
};

// Whether local is the time at `offset` seconds east of UTC in one of the seconds from..to.
bool is_time_at_offset(const platform::LocalDateTime& local, std::time_t from, std::time_t to, long offset) {
  for (std::time_t second = from; second <= to; ++second) {
    std::time_t shifted = second + offset;
    std::tm parts{};
    gmtime_r(&shifted, &parts);
    platform::LocalDateTime expected{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                                     parts.tm_hour,        parts.tm_min,     parts.tm_sec};
    if (local == expected) return true;
  }
  return false;
}

TEST_F(LocalTimeTest, FollowsAChangeOfTheTimeZoneDuringTheRun) {
  setenv("TZ", "UTC0", 1);
  platform::App app = build();
  const struct {
    const char* zone;  // POSIX form: the offset is west of UTC
    long offset;
  } zones[] = {
      {"UTC0", 0},
      {"<+0545>-5:45", 5 * 3600 + 45 * 60},
      {"<-0930>9:30", -(9 * 3600 + 30 * 60)},
  };
  for (const auto& zone : zones) {
    setenv("TZ", zone.zone, 1);
    std::time_t before = std::time(nullptr);
    platform::LocalDateTime local = app.local_now();
    std::time_t after = std::time(nullptr);
    EXPECT_TRUE(is_time_at_offset(local, before, after, zone.offset))
        << zone.zone << ": " << local.hour << ":" << local.minute;
  }
}

}  // namespace
}  // namespace linux_core_test
