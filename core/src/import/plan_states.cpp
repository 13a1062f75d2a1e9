// The forecast of an import: each group placed as the run would place it, the names it would
// give entered as the run enters them, so later groups see the same conflicts.
#include "import/plan_states.h"

#include <algorithm>

#include "fsops/platform.h"
#include "import/past_imports.h"
#include "import/path_relation.h"
#include "import/placement.h"
#include "text.h"
#include "xmp/keyword_sidecar.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;

fs::path member_destination(const fs::path& folder, const std::string& stem, const SourceFile& member) {
  fs::path destination = folder / stem;
  destination += member.suffix;
  return destination;
}

std::string relative_text(const PlannedGroup& group, const std::string& stem, const SourceFile& member) {
  std::string text;
  for (const std::string& segment : group.folder) text += segment + "/";
  return utf8_lossy(text + stem + member.suffix);
}

bool has_xmp_extension(const fs::path& path) { return lower_ascii(path.extension().string()) == ".xmp"; }

// The run writes the group's own keyword sidecar (stem.xmp) when a photo member was copied
// and no member's destination is a sidecar and nothing is at that name yet; a later group
// then finds the name taken. Only the name matters here.
void enter_created_sidecar(const PlannedGroup& group, const fs::path& folder, const Placement& placement,
                           bool has_keywords, TakenPaths& taken_paths) {
  if (!has_keywords || group.kind != GroupKind::Photo) return;
  if (std::none_of(placement.dispositions.begin(), placement.dispositions.end(),
                   [](MemberDisposition d) { return d == MemberDisposition::transfer; }))
    return;
  for (std::size_t i = 0; i < group.members.size(); ++i) {
    if (placement.dispositions[i] == MemberDisposition::existing) continue;
    if (has_xmp_extension(member_destination(folder, placement.stem, group.members[i]))) return;
  }
  const fs::path own_sidecar = folder / (placement.stem + ".xmp");
  const std::string key = taken_key(own_sidecar);
  if (taken_paths.contains(key) || platform::status(own_sidecar)) return;
  taken_paths.insert(key);
}

GroupForecast forecast_group(const PlannedGroup& group, const Placement& placement) {
  GroupForecast forecast;
  forecast.stem = placement.stem;
  const auto& dispositions = placement.dispositions;
  for (std::size_t i = 0; i < group.members.size(); ++i)
    if (dispositions[i] == MemberDisposition::transfer) forecast.copy_bytes += group.members[i].size;

  if (placement.renamed) {
    forecast.state = GroupState::renamed;
    forecast.reason = placement.reason;
    return forecast;
  }
  const bool copies_something =
      std::find(dispositions.begin(), dispositions.end(), MemberDisposition::transfer) != dispositions.end();
  if (copies_something) return forecast;

  forecast.state = GroupState::in_library;
  // The photo that is already there stands for the group; a group of sidecars alone, or
  // one left alone by the skip policy, points at its first member's name.
  std::size_t shown = 0;
  for (std::size_t i = 0; i < group.members.size(); ++i) {
    if (dispositions[i] == MemberDisposition::identical && !has_sidecar_suffix(group.members[i])) {
      shown = i;
      break;
    }
  }
  forecast.existing = relative_text(group, placement.stem, group.members[shown]);
  return forecast;
}

fs::path backup_path_for(const fs::path& path, const fs::path& root, const fs::path& backup_root) {
  if (auto below = path_below(path, root)) return backup_root / *below;
  return backup_root / path.relative_path();
}

std::optional<std::uint64_t> free_bytes(const fs::path& folder) {
  auto free = platform::free_space(folder);
  if (!free) return std::nullopt;
  return *free;
}

}  // namespace

std::string_view group_state_text(GroupState state) {
  switch (state) {
    case GroupState::new_group: return "new";
    case GroupState::in_library: return "in_library";
    case GroupState::renamed: return "renamed";
    case GroupState::imported_before: return "imported_before";
  }
  return "";
}

PlanForecast forecast_plan(const Config& config, const ImportPlan& plan, const std::function<bool()>& stop,
                           ImportHistory* history) {
  const fs::path root = config.destination ? fs::path(*config.destination) : fs::path();
  const std::optional<fs::path> backup_root =
      config.backup_destination ? std::optional(fs::path(*config.backup_destination)) : std::nullopt;
  const bool has_keywords = !prepare_keywords(config.keywords).empty();

  PlanForecast forecast;
  if (backup_root) forecast.backup = SpaceForecast{};
  TakenPaths taken_paths;
  FolderIndex folder_index;
  SourceKeys source_keys;
  const std::string library = history_library(config.destination);
  forecast.groups.reserve(plan.groups.size());
  for (const PlannedGroup& group : plan.groups) {
    // Comparing with the library can read whole files: a forecast nobody waits for stops.
    if (stop && stop()) return forecast;
    const GroupPast past = history ? look_up_group(*history, source_keys, group, library) : GroupPast{};
    if (past.verdict == PastImport::in_library || (past.verdict == PastImport::imported_before && config.skip_imported)) {
      std::uint64_t backup_needed = 0;
      forecast.groups.push_back(forecast_known_group(group, past, root, backup_root, taken_paths, backup_needed));
      if (backup_root) forecast.backup->needed += backup_needed;
      continue;
    }
    fs::path folder = root;
    for (const auto& segment : group.folder) folder /= segment;
    const Placement placement = place_group(group, folder, config.duplicates, taken_paths, folder_index);
    GroupForecast group_forecast = forecast_group(group, placement);
    if (past.verdict == PastImport::imported_before) group_forecast.state = GroupState::imported_before;
    forecast.destination.needed += group_forecast.copy_bytes;

    for (std::size_t i = 0; i < group.members.size(); ++i) {
      const fs::path destination = member_destination(folder, placement.stem, group.members[i]);
      // The backup copies every member that reaches the library, identical ones included,
      // unless the backup already has something at its path.
      if (backup_root && placement.dispositions[i] != MemberDisposition::existing &&
          !platform::status(backup_path_for(destination, root, *backup_root)))
        forecast.backup->needed += group.members[i].size;
      taken_paths.insert(taken_key(destination));
    }
    enter_created_sidecar(group, folder, placement, has_keywords, taken_paths);
    forecast.groups.push_back(std::move(group_forecast));
  }
  forecast.destination.free = free_bytes(root);
  if (backup_root) forecast.backup->free = free_bytes(*backup_root);
  return forecast;
}

}  // namespace pictavor
