#include "scan/local_time.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>

#include "scan/scan_fixtures.h"

namespace pictavor {
namespace {

// A file's time may be anything in time_t's range (touch -d, a camera's clock, a crafted
// card): only years 1 to 9999 are dates, and the ones past int's years must not overflow.
TEST(LocalTimeOf, YearsOutsideOneToNineThousandNineHundredNinetyNineAreNoDate) {
  const testing::ScopedTimeZone zone("UTC0");
  // Seconds of an average Gregorian year: close enough to land in the year meant.
  constexpr std::int64_t kYear = 31556952;
  struct Case {
    const char* label;
    std::int64_t seconds;
    std::optional<LocalDateTime> expected;
  } cases[] = {
      {"the last second of 9999", 253402300799, LocalDateTime{9999, 12, 31, 23, 59, 59}},
      {"the first second of 10000", 253402300800, std::nullopt},
      {"the first second of year 1", -62135596800, LocalDateTime{1, 1, 1, 0, 0, 0}},
      {"the last second of year 0", -62135596801, std::nullopt},
      {"a year just short of int's end, where tm_year + 1900 overflows",
       (std::int64_t{INT_MAX} - 170) * kYear, std::nullopt},
      {"far below year 1", -(std::int64_t{INT_MAX} - 100) * kYear, std::nullopt},
      {"time_t's end", std::numeric_limits<std::int64_t>::max(), std::nullopt},
      {"time_t's start", std::numeric_limits<std::int64_t>::min(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(local_time_of(c.seconds, 0), c.expected);
  }
}

}  // namespace
}  // namespace pictavor
