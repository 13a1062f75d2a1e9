// The libraries that read photo and video metadata (Exiv2, libavformat) parse whatever a
// card holds, and a few crafted bytes can make them spin or take gigabytes. They run here
// in a worker process of the program's own executable, with an address-space limit and a
// deadline per file; one worker serves file after file and is started again when it dies
// or overruns.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture_metadata.h"
#include "records.h"

namespace pictavor {

// The hidden first argument that makes the program a metadata worker. Every program that
// reads capture metadata (the CLI, the window, the test binaries) hands its arguments to
// `run_metadata_worker_if_asked` first thing in main().
inline constexpr std::string_view kMetadataWorkerArgument = "--pictavor-metadata-worker";

// When argv[1] is the worker argument: serves requests on descriptor 3 until the other end
// closes, and gives the process's exit status. Otherwise nothing, and nothing is done.
std::optional<int> run_metadata_worker_if_asked(int argc, char** argv);

struct MetadataWorkerOptions {
  // The program and arguments that start a worker; empty means this program's own
  // executable with kMetadataWorkerArgument. Tests pass their own.
  std::vector<std::string> command;
  // A legitimate header is read in milliseconds, even from a slow card reader; a file
  // still being read after this is taken as one that never ends.
  std::chrono::milliseconds deadline{5000};
  // Address space a file's reading may take beyond the worker's own and a map of the whole
  // file (Exiv2 maps TIFF-based files whole). The metadata of the largest RAW or the index
  // of hours of video takes tens of megabytes, so this leaves room many times over; a
  // crafted box tree that grows with the square of its depth stops here instead of at the
  // machine's memory.
  std::uint64_t memory_budget = std::uint64_t{256} << 20;
  // The same for a thumbnail, which may decode a whole HEIF picture: 48 megapixels take
  // about 150 MB as RGB, and as much again in the decoder's planes.
  std::uint64_t thumbnail_memory_budget = std::uint64_t{768} << 20;
  // Workers that share a long list of files, each a process of its own under the same
  // limits; 0 means one per core, at most kMaxLanes.
  std::size_t lanes = 0;
};

inline constexpr std::size_t kMaxLanes = 4;

enum class MetadataSource { Image, Video };

// What the library reader gave for one file: the metadata it found, or nothing with, when
// the reading itself failed (not merely found no date), the reason in words.
struct WorkerAnswer {
  std::optional<CaptureMetadata> metadata;
  std::optional<std::string> failure;

  bool operator==(const WorkerAnswer&) const = default;
};

struct WorkerRequest {
  std::string_view path;
  MetadataSource source = MetadataSource::Image;
  std::uint64_t size = 0;  // the file's size, for the map Exiv2 may make of it
};

class MetadataWorker {
 public:
  explicit MetadataWorker(MetadataWorkerOptions options = {});
  ~MetadataWorker();
  MetadataWorker(const MetadataWorker&) = delete;
  MetadataWorker& operator=(const MetadataWorker&) = delete;

  // Reads the file's metadata in the worker, starting one when none runs. A worker that
  // overruns the deadline is killed; one that dies is reaped; either way the next call
  // starts a fresh one. `size` is the file's size, for the map Exiv2 may make of it.
  WorkerAnswer read(const std::filesystem::path& path, MetadataSource source, std::uint64_t size);

  // The same for many files, several requests in flight at once, a long list shared by
  // several workers; `on_answer` is called on the calling thread once per request, in
  // order, each file with its own deadline.
  void read_each(std::span<const WorkerRequest> requests, const std::function<void(size_t, WorkerAnswer)>& on_answer);

  // Starts the worker now, to be ready by the first read, without waiting for it: its
  // start then overlaps with whatever the caller does first. A failure shows at that read.
  void start_early();

  // Makes the file's thumbnail (see make_thumbnail) in the worker, under the same deadline
  // and thumbnail_memory_budget, starting a worker when none runs; one that dies or
  // overruns is ended and the next call starts a fresh one. The JPEG's bytes, or why there
  // are none. Not to be called while read_each is under way on another thread.
  Result<std::string> thumbnail(const std::filesystem::path& path, int size, std::uint64_t file_size);
  // One thumbnail for a group's files (see make_thumbnail of several files); `file_size` is
  // the largest of theirs.
  Result<std::string> thumbnail(std::span<const std::filesystem::path> paths, int size, std::uint64_t file_size);

  // The running worker's process id, or -1.
  pid_t process_id() const { return process_; }

 private:
  void read_each_here(std::span<const WorkerRequest> requests,
                      const std::function<void(size_t, WorkerAnswer)>& on_answer);
  std::optional<std::string> spawn();
  std::optional<std::string> await_hello();
  std::string stop(bool overran, std::string_view task = "reading its metadata");
  void put_request(std::string& bytes, const WorkerRequest& request) const;
  WorkerAnswer receive_answer(std::chrono::steady_clock::time_point until);

  MetadataWorkerOptions options_;
  pid_t process_ = -1;
  int socket_ = -1;
  std::unique_ptr<class WorkerReceiver> receiver_;
  int failed_starts_ = 0;
  bool greeted_ = false;
  std::vector<std::unique_ptr<MetadataWorker>> other_lanes_;
};

}  // namespace pictavor
