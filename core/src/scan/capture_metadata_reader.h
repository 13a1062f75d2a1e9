// The capture metadata of one file (a group's leader): the image or video reader first,
// then the program's own TIFF reader, then the file's own times.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "capture_metadata.h"
#include "records.h"
#include "scan/metadata_worker.h"

namespace pictavor {

// What the file system tells of a file's dates, as local wall-clock times.
struct FileTimes {
  std::optional<LocalDateTime> created;
  std::optional<LocalDateTime> modified;
};

// The date the file-time fallback takes: created_then_modified and created prefer the
// creation time, modified the modification time; each falls back to the other, then to `now`.
LocalDateTime fallback_date(const FileTimes& times, DateFallback fallback, const LocalDateTime& now);

struct CaptureReading {
  CaptureMetadata metadata;
  // When the date is the file's own time because the metadata reader failed on the file
  // (overran its deadline, ran out of memory, died): why, in words for the user.
  std::optional<std::string> note;

  bool operator==(const CaptureReading&) const = default;
};

// Always a record with a date when the file's own status can be read (following links):
// Exiv2 for photos and libavformat for videos, both run in `worker`, when they find a date
// (texts come along), else the own TIFF reader's date and texts, else the file times chosen
// by `fallback` with the TIFF reader's texts. Sidecars go straight to the file times. Fails
// only with the system's text when the file's status cannot be read.
Result<CaptureReading> read_capture_metadata(const std::filesystem::path& path, DateFallback fallback,
                                             MetadataWorker& worker);

// The same for many files, the libraries' reads of one after the other sent ahead to the
// worker; `on_reading` is called once per path, in order.
void read_capture_metadata_each(std::span<const std::string_view> paths, DateFallback fallback, MetadataWorker& worker,
                                const std::function<void(size_t, Result<CaptureReading>)>& on_reading);

}  // namespace pictavor
