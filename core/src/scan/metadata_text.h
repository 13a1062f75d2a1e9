// Text rules shared by the metadata readers: cleaning camera texts and reading the EXIF
// date-time form "YYYY:MM:DD HH:MM:SS" and its sub-second digits.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "capture_metadata.h"

namespace pictavor {

// The text (invalid UTF-8 made lossy) without the runs of Unicode whitespace and U+0000
// at either end; nothing when that leaves it empty.
std::optional<std::string> clean_text(std::string_view text);

// The first 19 bytes read as "%Y:%m:%d %H:%M:%S" (four-digit year, two digits for every
// other field), checked as a real calendar date and time; nothing when they do not parse.
std::optional<LocalDateTime> parse_exif_date_time(std::string_view text);

// `taken_at` with the sub-second digits of an EXIF SubSecTime text ("123" is 0.123 s)
// when the text, cleaned, is one to nine decimal digits; unchanged otherwise.
LocalDateTime with_subseconds(LocalDateTime taken_at, std::string_view subsecond_text);

// Whether the fields form a real date (month lengths and leap years) and time of day
// (second 60 tolerated for a leap second).
bool is_valid_date_time(const LocalDateTime& value);

}  // namespace pictavor
