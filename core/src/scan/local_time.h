// Conversion of instants to the computer's local wall-clock time.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

#include "capture_metadata.h"

namespace pictavor {

// The instant (seconds since 1970-01-01 UTC plus nanoseconds) as local wall-clock time in
// the computer's time zone; `subsecond_digits` is 9 when there are nanoseconds, else 0.
// Nothing when the system cannot convert it or its local year is outside 1-9999.
std::optional<LocalDateTime> local_time_of(std::int64_t seconds, std::uint32_t nanosecond);

// Seconds since 1970-01-01 UTC of a wall-clock time read as UTC.
std::int64_t seconds_as_utc(const LocalDateTime& value);

}  // namespace pictavor
