// The metadata worker: the requesting side (MetadataWorker) and the serving side
// (run_metadata_worker_if_asked), talking over one socket pair.
//
// Request:  u8 source (0 image, 1 video), u64 file size, u64 memory budget, u32 path
//           length, path bytes.
// Answer:   u8 found; when 1: i32 year, month, day, hour, minute, second, u32 nanosecond,
//           i32 sub-second digits, then make, model and lens each as u8 present and, when
//           present, u32 length and bytes.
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

#include <cerrno>
#include <cstring>
#include <new>
#include <thread>

#include "fsops/platform_process.h"
#include "scan/image_metadata.h"
#include "scan/video_metadata.h"
#include "text.h"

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
// Starts in a row that never said hello before the worker counts as not startable.
constexpr int kMaxFailedStarts = 3;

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

// Reads exactly `size` bytes; on the worker's side there is no deadline (nothing to wait
// for but the next request), on the requesting side `until` bounds the wait.
enum class ReadStatus { done, closed, timed_out };
ReadStatus receive_all(int socket, unsigned char* out, size_t size, std::optional<Clock::time_point> until) {
  size_t done = 0;
  while (done < size) {
    if (until) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
      if (left.count() <= 0) return ReadStatus::timed_out;
      pollfd entry{socket, POLLIN, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return ReadStatus::closed;
      if (ready == 0) return ReadStatus::timed_out;
    }
    const ssize_t got = ::recv(socket, out + done, size - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return ReadStatus::closed;
    done += static_cast<size_t>(got);
  }
  return ReadStatus::done;
}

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

std::uint64_t worker_base_address_space = 0;

void limit_address_space(std::uint64_t file_size, std::uint64_t budget) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer reserves terabytes of shadow address space: under it only the
  // deadline bounds a file.
  (void)file_size;
  (void)budget;
#else
  const std::uint64_t limit = worker_base_address_space + file_size + budget;
  rlimit current{};
  if (::getrlimit(RLIMIT_AS, &current) != 0) return;
  rlimit wanted = current;
  wanted.rlim_cur = current.rlim_max == RLIM_INFINITY ? limit : std::min<rlim_t>(limit, current.rlim_max);
  ::setrlimit(RLIMIT_AS, &wanted);
#endif
}

[[noreturn]] void out_of_memory() { ::_exit(kOutOfMemoryStatus); }

