// The verified copy: the only way the import writes a file. The copy goes through a hidden
// temporary file, is forced to storage, read back from the device and compared by digest,
// and only then takes its final name, without replacing anything unless told to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "fsops/platform.h"
#include "records.h"

namespace pictavor {

// Told the length of each chunk once it has been written to the temporary file.
using ChunkReporter = std::function<void(std::uint64_t)>;

enum class Overwrite { no, yes };

// Copies `source` to `destination` through "<folder>/.<name>.pictavor-part", creating the
// missing folders. Fails with "no parent", "checksum mismatch", "destination exists" or the
// system error; on failure the temporary file is removed and `destination` is untouched.
Result<void> copy_verified(const std::filesystem::path& source, const std::filesystem::path& destination,
                           Overwrite overwrite, const ChunkReporter& reporter);

// The temporary path a copy to `destination` goes through.
std::filesystem::path temporary_path_for(const std::filesystem::path& destination);

// Writes the whole buffer, repeating interrupted and partial writes. A write that accepts
// nothing fails with "failed to write whole buffer".
Result<void> write_all(const platform::File& file, std::span<const std::byte> buffer);

}  // namespace pictavor
