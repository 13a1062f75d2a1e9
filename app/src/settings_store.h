// The settings of the form, kept from one run to the next in "config.json" in the per-user
// settings folder. Loading never fails; saving replaces the file in one step.
#pragma once

#include <filesystem>
#include <functional>

#include "records.h"

namespace pictavor {

// The per-user settings folder: the platform's configuration folder joined with the
// application identifier ("Library/Application Support" under the home folder on macOS;
// $XDG_CONFIG_HOME, or ".config" under the home folder, elsewhere). Fails when no home
// folder is known.
Result<std::filesystem::path> config_dir();

class SettingsStore {
 public:
  using Locator = std::function<Result<std::filesystem::path>()>;

  explicit SettingsStore(Locator locate_folder = config_dir);

  // The stored settings, or the defaults when there is no folder, no readable file or the
  // file is not a valid `Config` (the whole file is then ignored). An old default video
  // template is replaced by the current one. Never writes.
  Config load() const;

  // Writes the whole `Config` to "config.json.tmp", forces it to storage, then renames it
  // over "config.json", creating the folder first. Fails with the system's text of the
  // first step that fails; the previous "config.json" is then left as it was.
  Result<void> save(const Config& config) const;

 private:
  Locator locate_folder_;
};

}  // namespace pictavor
