// Where the platform keeps per-user application settings; the only place that knows.
#include <cstdlib>

#include "app_identity.h"
#include "fsops/platform.h"
#include "settings_store.h"

namespace pictavor {
using platform::home_folder;

Result<std::filesystem::path> config_dir() {
#ifdef __APPLE__
  const auto home = home_folder();
  if (!home) return std::unexpected(std::string("no home folder"));
  return *home / "Library" / "Application Support" / kAppIdentifier;
#else
  // A relative XDG_CONFIG_HOME is invalid by the XDG rules and is ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
    return std::filesystem::path(xdg) / kAppIdentifier;
  const auto home = home_folder();
  if (!home) return std::unexpected(std::string("no home folder"));
  return *home / ".config" / kAppIdentifier;
#endif
}

}  // namespace pictavor
