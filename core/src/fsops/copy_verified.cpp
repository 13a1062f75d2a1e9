// Verified copy through a temporary file in the destination's own folder, so that the
// final rename is atomic and a reader never sees a partial file under the final name.
#include "fsops/copy_verified.h"

#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "fsops/digest.h"
#include "text.h"

namespace pictavor {
namespace {

constexpr std::size_t kLargestWrite = 2147483647;

struct StateDeleter {
  void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};

std::unexpected<std::string> system_error(int error_number) {
  return std::unexpected(os_error_text(error_number));
}

// Steps from the open source to the renamed copy; the caller removes the temporary file
// when this fails.
Result<void> copy_through(const std::filesystem::path& temporary, const std::filesystem::path& destination,
                          platform::File& source, Overwrite overwrite, const ChunkReporter& reporter) {
  auto target = platform::open_write_truncate(temporary);
  if (!target) return system_error(target.error());

  ChunkBuffer chunk_buffer;
  const std::span<std::byte> buffer = chunk_buffer.bytes();
  std::unique_ptr<XXH3_state_t, StateDeleter> state(XXH3_createState());
  if (!state || XXH3_64bits_reset(state.get()) != XXH_OK) return std::unexpected("cannot start digest");
  platform::advise_sequential(source);
  std::uint64_t written_bytes = 0;
  for (;;) {
    auto count = platform::read(source, buffer);
    if (!count) return system_error(count.error());
    if (*count == 0) break;
    const auto chunk = std::span<const std::byte>(buffer.first(*count));
    XXH3_64bits_update(state.get(), chunk.data(), chunk.size());
    if (auto written = write_all(*target, chunk); !written) return written;
    // The device writes this chunk while the next one is read, so the final force to
    // storage has little left to wait for.
    platform::start_writeback(*target, written_bytes, chunk.size());
    written_bytes += chunk.size();
    if (reporter) reporter(chunk.size());
  }
  const std::uint64_t source_digest = XXH3_64bits_digest(state.get());

  if (auto synced = platform::sync_file(*target); !synced) return system_error(synced.error());

  // The copy keeps the photo's modification time; nothing else of the source's attributes.
  if (auto source_status = platform::status(source); source_status && source_status->modified) {
    if (auto set = platform::set_modified_time(*target, *source_status->modified); !set)
      return system_error(set.error());
  }

  if (auto closed = platform::close(*target); !closed) return system_error(closed.error());

  // Read back what the device holds, not the pages this process just wrote.
  auto read_back = platform::open_read_from_device(temporary);
  if (!read_back) return system_error(read_back.error());
  platform::advise_sequential(*read_back);
  auto copy_digest = digest_rest(*read_back, buffer);
  if (!copy_digest) return std::unexpected(copy_digest.error());
  if (*copy_digest != source_digest) return std::unexpected("checksum mismatch");
  if (auto closed = platform::close(*read_back); !closed) return system_error(closed.error());

  if (overwrite == Overwrite::yes) {
    if (auto renamed = platform::rename_replace(temporary, destination); !renamed)
      return system_error(renamed.error());
    return {};
  }
  if (auto renamed = platform::rename_no_replace(temporary, destination); !renamed) {
    if (renamed.error() == EEXIST) return std::unexpected("destination exists");
    return system_error(renamed.error());
  }
  return {};
}

}  // namespace

std::filesystem::path temporary_path_for(const std::filesystem::path& destination) {
  std::filesystem::path name = ".";
  name += destination.filename();
  name += ".pictavor-part";
  return destination.parent_path() / name;
}

Result<void> copy_verified(const std::filesystem::path& source, const std::filesystem::path& destination,
                           Overwrite overwrite, const ChunkReporter& reporter) {
  const auto folder = destination.parent_path();
  if (folder.empty() || !destination.has_filename()) return std::unexpected("no parent");
  if (auto created = platform::create_folders(folder); !created) return system_error(created.error());

  const auto temporary = temporary_path_for(destination);
  auto source_file = platform::open_read(source);
  if (!source_file) {
    (void)platform::remove_file(temporary);
    return system_error(source_file.error());
  }
  auto copied = copy_through(temporary, destination, *source_file, overwrite, reporter);
  if (!copied) (void)platform::remove_file(temporary);
  return copied;
}

Result<void> write_all(const platform::File& file, std::span<const std::byte> buffer) {
  while (!buffer.empty()) {
    auto written = platform::write(file, buffer.first(std::min(buffer.size(), kLargestWrite)));
    if (!written) {
      if (written.error() == EINTR) continue;
      return system_error(written.error());
    }
    if (*written == 0) return std::unexpected("failed to write whole buffer");
    buffer = buffer.subspan(*written);
  }
  return {};
}

}  // namespace pictavor
