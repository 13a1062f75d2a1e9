// The sidecar file calls, made through the engine's platform seam.
#include "xmp/sidecar_io.h"

#include <cerrno>
#include <cstddef>
#include <span>

#include "fsops/copy_verified.h"
#include "fsops/platform.h"
#include "text.h"

namespace pictavor::xmp {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

std::unexpected<std::string> os_failure(int error_number) {
  return std::unexpected(os_error_text(error_number));
}

// Writes, forces to stable storage and closes; the file is closed on every path.
IoResult write_synced_and_close(platform::File& file, std::string_view text) {
  IoResult result = write_all(file, std::as_bytes(std::span(text.data(), text.size())));
  if (result) {
    if (const auto synced = platform::sync_file(file); !synced) result = os_failure(synced.error());
  }
  const auto closed = platform::close(file);
  if (result && !closed) result = os_failure(closed.error());
  return result;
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
  auto file = platform::open_create_new(path);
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
