// The import run: group after group, decide the names, copy with verification, write the
// keyword sidecar, make the backup copies and, in move mode, delete the originals once
// every copy of the group is verified and durable.
#include "import/run_import.h"

#include <algorithm>
#include <set>

#include "fsops/copy_verified.h"
#include "fsops/digest.h"
#include "fsops/platform.h"
#include "import/path_relation.h"
#include "import/placement.h"
#include "text.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;

// Everything the run owns from start to end.
struct RunState {
  const Config& config;
  fs::path root;
  std::optional<fs::path> backup_root;
  std::vector<std::string> keywords;
  ImportProgress progress;
  TakenPaths taken_paths;
  FolderIndex folder_index;
  const ProgressCallback& report;

  void report_progress() const {
    if (report) report(progress);
  }
};

void mark_error(FileAction& action, std::string message) {
  action.outcome = ActionOutcome::error;
  action.message = std::move(message);
  action.wanted.reset();
  action.reason.reset();
}

// The path below the backup root that mirrors `path` below the destination root. A path
// outside the destination root is mirrored whole, still below the backup root.
fs::path backup_path_for(const fs::path& path, const RunState& state) {
  if (auto below = path_below(path, state.root)) return *state.backup_root / *below;
  return *state.backup_root / path.relative_path();
}

FileAction handle_member(RunState& state, const SourceFile& member, const fs::path& folder,
                         const Placement& placement, std::size_t index) {
  state.progress.current = path_text(member.path);
  state.report_progress();

  fs::path destination = folder / placement.stem;
  destination += member.suffix;
  FileAction action;
  action.src = member.path;

  switch (placement.dispositions[index]) {
    case MemberDisposition::existing:
      action.outcome = ActionOutcome::existing;
      state.progress.done_bytes += member.size;
      break;
    case MemberDisposition::identical:
      action.outcome = ActionOutcome::identical;
      action.dst = destination;
      state.progress.done_bytes += member.size;
      break;
    case MemberDisposition::transfer: {
      const auto count_chunk = [&state](std::uint64_t length) {
        state.progress.done_bytes += length;
        state.report_progress();
      };
      // A name this run already gave, here to an earlier member of the same group (IMG.JPG
      // and IMG.jpg on a volume that ignores letter case), holds a copy that may be the only
      // one left of its photo: it is never replaced.
      const bool given_in_this_run = state.taken_paths.contains(taken_key(destination));
      const Overwrite overwrite = placement.overwrite && !given_in_this_run ? Overwrite::yes : Overwrite::no;
      auto copied = copy_verified(member.path, destination, overwrite, count_chunk);
      if (!copied) {
        action.outcome = ActionOutcome::error;
        action.message = copied.error();
        break;
      }
      action.dst = destination;
      if (placement.renamed) {
        action.outcome = ActionOutcome::renamed;
        action.wanted = placement.wanted;
        action.reason = placement.reason;
      } else if (placement.overwrite && placement.in_use[index]) {
        action.outcome = ActionOutcome::overwritten;
      } else {
        action.outcome = ActionOutcome::copied;
      }
      break;
    }
  }
  state.taken_paths.insert(taken_key(destination));
  ++state.progress.done_files;
  return action;
}

bool was_transferred(const FileAction& action) {
  return action.outcome == ActionOutcome::copied || action.outcome == ActionOutcome::renamed ||
         action.outcome == ActionOutcome::overwritten;
}

// Writes or completes the group's keyword sidecar; returns the sidecars it created.
std::vector<fs::path> write_sidecars(RunState& state, RunResult& result, const PlannedGroup& group,
                                     const fs::path& folder, const std::string& stem,
                                     const std::vector<FileAction>& actions) {
  std::vector<fs::path> created;
  if (state.keywords.empty() || group.kind != GroupKind::Photo) return created;
  if (std::none_of(actions.begin(), actions.end(), was_transferred)) return created;
  std::vector<fs::path> destinations;
  for (const auto& action : actions)
    if (action.dst) destinations.push_back(*action.dst);
  for (auto& [path, outcome] : write_keyword_sidecars(state.keywords, folder, stem, destinations)) {
    switch (outcome) {
      case SidecarOutcome::created:
        ++result.keywords_written;
        state.taken_paths.insert(taken_key(path));
        created.push_back(path);
        break;
      case SidecarOutcome::updated: ++result.keywords_updated; break;
      case SidecarOutcome::skipped: ++result.keywords_skipped; break;
    }
    result.sidecars.emplace_back(std::move(path), outcome);
  }
  return created;
}

