// Volume identity: the mount table and the volume names of Linux, statfs on macOS.
#include "fsops/platform_volume.h"

#include <sys/stat.h>
#ifdef __APPLE__
#include <sys/mount.h>
#include <sys/param.h>
#else
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "fsops/platform.h"

namespace pictavor::platform {
namespace {

namespace fs = std::filesystem;

// mountinfo writes space, tab, newline and backslash in names as octal escapes (\040).
std::string unescape_octal(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' &&
        text[i + 1] <= '7' && text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
      out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// udev writes unsafe characters of a label as \xHH.
std::string unescape_hex(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Whether `path` is `folder` or lies below it, comparing whole components.
std::optional<fs::path> below(const fs::path& path, const fs::path& folder) {
  auto [folder_end, path_at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  if (folder_end != folder.end()) {
    // A trailing empty component ("/mnt/") matches too.
    if (std::next(folder_end) == folder.end() && folder_end->empty()) return fs::path();
    return std::nullopt;
  }
  fs::path rest;
  for (; path_at != path.end(); ++path_at) rest /= *path_at;
  return rest;
}

std::string generic_text(const fs::path& path) {
  std::string text = path.generic_string();
  while (text.starts_with('/')) text.erase(0, 1);
  return text;
}

}  // namespace

#ifdef __APPLE__

void VolumeFinder::load() { loaded_ = true; }

VolumeLocation VolumeFinder::locate(const fs::path& path, dev_t) {
  struct statfs info;
  if (::statfs(path.c_str(), &info) != 0) return {"", path.generic_string()};
  const fs::path mount_point = info.f_mntonname;
  const auto rest = below(path.lexically_normal(), mount_point);
  // A removable volume is mounted under /Volumes by its label.
  if (!rest || mount_point.parent_path() != "/Volumes") return {"", path.generic_string()};
  return {"label:" + mount_point.filename().string(), generic_text(*rest)};
}

#else

void VolumeFinder::load() {
  loaded_ = true;
  std::ifstream mountinfo("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mountinfo, line)) {
    // id parent major:minor root mount-point options [optional...] - type source options
    std::istringstream fields(line);
    std::string id, parent, numbers, root, mount_point;
    if (!(fields >> id >> parent >> numbers >> root >> mount_point)) continue;
    const auto colon = numbers.find(':');
    if (colon == std::string::npos) continue;
    std::string field, source;
    while (fields >> field && field != "-") {
    }
    std::string type;
    fields >> type >> source;
    try {
      const unsigned major_number = static_cast<unsigned>(std::stoul(numbers.substr(0, colon)));
      const unsigned minor_number = static_cast<unsigned>(std::stoul(numbers.substr(colon + 1)));
      mounts_.push_back({makedev(major_number, minor_number), unescape_octal(root), unescape_octal(mount_point),
                         unescape_octal(source)});
    } catch (const std::exception&) {
    }
  }
  // The label is kept only where no UUID names the device: a UUID survives a relabel.
  for (const auto& [folder, prefix] : {std::pair{"/dev/disk/by-label", "label:"}, std::pair{"/dev/disk/by-uuid", "uuid:"}}) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      struct stat info;
      if (::stat(entry.path().c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) continue;
      names_[info.st_rdev] = prefix + unescape_hex(entry.path().filename().string());
    }
  }
}

VolumeLocation VolumeFinder::locate(const fs::path& path, dev_t device) {
  if (!loaded_) load();
  const fs::path normal = path.lexically_normal();
  const Mount* best = nullptr;
  fs::path best_rest;
  for (const Mount& mount : mounts_) {
    if (mount.device != device) continue;
    const auto rest = below(normal, mount.mount_point);
    if (!rest) continue;
    if (best == nullptr || mount.mount_point.native().size() > best->mount_point.native().size()) {
      best = &mount;
      best_rest = *rest;
    }
  }
  if (best == nullptr) return {"", normal.generic_string()};
  std::optional<std::string> volume;
  if (auto name = names_.find(device); name != names_.end()) volume = name->second;
  // File systems without a block device of their own (btrfs subvolumes) show another
  // device number than their source's. Asked once per device: every file of a card is
  // located.
  if (!volume && best->source.starts_with("/dev/")) {
    auto [known, inserted] = source_names_.try_emplace(device);
    struct stat info;
    if (inserted && ::stat(best->source.c_str(), &info) == 0 && S_ISBLK(info.st_mode))
      if (auto name = names_.find(info.st_rdev); name != names_.end()) known->second = name->second;
    volume = known->second;
  }
  if (!volume) return {"", normal.generic_string()};
  return {*volume, generic_text(fs::path(best->root) / best_rest)};
}

#endif

}  // namespace pictavor::platform
