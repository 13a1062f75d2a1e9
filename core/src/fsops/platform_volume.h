// The operating-system seam for telling which volume (a memory card, a disk) holds a file,
// so that the same card is recognised wherever and whenever it is mounted.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pictavor::platform {

// A file's volume and where the file lies on it.
struct VolumeLocation {
  // "uuid:<UUID>" or "label:<LABEL>"; empty when the system does not tell.
  std::string volume;
  // The path from the volume's own root ("DCIM/100CANON/IMG_0001.CR3"), "/" separated; the
  // whole absolute path when the volume is not known.
  std::string path;
};

// Finds volumes of files. Reads the system's table of mounts and volume names once, at the
// first query (/proc/self/mountinfo and /dev/disk/by-uuid, by-label on Linux; statfs on
// macOS), so a plan of many files asks once.
class VolumeFinder {
 public:
  // Where `path` (absolute, as the scan wrote it) lies; `device` is its st_dev.
  VolumeLocation locate(const std::filesystem::path& path, dev_t device);

 private:
  struct Mount {
    dev_t device = 0;
    std::string root;         // the folder of the volume seen at the mount point
    std::filesystem::path mount_point;
    std::string source;       // "/dev/sdb1", or what the file system says
  };
  void load();

  bool loaded_ = false;
  std::vector<Mount> mounts_;
  std::map<dev_t, std::string> names_;  // device -> "uuid:..." / "label:..."
  std::map<dev_t, std::optional<std::string>> source_names_;  // asked through the mount's source
};

}  // namespace pictavor::platform
