// Streaming XXH3 digests of files; the source of every content comparison of the import.
#include "fsops/digest.h"

#include <xxhash.h>

#include <memory>
#include <vector>

#include "text.h"

namespace pictavor {
namespace {

// Lets unique_ptr free the XXH3 state on every return of digest_rest, including the early returns
// on a read failure.
struct StateDeleter {
  void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};

// Opens, positions and streams through one freshly allocated kChunkSize buffer. A failure of the
// open, the seek or a read comes back as the system's text for that error.
Result<std::uint64_t> digest_of(const std::filesystem::path& path, std::uint64_t offset) {
  auto file = platform::open_read(path);
  if (!file) return std::unexpected(os_error_text(file.error()));
  // A new descriptor already starts at 0. An offset at or past the end is a valid lseek, so the
  // first read returns 0 and the result is the digest of empty input.
  if (offset != 0) {
    if (auto moved = platform::seek(*file, offset); !moved) return std::unexpected(os_error_text(moved.error()));
  }
  std::vector<std::byte> buffer(kChunkSize);
  return digest_rest(*file, buffer);
}

}  // namespace

// Reads from the file's current position until a read returns 0. The span's size sets how much
// each read asks for.
Result<std::uint64_t> digest_rest(const platform::File& file, std::span<std::byte> buffer) {
  std::unique_ptr<XXH3_state_t, StateDeleter> state(XXH3_createState());
  if (!state || XXH3_64bits_reset(state.get()) != XXH_OK) return std::unexpected("cannot start digest");
  for (;;) {
    auto count = platform::read(file, buffer);
    if (!count) return std::unexpected(os_error_text(count.error()));
    if (*count == 0) break;
    XXH3_64bits_update(state.get(), buffer.data(), *count);
  }
  return XXH3_64bits_digest(state.get());
}

Result<std::uint64_t> file_digest(const std::filesystem::path& path) { return digest_of(path, 0); }

Result<std::uint64_t> file_digest_from(const std::filesystem::path& path, std::uint64_t offset) {
  return digest_of(path, offset);
}

Result<Comparison> same_file_content(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto status_a = platform::status(a);
  if (!status_a) return std::unexpected(os_error_text(status_a.error()));
  auto status_b = platform::status(b);
  if (!status_b) return std::unexpected(os_error_text(status_b.error()));
  // Different sizes settle the answer without reading either file, and only equal sizes pay for
  // two digests. The digest of `a` is taken before that of `b`, so an error in `a` is the one
  // returned.
  if (status_a->size != status_b->size) return Comparison::different;
  auto digest_a = file_digest(a);
  if (!digest_a) return std::unexpected(digest_a.error());
  auto digest_b = file_digest(b);
  if (!digest_b) return std::unexpected(digest_b.error());
  return *digest_a == *digest_b ? Comparison::equal : Comparison::different;
}

// platform::status follows symlinks, so a link and its target compare as the same file.
bool is_same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto status_a = platform::status(a);
  auto status_b = platform::status(b);
  return status_a && status_b && status_a->device == status_b->device && status_a->inode == status_b->inode;
}

}  // namespace pictavor
