// The history's verdict on a group, from the members' keys and the recorded copies' status.
#include "import/past_imports.h"

#include <cerrno>

#include "fsops/platform.h"
#include "import/path_relation.h"
#include "text.h"

namespace pictavor {
namespace {

// The two bad states differ in effect: any gone copy makes the group imported_before, while a
// changed copy with none gone leaves the verdict unknown.
enum class CopyState { untouched, gone, changed };

CopyState copy_state(const HistoryFile& record) {
  const auto status = platform::status(record.library_path);
  // Only a missing name counts as gone; any other status error counts as changed, so the group
  // falls back to a content comparison rather than being taken for a deleted photo.
  if (!status) return status.error() == ENOENT || status.error() == ENOTDIR ? CopyState::gone : CopyState::changed;
  // A folder or other non-regular file at the recorded name counts as gone.
  if (status->type != platform::FileType::regular) return CopyState::gone;
  // Example: tv_sec 2 and tv_nsec 5 give 2000000005. Without a modification time the value is -1,
  // which matches only a record holding -1.
  const std::int64_t modified_ns =
      status->modified ? static_cast<std::int64_t>(status->modified->tv_sec) * 1'000'000'000 + status->modified->tv_nsec : -1;
  if (status->size != record.library_size || modified_ns != record.library_modified_ns) return CopyState::changed;
  return CopyState::untouched;
}

}  // namespace

std::string history_library(const std::optional<std::string>& destination) {
  if (!destination || destination->empty()) return "";
  std::filesystem::path normal = std::filesystem::path(*destination).lexically_normal();
  std::string text = path_text(normal);
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text;
}

GroupPast look_up_group(ImportHistory& history, SourceKeys& keys, const PlannedGroup& group,
                        const std::string& library) {
  GroupPast past;
  // An empty library makes no lookup, but the loop still collects a key for every member, so keys
  // stays one per member.
  bool all_recorded = !library.empty();
  for (const SourceFile& member : group.members) {
    past.keys.push_back(keys.key_of(member.path));
    if (!all_recorded || !past.keys.back()) {
      all_recorded = false;
      continue;
    }
    auto found = history.find(*past.keys.back(), library);
    // A history that cannot be asked and a key with no row both lead to unknown.
    if (!found || !*found) {
      all_recorded = false;
      continue;
    }
    past.records.push_back(std::move(**found));
  }
  // Partial records are dropped, so records is empty whenever the verdict is unknown.
  if (!all_recorded) {
    past.records.clear();
    return past;
  }
  bool gone = false;
  bool changed = false;
  for (const HistoryFile& record : past.records) {
    const CopyState state = copy_state(record);
    gone = gone || state == CopyState::gone;
    changed = changed || state == CopyState::changed;
  }
  // A copy edited in place or replaced: the library still holds something under the name,
  // so the content decides, as without a history. A deleted photo stays deleted, whatever
  // became of its sidecar.
  if (changed && !gone) {
    past.records.clear();
    return past;
  }
  past.verdict = gone ? PastImport::imported_before : PastImport::in_library;
  return past;
}

// Expects a verdict other than unknown. For in_library, records holds one entry per member in
// member order, so index i pairs a record with group.members[i].
GroupForecast forecast_known_group(const PlannedGroup& group, const GroupPast& past, const std::filesystem::path& root,
                                   const std::optional<std::filesystem::path>& backup_root, TakenPaths& taken_paths,
                                   std::uint64_t& backup_needed) {
  GroupForecast forecast;
  forecast.stem = group.new_stem;
  if (past.verdict == PastImport::imported_before) {
    forecast.state = GroupState::imported_before;
    return forecast;
  }
  forecast.state = GroupState::in_library;
  // The photo stands for the group; a group of sidecars alone shows its first.
  std::size_t shown = 0;
  // If every member is a sidecar, shown stays 0.
  for (std::size_t i = 0; i < group.members.size(); ++i) {
    if (!has_sidecar_suffix(group.members[i])) {
      shown = i;
      break;
    }
  }
  for (std::size_t i = 0; i < past.records.size(); ++i) {
    const std::filesystem::path copy = past.records[i].library_path;
    const auto below = path_below(copy, root);
    // The copy is shown relative to the root when it lies below it, otherwise as its full path.
    if (i == shown) forecast.existing = utf8_lossy((below ? *below : copy).generic_string());
    if (i == shown) forecast.stem = copy.stem().string();
    // Example: copy /lib/2024/A.JPG under root /lib is looked for at backup/2024/A.JPG. If that
    // name has no status, the member's card size is added to backup_needed.
    if (backup_root && !platform::status(*backup_root / (below ? *below : copy.relative_path())))
      backup_needed += group.members[i].size;
    // Later groups in the run then cannot be given these names.
    taken_paths.insert(taken_key(copy));
  }
  return forecast;
}

}  // namespace pictavor
