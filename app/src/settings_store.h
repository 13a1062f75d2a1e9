// The settings of the form, kept from one run to the next in "config.json" in the per-user
// settings folder. Loading never fails; saving replaces the file in one step.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "records.h"
#include "system_language.h"

namespace pictavor {

// The per-user settings folder: the platform's configuration folder joined with the
// application identifier ("Library/Application Support" under the home folder on macOS;
// $XDG_CONFIG_HOME, or ".config" under the home folder, elsewhere). Fails when no home
// folder is known.
Result<std::filesystem::path> config_dir();

class SettingsStore {
 public:
  using Locator = std::function<Result<std::filesystem::path>()>;
  // The language of a first start, "fr" or "en".
  using LanguageSource = std::function<std::string()>;

  explicit SettingsStore(Locator locate_folder = config_dir, LanguageSource first_start_language = system_language);

  // The stored settings. A key whose value cannot be read takes its default and the others
  // are kept. With no folder, no readable file, or a file that is not a JSON object, the
  // defaults, in the system's language. An old default video template is replaced by the
  // current one. Never writes.
  Config load() const;

  // Writes the whole `Config` to "config.json.tmp", forces it to storage, then renames it
  // over "config.json", creating the folder first. A "config.json" from which nothing can
  // be read is first renamed aside to "config.json.broken-YYYYMMDD-HHMMSS", so that a
  // hand-edited file with a typo is never lost. Fails with the system's text of the first
  // step that fails; the previous "config.json" is then left as it was.
  Result<void> save(const Config& config) const;

 private:
  Locator locate_folder_;
  LanguageSource first_start_language_;
};

}  // namespace pictavor