int serve(int socket) {
  // A failed allocation ends the worker at once: a library half way through a structure
  // it could not allocate is not to be trusted with the next file either.
  std::set_new_handler(out_of_memory);
  worker_base_address_space = platform::address_space_bytes().value_or(0);
  if (!send_all(socket, std::string(1, static_cast<char>(kHello)))) return 1;
  for (;;) {
    unsigned char header[1 + 8 + 8 + 4];
    if (receive_all(socket, header, sizeof header, std::nullopt) != ReadStatus::done) return 0;
    const bool video = header[0] == 1;
    const std::uint64_t size = get_uint(header + 1, 8);
    const std::uint64_t budget = get_uint(header + 9, 8);
    const auto path_size = static_cast<std::uint32_t>(get_uint(header + 17, 4));
    if (path_size > kMaxPathBytes) return 1;
    std::string path(path_size, '\0');
    if (receive_all(socket, reinterpret_cast<unsigned char*>(path.data()), path.size(), std::nullopt) !=
        ReadStatus::done)
      return 1;
    limit_address_space(size, budget);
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

std::optional<int> run_metadata_worker_if_asked(int argc, char** argv) {
  if (argc < 2 || argv[1] != kMetadataWorkerArgument) return std::nullopt;
  return serve(kWorkerDescriptor);
}

MetadataWorker::MetadataWorker(MetadataWorkerOptions options) : options_(std::move(options)) {}

MetadataWorker::~MetadataWorker() {
  if (process_ >= 0) stop(false);
}

std::optional<std::string> MetadataWorker::start() {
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

  unsigned char hello = 0;
  const ReadStatus status = receive_all(socket_, &hello, 1, Clock::now() + options_.deadline);
  if (status != ReadStatus::done || hello != kHello) {
    stop(true);
    return "it did not answer";
  }
  return std::nullopt;
}

// Ends the worker and says how it ended. An overrun worker is killed outright; one whose end
// of the socket closed is given a moment to finish exiting, so its own status is reported.
std::string MetadataWorker::stop(bool overran) {
  ::close(socket_);
  socket_ = -1;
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
  if (overran) return "reading its metadata took longer than " + seconds_text(options_.deadline);
  if (reaped > 0 && WIFEXITED(status) && WEXITSTATUS(status) == kOutOfMemoryStatus)
    return "reading its metadata needed more than " + std::to_string(options_.memory_budget >> 20) + " MiB of memory";
  if (reaped > 0 && WIFSIGNALED(status))
    return "the metadata reader stopped on signal " + std::to_string(WTERMSIG(status)) + " (" +
           strsignal(WTERMSIG(status)) + ")";
  return "the metadata reader stopped";
}

WorkerAnswer MetadataWorker::read(const std::filesystem::path& path, MetadataSource source, std::uint64_t size) {
  const std::string& native = path.native();
  if (native.size() > kMaxPathBytes) return {std::nullopt, "its path is too long for the metadata reader"};
  if (process_ < 0) {
    if (failed_starts_ >= kMaxFailedStarts) return {std::nullopt, "the metadata reader could not be started"};
    if (const std::optional<std::string> failure = start()) {
      ++failed_starts_;
      return {std::nullopt, "the metadata reader could not be started: " + *failure};
    }
    failed_starts_ = 0;
  }

  std::string request;
  request.push_back(source == MetadataSource::Video ? 1 : 0);
  put_u64(request, size);
  put_u64(request, options_.memory_budget);
  put_u32(request, static_cast<std::uint32_t>(native.size()));
  request.append(native);
  if (!send_all(socket_, request)) return {std::nullopt, stop(false)};

  const Clock::time_point until = Clock::now() + options_.deadline;
  const auto fail = [&](ReadStatus status) { return WorkerAnswer{std::nullopt, stop(status == ReadStatus::timed_out)}; };
  unsigned char found = 0;
  if (const ReadStatus status = receive_all(socket_, &found, 1, until); status != ReadStatus::done) return fail(status);
  if (found == 0) return {};

  unsigned char fields[8 * 4];
  if (const ReadStatus status = receive_all(socket_, fields, sizeof fields, until); status != ReadStatus::done)
    return fail(status);
  CaptureMetadata metadata;
  LocalDateTime& at = metadata.taken_at;
  int* const targets[] = {&at.year, &at.month, &at.day, &at.hour, &at.minute, &at.second};
  for (size_t i = 0; i < 6; ++i) *targets[i] = static_cast<int>(static_cast<std::uint32_t>(get_uint(fields + 4 * i, 4)));
  at.nanosecond = static_cast<std::uint32_t>(get_uint(fields + 24, 4));
  at.subsecond_digits = static_cast<int>(static_cast<std::uint32_t>(get_uint(fields + 28, 4)));
  for (std::optional<std::string>* text : {&metadata.make, &metadata.model, &metadata.lens}) {
    unsigned char present = 0;
    if (const ReadStatus status = receive_all(socket_, &present, 1, until); status != ReadStatus::done)
      return fail(status);
    if (present == 0) continue;
    unsigned char length_bytes[4];
    if (const ReadStatus status = receive_all(socket_, length_bytes, 4, until); status != ReadStatus::done)
      return fail(status);
    const auto length = static_cast<std::uint32_t>(get_uint(length_bytes, 4));
    if (length > kMaxTextBytes) {
      stop(true);
      return {std::nullopt, "the metadata reader gave a broken answer"};
    }
    std::string value(length, '\0');
    if (const ReadStatus status = receive_all(socket_, reinterpret_cast<unsigned char*>(value.data()), length, until);
        status != ReadStatus::done)
      return fail(status);
    *text = std::move(value);
  }
  return {std::move(metadata), std::nullopt};
}

}  // namespace pictavor
