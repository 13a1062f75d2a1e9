// Capture metadata of video files through libavformat: the container's creation time and
// the camera's make and model tags.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "capture_metadata.h"
#include "card_io/card_file.h"

namespace pictavor {

// An ISO 8601 date-time as containers write it ("2024-07-14T16:32:05.000000Z",
// "2024-07-14 16:32:05", "+02:00" offsets): the date-time as written and, when the text
// carries a zone, its offset from UTC in seconds.
struct ZonedDateTime {
  LocalDateTime date_time;
  std::optional<int> utc_offset_seconds;
};
std::optional<ZonedDateTime> parse_iso_date_time(std::string_view text);

// A creation time as local wall-clock time: a value with a zone is converted to the
// computer's time zone (its rules for that instant), a value without one is kept. An
// all-zero fraction is dropped: libavformat writes ".000000" after whole seconds.
std::optional<LocalDateTime> local_creation_time(const ZonedDateTime& value);

// The record built from the container: `taken_at` from the creation time (converted as
// above), make and model from the QuickTime or plain make/model tags; no lens. Nothing
// when the file is not a video container libavformat reads, or has no creation time later
// than 1970-01-01 00:00:00, before or after the conversion (the zero dates of cameras
// without a clock). Only the local
// file itself is read, through `file`: other protocols and playlist-like formats are refused.
std::optional<CaptureMetadata> read_video_metadata(CardFile& file);
// The same for the file at `path`, opened once.
std::optional<CaptureMetadata> read_video_metadata(const std::filesystem::path& path);

}  // namespace pictavor
