// The cards and drives offered as a source: the mounted volumes that hold a camera's
// folders (DCIM, PRIVATE/AVCHD) or that the desktop mounted as removable media, each with
// a quick count of its photos and videos (by extension, no metadata) and its size.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pictavor {

struct MountEntry {
  std::string path;  // the mount point
  std::string type;  // the file system type ("vfat", "exfat", "fuse.exfat", "tmpfs", ...)

  bool operator==(const MountEntry&) const = default;
};

struct VolumeInfo {
  std::string path;  // the mount point
  std::string name;  // its last path component
  std::uint64_t photos = 0;
  std::uint64_t videos = 0;
  std::uint64_t bytes = 0;  // the volume's total size

  bool operator==(const VolumeInfo&) const = default;
};

// The entries of a mount table in the form of /proc/self/mounts (octal escapes such as
// "\040" decoded); lines that cannot be read are skipped.
std::vector<MountEntry> parse_mount_table(std::string_view text);

// The system's mount table; empty when it cannot be read.
std::vector<MountEntry> read_mount_table();

// Whether the folder holds DCIM or PRIVATE/AVCHD (in either letter case).
bool holds_camera_folders(const std::string& path);

// The volume offered for `entry`, when it is one: a mount below one of `removable_roots`
// (where the desktop mounts removable media), or one whose path is in `removable_mounts`,
// or any other real file system that holds a camera's folders. The system's own mounts
// (proc, sysfs, cgroups, ...) and "/" are never offered. The count walks the whole volume.
std::optional<VolumeInfo> describe_volume(const MountEntry& entry, const std::vector<std::string>& removable_roots,
                                          const std::vector<std::string>& removable_mounts);

// The offered volumes of the table, in path order, each mount point once.
std::vector<VolumeInfo> offered_volumes(const std::vector<MountEntry>& table,
                                        const std::vector<std::string>& removable_roots,
                                        const std::vector<std::string>& removable_mounts);

// [{"path", "name", "photos", "videos", "bytes"}, ...]
std::string volumes_to_json(const std::vector<VolumeInfo>& volumes);

// The list last offered to the page. `refresh` reads the mount table again (a walk of every
// offered volume: call it off the UI thread); refreshes run one at a time.
class VolumeWatch {
 public:
  explicit VolumeWatch(std::vector<std::string> removable_roots);

  // Mount points the desktop reports as removable (GIO), counted as offered.
  void set_removable_mounts(std::vector<std::string> mounts);

  // Reads the volumes again; true when the list differs from the one before.
  bool refresh();

  std::vector<VolumeInfo> current() const;

 private:
  std::vector<std::string> removable_roots_;
  mutable std::mutex mutex_;
  std::mutex refresh_mutex_;
  std::vector<std::string> removable_mounts_;
  std::vector<VolumeInfo> volumes_;
  bool known_ = false;
};

}  // namespace pictavor
