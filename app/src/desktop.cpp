// Desktop commands. Every tool is started with an argument vector (no shell), and a folder or
// volume handed to a tool must be an absolute path, so it can never be taken for an option.
#include "desktop.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "fsops/platform.h"
#include "process.h"
#include "text.h"

namespace pictavor {
namespace {

// A leading "/" means the argument can never begin with "-" and be read as an option. "what" only
// labels the message, as in "folder is not an absolute path: -a".
Result<void> require_absolute(std::string_view what, std::string_view path) {
  // A NUL would silently cut the argument short.
  if (!path.starts_with('/') || path.find('\0') != std::string_view::npos)
    return std::unexpected(std::string(what) + " is not an absolute path: " + std::string(path));
  return {};
}

// Takes the command by value and appends the tail, so the platform's stored vector is never
// changed.
std::vector<std::string> with(std::vector<std::string> command, std::initializer_list<std::string_view> tail) {
  for (auto item : tail) command.emplace_back(item);
  return command;
}

// The text after the last ".", absent when there is no "." or only a leading one.
std::optional<std::string_view> extension_of(std::string_view name) {
  // In "..", the last dot sits at index 1 and would give an empty extension, so the name is
  // excluded here. ".profile" has its only dot at 0 and so has no extension either.
  if (name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// Any successful stat counts, whatever kind of entry it is. stat follows symbolic links, so a
// dangling link counts as absent.
bool exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

// Looks up the effective user's name. Any failure gives the empty name, and linux_desktop turns
// that into no mount roots.
std::string login_name() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return {};
  return found->pw_name ? found->pw_name : "";
}

}  // namespace

DesktopPlatform macos_desktop() {
  return DesktopPlatform{
      .applications_folder = "/Applications",
      .mount_roots = {"/Volumes"},
      .open_app_command = {"open", "-a"},
      .reveal_command = {"open"},
      .eject_command = {"diskutil", "eject"},
  };
}

// The open command is empty, so with() makes the application path itself the program that is
// started.
DesktopPlatform linux_desktop(std::string_view user_name) {
  DesktopPlatform platform{
      .applications_folder = "/Applications",
      .mount_roots = {},
      .open_app_command = {},
      .reveal_command = {"xdg-open"},
      .eject_command = {"gio", "mount", "--eject"},
  };
  // A user name holding "/" would reach into another folder; udisks never makes one.
  if (!user_name.empty() && user_name.find('/') == std::string_view::npos) {
    // Both udisks locations are listed; media_folder takes the first one that exists.
    platform.mount_roots.push_back("/media/" + std::string(user_name));
    platform.mount_roots.push_back("/run/media/" + std::string(user_name));
  }
  return platform;
}

DesktopPlatform native_desktop() {
#ifdef __APPLE__
  return macos_desktop();
#else
  return linux_desktop(login_name());
#endif
}

PlatformInfo native_platform_info() {
#ifdef __APPLE__
  return PlatformInfo{.os = "macos", .file_manager = "Finder"};
#else
  return PlatformInfo{.os = "linux", .file_manager = "Files"};
#endif
}

// These are the parent folders, without the user name that linux_desktop adds to its mount roots.
std::vector<std::string> removable_media_roots() {
#ifdef __APPLE__
  return {"/Volumes"};
#else
  return {"/media", "/run/media"};
#endif
}

// The list's order decides, so on Linux /media/USER is preferred over /run/media/USER when both
// exist.
std::optional<std::string> media_folder(const DesktopPlatform& platform) {
  for (const std::string& root : platform.mount_roots)
    if (exists(root)) return root;
  return std::nullopt;
}

std::optional<std::string> documents_folder() {
  const std::optional<std::filesystem::path> home_path = platform::home_folder();
  // A relative home is refused, so any folder returned is absolute and passes require_absolute.
  if (!home_path || !home_path->is_absolute()) return std::nullopt;
  const std::string& home = home_path->native();
  // Joined by hand so that a home ending in "/" gives no doubled separator. When Documents is
  // missing, the home folder itself is returned.
  const std::string documents = home + (home.ends_with('/') ? "" : "/") + "Documents";
  return exists(documents) ? documents : home;
}

// Splits on every "/" and drops empty names and ".", but keeps "..". "//Volumes/./CARD" gives "/",
// "Volumes", "CARD". The loop runs while start <= size so that the name after the last "/" is read
// too.
std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> components;
  if (path.starts_with('/')) components.emplace_back("/");
  size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto name = path.substr(start, end - start);
    if (!name.empty() && name != ".") components.emplace_back(name);
    start = end + 1;
  }
  return components;
}

