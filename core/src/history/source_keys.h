// The keys by which the history knows source files again: volume, path on it, size and
// modification time, read from the file's status alone.
#pragma once

#include <optional>
#include <string>

#include "fsops/platform_volume.h"
#include "history/import_history.h"

namespace pictavor {

// Gives source files their keys, asking the system for its volumes once.
class SourceKeys {
 public:
  // The key of the file at `path`; nothing when its status cannot be read.
  std::optional<SourceKey> key_of(const std::string& path);

  // The volume holding `folder` ("" when unknown), for the record of an import.
  std::string volume_of(const std::string& folder);

 private:
  platform::VolumeFinder finder_;
};

}  // namespace pictavor
