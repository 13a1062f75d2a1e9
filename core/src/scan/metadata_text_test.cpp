/*
 * Table-driven checks of the text cleaning, EXIF date-time parsing and sub-second rules, each case
 * traced by its text so a failure names it.
 */
#include "scan/metadata_text.h"

#include <gtest/gtest.h>

namespace pictavor {
namespace {

using namespace std::string_literals;

TEST(CleanText, TrimsWhitespaceAndNulRunsAtBothEnds) {
  // Cases with NUL bytes use the s literal, as a plain char pointer would end the text at its
  // first NUL.
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  } cases[] = {
      {"Canon\0\0  \0 "s, "Canon"},
      {" \0 NIKON CORPORATION\0"s, "NIKON CORPORATION"},
      {"EF 24-70mm\0f/2.8"s, "EF 24-70mm\0f/2.8"s},  // only the ends are cleaned
      {"     ", std::nullopt},
      {"\0\0\0\0"s, std::nullopt},
      {"", std::nullopt},
      {"\xE2\x80\x83Leica\xC2\xA0", "Leica"},  // em space and no-break space are whitespace
      {"Sony\xFF", "Sony\xEF\xBF\xBD"},        // invalid UTF-8 becomes U+FFFD
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(clean_text(c.text), c.expected);
  }
}

// The cases cover trailing text, a leap day, a leap second, wrong separators, an all-zero date, a
// one-digit month and a cut-short text.
TEST(ParseExifDateTime, ReadsTheFirstNineteenBytesAsARealDateAndTime) {
  struct Case {
    const char* text;
    std::optional<LocalDateTime> expected;
  } cases[] = {
      {"2024:07:14 18:32:05", LocalDateTime{2024, 7, 14, 18, 32, 5}},
      {"2024:07:14 18:32:05+02:00 and more", LocalDateTime{2024, 7, 14, 18, 32, 5}},
      {"2024:02:29 00:00:00", LocalDateTime{2024, 2, 29, 0, 0, 0}},
      {"2016:12:31 23:59:60", LocalDateTime{2016, 12, 31, 23, 59, 60}},
      {"2023:02:29 00:00:00", std::nullopt},
      {"2023/01/02 03:04:05", std::nullopt},
      {"2023-01-02 03:04:05", std::nullopt},
      {"0000:00:00 00:00:00", std::nullopt},
      {"    :  :     :  :  ", std::nullopt},
      {"2023:1:02 03:04:05x", std::nullopt},
      {"2023:01:02 24:00:00", std::nullopt},
      {"2023:01:02 03:04", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_exif_date_time(c.text), c.expected);
  }
}

TEST(WithSubseconds, KeepsOneToNineDigitsAndTheirCount) {
  const LocalDateTime base{2024, 7, 14, 18, 32, 5};
  struct Case {
    std::string text;
    std::uint32_t nanosecond;
    // Rejected texts leave the base unchanged, so they expect its zero nanoseconds and zero
    // digits.
    int digits;
  } cases[] = {
      {"1", 100000000, 1},   {"05", 50000000, 2},        {"123\0 "s, 123000000, 3},
      {"000", 0, 3},         {"123456789", 123456789, 9}, {"1234567890", 0, 0},
      {"12a", 0, 0},         {"-5", 0, 0},                {"  ", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const LocalDateTime result = with_subseconds(base, c.text);
    EXPECT_EQ(result.nanosecond, c.nanosecond);
    EXPECT_EQ(result.subsecond_digits, c.digits);
    // The whole seconds never change, whatever the sub-second text holds.
    EXPECT_EQ(result.second, 5);
  }
}

}  // namespace
}  // namespace pictavor
