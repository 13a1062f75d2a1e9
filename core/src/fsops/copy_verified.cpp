// Verified copy through a temporary file in the destination's own folder, so that the
// final rename is atomic and a reader never sees a partial file under the final name.
#include "fsops/copy_verified.h"

#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "fsops/digest.h"
#include "text.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLargestWrite = 2147483647;
constexpr std::size_t kLongestName = 255;  // bytes, on every file system a library lives on
constexpr std::string_view kTemporaryEnding = ".pictavor-part";
constexpr std::size_t kLongestHostTag = 32;
constexpr std::size_t kRandomDigits = 16;
constexpr std::int64_t kLeftoverAgeSeconds = 24 * 60 * 60;
// FAT keeps modification times to 2 seconds, exFAT to 10 ms: a time within this is kept.
constexpr std::int64_t kTimeToleranceNanoseconds = 2'000'000'000;
constexpr int kTemporaryAttempts = 4;

struct StateDeleter {
  void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};

std::unexpected<std::string> system_error(int error_number) {
  return std::unexpected(os_error_text(error_number));
}

using CopySide = CopyFailure::Side;
template <typename T>
using CopyResult = std::expected<T, CopyFailure>;

std::unexpected<CopyFailure> failed_call(CopySide side, int error_number) {
  return std::unexpected(CopyFailure{.message = os_error_text(error_number),
                                     .kind = CopyFailure::Kind::system,
                                     .side = side,
                                     .error_number = error_number});
}

std::unexpected<CopyFailure> failed(CopyFailure::Kind kind, std::string_view message) {
  return std::unexpected(
      CopyFailure{.message = std::string(message), .kind = kind, .side = CopySide::destination, .error_number = 0});
}

// Writes the whole buffer, repeating interrupted and partial writes; 0 when a write
// accepts nothing.
std::expected<void, int> write_whole(const platform::File& file, std::span<const std::byte> buffer) {
  while (!buffer.empty()) {
    auto written = platform::write(file, buffer.first(std::min(buffer.size(), kLargestWrite)));
    if (!written) {
      if (written.error() == EINTR) continue;
      return std::unexpected(written.error());
    }
    if (*written == 0) return std::unexpected(0);
    buffer = buffer.subspan(*written);
  }
  return {};
}

constexpr std::string_view kNothingWritten = "failed to write whole buffer";

// The machine's name in a form that survives in a file name and splits off again: letters
// and digits, everything else "_".
const std::string& host_tag() {
  static const std::string tag = [] {
    std::string text = platform::host_name().substr(0, kLongestHostTag);
    for (char& c : text) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (!plain) c = '_';
    }
    return text.empty() ? std::string("host") : text;
  }();
  return tag;
}

std::uint64_t random_number() {
  static std::mutex mutex;
  static std::mt19937_64 generator = [] {
    std::seed_seq seed{static_cast<std::uint64_t>(std::random_device{}()),
                       static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
                       static_cast<std::uint64_t>(platform::current_process_id())};
    return std::mt19937_64(seed);
  }();
  std::lock_guard lock(mutex);
  return generator();
}

std::string hex_digits(std::uint64_t value) {
  std::string text(kRandomDigits, '0');
  for (std::size_t i = kRandomDigits; i-- > 0; value >>= 4) text[i] = "0123456789abcdef"[value & 0xF];
  return text;
}

// The first `limit` bytes of `name`, or fewer so that no UTF-8 sequence is cut in two.
std::string utf8_prefix(const std::string& name, std::size_t limit) {
  if (name.size() <= limit) return name;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

struct TemporaryName {
  std::string host;
  long process_id = 0;
};

// The host and process of a temporary name of this program, if `name` is one.
std::optional<TemporaryName> parse_temporary_name(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(kTemporaryEnding)) return std::nullopt;
  name.remove_suffix(kTemporaryEnding.size());
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view tag = name.substr(dot + 1);
  const std::size_t last_dash = tag.rfind('-');
  if (last_dash == std::string_view::npos || tag.size() - last_dash - 1 != kRandomDigits) return std::nullopt;
  const std::size_t pid_dash = tag.rfind('-', last_dash - 1);
  if (pid_dash == std::string_view::npos || pid_dash == 0 || last_dash == 0) return std::nullopt;
  TemporaryName parsed;
  parsed.host = std::string(tag.substr(0, pid_dash));
  const std::string_view digits = tag.substr(pid_dash + 1, last_dash - pid_dash - 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed.process_id);
  if (error != std::errc() || end != digits.data() + digits.size() || parsed.process_id <= 0) return std::nullopt;
  return parsed;
}

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

bool same_identity(const platform::FileStatus& a, const platform::FileStatus& b) {
  return a.device == b.device && a.inode == b.inode;
}

// Removes the folders a failed copy created, innermost first; one that holds anything
// (another copy's file) stops the removal.
void remove_created_folders(const std::vector<fs::path>& created) {
  for (auto folder = created.rbegin(); folder != created.rend(); ++folder)
    if (!platform::remove_folder(*folder)) break;
}

