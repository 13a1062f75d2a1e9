// Whole-file and tail digests (XXH3, 64-bit, seed 0) streamed in 1 MiB chunks, and the
// comparisons built on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "fsops/platform.h"
#include "records.h"

namespace pictavor {

// Every operation that reads a file uses one buffer of this size, reused for every chunk.
inline constexpr std::size_t kChunkSize = 1 << 20;

// One zero-filled buffer of kChunkSize bytes, aligned so that a read-back from the device
// can fill it directly (platform::open_read_from_device).
class ChunkBuffer {
 public:
  ChunkBuffer() : blocks_(std::make_unique<Block[]>(kChunkSize / sizeof(Block))) {}
  std::span<std::byte> bytes() { return {reinterpret_cast<std::byte*>(blocks_.get()), kChunkSize}; }

 private:
  struct alignas(platform::kDeviceReadAlignment) Block {
    std::byte bytes[platform::kDeviceReadAlignment];
  };
  static_assert(kChunkSize % sizeof(Block) == 0);
  std::unique_ptr<Block[]> blocks_;
};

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
