// Finding the cards among the mounted volumes and counting what they hold.
#include "volume_watch.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "json_document.h"
#include "scan/source_scan.h"
#include "text.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;

// File systems of the kernel and the system, never a card or a drive.
constexpr std::string_view kSystemTypes[] = {
    "proc",   "sysfs",  "devtmpfs",   "devpts",  "cgroup", "cgroup2", "securityfs", "pstore",    "bpf",
    "debugfs", "tracefs", "configfs", "fusectl", "mqueue", "hugetlbfs", "autofs",   "binfmt_misc", "efivarfs",
    "rpc_pipefs", "nsfs", "overlay", "squashfs", "ramfs", "selinuxfs", "fuse.gvfsd-fuse", "fuse.portal"};

// "\040" and the other octal escapes of the mount table.
std::string unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Only a backslash followed by three octal digits is decoded, and the first digit is at most 3
    // so the value fits in a byte. "My\040Card" becomes "My Card" because 0*64 + 4*8 + 0 = 32. Any
    // other backslash is copied as it stands.
    const bool octal = field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
                       field[i + 3] >= '0' && field[i + 3] <= '7';
    if (octal) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// True only for paths strictly inside root. With root "/media" the prefix is "/media/", so
// "/media/CARD" is below it but "/media" and "/mediaX" are not. An empty root matches nothing.
bool is_below(const std::string& path, const std::string& root) {
  if (root.empty()) return false;
  const std::string prefix = root.ends_with('/') ? root : root + "/";
  return path.starts_with(prefix) && path.size() > prefix.size();
}

// The error_code overload turns a missing or unreadable path into false instead of an exception.
bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// "/media/CARD" gives "CARD". A path whose filename is empty, such as "/media/CARD/", is returned
// whole.
std::string last_component(const std::string& path) {
  const fs::path name = fs::path(path).filename();
  return name.empty() ? path : path_text(name);
}

}  // namespace

// Fields are split on whitespace: device, mount point, type. The device is dropped, later fields
// are ignored, and a line with fewer than three fields is skipped.
std::vector<MountEntry> parse_mount_table(std::string_view text) {
  std::vector<MountEntry> entries;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device, point, type;
    if (!(fields >> device >> point >> type)) continue;
    entries.push_back(MountEntry{unescape(point), unescape(type)});
  }
  return entries;
}

std::vector<MountEntry> read_mount_table() {
  // Without this proc file the table is empty and no volume is offered.
  std::ifstream file("/proc/self/mounts");
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  return parse_mount_table(text.str());
}

// Both the upper-case and the lower-case spellings are tried.
bool holds_camera_folders(const std::string& path) {
  const fs::path root(path);
  return is_folder(root / "DCIM") || is_folder(root / "dcim") || is_folder(root / "PRIVATE" / "AVCHD") ||
         is_folder(root / "private" / "avchd");
}

std::optional<VolumeInfo> describe_volume(const MountEntry& entry, const std::vector<std::string>& removable_roots,
                                          const std::vector<std::string>& removable_mounts) {
  // The checks that need no file system access come first. The walk over every file on the volume
  // comes last, once the volume is known to be offered.
  if (entry.path.empty() || entry.path == "/" || !entry.path.starts_with('/')) return std::nullopt;
  if (std::find(std::begin(kSystemTypes), std::end(kSystemTypes), entry.type) != std::end(kSystemTypes))
    return std::nullopt;
  // A volume counts as removable when it lies strictly below a removable root or equals a
  // removable mount.
  const bool removable =
      std::any_of(removable_roots.begin(), removable_roots.end(),
                  [&](const std::string& root) { return is_below(entry.path, root); }) ||
      std::find(removable_mounts.begin(), removable_mounts.end(), entry.path) != removable_mounts.end();
  if (!is_folder(entry.path)) return std::nullopt;
  // A volume that is not removable is offered only when it holds camera folders.
  if (!removable && !holds_camera_folders(entry.path)) return std::nullopt;
  VolumeInfo volume;
  volume.path = entry.path;
  volume.name = last_component(entry.path);
  for (const std::string& file : list_source(entry.path).paths) {
    const FileClass kind = classify_file(fs::path(file));
    if (kind == FileClass::Photo) ++volume.photos;
    if (kind == FileClass::Video) ++volume.videos;
  }
  std::error_code error;
  // When the capacity cannot be read, bytes keeps the value VolumeInfo starts with.
  const fs::space_info space = fs::space(entry.path, error);
  if (!error) volume.bytes = space.capacity;
  return volume;
}

std::vector<VolumeInfo> offered_volumes(const std::vector<MountEntry>& table,
                                        const std::vector<std::string>& removable_roots,
                                        const std::vector<std::string>& removable_mounts) {
  std::vector<MountEntry> entries = table;
  // A point mounted twice shows its last mount: the first is hidden beneath it.
  std::vector<MountEntry> last;
  // Walking backwards, the first entry met for a path is its last mount. For two lines that mount
  // /mnt/card, only the later one reaches describe_volume.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (std::none_of(last.begin(), last.end(), [&](const MountEntry& seen) { return seen.path == it->path; }))
      last.push_back(*it);
  std::vector<VolumeInfo> volumes;
  for (const MountEntry& entry : last)
    if (auto volume = describe_volume(entry, removable_roots, removable_mounts)) volumes.push_back(std::move(*volume));
  // Sorting by path makes the list independent of the table's order, so the comparison in refresh
  // does not see a change where only the order differs.
  std::sort(volumes.begin(), volumes.end(), [](const VolumeInfo& a, const VolumeInfo& b) { return a.path < b.path; });
  return volumes;
}

std::string volumes_to_json(const std::vector<VolumeInfo>& volumes) {
  // ordered_json keeps the keys in the order they are written.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const VolumeInfo& volume : volumes)
    out.push_back(nlohmann::ordered_json{{"path", utf8_lossy(volume.path)},
                                         {"name", utf8_lossy(volume.name)},
                                         {"photos", volume.photos},
                                         {"videos", volume.videos},
                                         {"bytes", volume.bytes}});
  return json_text(out);
}

VolumeWatch::VolumeWatch(std::vector<std::string> removable_roots) : removable_roots_(std::move(removable_roots)) {}

void VolumeWatch::set_removable_mounts(std::vector<std::string> mounts) {
  std::lock_guard lock(mutex_);
  removable_mounts_ = std::move(mounts);
}

// refresh_mutex_ lets one refresh run at a time. mutex_ is held only to copy the removable mounts
// and to store the result, so current and set_removable_mounts never wait on the scan. The first
// refresh reports a change even when it finds no volume, because known_ is still false.
bool VolumeWatch::refresh() {
  std::lock_guard one_at_a_time(refresh_mutex_);
  std::vector<std::string> removable_mounts;
  {
    std::lock_guard lock(mutex_);
    removable_mounts = removable_mounts_;
  }
  std::vector<VolumeInfo> volumes = offered_volumes(read_mount_table(), removable_roots_, removable_mounts);
  std::lock_guard lock(mutex_);
  const bool changed = !known_ || volumes != volumes_;
  volumes_ = std::move(volumes);
  known_ = true;
  return changed;
}

// The copy is taken under the lock, so the caller never sees a refresh half stored.
std::vector<VolumeInfo> VolumeWatch::current() const {
  std::lock_guard lock(mutex_);
  return volumes_;
}

}  // namespace pictavor