// The digest of what the device holds for `path`, read on `side`.
CopyResult<std::uint64_t> device_digest(const fs::path& path, const platform::FileStatus& expected_identity,
                                        std::span<std::byte> buffer, CopySide side) {
  auto file = platform::open_read_from_device(path);
  if (!file) return failed_call(side, file.error());
  auto identity = platform::status(*file);
  if (!identity) return failed_call(side, identity.error());
  if (!same_identity(*identity, expected_identity)) return failed(CopyFailure::Kind::other, kCopyReplaced);
  platform::advise_sequential(*file);
  std::unique_ptr<XXH3_state_t, StateDeleter> state(XXH3_createState());
  if (!state || XXH3_64bits_reset(state.get()) != XXH_OK) return failed(CopyFailure::Kind::other, "cannot start digest");
  for (;;) {
    auto count = platform::read(*file, buffer);
    if (!count) return failed_call(side, count.error());
    if (*count == 0) break;
    XXH3_64bits_update(state.get(), buffer.data(), *count);
  }
  if (auto closed = platform::close(*file); !closed) return failed_call(side, closed.error());
  return XXH3_64bits_digest(state.get());
}

// Steps from the open temporary file to the renamed copy; the caller removes the temporary
// file when this fails.
CopyResult<CopyOutcome> copy_through(const fs::path& source_path, platform::File& source, const fs::path& temporary,
                                 platform::File& target, const fs::path& destination, const CopyOptions& options) {
  ChunkBuffer chunk_buffer;
  const std::span<std::byte> buffer = chunk_buffer.bytes();
  std::unique_ptr<XXH3_state_t, StateDeleter> state(XXH3_createState());
  if (!state || XXH3_64bits_reset(state.get()) != XXH_OK) return failed(CopyFailure::Kind::other, "cannot start digest");
  platform::advise_sequential(source);
  std::uint64_t written_bytes = 0;
  for (;;) {
    auto count = platform::read(source, buffer);
    if (!count) return failed_call(CopySide::source, count.error());
    if (*count == 0) break;
    const auto chunk = std::span<const std::byte>(buffer.first(*count));
    XXH3_64bits_update(state.get(), chunk.data(), chunk.size());
    if (auto written = write_whole(target, chunk); !written) {
      if (written.error() == 0) return failed(CopyFailure::Kind::other, kNothingWritten);
      return failed_call(CopySide::destination, written.error());
    }
    // The device writes this chunk while the next one is read, so the final force to
    // storage has little left to wait for.
    platform::start_writeback(target, written_bytes, chunk.size());
    written_bytes += chunk.size();
    if (options.reporter) options.reporter(chunk.size());
  }
  CopyOutcome outcome;
  outcome.digest = XXH3_64bits_digest(state.get());
  if (options.expected_digest && *options.expected_digest != outcome.digest)
    return failed(CopyFailure::Kind::read_back_differs, "checksum mismatch");

  if (auto synced = platform::sync_file(target); !synced) return failed_call(CopySide::destination, synced.error());

  // The copy keeps the photo's times; nothing else of the source's attributes.
  const auto source_status = platform::status(source);
  if (source_status && source_status->modified) {
    const timespec accessed = source_status->accessed.value_or(*source_status->modified);
    if (auto set = platform::set_times(target, accessed, *source_status->modified); !set)
      return failed_call(CopySide::destination, set.error());
  }
  auto written = platform::status(target);
  if (!written) return failed_call(CopySide::destination, written.error());
  if (source_status && source_status->modified) {
    const std::int64_t wanted = nanoseconds(*source_status->modified);
    const std::int64_t kept = written->modified ? nanoseconds(*written->modified) : wanted + 2 * kTimeToleranceNanoseconds;
    outcome.modification_time_kept = kept - wanted <= kTimeToleranceNanoseconds && wanted - kept <= kTimeToleranceNanoseconds;
  }
  if (auto closed = platform::close(target); !closed) return failed_call(CopySide::destination, closed.error());

  // Read back what the device holds, not the pages this process just wrote, and from the
  // very file this copy wrote.
  auto copy_digest = device_digest(temporary, *written, buffer, CopySide::destination);
  if (!copy_digest) return std::unexpected(copy_digest.error());
  if (*copy_digest != outcome.digest) return failed(CopyFailure::Kind::read_back_differs, "checksum mismatch");

  if (options.source_reads == SourceReads::twice) {
    auto original = platform::status(source);
    if (!original) return failed_call(CopySide::source, original.error());
    auto second_read = device_digest(source_path, *original, buffer, CopySide::source);
    if (!second_read) {
      if (second_read.error().message == kCopyReplaced)
        return failed(CopyFailure::Kind::source_reads_differ, kSourceReadsDiffer);
      return std::unexpected(second_read.error());
    }
    if (*second_read != outcome.digest) return failed(CopyFailure::Kind::source_reads_differ, kSourceReadsDiffer);
  }

  if (options.overwrite == Overwrite::yes) {
    if (auto renamed = platform::rename_replace(temporary, destination); !renamed)
      return failed_call(CopySide::destination, renamed.error());
  } else if (auto renamed = platform::rename_no_replace(temporary, destination); !renamed) {
    if (renamed.error() == EEXIST) return failed(CopyFailure::Kind::other, "destination exists");
    return failed_call(CopySide::destination, renamed.error());
  }
  // Another station importing into the same library may put its own copy under this name
  // right after the rename; the caller must not take that one for this source's copy.
  auto placed = platform::link_status(destination);
  if (!placed) return failed_call(CopySide::destination, placed.error());
  if (!same_identity(*placed, *written)) return failed(CopyFailure::Kind::other, kCopyReplaced);
  return outcome;
}

