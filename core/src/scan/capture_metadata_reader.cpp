// The chain of capture metadata sources for one file.
#include "scan/capture_metadata_reader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "scan/local_time.h"
#include "scan/source_scan.h"
#include "scan/tiff_tags.h"
#include "text.h"

namespace pictavor {
namespace {

// On the `stat` fallback `times.created` stays unset, because `stat` gives no creation time.
struct FileStatus {
  bool is_regular = false;
  std::uint64_t size = 0;
  FileTimes times;
};

std::optional<LocalDateTime> local_stamp(const struct statx_timestamp& stamp) {
  return local_time_of(stamp.tv_sec, stamp.tv_nsec);
}

// The nanoseconds field is signed in `timespec` and is cast to match the statx overload.
std::optional<LocalDateTime> local_stamp(const struct timespec& stamp) {
  return local_time_of(stamp.tv_sec, static_cast<std::uint32_t>(stamp.tv_nsec));
}

// The file's type and times, following links. The creation time is the birth time statx
// reports where the file system keeps one.
Result<FileStatus> file_status(const std::filesystem::path& path) {
  FileStatus status;
  struct statx extended {};
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME,
              &extended) == 0) {
    status.is_regular = S_ISREG(extended.stx_mode);
    status.size = extended.stx_size;
    // statx sets a bit in `stx_mask` only for the fields the file system actually filled in; a
    // missing bit leaves that time unset.
    if (extended.stx_mask & STATX_BTIME) status.times.created = local_stamp(extended.stx_btime);
    if (extended.stx_mask & STATX_MTIME) status.times.modified = local_stamp(extended.stx_mtime);
    return status;
  }
  // Only `ENOSYS` (no statx call at all) falls back to `stat`; any other failure is returned as
  // the system's text.
  if (errno != ENOSYS) return std::unexpected(os_error_text(errno));
  struct stat plain {};
  if (::stat(path.c_str(), &plain) != 0) return std::unexpected(os_error_text(errno));
  status.is_regular = S_ISREG(plain.st_mode);
  status.size = static_cast<std::uint64_t>(plain.st_size);
  status.times.modified = local_stamp(plain.st_mtim);
  return status;
}

// The clock is split into whole seconds and the rest: 1.25 s since the epoch gives 1 s and
// 250000000 ns. If the local conversion fails, a default `LocalDateTime` is returned.
LocalDateTime now_local() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  return local_time_of(seconds.count(), static_cast<std::uint32_t>(nanoseconds.count())).value_or(LocalDateTime{});
}

}  // namespace

// `modified` tries the modification time, then the creation time; every other setting tries the
// creation time, then the modification time; `now` is used only when neither is known.
LocalDateTime fallback_date(const FileTimes& times, DateFallback fallback, const LocalDateTime& now) {
  const std::optional<LocalDateTime>& first = fallback == DateFallback::modified ? times.modified : times.created;
  const std::optional<LocalDateTime>& second = fallback == DateFallback::modified ? times.created : times.modified;
  if (first) return *first;
  if (second) return *second;
  return now;
}

namespace {

bool reads_metadata(const FileStatus& status, FileClass file_class) {
  // Only regular files are opened: a FIFO or device put in a file's place would block or
  // never end.
  return status.is_regular && (file_class == FileClass::Photo || file_class == FileClass::Video);
}

// The rest of the chain once the libraries have answered (or were never asked).
CaptureReading finish_reading(const std::filesystem::path& path, const FileStatus& status, DateFallback fallback,
                              std::optional<WorkerAnswer> answer) {
  CaptureReading reading;
  CaptureMetadata& metadata = reading.metadata;
  // No answer means the worker was never asked (not a regular photo or video), so the times are
  // used directly.
  if (answer) {
    if (answer->metadata) {
      metadata = std::move(*answer->metadata);
      return reading;
    }
    // The own reader is bounded by construction (one IFD and its EXIF IFD, capped sizes)
    // and runs here, also after the libraries failed on the file.
    const TiffTags tags = read_tiff_tags(path);
    // Make, model and lens from the TIFF tags are kept even when they hold no date and the date
    // then comes from the file times.
    metadata.make = tags.make;
    metadata.model = tags.model;
    metadata.lens = tags.lens;
    if (tags.taken_at) {
      metadata.taken_at = *tags.taken_at;
      return reading;
    }
    reading.note = std::move(answer->failure);
  }
  const FileTimes& times = status.times;
  // The current time is computed only when both file times are missing; otherwise `fallback_date`
  // returns one of them and never the placeholder.
  metadata.taken_at = fallback_date(times, fallback, times.created || times.modified ? LocalDateTime{} : now_local());
  return reading;
}

}  // namespace

void read_capture_metadata_each(std::span<const std::string_view> paths, DateFallback fallback, MetadataWorker& worker,
                                const std::function<void(size_t, Result<CaptureReading>)>& on_reading) {
  // Every path is stat'ed and classified first, and only regular photos and videos become worker
  // requests; `requested` maps each request back to its path.
  std::vector<Result<FileStatus>> statuses;
  statuses.reserve(paths.size());
  std::vector<WorkerRequest> requests;
  std::vector<size_t> requested;  // the index in `paths` of each request
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::filesystem::path path(paths[i]);
    statuses.push_back(file_status(path));
    const FileClass file_class = classify_file(path);
    if (!statuses.back() || !reads_metadata(*statuses.back(), file_class)) continue;
    requests.push_back(WorkerRequest{paths[i], file_class == FileClass::Photo ? MetadataSource::Image : MetadataSource::Video,
                                     statuses.back()->size});
    requested.push_back(i);
  }
  size_t done = 0;
  // `finish` is called once for each index, so moving the stored error out of `statuses` is safe.
  const auto finish = [&](size_t index, std::optional<WorkerAnswer> answer) {
    Result<FileStatus>& status = statuses[index];
    if (!status)
      on_reading(index, std::unexpected(std::move(status.error())));
    else
      on_reading(index, finish_reading(std::filesystem::path(paths[index]), *status, fallback, std::move(answer)));
  };
  worker.read_each(requests, [&](size_t request, WorkerAnswer answer) {
    // Paths skipped before this request are finished with no answer first. With paths 0–3 and
    // requests for 1 and 3, the first answer finishes 0 and then 1, and the second finishes 2 and
    // then 3. This keeps the indexes ascending as long as the worker answers in request order.
    for (; done < requested[request]; ++done) finish(done, std::nullopt);
    finish(done++, std::move(answer));
  });
  // This finishes the paths after the last answered request, or every path when the worker gave no
  // answer.
  for (; done < paths.size(); ++done) finish(done, std::nullopt);
}

// The single-file form of the same chain: stat, ask the worker only for a regular photo or video,
// then finish.
Result<CaptureReading> read_capture_metadata(const std::filesystem::path& path, DateFallback fallback,
                                             MetadataWorker& worker) {
  const Result<FileStatus> status = file_status(path);
  if (!status) return std::unexpected(status.error());
  std::optional<WorkerAnswer> answer;
  const FileClass file_class = classify_file(path);
  if (reads_metadata(*status, file_class))
    answer = worker.read(path, file_class == FileClass::Photo ? MetadataSource::Image : MetadataSource::Video,
                         status->size);
  return finish_reading(path, *status, fallback, std::move(answer));
}

}  // namespace pictavor
