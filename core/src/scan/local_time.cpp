// Local time conversions through the C library's zone rules.
#include "scan/local_time.h"

#include <chrono>
#include <limits>

namespace pictavor {

std::optional<LocalDateTime> local_time_of(std::int64_t seconds, std::uint32_t nanosecond) {
  if (seconds < std::numeric_limits<std::time_t>::min() || seconds > std::numeric_limits<std::time_t>::max())
    return std::nullopt;
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (localtime_r(&time, &parts) == nullptr) return std::nullopt;
  // A file's time can be set anywhere in time_t's range, and the C library then fills
  // tm_year up to the end of int's: years outside 1-9999 are no date, and never overflow.
  if (parts.tm_year < 1 - 1900 || parts.tm_year > 9999 - 1900) return std::nullopt;
  LocalDateTime value;
  value.year = parts.tm_year + 1900;
  value.month = parts.tm_mon + 1;
  value.day = parts.tm_mday;
  value.hour = parts.tm_hour;
  value.minute = parts.tm_min;
  value.second = parts.tm_sec;
  value.nanosecond = nanosecond;
  value.subsecond_digits = nanosecond == 0 ? 0 : 9;
  return value;
}

std::int64_t seconds_as_utc(const LocalDateTime& value) {
  const std::chrono::sys_days days{std::chrono::year{value.year} / value.month / value.day};
  return static_cast<std::int64_t>(days.time_since_epoch().count()) * 86400 + value.hour * 3600 +
         value.minute * 60 + value.second;
}

}  // namespace pictavor
