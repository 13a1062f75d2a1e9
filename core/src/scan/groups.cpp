// Grouping of related files, video exclusion and RAW+JPEG pair filtering.
#include "scan/groups.h"

#include <algorithm>
#include <cassert>
#include <map>
#include <utility>

#include "text.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;

struct Bucket {
  std::string name;
  std::vector<SourceFile> photos;
  std::vector<SourceFile> videos;
  std::vector<SourceFile> sidecars;
};

PlannedGroup make_group(const std::string& name, GroupKind kind, std::vector<SourceFile> members) {
  PlannedGroup group;
  group.name = name;
  group.kind = kind;
  group.members = std::move(members);
  group.leader = group.members.front().path;
  return group;
}

// Whether a lower-cased suffix belongs to one of the dropped photos: it is that photo's
// suffix or starts with it followed by "." (".jpg.xmp" after ".jpg").
bool follows_dropped(const std::string& suffix, const std::vector<std::string>& dropped) {
  for (const std::string& prefix : dropped) {
    if (suffix == prefix) return true;
    if (suffix.size() > prefix.size() && suffix.compare(0, prefix.size(), prefix) == 0 &&
        suffix[prefix.size()] == '.')
      return true;
  }
  return false;
}

}  // namespace

std::vector<PlannedGroup> build_groups(std::vector<ScannedFile> files) {
  // Key: the folder's path-order key, then the lower-cased stem; std::string compares bytes.
  std::map<std::pair<std::string, std::string>, Bucket> buckets;
  for (ScannedFile& scanned : files) {
    Bucket& bucket = buckets[{std::move(scanned.folder_key), lower_unicode_keeping_bytes(scanned.stem)}];
    bucket.name = scanned.stem;
    switch (scanned.file_class) {
      case FileClass::Photo: bucket.photos.push_back(std::move(scanned.file)); break;
      case FileClass::Video: bucket.videos.push_back(std::move(scanned.file)); break;
      case FileClass::Sidecar: bucket.sidecars.push_back(std::move(scanned.file)); break;
      case FileClass::Unsupported: break;
    }
  }
  files = std::vector<ScannedFile>();  // its storage, not just its contents

  // Counted first so that the list holds exactly its groups, with no spare capacity.
  size_t group_count = 0;
  for (const auto& [key, bucket] : buckets) {
    group_count += (bucket.photos.empty() ? 0 : 1) + bucket.videos.size();
    if (bucket.photos.empty() && bucket.videos.empty() && !bucket.sidecars.empty()) ++group_count;
  }
  std::vector<PlannedGroup> groups;
  groups.reserve(group_count);
  // Each bucket is taken out of the map, so its memory goes as soon as its groups are made.
  while (!buckets.empty()) {
    auto node = buckets.extract(buckets.begin());
    Bucket& bucket = node.mapped();
    if (!bucket.photos.empty()) {
      std::stable_partition(bucket.photos.begin(), bucket.photos.end(),
                            [](const SourceFile& file) { return !is_non_raw_photo(file.path); });
      std::vector<SourceFile> members;
      members.reserve(bucket.photos.size() + bucket.sidecars.size());
      members.insert(members.end(), std::make_move_iterator(bucket.photos.begin()),
                     std::make_move_iterator(bucket.photos.end()));
      members.insert(members.end(), std::make_move_iterator(bucket.sidecars.begin()),
                     std::make_move_iterator(bucket.sidecars.end()));
      groups.push_back(make_group(bucket.name, GroupKind::Photo, std::move(members)));
      bucket.sidecars.clear();
    }
    bool first_video = true;
    for (SourceFile& video : bucket.videos) {
      std::vector<SourceFile> members;
      members.reserve(1 + (first_video ? bucket.sidecars.size() : 0));
      members.push_back(std::move(video));
      if (first_video) {
        // Sidecars are still here only when the key has no photo to carry them.
        members.insert(members.end(), std::make_move_iterator(bucket.sidecars.begin()),
                       std::make_move_iterator(bucket.sidecars.end()));
        bucket.sidecars.clear();
        first_video = false;
      }
      groups.push_back(make_group(bucket.name, GroupKind::Video, std::move(members)));
    }
    if (!bucket.sidecars.empty())
      groups.push_back(make_group(bucket.name, GroupKind::SidecarOnly, std::move(bucket.sidecars)));
  }
  return groups;
}

void exclude_videos(std::vector<PlannedGroup>& groups, std::vector<fs::path>& excluded) {
  // Kept groups move down in place, in order.
  size_t kept = 0;
  for (size_t i = 0; i < groups.size(); ++i) {
    if (groups[i].kind == GroupKind::Video) {
      for (SourceFile& member : groups[i].members) excluded.push_back(std::move(member.path));
      continue;
    }
    if (kept != i) groups[kept] = std::move(groups[i]);
    ++kept;
  }
  groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(kept), groups.end());
}

void apply_pair_mode(std::vector<PlannedGroup>& groups, PairMode pair_mode, std::vector<fs::path>& excluded) {
  if (pair_mode == PairMode::both) return;
  for (PlannedGroup& group : groups) {
    if (group.kind != GroupKind::Photo) continue;
    bool has_jpeg_side = false;
    bool has_raw_side = false;
    for (const SourceFile& member : group.members) {
      if (classify_file(member.path) != FileClass::Photo) continue;
      (is_jpeg_like(member.path) ? has_jpeg_side : has_raw_side) = true;
    }
    if (!has_jpeg_side || !has_raw_side) continue;

    const bool drop_jpeg_side = pair_mode == PairMode::raw_only;
    std::vector<std::string> dropped_suffixes;
    for (const SourceFile& member : group.members) {
      if (classify_file(member.path) == FileClass::Photo && is_jpeg_like(member.path) == drop_jpeg_side)
        dropped_suffixes.push_back(lower_unicode(member.suffix));
    }
    std::vector<SourceFile> kept;
    for (SourceFile& member : group.members) {
      if (follows_dropped(lower_unicode(member.suffix), dropped_suffixes))
        excluded.push_back(member.path);
      else
        kept.push_back(std::move(member));
    }
    // The kept side has at least one photo, and no photo suffix follows another side's.
    assert(!kept.empty());
    group.members = std::move(kept);
    group.leader = group.members.front().path;
  }
}

}  // namespace pictavor
