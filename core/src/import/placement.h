// Destination naming with duplicate handling: where a group goes, under which base name,
// and which of its members are transferred, already present or left alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "records.h"
#include "scan/import_plan.h"

namespace pictavor {

// Destination paths already given to files in this run, as lower-cased path texts, so that
// names are compared without regard to letter case within a run.
using TakenPaths = std::unordered_set<std::string>;

// The entry of `path` in `TakenPaths`.
std::string taken_key(const std::filesystem::path& path);

// One regular file of a destination folder.
struct FolderEntry {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> jpeg_data_length;  // .jpg/.jpeg files with a start of scan
};

// A destination folder's listing, read at most once per run (keyed by the folder's path
// text) and never refreshed.
using FolderIndex = std::unordered_map<std::string, std::vector<FolderEntry>>;

enum class MemberDisposition { transfer, identical, existing };

struct NameCheck {
  std::vector<bool> identical;     // the content is already under this name
  std::vector<bool> kept_sidecar;  // a differing sidecar under this name, left alone
  std::optional<std::size_t> first_conflict;
};

struct Placement {
  std::string stem;
  std::vector<MemberDisposition> dispositions;
  std::vector<bool> in_use;  // each member's template path was in use
  bool overwrite = false;
  bool renamed = false;
  std::optional<std::filesystem::path> wanted;  // renamed only
  std::optional<ConflictReason> reason;         // renamed only
};

// Whether something is at the path, or the path was already given in this run.
bool is_name_in_use(const std::filesystem::path& path, const TakenPaths& taken_paths);

// Whether a sidecar member (".xmp" or ".dop" at the end of its suffix).
bool has_sidecar_suffix(const SourceFile& member);

// Whether the file at `destination` holds the source's content: equal bytes, or for JPEGs
// equal image data. The source file itself, reached through another name, a link or a
// mount, does not count: it is not a copy.
bool same_content(const std::filesystem::path& source, const std::filesystem::path& destination);

// Checks every member's name under the base path (the folder joined with a base name).
NameCheck check_names(const std::vector<SourceFile>& members, const std::filesystem::path& base,
                      const TakenPaths& taken_paths);

// The base name of a file in `folder` holding the member's content, if any.
std::optional<std::string> find_copy_elsewhere(const SourceFile& reference, const std::filesystem::path& folder,
                                               FolderIndex& folder_index);

// The first "stem_N" (N = 1, 2, ...) under which no member's name is in use.
std::string find_free_stem(const std::string& new_stem, const std::vector<SourceFile>& members,
                           const std::filesystem::path& folder, const TakenPaths& taken_paths);

// Decides where the group goes in `folder` under the policy. Under hash_compare, when no
// photo of the group is at its template names, a copy of any of its photo members found
// under another base name (where every member fits) takes the group there, so a re-run
// completes a pair beside the member already copied. Only reads the file system;
// never fails (a failed query counts as nothing there, a failed comparison as different).
// Under overwrite, a name already given in this run is never replaced: the group is
// renamed instead, as its earlier file may be the only copy left of its photo.
Placement place_group(const PlannedGroup& group, const std::filesystem::path& folder, DuplicatePolicy policy,
                      const TakenPaths& taken_paths, FolderIndex& folder_index);

}  // namespace pictavor
