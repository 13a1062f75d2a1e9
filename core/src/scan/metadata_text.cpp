// Cleaning of camera texts and parsing of EXIF date-times.
#include "scan/metadata_text.h"

#include <chrono>
#include <cstdint>

#include "text.h"

namespace pictavor {
namespace {

// Reads `count` decimal digits at `at`; -1 when any of them is not a digit.
int digits(std::string_view text, size_t at, size_t count) {
  // Builds the value left to right with no bounds check, so callers must keep at + count within
  // the text; parse_exif_date_time's 19-byte check and with_subseconds' limit of nine digits also
  // keep the int from overflowing.
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// NUL counts as blank, so texts padded with NUL bytes lose that padding too.
bool is_blank(char32_t code_point) { return code_point == 0 || is_unicode_whitespace(code_point); }

// Length in bytes of the UTF-8 sequence starting with `lead` (the text is valid UTF-8).
size_t sequence_length(unsigned char lead) {
  // The text has been through utf8_lossy, so a lead byte is never a continuation byte; for example
  // 0xE2, the lead of an em space, gives 3.
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

char32_t decode(std::string_view text, size_t at, size_t length) {
  const auto byte = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[at + i])); };
  switch (length) {
    case 1: return byte(0);
    case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default: return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

}  // namespace

std::optional<std::string> clean_text(std::string_view raw) {
  const std::string text = utf8_lossy(raw);
  // start stays at text.size() until a non-blank character is seen, and end only moves past
  // non-blank ones, so blanks inside the text are kept; " \0 NIKON CORPORATION\0" gives start 3
  // and end 20.
  size_t start = text.size();
  size_t end = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t length = sequence_length(static_cast<unsigned char>(text[at]));
    if (!is_blank(decode(text, at, length))) {
      if (start == text.size()) start = at;
      end = at + length;
    }
    at += length;
  }
  // An empty or all-blank text leaves start at size and end at 0, which is nothing.
  if (start >= end) return std::nullopt;
  return text.substr(start, end - start);
}

bool is_valid_date_time(const LocalDateTime& value) {
  // Checked first so that only 1-12 and 1-31 reach chrono's month and day, whose ok() then judges
  // month lengths and leap years.
  if (value.month < 1 || value.month > 12 || value.day < 1 || value.day > 31) return false;
  const std::chrono::year_month_day date{std::chrono::year{value.year},
                                         std::chrono::month{static_cast<unsigned>(value.month)},
                                         std::chrono::day{static_cast<unsigned>(value.day)}};
  return date.ok() && value.hour >= 0 && value.hour <= 23 && value.minute >= 0 && value.minute <= 59 &&
         value.second >= 0 && value.second <= 60;
}

std::optional<LocalDateTime> parse_exif_date_time(std::string_view text) {
  // Nineteen bytes make every fixed offset below in bounds for digits; any bytes after them are
  // ignored.
  if (text.size() < 19) return std::nullopt;
  if (text[4] != ':' || text[7] != ':' || text[10] != ' ' || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  LocalDateTime value;
  value.year = digits(text, 0, 4);
  value.month = digits(text, 5, 2);
  value.day = digits(text, 8, 2);
  value.hour = digits(text, 11, 2);
  value.minute = digits(text, 14, 2);
  value.second = digits(text, 17, 2);
  // digits gives -1 for a non-digit, which a negative month, day or time field already fails; only
  // the year needs its own check. "0000:00:00 00:00:00" fails on month 0.
  if (value.year < 0 || !is_valid_date_time(value)) return std::nullopt;
  return value;
}

LocalDateTime with_subseconds(LocalDateTime taken_at, std::string_view subsecond_text) {
  const std::optional<std::string> cleaned = clean_text(subsecond_text);
  // More than nine digits is refused before digits runs, so the int cannot overflow and the
  // nanoseconds stay below one second.
  if (!cleaned || cleaned->size() > 9) return taken_at;
  const int value = digits(*cleaned, 0, cleaned->size());
  if (value < 0) return taken_at;
  std::uint32_t nanosecond = static_cast<std::uint32_t>(value);
  // Scales to nanoseconds: "05" is 5, times ten seven times, giving 50000000.
  for (size_t i = cleaned->size(); i < 9; ++i) nanosecond *= 10;
  taken_at.nanosecond = nanosecond;
  // The count is kept so that "000" (three digits, zero nanoseconds) stays different from no
  // sub-second text.
  taken_at.subsecond_digits = static_cast<int>(cleaned->size());
  return taken_at;
}

}  // namespace pictavor
