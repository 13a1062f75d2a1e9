// What is known of a group's capture: the local wall-clock time it was taken and the
// camera make, model and lens.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace pictavor {

// A calendar date and time of day without time zone, meant as local wall-clock time.
// The sub-second part is kept as nanoseconds plus the number of digits its source gave
// (0 when the source had no sub-second part), so it can be ordered and shown as written.
struct LocalDateTime {
  int year = 1970;
  int month = 1;   // 1-12
  int day = 1;     // 1-31
  int hour = 0;    // 0-23
  int minute = 0;  // 0-59
  int second = 0;  // 0-59 (60 tolerated for a leap second)
  std::uint32_t nanosecond = 0;
  int subsecond_digits = 0;

  // Orders by date, then time of day, then sub-second part; the digit count plays no part.
  std::strong_ordering operator<=>(const LocalDateTime& other) const {
    if (auto c = year <=> other.year; c != 0) return c;
    if (auto c = month <=> other.month; c != 0) return c;
    if (auto c = day <=> other.day; c != 0) return c;
    if (auto c = hour <=> other.hour; c != 0) return c;
    if (auto c = minute <=> other.minute; c != 0) return c;
    if (auto c = second <=> other.second; c != 0) return c;
    return nanosecond <=> other.nanosecond;
  }
  bool operator==(const LocalDateTime& other) const { return (*this <=> other) == 0; }
};

struct CaptureMetadata {
  std::optional<std::string> make;   // never empty when present, no surrounding whitespace
  std::optional<std::string> model;
  std::optional<std::string> lens;
  LocalDateTime taken_at;

  bool operator==(const CaptureMetadata&) const = default;
};

}  // namespace pictavor