// Makes the second copies below the backup root. Returns false when a member's copy is not
// safely backed up; `written` receives the backup copies made here.
bool back_up(const RunState& state, const std::vector<fs::path>& created_sidecars, std::vector<FileAction>& actions,
             std::vector<fs::path>& written) {
  for (const auto& sidecar : created_sidecars) {
    const fs::path backup = backup_path_for(sidecar, state);
    // A sidecar's backup is a convenience: its failure neither shows nor keeps originals.
    if (!platform::status(backup)) (void)copy_verified(sidecar, backup, Overwrite::no, nullptr);
  }
  bool backed_up = true;
  for (auto& action : actions) {
    if (!action.dst) continue;
    const fs::path backup = backup_path_for(*action.dst, state);
    if (!platform::status(backup)) {
      if (auto copied = copy_verified(*action.dst, backup, Overwrite::no, nullptr); !copied) {
        mark_error(action, "backup: " + copied.error());
        backed_up = false;
      } else {
        written.push_back(backup);
      }
      continue;
    }
    auto comparison = same_file_content(*action.dst, backup);
    if (!comparison) {
      mark_error(action, "backup: " + comparison.error());
      backed_up = false;
    } else if (*comparison == Comparison::different) {
      mark_error(action, "backup: different file exists");
      backed_up = false;
    }
  }
  return backed_up;
}

// Forces the folders that received this group's copies to storage, so the new names are
// durable before any original goes. Returns the first failure.
Result<void> make_copies_durable(const std::vector<FileAction>& actions, const std::vector<fs::path>& backups) {
  std::set<fs::path> folders;
  for (const auto& action : actions)
    if (action.dst && was_transferred(action)) folders.insert(action.dst->parent_path());
  for (const auto& backup : backups) folders.insert(backup.parent_path());
  for (const auto& folder : folders)
    if (auto synced = platform::sync_folder(folder); !synced) return std::unexpected(os_error_text(synced.error()));
  return {};
}

void delete_originals(const RunState& state, std::vector<FileAction>& actions, const std::vector<fs::path>& backups) {
  if (auto durable = make_copies_durable(actions, backups); !durable) {
    for (auto& action : actions) mark_error(action, "remove source: " + durable.error());
    return;
  }
  for (auto& action : actions) {
    // A copy that is the original itself (the destination reached the source through a
    // link or a mount) is no copy: deleting the original would delete the photo.
    bool is_its_own_copy = is_same_file(action.src, *action.dst);
    if (state.backup_root) is_its_own_copy = is_its_own_copy || is_same_file(action.src, backup_path_for(*action.dst, state));
    if (is_its_own_copy) {
      mark_error(action, "remove source: the copy is the source file itself");
      continue;
    }
    if (auto removed = platform::remove_file(action.src); !removed) {
      mark_error(action, "remove source: " + os_error_text(removed.error()));
      continue;
    }
    action.removed = true;
  }
}

void run_group(RunState& state, RunResult& result, const PlannedGroup& group) {
  fs::path folder = state.root;
  for (const auto& segment : group.folder) folder /= segment;

  const Placement placement =
      place_group(group, folder, state.config.duplicates, state.taken_paths, state.folder_index);
  std::vector<FileAction> actions;
  for (std::size_t i = 0; i < group.members.size(); ++i)
    actions.push_back(handle_member(state, group.members[i], folder, placement, i));
  state.report_progress();

  const auto created_sidecars = write_sidecars(state, result, group, folder, placement.stem, actions);

  bool backed_up = true;
  std::vector<fs::path> backups;
  if (state.backup_root) backed_up = back_up(state, created_sidecars, actions, backups);

  const bool all_copied = std::all_of(actions.begin(), actions.end(), [](const FileAction& a) { return a.dst.has_value(); });
  if (state.config.mode == ImportMode::move && all_copied && backed_up) delete_originals(state, actions, backups);

  for (auto& action : actions) result.actions.push_back(std::move(action));
}

}  // namespace

RunResult run_import(const Config& config, ImportPlan plan, const CancelFlag& cancel, const ProgressCallback& progress) {
  RunState state{
      .config = config,
      .root = config.destination ? fs::path(*config.destination) : fs::path(),
      .backup_root = config.backup_destination ? std::optional(fs::path(*config.backup_destination)) : std::nullopt,
      .keywords = prepare_keywords(config.keywords),
      .progress = {.done_files = 0, .total_files = plan.total_files, .done_bytes = 0, .total_bytes = plan.total_bytes,
                   .current = {}},
      .taken_paths = {},
      .folder_index = {},
      .report = progress,
  };
  RunResult result;
  result.ignored = std::move(plan.ignored);
  result.excluded = std::move(plan.excluded);
  for (const auto& group : plan.groups) {
    if (cancel.load(std::memory_order_relaxed)) {
      result.cancelled = true;
      break;
    }
    run_group(state, result, group);
  }
  return result;
}

}  // namespace pictavor
