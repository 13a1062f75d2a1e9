// The sidecar file calls, made through the engine's platform seam.
#include "xmp/sidecar_io.h"

#include <fcntl.h>

#include <cerrno>
#include <cstddef>
#include <span>

#include "fsops/platform.h"
#include "text.h"

namespace pictavor::xmp {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

std::unexpected<std::string> os_failure(int error_number) {
  return std::unexpected(os_error_text(error_number));
}

IoResult write_all(const platform::File& file, std::string_view text) {
  auto remaining = std::as_bytes(std::span(text.data(), text.size()));
  while (!remaining.empty()) {
    const auto written = platform::write(file, remaining);
    if (!written) {
      if (written.error() == EINTR) continue;
      return os_failure(written.error());
    }
    remaining = remaining.subspan(*written);
  }
  return {};
}

// Writes, forces to stable storage and closes; the file is closed on every path.
IoResult write_synced_and_close(platform::File& file, std::string_view text) {
  IoResult result = write_all(file, text);
  if (result) {
    if (const auto synced = platform::sync_file(file); !synced) result = os_failure(synced.error());
  }
  const auto closed = platform::close(file);
  if (result && !closed) result = os_failure(closed.error());
  return result;
}

// FIXME: the platform seam has no create-new open yet; this one call is made directly
// until it does.
platform::SysResult<platform::File> open_create_new(const std::filesystem::path& path) {
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return std::unexpected(errno);
  return platform::File(descriptor);
}

}  // namespace

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  auto file = platform::open_read(path);
  if (!file) return os_failure(file.error());
  std::string content;
  std::byte buffer[kReadChunk];
  for (;;) {
    const auto count = platform::read(*file, buffer);
    if (!count) return os_failure(count.error());
    if (*count == 0) break;
    content.append(reinterpret_cast<const char*>(buffer), *count);
  }
  return content;
}

IoResult create_new_synced(const std::filesystem::path& path, std::string_view text) {
  auto file = open_create_new(path);
  if (!file) return os_failure(file.error());
  IoResult result = write_synced_and_close(*file, text);
  // The open above proved the name was free, so the file is ours alone: a truncated
  // sidecar would be read by the photo editor and completed by later imports as if whole.
  if (!result) (void)platform::remove_file(path);
  return result;
}

IoResult replace_through_temporary(const std::filesystem::path& temporary,
                                   const std::filesystem::path& target, std::string_view text) {
  auto file = platform::open_write_truncate(temporary);
  if (!file) return os_failure(file.error());
  // Forced before the rename: otherwise a power loss could leave the sidecar's name on an
  // empty file, losing what the sidecar held before.
  if (IoResult result = write_synced_and_close(*file, text); !result) return result;
  if (const auto renamed = platform::rename_replace(temporary, target); !renamed) return os_failure(renamed.error());
  return {};
}

}  // namespace pictavor::xmp
