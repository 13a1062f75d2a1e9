// Where the platform keeps per-user application settings; the only place that knows.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "app_identity.h"
#include "settings_store.h"

namespace pictavor {
namespace {

// $HOME, or the password database's entry when HOME is unset or empty.
std::optional<std::filesystem::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0')
    return std::nullopt;
  return found->pw_dir;
}

}  // namespace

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
