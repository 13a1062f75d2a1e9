// The verified copy: the only way the import writes a file. The copy goes through a hidden
// temporary file of its own, is forced to storage, read back from the device and compared
// by digest, and only then takes its final name, without replacing anything unless told to.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fsops/platform.h"
#include "records.h"

namespace pictavor {

// Told the length of each chunk once it has been written to the temporary file.
using ChunkReporter = std::function<void(std::uint64_t)>;

enum class Overwrite { no, yes };

// How often the source is read. Twice: once for the copy, then again from the device,
// bypassing the cache, before the copy takes its final name; for a copy after which the
// source is deleted, so that one wrong read (a card reader, a cable, a FUSE or network file
// system) never becomes the only copy.
enum class SourceReads { once, twice };

struct CopyOptions {
  Overwrite overwrite = Overwrite::no;
  ChunkReporter reporter;
  SourceReads source_reads = SourceReads::once;
  // The digest the copy must have when it is known from elsewhere: a backup made from the
  // library copy must hold the original's bytes, not those of one read of the library copy.
  std::optional<std::uint64_t> expected_digest;
};

struct CopyOutcome {
  std::uint64_t digest = 0;  // of the content now under the destination name
  // False when the file system accepted the source's modification time but did not keep
  // it (some FUSE mounts): the copy is sound, only its date is not the photo's.
  bool modification_time_kept = true;
};

// A failed copy: the text the user sees, and what the report's cause is decided from.
struct CopyFailure {
  enum class Kind {
    system,               // a system call failed with `error_number`
    read_back_differs,    // the copy read back from the device is not what was written
    source_reads_differ,  // the source gave two different reads
    other,                // the destination was taken or replaced, no parent, ...
  };
  // The side the failing call worked on: reading the source, or writing the copy.
  enum class Side { source, destination };

  std::string message;
  Kind kind = Kind::other;
  Side side = Side::destination;
  int error_number = 0;

  bool operator==(const CopyFailure&) const = default;
};

// The failure of a copy whose source read differently the second time.
inline constexpr std::string_view kSourceReadsDiffer = "the source gave two different reads";
// The failure of a copy whose temporary file or final name another program replaced.
inline constexpr std::string_view kCopyReplaced = "the copy was replaced by another program";

// Copies `source` to `destination` through a temporary file of `temporary_path_for`,
// creating the missing folders. Fails with "no parent", "checksum mismatch", "destination
// exists", `kSourceReadsDiffer`, `kCopyReplaced` or the system error (with its errno and
// the side it struck); on failure this copy's
// own temporary file and the folders it created are removed and `destination` is untouched
// (unless another program replaced the copy after its rename). The copy gets the source's
// access and modification times, nothing else of its attributes.
std::expected<CopyOutcome, CopyFailure> copy_verified(const std::filesystem::path& source,
                                                      const std::filesystem::path& destination,
                                                      const CopyOptions& options);

// The same with the source read once and no digest known beforehand.
Result<void> copy_verified(const std::filesystem::path& source, const std::filesystem::path& destination,
                           Overwrite overwrite, const ChunkReporter& reporter);

// A new temporary path for a copy to `destination`, different on every call, in the same
// folder: ".<name>.<host>-<pid>-<random>.pictavor-part", where <name> is the destination's
// file name cut (at a UTF-8 boundary) so the whole name fits in 255 bytes, <host> this
// machine's name reduced to letters, digits and "_", <pid> this process's id and <random>
// 16 hexadecimal digits. Create it with platform::open_create_new.
std::filesystem::path temporary_path_for(const std::filesystem::path& destination);

// Removes the leftovers of interrupted copies from `folder`: temporary files of this
// machine whose process no longer runs, and any file named like a temporary file
// (".<...>.pictavor-part") that has not changed for a day. Nothing else is touched; links
// and folders are never followed or removed, and failures are ignored.
void remove_leftover_temporaries(const std::filesystem::path& folder);
// The same, ages counted at the time `now`.
void remove_leftover_temporaries(const std::filesystem::path& folder, const timespec& now);

// Writes the whole buffer, repeating interrupted and partial writes. A write that accepts
// nothing fails with "failed to write whole buffer".
Result<void> write_all(const platform::File& file, std::span<const std::byte> buffer);

}  // namespace pictavor