std::optional<std::filesystem::path> find_photolab(const DesktopPlatform& platform) {
  std::error_code error;
  // The error_code overloads keep a missing or unreadable folder from throwing; either case finds
  // nothing.
  std::filesystem::directory_iterator entries(platform.applications_folder, error);
  if (error) return std::nullopt;
  std::vector<std::filesystem::path> found;
  // Incrementing with an error_code stops the walk at the first failure without throwing, and
  // matches found before it are kept.
  for (auto entry = std::filesystem::begin(entries); entry != std::filesystem::end(entries);
       entry.increment(error)) {
    if (error) break;
    const std::string name = path_text(entry->path().filename());
    // The extension is compared case-sensitively, so "X.APP" is skipped, while the two words are
    // searched in the lower-cased name in any order.
    if (extension_of(name) != "app") continue;
    const std::string lower = lower_unicode(name);
    if (lower.find("dxo") == std::string::npos || lower.find("photolab") == std::string::npos) continue;
    found.push_back(entry->path());
  }
  if (found.empty()) return std::nullopt;
  // path's ordering compares component by component, each as bytes.
  return *std::ranges::max_element(found);
}

Result<void> open_photolab(const DesktopPlatform& platform, std::string_view folder) {
  const auto application = find_photolab(platform);
  if (!application) return std::unexpected(std::string("DxO PhotoLab not found"));
  // The application is looked up before the folder is checked, so with no application the error is
  // "not found" even for a relative folder.
  if (auto refused = require_absolute("folder", folder); !refused) return refused;
  // On macOS this runs: open -a APPLICATION FOLDER.
  return spawn_detached(with(platform.open_app_command, {application->native(), folder}));
}

Result<void> reveal_folder(const DesktopPlatform& platform, std::string_view folder) {
  if (auto refused = require_absolute("folder", folder); !refused) return refused;
  return spawn_detached(with(platform.reveal_command, {folder}));
}

std::optional<std::string> source_volume(const DesktopPlatform& platform, std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  // Comparing components rather than text makes doubled slashes and "." in either path irrelevant,
  // while letter case still matters.
  const auto components = path_components(path);
  for (const auto& root : platform.mount_roots) {
    const auto root_components = path_components(root);
    if (root_components.empty() || root_components.front() != "/") continue;
    // The path needs at least one component beyond the root, so a mount root is never a volume by
    // itself.
    if (components.size() <= root_components.size()) continue;
    if (!std::equal(root_components.begin(), root_components.end(), components.begin())) continue;
    std::string candidate;
    // Index 0 is "/", so the loop rebuilds the root from its names and adds the next component:
    // root /Volumes and path /Volumes//CARD/./DCIM give /Volumes/CARD.
    for (size_t index = 1; index <= root_components.size(); ++index)
      candidate += "/" + components[index];
    // The first matching root decides. If its volume no longer exists, no later root is tried.
    return exists(candidate) ? std::optional(candidate) : std::nullopt;
  }
  return std::nullopt;
}

Result<void> eject_volume(const DesktopPlatform& platform, std::string_view volume) {
  if (auto refused = require_absolute("volume", volume); !refused) return refused;
  // Waits for the tool and captures its output. Only the exit status and the error output shape
  // the result.
  auto output = run_and_capture(with(platform.eject_command, {volume}));
  if (!output) return std::unexpected(output.error());
  if (output->exited_zero) return {};
  // A nonzero exit is reported as text. Invalid UTF-8 is replaced rather than refused and
  // surrounding white space is trimmed, so empty output gives an empty error text.
  return std::unexpected(trim_unicode_whitespace(utf8_lossy(output->error_output)));
}

}  // namespace pictavor