CopyResult<CopyOutcome> copy_into(const fs::path& source, const fs::path& destination, const CopyOptions& options,
                                  std::vector<fs::path>& created_folders) {
  auto source_file = platform::open_read(source);
  if (!source_file) return failed_call(CopySide::source, source_file.error());
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    const fs::path temporary = temporary_path_for(destination);
    auto target = platform::open_create_new(temporary);
    if (!target) {
      // Another copy's failure may just have removed the empty folder it had created.
      if (target.error() == ENOENT && attempt == 0) {
        auto created = platform::create_folders(destination.parent_path());
        if (!created) return failed_call(CopySide::destination, created.error());
        created_folders.insert(created_folders.end(), created->begin(), created->end());
        continue;
      }
      if (target.error() == EEXIST) continue;
      return failed_call(CopySide::destination, target.error());
    }
    auto copied = copy_through(source, *source_file, temporary, *target, destination, options);
    // The name is this copy's own, so removing it can remove nothing else.
    if (!copied) (void)platform::remove_file(temporary);
    return copied;
  }
  return failed_call(CopySide::destination, EEXIST);
}

}  // namespace

std::filesystem::path temporary_path_for(const std::filesystem::path& destination) {
  const std::string tag = host_tag() + "-" + std::to_string(platform::current_process_id()) + "-" +
                          hex_digits(random_number());
  const std::size_t fixed = 1 + 1 + tag.size() + kTemporaryEnding.size();
  const std::string name = utf8_prefix(destination.filename().native(), kLongestName - fixed);
  return destination.parent_path() / ("." + name + "." + tag + std::string(kTemporaryEnding));
}

void remove_leftover_temporaries(const std::filesystem::path& folder) {
  remove_leftover_temporaries(folder, platform::current_time());
}

void remove_leftover_temporaries(const std::filesystem::path& folder, const timespec& at) {
  auto entries = platform::list_folder(folder);
  if (!entries) return;
  const std::int64_t now = nanoseconds(at);
  for (const auto& entry : *entries) {
    const std::string_view name = entry.name;
    if (!name.starts_with('.') || !name.ends_with(kTemporaryEnding) || name.size() <= 1 + kTemporaryEnding.size())
      continue;
    if (entry.type != platform::FileType::regular && entry.type != platform::FileType::unknown) continue;
    const fs::path path = folder / entry.name;
    auto status = platform::link_status(path);
    if (!status || status->type != platform::FileType::regular) continue;
    const auto parsed = parse_temporary_name(name);
    const bool left_by_gone_process = parsed && parsed->host == host_tag() &&
                                      parsed->process_id != platform::current_process_id() &&
                                      platform::process_is_gone(parsed->process_id);
    const bool stale =
        status->changed && now - nanoseconds(*status->changed) > kLeftoverAgeSeconds * 1'000'000'000;
    if (left_by_gone_process || stale) (void)platform::remove_file(path);
  }
}

std::expected<CopyOutcome, CopyFailure> copy_verified(const std::filesystem::path& source,
                                                      const std::filesystem::path& destination,
                                                      const CopyOptions& options) {
  const auto folder = destination.parent_path();
  if (folder.empty() || !destination.has_filename()) return failed(CopyFailure::Kind::other, "no parent");
  auto created = platform::create_folders(folder);
  if (!created) return failed_call(CopySide::destination, created.error());
  // A folder exists only while a file is in it: a template too long for the file system
  // must not leave an empty chain behind for every photo that tried.
  auto copied = copy_into(source, destination, options, *created);
  if (!copied) remove_created_folders(*created);
  return copied;
}

Result<void> copy_verified(const std::filesystem::path& source, const std::filesystem::path& destination,
                           Overwrite overwrite, const ChunkReporter& reporter) {
  auto copied = copy_verified(source, destination, CopyOptions{.overwrite = overwrite, .reporter = reporter, .source_reads = SourceReads::once, .expected_digest = std::nullopt});
  if (!copied) return std::unexpected(copied.error().message);
  return {};
}

Result<void> write_all(const platform::File& file, std::span<const std::byte> buffer) {
  auto written = write_whole(file, buffer);
  if (!written) {
    if (written.error() == 0) return std::unexpected(std::string(kNothingWritten));
    return system_error(written.error());
  }
  return {};
}

}  // namespace pictavor
