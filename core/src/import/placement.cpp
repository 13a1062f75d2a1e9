// Destination naming: template names, the four duplicate policies, the search for a photo
// already in the folder under another name, and the stem_N renaming that keeps a RAW, its
// JPEG and their sidecars under one base name.
#include "import/placement.h"

#include <algorithm>
#include <utility>

#include "fsops/digest.h"
#include "fsops/jpeg_image.h"
#include "fsops/platform.h"
#include "text.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;

fs::path candidate_path(const fs::path& base, const SourceFile& member) {
  fs::path candidate = base;
  candidate += member.suffix;
  return candidate;
}

// The JPEG image-data length of a file of `size` bytes, when it has a start of scan.
std::optional<std::uint64_t> jpeg_data_length(const fs::path& path, std::uint64_t size) {
  const auto offset = jpeg_data_offset(path);
  if (!offset) return std::nullopt;
  return *offset > size ? 0 : size - *offset;
}

bool has_jpeg_extension(const fs::path& name) {
  const std::string extension = lower_ascii(name.extension().string());
  return extension == ".jpg" || extension == ".jpeg";
}

std::vector<FolderEntry> list_entries(const fs::path& folder) {
  std::vector<FolderEntry> entries;
  auto listing = platform::list_folder(folder);
  if (!listing) return entries;
  for (const auto& item : *listing) {
    const fs::path path = folder / item.name;
    // The entry's own type and size: a symbolic link is neither followed nor kept.
    auto status = platform::link_status(path);
    if (!status || status->type != platform::FileType::regular) continue;
    FolderEntry entry{path, status->size, std::nullopt};
    if (has_jpeg_extension(item.name)) entry.jpeg_data_length = jpeg_data_length(path, status->size);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

// `text` without its last `count` code points.
std::string drop_code_points(std::string_view text, std::size_t count) {
  std::size_t end = text.size();
  while (count > 0 && end > 0) {
    --end;
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) --count;
  }
  return std::string(text.substr(0, end));
}

std::vector<MemberDisposition> dispositions_from(const NameCheck& check) {
  std::vector<MemberDisposition> dispositions;
  for (std::size_t i = 0; i < check.identical.size(); ++i) {
    if (check.identical[i])
      dispositions.push_back(MemberDisposition::identical);
    else if (check.kept_sidecar[i])
      dispositions.push_back(MemberDisposition::existing);
    else
      dispositions.push_back(MemberDisposition::transfer);
  }
  return dispositions;
}

// The stem of an earlier copy of the group in `folder` under which every member fits: each
// member is looked for in turn, since after an interrupted run (the RAW of a pair failed,
// its JPEG copied) the copy there may be of any member. Sidecars are not looked for: the
// library's may have been completed with keywords, or edited, and a tiny sidecar says
// little about which photo it belongs to.
std::optional<std::pair<std::string, NameCheck>> find_group_elsewhere(const PlannedGroup& group,
                                                                      const fs::path& folder,
                                                                      const TakenPaths& taken_paths,
                                                                      FolderIndex& folder_index) {
  std::vector<std::string> tried = {group.new_stem};
  for (const SourceFile& member : group.members) {
    if (has_sidecar_suffix(member)) continue;
    const auto elsewhere = find_copy_elsewhere(member, folder, folder_index);
    if (!elsewhere || std::find(tried.begin(), tried.end(), *elsewhere) != tried.end()) continue;
    tried.push_back(*elsewhere);
    NameCheck adopted = check_names(group.members, folder / *elsewhere, taken_paths);
    if (!adopted.first_conflict) return std::pair(*elsewhere, std::move(adopted));
  }
  return std::nullopt;
}

}  // namespace

std::string taken_key(const fs::path& path) { return lower_unicode(path_text(path)); }

bool is_name_in_use(const fs::path& path, const TakenPaths& taken_paths) {
  return platform::status(path).has_value() || taken_paths.contains(taken_key(path));
}

bool has_sidecar_suffix(const SourceFile& member) {
  const std::string suffix = lower_unicode(member.suffix);
  return suffix.size() >= 4 && (suffix.ends_with(".xmp") || suffix.ends_with(".dop"));
}

bool same_content(const fs::path& source, const fs::path& destination) {
  // The source seen through a link, a bind mount or a case-insensitive name is not a copy
  // of itself: counting it as one would let move mode delete the only copy.
  if (is_same_file(source, destination)) return false;
  auto comparison = same_file_content(source, destination);
  if (comparison && *comparison == Comparison::equal) return true;
  return same_jpeg_image(source, destination);
}

NameCheck check_names(const std::vector<SourceFile>& members, const fs::path& base, const TakenPaths& taken_paths) {
  NameCheck check;
  check.identical.assign(members.size(), false);
  check.kept_sidecar.assign(members.size(), false);
  for (std::size_t i = 0; i < members.size(); ++i) {
    const fs::path candidate = candidate_path(base, members[i]);
    bool conflict = false;
    if (taken_paths.contains(taken_key(candidate))) {
      // A name given earlier in this run is never reused, not even for identical content.
      conflict = true;
    } else if (!platform::status(candidate)) {
      continue;
    } else if (same_content(members[i].path, candidate)) {
      check.identical[i] = true;
    } else if (has_sidecar_suffix(members[i])) {
      check.kept_sidecar[i] = true;
    } else {
      conflict = true;
    }
    if (conflict && !check.first_conflict) check.first_conflict = i;
  }
  return check;
}

