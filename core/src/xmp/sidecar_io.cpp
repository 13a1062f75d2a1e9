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

enum class Replace { no, yes };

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

// The temporary file is created new, under a name no other writer uses, so it holds only
// this call's bytes; it is forced to storage before the rename, since otherwise a power
// loss could leave the sidecar's name on an empty file.
IoResult write_through_temporary(const std::filesystem::path& target, std::string_view text, Replace replace) {
  const std::filesystem::path temporary = temporary_path_for(target);
  auto file = platform::open_create_new(temporary);
  if (!file) return os_failure(file.error());
  IoResult result = write_synced_and_close(*file, text);
  if (result) {
    const auto renamed = replace == Replace::yes ? platform::rename_replace(temporary, target)
                                                 : platform::rename_no_replace(temporary, target);
    if (!renamed) result = os_failure(renamed.error());
  }
  if (!result) (void)platform::remove_file(temporary);
  return result;
}

}  // namespace

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  auto file = platform::open_read(path);
  if (!file) return os_failure(file.error());
  const auto status = platform::status(*file);
  if (!status) return os_failure(status.error());
  if (status->size > max_bytes) return std::unexpected(std::string(kFileTooLarge));
  std::string content;
  content.reserve(static_cast<std::size_t>(status->size));
  std::byte buffer[kReadChunk];
  for (;;) {
    const auto count = platform::read(*file, buffer);
    if (!count) return os_failure(count.error());
    if (*count == 0) break;
    if (*count > max_bytes - content.size()) return std::unexpected(std::string(kFileTooLarge));
    content.append(reinterpret_cast<const char*>(buffer), *count);
  }
  return content;
}

IoResult create_new_synced(const std::filesystem::path& path, std::string_view text) {
  return write_through_temporary(path, text, Replace::no);
}

IoResult replace_through_temporary(const std::filesystem::path& target, std::string_view text) {
  return write_through_temporary(target, text, Replace::yes);
}

}  // namespace pictavor::xmp
