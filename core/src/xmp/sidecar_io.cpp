// POSIX implementation of the sidecar file calls.
#include "xmp/sidecar_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "text.h"

namespace pictavor::xmp {
namespace {

constexpr mode_t kNewFileMode = 0666;  // reduced by the process's file-creation mask
constexpr size_t kReadChunk = 64 * 1024;

std::unexpected<std::string> os_failure(int error_number) {
  return std::unexpected(os_error_text(error_number));
}

IoResult write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

// fsync on macOS leaves the data in the drive's cache; only F_FULLFSYNC reaches the medium.
int force_once(int fd) {
#ifdef __APPLE__
  return ::fcntl(fd, F_FULLFSYNC);
#else
  return ::fsync(fd);
#endif
}

IoResult force_to_stable_storage(int fd) {
  while (force_once(fd) == -1)
    if (errno != EINTR) return os_failure(errno);
  return {};
}

// close() is not retried: on Linux the descriptor is gone even when it reports EINTR.
IoResult close_file(int fd) {
  if (::close(fd) == -1) return os_failure(errno);
  return {};
}

// Writes, forces and closes `fd`, closing it on every path.
IoResult write_synced_and_close(int fd, std::string_view text) {
  IoResult result = write_all(fd, text);
  if (result) result = force_to_stable_storage(fd);
  const IoResult closed = close_file(fd);
  if (result && !closed) result = closed;
  return result;
}

}  // namespace

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd == -1) return os_failure(errno);
  std::string content;
  char buffer[kReadChunk];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      const int error_number = errno;
      ::close(fd);
      return os_failure(error_number);
    }
    if (count == 0) break;
    content.append(buffer, static_cast<size_t>(count));
  }
  ::close(fd);
  return content;
}

IoResult create_new_synced(const std::filesystem::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
  if (fd == -1) return os_failure(errno);
  IoResult result = write_synced_and_close(fd, text);
  // The open above proved the name was free, so the file is ours alone: a truncated
  // sidecar would be read by the photo editor and completed by later imports as if whole.
  if (!result) ::unlink(path.c_str());
  return result;
}

IoResult replace_through_temporary(const std::filesystem::path& temporary,
                                   const std::filesystem::path& target, std::string_view text) {
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode);
  if (fd == -1) return os_failure(errno);
  // Forced before the rename: otherwise a power loss could leave the sidecar's name on an
  // empty file, losing what the sidecar held before.
  if (IoResult result = write_synced_and_close(fd, text); !result) return result;
  if (std::rename(temporary.c_str(), target.c_str()) == -1) return os_failure(errno);
  return {};
}

}  // namespace pictavor::xmp