std::optional<std::string> find_copy_elsewhere(const SourceFile& reference, const fs::path& folder,
                                               FolderIndex& folder_index) {
  const std::string folder_key = folder.native();
  auto listed = folder_index.find(folder_key);
  if (listed == folder_index.end()) listed = folder_index.emplace(folder_key, list_entries(folder)).first;

  const std::string suffix = lower_unicode(reference.suffix);
  // The source's image-data length is read from the card only once a library JPEG could
  // match it: into a new or JPEG-free folder, a plan of a thousand photos reads no header.
  std::optional<std::optional<std::uint64_t>> reference_jpeg_length;
  const auto reference_image_length = [&]() -> std::optional<std::uint64_t> {
    if (!reference_jpeg_length) {
      reference_jpeg_length.emplace();
      if (suffix == ".jpg" || suffix == ".jpeg") {
        if (auto status = platform::status(reference.path))
          *reference_jpeg_length = jpeg_data_length(reference.path, status->size);
      }
    }
    return *reference_jpeg_length;
  };

  for (const auto& entry : listed->second) {
    const bool size_matches = entry.size == reference.size;
    const bool image_matches = !size_matches && entry.jpeg_data_length &&
                               reference_image_length() == entry.jpeg_data_length;
    if (!size_matches && !image_matches) continue;
    const std::string name = entry.path.filename().native();
    const std::string lowered = lower_unicode(name);
    if (lowered.size() <= suffix.size() || !lowered.ends_with(suffix)) continue;
    if (same_content(reference.path, entry.path)) return drop_code_points(name, code_points(suffix));
  }
  return std::nullopt;
}

std::string find_free_stem(const std::string& new_stem, const std::vector<SourceFile>& members, const fs::path& folder,
                           const TakenPaths& taken_paths) {
  for (std::uint64_t n = 1;; ++n) {
    const std::string stem = new_stem + "_" + std::to_string(n);
    const fs::path base = folder / stem;
    bool free = true;
    for (const auto& member : members) {
      if (is_name_in_use(candidate_path(base, member), taken_paths)) {
        free = false;
        break;
      }
    }
    if (free) return stem;
  }
}

Placement place_group(const PlannedGroup& group, const fs::path& folder, DuplicatePolicy policy,
                      const TakenPaths& taken_paths, FolderIndex& folder_index) {
  const auto& members = group.members;
  const fs::path template_base = folder / group.new_stem;
  std::vector<fs::path> template_paths;
  Placement placement;
  placement.stem = group.new_stem;
  for (const auto& member : members) {
    template_paths.push_back(candidate_path(template_base, member));
    placement.in_use.push_back(is_name_in_use(template_paths.back(), taken_paths));
  }
  const bool any_in_use = std::find(placement.in_use.begin(), placement.in_use.end(), true) != placement.in_use.end();

  const auto keep_template_names = [&](std::vector<MemberDisposition> dispositions) {
    placement.dispositions = std::move(dispositions);
    return placement;
  };
  const auto rename_group = [&](std::size_t cause) {
    placement.stem = find_free_stem(group.new_stem, members, folder, taken_paths);
    placement.dispositions.assign(members.size(), MemberDisposition::transfer);
    placement.overwrite = false;
    placement.renamed = true;
    placement.wanted = template_paths[cause];
    if (taken_paths.contains(taken_key(template_paths[cause])))
      placement.reason = ConflictReason::same_import;
    else if (policy == DuplicatePolicy::rename)
      placement.reason = ConflictReason::name_exists;
    else
      placement.reason = ConflictReason::different_content;
    return placement;
  };

  if (!any_in_use && policy != DuplicatePolicy::hash_compare)
    return keep_template_names(std::vector(members.size(), MemberDisposition::transfer));

  switch (policy) {
    case DuplicatePolicy::skip:
      return keep_template_names(std::vector(members.size(), MemberDisposition::existing));
    case DuplicatePolicy::overwrite:
      // A name this run already gave is not replaced: in move mode its original may be
      // gone already, and the earlier photo would be lost.
      for (std::size_t i = 0; i < members.size(); ++i)
        if (taken_paths.contains(taken_key(template_paths[i]))) return rename_group(i);
      placement.overwrite = true;
      return keep_template_names(std::vector(members.size(), MemberDisposition::transfer));
    case DuplicatePolicy::rename: {
      const auto cause = std::find(placement.in_use.begin(), placement.in_use.end(), true) - placement.in_use.begin();
      return rename_group(static_cast<std::size_t>(cause));
    }
    case DuplicatePolicy::hash_compare:
      break;
  }

  const NameCheck check = check_names(members, template_base, taken_paths);
  bool photo_present = false;
  for (std::size_t i = 0; i < members.size(); ++i)
    if (check.identical[i] && !has_sidecar_suffix(members[i])) photo_present = true;

  if (!photo_present) {
    if (const auto elsewhere = find_group_elsewhere(group, folder, taken_paths, folder_index)) {
      placement.stem = elsewhere->first;
      return keep_template_names(dispositions_from(elsewhere->second));
    }
  }
  if (check.first_conflict) return rename_group(*check.first_conflict);
  return keep_template_names(dispositions_from(check));
}

}  // namespace pictavor
