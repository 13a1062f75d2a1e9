// Whole-file and tail digests (XXH3, 64-bit, seed 0) streamed in 1 MiB chunks, and the
// comparisons built on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "fsops/platform.h"
#include "records.h"

namespace pictavor {

// Every operation that reads a file uses one buffer of this size, reused for every chunk.
inline constexpr std::size_t kChunkSize = 1 << 20;

// The digest of the file's whole content, or the system error of the open or a read.
Result<std::uint64_t> file_digest(const std::filesystem::path& path);

// The digest of the content from `offset` (counted from the start) to the end.
Result<std::uint64_t> file_digest_from(const std::filesystem::path& path, std::uint64_t offset);

// The digest of what remains to be read from an open file, read into `buffer`.
Result<std::uint64_t> digest_rest(const platform::File& file, std::span<std::byte> buffer);

enum class Comparison { equal, different };

// Sizes first, then digests. The first failing status query or digest is returned.
Result<Comparison> same_file_content(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether both paths lead to one and the same file (same device and inode), whatever the
// names, links or mounts they were reached through. False when either cannot be queried.
bool is_same_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace pictavor
