// The import plan: which source files are imported, grouped how, dated how, and where
// they are meant to go; built by `plan_import` from the settings and the source folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "capture_metadata.h"
#include "records.h"
#include "template/template.h"

namespace pictavor {

// One supported source file. Paths here are native text rather than std::filesystem::path,
// which also keeps a list of its components: some 400 bytes more per file, 40 MB on a card
// of 100,000 files.
struct SourceFile {
  std::string path;            // source root joined with the folders and the file name
  std::string suffix;          // name after the stem, letter case kept: ".CR3", ".CR3.xmp"
  std::uint64_t size = 0;      // 0 when the size cannot be read

  bool operator==(const SourceFile&) const = default;
};

enum class GroupKind { Photo, Video, SidecarOnly };

struct PlannedGroup {
  std::string name;                  // the group's stem, the template's {Name}
  std::string leader;                // path of the first member
  std::vector<SourceFile> members;   // never empty
  GroupKind kind = GroupKind::Photo;
  CaptureMetadata metadata;
  // Why the date is the leader's file time when its metadata reader failed on it (ran past
  // its deadline, out of memory, died); shown to the user beside the group.
  std::optional<std::string> metadata_note;
  std::vector<std::string> folder;   // rendered relative folder, zero or more segments
  std::string new_stem;              // rendered file-name stem

  bool operator==(const PlannedGroup&) const = default;
};

struct ImportPlan {
  std::vector<PlannedGroup> groups;            // in plan order
  std::vector<std::filesystem::path> ignored;  // unsupported files, in path order
  std::vector<std::filesystem::path> excluded; // left on the source by video or pair mode
  // Folders (and entries) of the source that could not be read, with the system's text:
  // each becomes an error of the run, so that what was left behind is said.
  std::vector<std::pair<std::filesystem::path, std::string>> unreadable;
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
};

// Why no plan could be made.
struct ScanError {
  enum class Kind { NoSource, NoDestination, DestinationInsideSource, Template, SourceMissing };
  Kind kind = Kind::NoSource;
  std::string label;           // "folder", "video" or "filename" for Kind::Template
  TemplateError template_error;

  // "no source", "no destination", "destination is inside source", "folder: missing '}'",
  // or "the source folder does not exist".
  std::string text() const;
};

// Checks the settings, walks and classifies the source, groups the files, reads each
// group's capture metadata, applies the exclusions, orders the groups by capture time and
// renders their destinations. Only reads the file system. A source that does not exist
// fails (after the templates are checked); one that cannot be read is an `unreadable` entry.
std::expected<ImportPlan, ScanError> plan_import(const Config& config);

}  // namespace pictavor
