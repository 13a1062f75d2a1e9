// The desktop around an import: finding DxO PhotoLab and opening a folder in it, showing a
// folder in the file manager, finding the volume that holds the source and ejecting it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records.h"

namespace pictavor {

// Where the desktop keeps things and which tools act on it. The commands only read these
// values, so tests build their own with temporary folders and fake tools.
struct DesktopPlatform {
  std::filesystem::path applications_folder;  // searched, not recursively, for DxO PhotoLab
  std::vector<std::string> mount_roots;       // absolute folders whose sub-folders are volumes
  std::vector<std::string> open_app_command;  // followed by the application and the folder
  std::vector<std::string> reveal_command;    // followed by the folder
  std::vector<std::string> eject_command;     // followed by the volume
};

// macOS: "/Applications", "/Volumes", `open -a`, `open`, `diskutil eject`.
DesktopPlatform macos_desktop();

// Linux: the same applications folder; volumes mounted by udisks under /media/USER and
// /run/media/USER; the application started directly, `xdg-open`, `gio mount --eject`.
DesktopPlatform linux_desktop(std::string_view user_name);

// The platform this program was built for (on Linux, for the user running it).
DesktopPlatform native_desktop();

// The last (in path order) entry of the applications folder whose name ends in ".app" and
// whose lower-cased name contains "dxo" and "photolab"; nothing when there is none or the
// folder cannot be listed.
std::optional<std::filesystem::path> find_photolab(const DesktopPlatform& platform);

// Starts DxO PhotoLab on the folder without waiting for it. Fails with "DxO PhotoLab not
// found", with a refusal when `folder` is not an absolute path, or with the system's text
// when the tool cannot be started.
Result<void> open_photolab(const DesktopPlatform& platform, std::string_view folder);

// Shows the folder in the file manager without waiting. Fails like `open_photolab`.
Result<void> reveal_folder(const DesktopPlatform& platform, std::string_view folder);

// The mount folder holding `path` (a mount root joined with the path's next component) when
// it exists; nothing otherwise.
std::optional<std::string> source_volume(const DesktopPlatform& platform, std::string_view path);

// Ejects the volume and waits for the tool. Fails with the tool's trimmed error output when
// it ends unsuccessfully, with a refusal when `volume` is not an absolute path, or with the
// system's text when it cannot be started.
Result<void> eject_volume(const DesktopPlatform& platform, std::string_view volume);

// What the page words by the platform: "linux" or "macos", and the file manager's name
// ("Files" or "Finder").
struct PlatformInfo {
  std::string os;
  std::string file_manager;
};
PlatformInfo native_platform_info();

// Where the desktop mounts removable media: "/media" and "/run/media" on Linux, "/Volumes"
// on macOS.
std::vector<std::string> removable_media_roots();

// The first folder of `platform.mount_roots` that exists: where a picker looking for a
// card opens; nothing when there is none.
std::optional<std::string> media_folder(const DesktopPlatform& platform);

// The user's Documents folder when it exists, else the home folder; nothing when neither
// is known.
std::optional<std::string> documents_folder();

// The components of a path as the desktop commands see them: "/" first for an absolute
// path, then every non-empty name other than ".".
std::vector<std::string> path_components(std::string_view path);

}  // namespace pictavor
