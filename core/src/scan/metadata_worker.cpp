// The metadata worker: the requesting side (MetadataWorker) and the serving side
// (run_metadata_worker_if_asked), talking over one socket pair.
//
// Request:  u8 source (0 image, 1 video), u64 file size, u64 memory budget, u32 path
//           length, path bytes.
// Answer:   u8 found; when 1: i32 year, month, day, hour, minute, second, u32 nanosecond,
//           i32 sub-second digits, then make, model and lens each as u8 present and, when
//           present, u32 length and bytes.
// A thumbnail request has source 2, one or more paths (a group's files) each ended by a NUL
// byte in place of the path, and after them u32 thumbnail size; its answer is
// u8 made (1: the JPEG follows, 0: the reason follows), u32 length and bytes.
// At start the worker sends one hello byte, so a program that is not a worker is told apart
// from a file that kills one.
#include "scan/metadata_worker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "fsops/platform_process.h"
#include "scan/image_metadata.h"
#include "scan/video_metadata.h"
#include "text.h"
#include "thumbnails/thumbnail.h"

extern char** environ;

namespace pictavor {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWorkerDescriptor = 3;
constexpr unsigned char kHello = 'P';
// The exit status of a worker whose allocation failed under its address-space limit.
constexpr int kOutOfMemoryStatus = 86;
// No text the worker sends (make, model, lens) comes near this; more is a broken worker.
constexpr std::uint32_t kMaxTextBytes = 1 << 16;
constexpr std::uint32_t kMaxPathBytes = 1 << 16;
// How long a worker just started may take to say hello.
constexpr std::chrono::seconds kStartDeadline{10};
// Starts in a row that never said hello before the worker counts as not startable.
constexpr int kMaxFailedStarts = 3;
constexpr unsigned char kThumbnailRequest = 2;
// Far above any thumbnail's JPEG (4096 pixels a side at most).
constexpr std::uint32_t kMaxThumbnailBytes = 64u << 20;

// --- bytes on the wire -------------------------------------------------------------------

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}
void put_u64(std::string& out, std::uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}
std::uint64_t get_uint(const unsigned char* bytes, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

bool send_all(int socket, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t sent = platform::send_no_signal(socket, bytes.data() + done, bytes.size() - done);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

enum class ReadStatus { done, closed, timed_out };

// The receiving end of the socket, buffered: a message sent in one piece is taken in one
// system call however many fields it is parsed into, which keeps the round trip per file
// to a few calls.
class Receiver {
 public:
  explicit Receiver(int socket) : socket_(socket), buffer_(16384) {}

  // Takes exactly `size` bytes; on the worker's side there is no deadline (nothing to wait
  // for but the next request), on the requesting side `until` bounds the wait.
  ReadStatus take(unsigned char* out, size_t size, std::optional<Clock::time_point> until) {
    if (buffer_.size() < size) buffer_.resize(size);
    while (end_ - begin_ < size) {
      if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
      }
      unsigned char* const free = buffer_.data() + end_;
      const size_t room = buffer_.size() - end_;
      if (until) {
        // What has arrived is taken without a wait; poll only when nothing has.
        const ssize_t ready_now = ::recv(socket_, free, room, MSG_DONTWAIT);
        if (ready_now > 0) {
          end_ += static_cast<size_t>(ready_now);
          continue;
        }
        if (ready_now == 0) return ReadStatus::closed;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return ReadStatus::closed;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
        if (left.count() <= 0) return ReadStatus::timed_out;
        pollfd entry{socket_, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return ReadStatus::closed;
        if (ready == 0) return ReadStatus::timed_out;
      }
      const ssize_t got = ::recv(socket_, free, room, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return ReadStatus::closed;
      end_ += static_cast<size_t>(got);
    }
    std::memcpy(out, buffer_.data() + begin_, size);
    begin_ += size;
    return ReadStatus::done;
  }

 private:
  int socket_;
  std::vector<unsigned char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

void put_text(std::string& out, const std::optional<std::string>& text) {
  out.push_back(text ? 1 : 0);
  if (!text) return;
  const std::string_view kept = std::string_view(*text).substr(0, kMaxTextBytes);
  put_u32(out, static_cast<std::uint32_t>(kept.size()));
  out.append(kept);
}

std::string encode_answer(const std::optional<CaptureMetadata>& metadata) {
  std::string out;
  out.push_back(metadata ? 1 : 0);
  if (!metadata) return out;
  const LocalDateTime& at = metadata->taken_at;
  for (const int field : {at.year, at.month, at.day, at.hour, at.minute, at.second})
    put_u32(out, static_cast<std::uint32_t>(field));
  put_u32(out, at.nanosecond);
  put_u32(out, static_cast<std::uint32_t>(at.subsecond_digits));
  put_text(out, metadata->make);
  put_text(out, metadata->model);
  put_text(out, metadata->lens);
  return out;
}

// --- the worker's side -------------------------------------------------------------------

// The address-space limit of the worker: its own mappings at start, the map of the file
// and the budget. The file's part is rounded up so that a card of similar files sets the
// limit once.
class AddressSpaceLimit {
 public:
  AddressSpaceLimit() : base_(platform::address_space_bytes().value_or(0)) {
    if (::getrlimit(RLIMIT_AS, &limit_) != 0) limit_ = {RLIM_INFINITY, RLIM_INFINITY};
  }

  void set_for(std::uint64_t file_size, std::uint64_t budget) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves terabytes of shadow address space: under it only the
    // deadline bounds a file.
    (void)file_size;
    (void)budget;
#else
    constexpr std::uint64_t kStep = std::uint64_t{64} << 20;
    const std::uint64_t wanted = base_ + (file_size + kStep - 1) / kStep * kStep + budget;
    const rlim_t capped = limit_.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, limit_.rlim_max);
    if (capped == limit_.rlim_cur) return;
    rlimit next = limit_;
    next.rlim_cur = capped;
    if (::setrlimit(RLIMIT_AS, &next) == 0) limit_ = next;
#endif
  }

 private:
  std::uint64_t base_;
  rlimit limit_{};
};

[[noreturn]] void out_of_memory() { ::_exit(kOutOfMemoryStatus); }

int serve(int socket) {
  // A failed allocation ends the worker at once: a library half way through a structure
  // it could not allocate is not to be trusted with the next file either.
  std::set_new_handler(out_of_memory);
  AddressSpaceLimit limit;
  Receiver receiver(socket);
  if (!send_all(socket, std::string(1, static_cast<char>(kHello)))) return 1;
  for (;;) {
    unsigned char header[1 + 8 + 8 + 4];
    if (receiver.take(header, sizeof header, std::nullopt) != ReadStatus::done) return 0;
    const bool video = header[0] == 1;
    const std::uint64_t size = get_uint(header + 1, 8);
    const std::uint64_t budget = get_uint(header + 9, 8);
    const auto path_size = static_cast<std::uint32_t>(get_uint(header + 17, 4));
    if (path_size > kMaxPathBytes) return 1;
    std::string path(path_size, '\0');
    if (receiver.take(reinterpret_cast<unsigned char*>(path.data()), path.size(), std::nullopt) != ReadStatus::done)
      return 1;
    if (header[0] == kThumbnailRequest) {
      unsigned char thumbnail_size[4];
      if (receiver.take(thumbnail_size, sizeof thumbnail_size, std::nullopt) != ReadStatus::done) return 1;
      limit.set_for(size, budget);
      std::vector<std::filesystem::path> files;
      for (size_t from = 0; from < path.size();) {
        const size_t end = path.find('\0', from);
        if (end == std::string::npos) return 1;
        files.emplace_back(path.substr(from, end - from));
        from = end + 1;
      }
      Result<std::string> thumbnail = make_thumbnail(
          files, static_cast<int>(std::min<std::uint64_t>(get_uint(thumbnail_size, 4), kMaxThumbnailSize + 1)));
      std::string& bytes = thumbnail ? *thumbnail : thumbnail.error();
      if (bytes.size() > kMaxThumbnailBytes) bytes = "the thumbnail came out too large";
      std::string answer(1, thumbnail && bytes.size() <= kMaxThumbnailBytes ? 1 : 0);
      put_u32(answer, static_cast<std::uint32_t>(bytes.size()));
      answer.append(bytes);
      if (!send_all(socket, answer)) return 0;
      continue;
    }
    limit.set_for(size, budget);
    const std::optional<CaptureMetadata> metadata =
        video ? read_video_metadata(std::filesystem::path(path)) : read_image_metadata(std::filesystem::path(path));
    if (!send_all(socket, encode_answer(metadata))) return 0;
  }
}

// --- the requesting side -----------------------------------------------------------------

std::string seconds_text(std::chrono::milliseconds duration) {
  const auto count = duration.count();
  if (count % 1000 == 0) return std::to_string(count / 1000) + " s";
  return std::to_string(count) + " ms";
}

}  // namespace

class WorkerReceiver : public Receiver {
 public:
  using Receiver::Receiver;
};

std::optional<int> run_metadata_worker_if_asked(int argc, char** argv) {
  if (argc < 2 || argv[1] != kMetadataWorkerArgument) return std::nullopt;
  return serve(kWorkerDescriptor);
}

MetadataWorker::MetadataWorker(MetadataWorkerOptions options) : options_(std::move(options)) {}

MetadataWorker::~MetadataWorker() {
  // The worker keeps nothing worth an orderly exit; the caller need not wait for one.
  if (process_ >= 0) stop(true);
}

void MetadataWorker::start_early() {
  if (process_ < 0 && failed_starts_ < kMaxFailedStarts) spawn();
}

std::optional<std::string> MetadataWorker::spawn() {
  std::vector<std::string> command = options_.command;
  if (command.empty()) {
    const std::optional<std::filesystem::path> executable = platform::own_executable();
    if (!executable) return "the program's own executable cannot be found";
    command = {executable->native(), std::string(kMetadataWorkerArgument)};
  }
  int sockets[2];
  if (const int error = platform::socket_pair(sockets); error != 0) return os_error_text(error);

  // posix_spawn rather than fork: the window plans on a thread, and a forked copy of a
  // multi-threaded process may only make async-signal-safe calls before its exec.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, sockets[1], kWorkerDescriptor);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> arguments;
  for (std::string& argument : command) arguments.push_back(argument.data());
  arguments.push_back(nullptr);
  pid_t process = -1;
  const int error = ::posix_spawn(&process, arguments[0], &actions, &attributes, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(sockets[1]);
  if (error != 0) {
    ::close(sockets[0]);
    return os_error_text(error);
  }
  process_ = process;
  socket_ = sockets[0];
  receiver_ = std::make_unique<WorkerReceiver>(socket_);
  greeted_ = false;
  return std::nullopt;
}

std::optional<std::string> MetadataWorker::await_hello() {
  unsigned char hello = 0;
  // Starting is no file's fault: a loaded machine, or a sanitizer build, may take seconds
  // to load the worker's libraries, longer than a file's deadline.
  const ReadStatus status =
      receiver_->take(&hello, 1, Clock::now() + std::max<Clock::duration>(options_.deadline, kStartDeadline));
  if (status != ReadStatus::done || hello != kHello) {
    stop(true);
    return "it did not answer";
  }
  greeted_ = true;
  return std::nullopt;
}

// Ends the worker and says how it ended. An overrun worker is killed outright; one whose end
// of the socket closed is given a moment to finish exiting, so its own status is reported.
std::string MetadataWorker::stop(bool overran, std::string_view task) {
  ::close(socket_);
  socket_ = -1;
  receiver_.reset();
  int status = 0;
  pid_t reaped = 0;
  if (!overran) {
    const auto until = Clock::now() + std::chrono::milliseconds(500);
    while ((reaped = ::waitpid(process_, &status, WNOHANG)) == 0 && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (reaped == 0) {
    ::kill(process_, SIGKILL);
    while ((reaped = ::waitpid(process_, &status, 0)) < 0 && errno == EINTR) {
    }
  }
  process_ = -1;
  if (overran) return std::string(task) + " took longer than " + seconds_text(options_.deadline);
  if (reaped > 0 && WIFEXITED(status) && WEXITSTATUS(status) == kOutOfMemoryStatus)
    return std::string(task) + " needed more than " +
           std::to_string((task == "reading its metadata" ? options_.memory_budget : options_.thumbnail_memory_budget) >>
                          20) +
           " MiB of memory";
  if (reaped > 0 && WIFSIGNALED(status))
    return "the metadata reader stopped on signal " + std::to_string(WTERMSIG(status)) + " (" +
           strsignal(WTERMSIG(status)) + ")";
  return "the metadata reader stopped";
}

void MetadataWorker::put_request(std::string& bytes, const WorkerRequest& request) const {
  bytes.push_back(request.source == MetadataSource::Video ? 1 : 0);
  put_u64(bytes, request.size);
  put_u64(bytes, options_.memory_budget);
  put_u32(bytes, static_cast<std::uint32_t>(request.path.size()));
  bytes.append(request.path);
}

WorkerAnswer MetadataWorker::receive_answer(std::chrono::steady_clock::time_point until) {
  const auto fail = [&](ReadStatus status) { return WorkerAnswer{std::nullopt, stop(status == ReadStatus::timed_out)}; };
  unsigned char found = 0;
  if (const ReadStatus status = receiver_->take(&found, 1, until); status != ReadStatus::done) return fail(status);
  if (found == 0) return {};

  unsigned char fields[8 * 4];
  if (const ReadStatus status = receiver_->take(fields, sizeof fields, until); status != ReadStatus::done)
    return fail(status);
  CaptureMetadata metadata;
  LocalDateTime& at = metadata.taken_at;
  int* const targets[] = {&at.year, &at.month, &at.day, &at.hour, &at.minute, &at.second};
  for (size_t i = 0; i < 6; ++i) *targets[i] = static_cast<int>(static_cast<std::uint32_t>(get_uint(fields + 4 * i, 4)));
  at.nanosecond = static_cast<std::uint32_t>(get_uint(fields + 24, 4));
  at.subsecond_digits = static_cast<int>(static_cast<std::uint32_t>(get_uint(fields + 28, 4)));
  for (std::optional<std::string>* text : {&metadata.make, &metadata.model, &metadata.lens}) {
    unsigned char present = 0;
    if (const ReadStatus status = receiver_->take(&present, 1, until); status != ReadStatus::done)
      return fail(status);
    if (present == 0) continue;
    unsigned char length_bytes[4];
    if (const ReadStatus status = receiver_->take(length_bytes, 4, until); status != ReadStatus::done)
      return fail(status);
    const auto length = static_cast<std::uint32_t>(get_uint(length_bytes, 4));
    if (length > kMaxTextBytes) {
      stop(true);
      return {std::nullopt, "the metadata reader gave a broken answer"};
    }
    std::string value(length, '\0');
    if (const ReadStatus status = receiver_->take(reinterpret_cast<unsigned char*>(value.data()), length, until);
        status != ReadStatus::done)
      return fail(status);
    *text = std::move(value);
  }
  return {std::move(metadata), std::nullopt};
}

void MetadataWorker::read_each(std::span<const WorkerRequest> requests,
                               const std::function<void(size_t, WorkerAnswer)>& on_answer) {
  // Reading a header is mostly the libraries' parsing, one core's work: a long list is
  // dealt out in blocks, in turn, to a few workers, so the answers come back nearly in the
  // order they are handed on.
  constexpr size_t kBlock = 16;
  // A card's reads wait on the reader more than on a core: at least two workers even on
  // a machine of one.
  size_t lanes = options_.lanes != 0 ? options_.lanes
                                     : std::clamp<size_t>(2 * std::thread::hardware_concurrency(), 2, kMaxLanes);
  lanes = std::min(lanes, (requests.size() + kBlock - 1) / kBlock);
  if (lanes <= 1) return read_each_here(requests, on_answer);

  MetadataWorkerOptions one_lane = options_;
  one_lane.lanes = 1;
  while (other_lanes_.size() + 1 < lanes) other_lanes_.push_back(std::make_unique<MetadataWorker>(one_lane));
  std::vector<std::vector<WorkerRequest>> dealt(lanes);
  std::vector<std::vector<size_t>> origin(lanes);
  for (size_t i = 0; i < requests.size(); ++i) {
    const size_t lane = i / kBlock % lanes;
    dealt[lane].push_back(requests[i]);
    origin[lane].push_back(i);
  }

  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::optional<WorkerAnswer>> answers(requests.size());
  // Only the answer the caller waits for wakes it, and it then takes every answer ready in
  // order at once: a wake-up per file cost more than the files' reading.
  size_t awaited = 0;
  std::vector<std::jthread> readers;
  readers.reserve(lanes);
  for (size_t lane = 0; lane < lanes; ++lane) {
    MetadataWorker& worker = lane == 0 ? *this : *other_lanes_[lane - 1];
    readers.emplace_back([&, lane] {
      worker.read_each_here(dealt[lane], [&](size_t index, WorkerAnswer answer) {
        const size_t at = origin[lane][index];
        const std::lock_guard lock(mutex);
        answers[at] = std::move(answer);
        if (at == awaited) arrived.notify_one();
      });
    });
  }
  std::vector<WorkerAnswer> ready;
  for (size_t next = 0; next < requests.size();) {
    {
      std::unique_lock lock(mutex);
      awaited = next;
      arrived.wait(lock, [&] { return answers[next].has_value(); });
      for (size_t at = next; at < requests.size() && answers[at]; ++at) {
        ready.push_back(std::move(*answers[at]));
        answers[at].reset();
      }
    }
    for (WorkerAnswer& answer : ready) on_answer(next++, std::move(answer));
    ready.clear();
  }
}

void MetadataWorker::read_each_here(std::span<const WorkerRequest> requests,
                                    const std::function<void(size_t, WorkerAnswer)>& on_answer) {
  // Requests sent ahead of the answers: the worker goes from file to file without waiting
  // for this side to take each answer, which spares a round trip of scheduling per file.
  // Few enough that requests and answers both fit the socket's buffers.
  constexpr size_t kInFlight = 64;
  size_t answered = 0;
  size_t sent = 0;
  // The worker starts a file when it has answered the one before.
  Clock::time_point started = Clock::now();
  while (answered < requests.size()) {
    const WorkerRequest& next = requests[answered];
    if (next.path.size() > kMaxPathBytes) {
      // Never sent: the requests after it wait until it is its turn.
      on_answer(answered++, {std::nullopt, "its path is too long for the metadata reader"});
      sent = std::max(sent, answered);
      continue;
    }
    bool fresh = false;
    if (process_ < 0 || !greeted_) {
      if (process_ < 0 && failed_starts_ >= kMaxFailedStarts) {
        on_answer(answered++, {std::nullopt, "the metadata reader could not be started"});
        continue;
      }
      std::optional<std::string> failure = process_ < 0 ? spawn() : std::nullopt;
      if (!failure) failure = await_hello();
      if (failure) {
        ++failed_starts_;
        on_answer(answered++, {std::nullopt, "the metadata reader could not be started: " + *failure});
        continue;
      }
      failed_starts_ = 0;
      fresh = true;
      sent = answered;
      started = Clock::now();
    }
    if (!fresh && sent == answered) {
      // Nothing in flight, so nothing is due: a readable socket means the worker has gone
      // while idle, which is no fault of the next file. It goes to a fresh worker.
      pollfd entry{socket_, POLLIN, 0};
      if (::poll(&entry, 1, 0) > 0) {
        stop(false);
        continue;
      }
    }
    // Topped up in batches, one system call for many requests.
    if (sent - answered <= kInFlight / 2) {
      std::string batch;
      size_t until = sent;
      for (; until < requests.size() && until - answered < kInFlight && requests[until].path.size() <= kMaxPathBytes;
           ++until)
        put_request(batch, requests[until]);
      if (!batch.empty() && send_all(socket_, batch)) {
        if (sent == answered) started = Clock::now();
        sent = until;
      }
    }
    if (sent == answered) {
      // Not even this file's request went through: the worker is gone. Unless it was just
      // started, that is no fault of this file either.
      std::string reason = stop(false);
      if (!fresh) continue;
      on_answer(answered++, {std::nullopt, std::move(reason)});
      continue;
    }
    WorkerAnswer answer = receive_answer(started + options_.deadline);
    started = Clock::now();
    // A failed worker took the requests after this one with it; they go to the next one.
    if (process_ < 0) sent = answered + 1;
    on_answer(answered++, std::move(answer));
  }
}

WorkerAnswer MetadataWorker::read(const std::filesystem::path& path, MetadataSource source, std::uint64_t size) {
  WorkerAnswer result;
  const WorkerRequest request{path.native(), source, size};
  read_each(std::span(&request, 1), [&](size_t, WorkerAnswer answer) { result = std::move(answer); });
  return result;
}

Result<std::string> MetadataWorker::thumbnail(const std::filesystem::path& path, int size, std::uint64_t file_size) {
  return thumbnail(std::span(&path, 1), size, file_size);
}

Result<std::string> MetadataWorker::thumbnail(std::span<const std::filesystem::path> paths, int size,
                                              std::uint64_t file_size) {
  constexpr std::string_view kTask = "making its thumbnail";
  std::string native;
  for (const std::filesystem::path& path : paths) {
    if (path.native().find('\0') != std::string::npos)
      return std::unexpected(std::string("a path cannot contain a NUL character"));
    native += path.native();
    native += '\0';
  }
  if (native.size() > kMaxPathBytes) return std::unexpected(std::string("its path is too long for the thumbnail maker"));
  std::string request(1, static_cast<char>(kThumbnailRequest));
  put_u64(request, file_size);
  put_u64(request, options_.thumbnail_memory_budget);
  put_u32(request, static_cast<std::uint32_t>(native.size()));
  request.append(native);
  put_u32(request, static_cast<std::uint32_t>(std::max(size, 0)));

  // A worker that went away while idle is no fault of this file: one more start is allowed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool fresh = false;
    if (process_ < 0 || !greeted_) {
      if (process_ < 0 && failed_starts_ >= kMaxFailedStarts)
        return std::unexpected(std::string("the thumbnail maker could not be started"));
      std::optional<std::string> failure = process_ < 0 ? spawn() : std::nullopt;
      if (!failure) failure = await_hello();
      if (failure) {
        ++failed_starts_;
        return std::unexpected("the thumbnail maker could not be started: " + *failure);
      }
      failed_starts_ = 0;
      fresh = true;
    } else {
      pollfd entry{socket_, POLLIN, 0};
      if (::poll(&entry, 1, 0) > 0) {
        stop(false, kTask);
        continue;
      }
    }
    if (!send_all(socket_, request)) {
      std::string reason = stop(false, kTask);
      if (fresh) return std::unexpected(std::move(reason));
      continue;
    }
    const Clock::time_point until = Clock::now() + options_.deadline;
    unsigned char head[5];
    if (const ReadStatus status = receiver_->take(head, sizeof head, until); status != ReadStatus::done)
      return std::unexpected(stop(status == ReadStatus::timed_out, kTask));
    const auto length = static_cast<std::uint32_t>(get_uint(head + 1, 4));
    if (length > kMaxThumbnailBytes) {
      stop(true, kTask);
      return std::unexpected(std::string("the thumbnail maker gave a broken answer"));
    }
    std::string bytes(length, '\0');
    if (const ReadStatus status = receiver_->take(reinterpret_cast<unsigned char*>(bytes.data()), length, until);
        status != ReadStatus::done)
      return std::unexpected(stop(status == ReadStatus::timed_out, kTask));
    if (head[0] != 1) return std::unexpected(std::move(bytes));
    return bytes;
  }
  return std::unexpected(std::string("the thumbnail maker stopped"));
}

}  // namespace pictavor
