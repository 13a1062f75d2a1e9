// Source keys from a status query and the volume finder.
#include "history/source_keys.h"

#include "fsops/platform.h"

namespace pictavor {

// Only a regular file with a known modification time gets a key. The time becomes nanoseconds:
// tv_sec 1700000000 with tv_nsec 123456789 gives 1700000000123456789.
std::optional<SourceKey> SourceKeys::key_of(const std::string& path) {
  const auto status = platform::status(path);
  if (!status || status->type != platform::FileType::regular || !status->modified) return std::nullopt;
  platform::VolumeLocation location = finder_.locate(path, status->device);
  return SourceKey{
      .volume = std::move(location.volume),
      .path = std::move(location.path),
      .size = status->size,
      .modified_ns = static_cast<std::int64_t>(status->modified->tv_sec) * 1'000'000'000 + status->modified->tv_nsec,
  };
}

// A folder whose status cannot be read gives the same empty volume as an unknown one.
std::string SourceKeys::volume_of(const std::string& folder) {
  const auto status = platform::status(folder);
  if (!status) return "";
  return finder_.locate(folder, status->device).volume;
}

}  // namespace pictavor
