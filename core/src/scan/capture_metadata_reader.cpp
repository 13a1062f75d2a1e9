// The chain of capture metadata sources for one file.
#include "scan/capture_metadata_reader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "scan/image_metadata.h"
#include "scan/local_time.h"
#include "scan/source_scan.h"
#include "scan/tiff_tags.h"
#include "scan/video_metadata.h"
#include "text.h"

namespace pictavor {
namespace {

struct FileStatus {
  bool is_regular = false;
  FileTimes times;
};

std::optional<LocalDateTime> local_stamp(const struct statx_timestamp& stamp) {
  return local_time_of(stamp.tv_sec, stamp.tv_nsec);
}

std::optional<LocalDateTime> local_stamp(const struct timespec& stamp) {
  return local_time_of(stamp.tv_sec, static_cast<std::uint32_t>(stamp.tv_nsec));
}

// The file's type and times, following links. The creation time is the birth time statx
// reports where the file system keeps one.
Result<FileStatus> file_status(const std::filesystem::path& path) {
  FileStatus status;
  struct statx extended {};
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_MTIME | STATX_BTIME,
              &extended) == 0) {
    status.is_regular = S_ISREG(extended.stx_mode);
    if (extended.stx_mask & STATX_BTIME) status.times.created = local_stamp(extended.stx_btime);
    if (extended.stx_mask & STATX_MTIME) status.times.modified = local_stamp(extended.stx_mtime);
    return status;
  }
  if (errno != ENOSYS) return std::unexpected(os_error_text(errno));
  struct stat plain {};
  if (::stat(path.c_str(), &plain) != 0) return std::unexpected(os_error_text(errno));
  status.is_regular = S_ISREG(plain.st_mode);
  status.times.modified = local_stamp(plain.st_mtim);
  return status;
}

LocalDateTime now_local() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  return local_time_of(seconds.count(), static_cast<std::uint32_t>(nanoseconds.count())).value_or(LocalDateTime{});
}

}  // namespace

LocalDateTime fallback_date(const FileTimes& times, DateFallback fallback, const LocalDateTime& now) {
  const std::optional<LocalDateTime>& first = fallback == DateFallback::modified ? times.modified : times.created;
  const std::optional<LocalDateTime>& second = fallback == DateFallback::modified ? times.created : times.modified;
  if (first) return *first;
  if (second) return *second;
  return now;
}

Result<CaptureMetadata> read_capture_metadata(const std::filesystem::path& path, DateFallback fallback) {
  const Result<FileStatus> status = file_status(path);
  if (!status) return std::unexpected(status.error());

  CaptureMetadata metadata;
  const FileClass file_class = classify_file(path);
  // Only regular files are opened: a FIFO or device put in a file's place would block or
  // never end.
  if (status->is_regular && (file_class == FileClass::Photo || file_class == FileClass::Video)) {
    const std::optional<CaptureMetadata> found =
        file_class == FileClass::Photo ? read_image_metadata(path) : read_video_metadata(path);
    if (found) return *found;
    const TiffTags tags = read_tiff_tags(path);
    metadata.make = tags.make;
    metadata.model = tags.model;
    metadata.lens = tags.lens;
    if (tags.taken_at) {
      metadata.taken_at = *tags.taken_at;
      return metadata;
    }
  }
  const FileTimes& times = status->times;
  metadata.taken_at = fallback_date(times, fallback, times.created || times.modified ? LocalDateTime{} : now_local());
  return metadata;
}

}  // namespace pictavor
