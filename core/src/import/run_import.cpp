// The import run: group after group, decide the names, copy with verification, write the
// keyword sidecar, make the backup copies and, in move mode, delete the originals once
// every copy of the group is verified and durable.
#include "import/run_import.h"

#include <algorithm>
#include <set>

#include "fsops/copy_verified.h"
#include "fsops/digest.h"
#include "fsops/platform.h"
#include "import/error_cause.h"
#include "import/past_imports.h"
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
  std::set<fs::path> cleaned_folders;
  // The import history, when the run keeps one, and this run's record there.
  ImportHistory* history;
  std::optional<std::int64_t> import_id;
  std::string library;
  SourceKeys source_keys;
  std::vector<std::string> warnings;

  void report_progress() const {
    if (report) report(progress);
  }
  void warn(std::string text) {
    if (std::find(warnings.begin(), warnings.end(), text) == warnings.end()) warnings.push_back(std::move(text));
  }
  bool moving() const { return config.mode == ImportMode::move; }
};

// A member while its group is handled: its record, and what the run knows of its copy.
struct MemberState {
  FileAction action;
  // The digest of the original's bytes as the copy verified them, when known.
  std::optional<std::uint64_t> original_digest;
  // False when the library copy does not hold the original's bytes, so the original stays.
  bool may_delete = true;
};

// A later error keeps the row's reason and wanted path: why the member went under another
// name is still true, and the user needs it to find the copy.
void mark_error(FileAction& action, std::string message, ErrorCause cause) {
  action.outcome = ActionOutcome::error;
  action.message = std::move(message);
  action.cause = cause;
}

void add_detail(FileAction& action, std::string_view detail) {
  if (!action.detail.empty()) action.detail += "; ";
  action.detail += detail;
}

// The path below the backup root that mirrors `path` below the destination root. A path
// outside the destination root is mirrored whole, still below the backup root.
fs::path backup_path_for(const fs::path& path, const RunState& state) {
  if (auto below = path_below(path, state.root)) return *state.backup_root / *below;
  return *state.backup_root / path.relative_path();
}

// A killed import leaves its temporary files behind; the next run into the same folder
// clears them, once per folder, before it writes there.
void clean_folder_once(RunState& state, const fs::path& folder) {
  if (state.cleaned_folders.insert(folder).second) remove_leftover_temporaries(folder);
}

// In move mode an original goes only when the library holds its very bytes; a JPEG that
// matched by its image data alone lacks the card's metadata.
void check_identical_copy(MemberState& member, const fs::path& destination) {
  auto original = file_digest(member.action.src);
  auto copy = original ? file_digest(destination) : original;
  if (!original || !copy) {
    member.may_delete = false;
    add_detail(member.action, "the library copy could not be compared: " + (original ? copy : original).error());
    return;
  }
  if (*original != *copy) {
    member.may_delete = false;
    add_detail(member.action, kLibraryMetadataDiffers);
    return;
  }
  member.original_digest = *original;
  member.action.digest = *original;
}

MemberState handle_member(RunState& state, const SourceFile& member, const fs::path& folder,
                          const Placement& placement, std::size_t index) {
  state.progress.current = path_text(member.path);
  state.report_progress();

  fs::path destination = folder / placement.stem;
  destination += member.suffix;
  MemberState handled;
  FileAction& action = handled.action;
  action.src = member.path;
  action.size = member.size;

  switch (placement.dispositions[index]) {
    case MemberDisposition::existing:
      action.outcome = ActionOutcome::existing;
      state.progress.done_bytes += member.size;
      break;
    case MemberDisposition::identical:
      action.outcome = ActionOutcome::identical;
      action.dst = destination;
      if (state.moving()) check_identical_copy(handled, destination);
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
      const CopyOptions options{
          .overwrite = placement.overwrite && !given_in_this_run ? Overwrite::yes : Overwrite::no,
          .reporter = count_chunk,
          .source_reads = state.moving() ? SourceReads::twice : SourceReads::once,
          .expected_digest = std::nullopt,
      };
      clean_folder_once(state, folder);
      auto copied = copy_verified(member.path, destination, options);
      if (!copied) {
        mark_error(action, copied.error().message, classify_copy_failure(copied.error(), FailedRoot::destination));
        break;
      }
      handled.original_digest = copied->digest;
      action.digest = copied->digest;
      if (!copied->modification_time_kept) add_detail(action, kDateNotKept);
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
  return handled;
}

bool was_transferred(const FileAction& action) {
  return action.outcome == ActionOutcome::copied || action.outcome == ActionOutcome::renamed ||
         action.outcome == ActionOutcome::overwritten;
}

struct SidecarStep {
  std::vector<fs::path> created;
  std::vector<fs::path> updated;
};

// Writes or completes the group's keyword sidecar.
SidecarStep write_sidecars(RunState& state, RunResult& result, const PlannedGroup& group, const fs::path& folder,
                           const std::string& stem, const std::vector<MemberState>& members) {
  SidecarStep step;
  if (state.keywords.empty() || group.kind != GroupKind::Photo) return step;
  if (std::none_of(members.begin(), members.end(), [](const MemberState& m) { return was_transferred(m.action); }))
    return step;
  std::vector<fs::path> destinations;
  for (const auto& member : members)
    if (member.action.dst) destinations.push_back(*member.action.dst);
  for (auto& [path, outcome] : write_keyword_sidecars(state.keywords, folder, stem, destinations)) {
    switch (outcome) {
      case SidecarOutcome::created:
        ++result.keywords_written;
        state.taken_paths.insert(taken_key(path));
        step.created.push_back(path);
        break;
      case SidecarOutcome::updated:
        ++result.keywords_updated;
        step.updated.push_back(path);
        break;
      case SidecarOutcome::skipped:
      case SidecarOutcome::too_large: ++result.keywords_skipped; break;
    }
    result.sidecars.emplace_back(std::move(path), outcome);
  }
  return step;
}

// Whether the backup at `backup` holds the member's content. A known digest of the original
// is what counts: the library copy read once more could read wrong.
Result<Comparison> compare_backup(const MemberState& member, const fs::path& backup) {
  if (!member.original_digest) return same_file_content(*member.action.dst, backup);
  auto digest = file_digest(backup);
  if (!digest) return std::unexpected(digest.error());
  return *digest == *member.original_digest ? Comparison::equal : Comparison::different;
}

// This run completed the library's copy of a member sidecar with the keywords. A backup that
// held the same bytes before (those of the original) gets the same completion, so the two
// agree again; a backup that held anything else is left alone.
Result<Comparison> complete_backup_sidecar(const RunState& state, const MemberState& member, const fs::path& backup) {
  auto before = same_file_content(member.action.src, backup);
  if (!before || *before == Comparison::different) return before;
  (void)write_keyword_sidecars(state.keywords, backup.parent_path(), backup.stem().native(), {backup});
  return same_file_content(*member.action.dst, backup);
}

// Makes the second copies below the backup root. Returns false when a member's copy is not
// safely backed up; `written` receives the backup copies made here.
bool back_up(RunState& state, const SidecarStep& sidecars, std::vector<MemberState>& members,
             std::vector<fs::path>& written) {
  for (const auto& sidecar : sidecars.created) {
    const fs::path backup = backup_path_for(sidecar, state);
    clean_folder_once(state, backup.parent_path());
    // A sidecar's backup is a convenience: its failure neither shows nor keeps originals.
    if (!platform::status(backup)) (void)copy_verified(sidecar, backup, Overwrite::no, nullptr);
  }
  bool backed_up = true;
  for (auto& member : members) {
    FileAction& action = member.action;
    if (!action.dst) continue;
    const fs::path backup = backup_path_for(*action.dst, state);
    const bool completed_here =
        std::find(sidecars.updated.begin(), sidecars.updated.end(), *action.dst) != sidecars.updated.end();
    // A sidecar completed in this run no longer holds the original's bytes.
    if (completed_here) member.original_digest.reset();
    clean_folder_once(state, backup.parent_path());
    if (!platform::status(backup)) {
      const CopyOptions options{.overwrite = Overwrite::no,
                                .reporter = nullptr,
                                .source_reads = SourceReads::once,
                                .expected_digest = member.original_digest};
      if (auto copied = copy_verified(*action.dst, backup, options); !copied) {
        const CopyFailure& failure = copied.error();
        // The backup is made from the library copy: a failing read is the library's, not the card's.
        const bool library_read = failure.kind == CopyFailure::Kind::system && failure.side == CopyFailure::Side::source;
        const ErrorCause cause = library_read ? classify_error(failure.error_number, FailedRoot::destination)
                                              : classify_copy_failure(failure, FailedRoot::backup);
        mark_error(action, "backup: " + failure.message, cause);
        backed_up = false;
      } else {
        if (!copied->modification_time_kept) add_detail(action, kBackupDateNotKept);
        written.push_back(backup);
      }
      continue;
    }
    auto comparison = compare_backup(member, backup);
    if (comparison && *comparison == Comparison::different && completed_here)
      comparison = complete_backup_sidecar(state, member, backup);
    if (!comparison) {
      mark_error(action, "backup: " + comparison.error(), ErrorCause::other);
      backed_up = false;
    } else if (*comparison == Comparison::different) {
      mark_error(action, "backup: different file exists", ErrorCause::other);
      backed_up = false;
    }
  }
  return backed_up;
}

struct SyncFailure {
  int error_number = 0;
  FailedRoot root = FailedRoot::destination;
};

// Forces the folders that received this group's copies to storage, so the new names are
// durable before any original goes. Returns the first failure.
std::expected<void, SyncFailure> make_copies_durable(const std::vector<MemberState>& members,
                                                     const std::vector<fs::path>& backups) {
  std::set<fs::path> folders;
  for (const auto& member : members)
    if (member.action.dst && was_transferred(member.action)) folders.insert(member.action.dst->parent_path());
  std::set<fs::path> backup_folders;
  for (const auto& backup : backups) backup_folders.insert(backup.parent_path());
  for (const auto& folder : folders)
    if (auto synced = platform::sync_folder(folder); !synced)
      return std::unexpected(SyncFailure{synced.error(), FailedRoot::destination});
  for (const auto& folder : backup_folders)
    if (auto synced = platform::sync_folder(folder); !synced)
      return std::unexpected(SyncFailure{synced.error(), FailedRoot::backup});
  return {};
}

void delete_originals(const RunState& state, std::vector<MemberState>& members, const std::vector<fs::path>& backups) {
  if (auto durable = make_copies_durable(members, backups); !durable) {
    const ErrorCause cause = classify_error(durable.error().error_number, durable.error().root);
    for (auto& member : members)
      mark_error(member.action, "remove source: " + os_error_text(durable.error().error_number), cause);
    return;
  }
  for (auto& member : members) {
    FileAction& action = member.action;
    if (!member.may_delete) continue;
    // A copy that is the original itself (the destination reached the source through a
    // link or a mount) is no copy: deleting the original would delete the photo.
    bool is_its_own_copy = is_same_file(action.src, *action.dst);
    if (state.backup_root) is_its_own_copy = is_its_own_copy || is_same_file(action.src, backup_path_for(*action.dst, state));
    if (is_its_own_copy) {
      mark_error(action, "remove source: the copy is the source file itself", ErrorCause::other);
      continue;
    }
    if (auto removed = platform::remove_file(action.src); !removed) {
      mark_error(action, "remove source: " + os_error_text(removed.error()),
                 classify_error(removed.error(), FailedRoot::source));
      continue;
    }
    action.removed = true;
  }
}

// The history found every member's copy in the library as it left it: nothing is read,
// unless the originals are to be deleted.
std::vector<MemberState> members_in_library(RunState& state, const PlannedGroup& group, const GroupPast& past) {
  std::vector<MemberState> members;
  for (std::size_t i = 0; i < group.members.size(); ++i) {
    const SourceFile& member = group.members[i];
    state.progress.current = path_text(member.path);
    state.report_progress();
    MemberState handled;
    handled.action.src = member.path;
    handled.action.outcome = ActionOutcome::identical;
    handled.action.dst = fs::path(past.records[i].library_path);
    // The history speeds the decision, never a deletion: an original goes only once its
    // bytes were compared with the copy's. Its recorded digest is the card's, which a sidecar
    // completed with keywords no longer holds: a backup is made from what the copy reads.
    if (state.moving()) check_identical_copy(handled, *handled.action.dst);
    state.progress.done_bytes += member.size;
    ++state.progress.done_files;
    state.taken_paths.insert(taken_key(*handled.action.dst));
    members.push_back(std::move(handled));
  }
  return members;
}

void skip_imported_group(RunState& state, RunResult& result, const PlannedGroup& group) {
  for (const SourceFile& member : group.members) {
    FileAction action;
    action.src = member.path;
    action.outcome = ActionOutcome::skipped_imported;
    action.detail = kDeletedFromLibrary;
    state.progress.done_bytes += member.size;
    ++state.progress.done_files;
    result.actions.push_back(std::move(action));
  }
  state.report_progress();
}

// Enters the group's verified copies in the history, in one transaction, once they are
// durable and the originals gone: a crash before this point leaves no record of them.
void record_in_history(RunState& state, const std::vector<MemberState>& members, const GroupPast& past) {
  if (state.history == nullptr || !state.import_id) return;
  const std::int64_t now = platform::current_time().tv_sec;
  std::vector<HistoryFile> files;
  for (std::size_t i = 0; i < members.size() && i < past.keys.size(); ++i) {
    const FileAction& action = members[i].action;
    const bool verified = was_transferred(action) || action.outcome == ActionOutcome::identical;
    if (!verified || !action.dst || !past.keys[i]) continue;
    // The copy as it stands now, keywords written into its sidecar included: what the next
    // import finds unless someone changes it.
    const auto copy = platform::status(*action.dst);
    if (!copy || !copy->modified) continue;
    std::optional<std::string> backup;
    if (state.backup_root) {
      const fs::path backup_path = backup_path_for(*action.dst, state);
      if (platform::status(backup_path)) backup = path_text(backup_path);
    }
    files.push_back(HistoryFile{
        .source = *past.keys[i],
        .digest = members[i].original_digest,
        .library = state.library,
        .library_path = path_text(action.dst->lexically_normal()),
        .library_size = copy->size,
        .library_modified_ns = static_cast<std::int64_t>(copy->modified->tv_sec) * 1'000'000'000 + copy->modified->tv_nsec,
        .backup_path = std::move(backup),
        .imported_at = now,
    });
  }
  if (auto recorded = state.history->record_group(*state.import_id, files); !recorded)
    state.warn(recorded.error() + "; some groups were not recorded in the history");
}

void run_group(RunState& state, RunResult& result, const PlannedGroup& group) {
  GroupPast past;
  if (state.history != nullptr) past = look_up_group(*state.history, state.source_keys, group, state.library);
  if (past.verdict == PastImport::imported_before && state.config.skip_imported)
    return skip_imported_group(state, result, group);

  fs::path folder = state.root;
  for (const auto& segment : group.folder) folder /= segment;
  // Also where this run has nothing to write: a re-run that finds every photo of a killed
  // run identical would otherwise never clear that run's leftovers.
  clean_folder_once(state, folder);
  if (state.backup_root) clean_folder_once(state, backup_path_for(folder, state));

  Placement placement;
  std::vector<MemberState> members;
  if (past.verdict == PastImport::in_library) members = members_in_library(state, group, past);
  for (int attempt = 0; attempt < 2 && past.verdict != PastImport::in_library; ++attempt) {
    placement = place_group(group, folder, state.config.duplicates, state.taken_paths, state.folder_index);
    members.clear();
    const ImportProgress progress_before = state.progress;
    std::vector<std::string> new_keys;
    bool place_again = false;
    for (std::size_t i = 0; i < group.members.size(); ++i) {
      fs::path destination = folder / placement.stem;
      destination += group.members[i].suffix;
      std::string key = taken_key(destination);
      const bool new_key = !state.taken_paths.contains(key);
      members.push_back(handle_member(state, group.members[i], folder, placement, i));
      if (new_key) new_keys.push_back(std::move(key));
      // Another station importing into the same library took the name between the
      // placement and the rename. While nothing of the group is written yet, the group is
      // placed again, seeing that file: compared, then identical or renamed as usual.
      const FileAction& action = members.back().action;
      const bool name_taken_meanwhile = new_key && action.outcome == ActionOutcome::error &&
                                        action.message == "destination exists";
      const bool nothing_written = std::none_of(members.begin(), members.end() - 1, [](const MemberState& m) {
        return was_transferred(m.action);
      });
      if (attempt == 0 && name_taken_meanwhile && nothing_written) {
        place_again = true;
        break;
      }
    }
    if (!place_again) break;
    state.progress = progress_before;
    for (const auto& key : new_keys) state.taken_paths.erase(key);
  }
  state.report_progress();

  const SidecarStep sidecars = write_sidecars(state, result, group, folder, placement.stem, members);

  bool backed_up = true;
  std::vector<fs::path> backups;
  if (state.backup_root) backed_up = back_up(state, sidecars, members, backups);

  const bool all_copied =
      std::all_of(members.begin(), members.end(), [](const MemberState& m) { return m.action.dst.has_value(); });
  if (state.moving() && all_copied && backed_up) delete_originals(state, members, backups);

  // Named and filed by the file's own date because its metadata could not be read: the
  // leader's row says why.
  if (group.metadata_note && !members.empty())
    add_detail(members.front().action, "dated by the file: " + *group.metadata_note);
  if (past.verdict != PastImport::in_library) record_in_history(state, members, past);
  for (auto& member : members) result.actions.push_back(std::move(member.action));
}

ImportCounts count_outcomes(const RunResult& result) {
  ImportCounts counts;
  for (const FileAction& action : result.actions) {
    switch (action.outcome) {
      case ActionOutcome::copied:
      case ActionOutcome::renamed:
      case ActionOutcome::overwritten: ++counts.copied; break;
      case ActionOutcome::identical: ++counts.identical; break;
      case ActionOutcome::skipped_imported: ++counts.skipped_imported; break;
      case ActionOutcome::error: ++counts.errors; break;
      case ActionOutcome::existing: break;
    }
    if (action.removed) ++counts.removed;
  }
  counts.cancelled = result.cancelled;
  return counts;
}

}  // namespace

RunResult run_import(const Config& config, ImportPlan plan, const CancelFlag& cancel, const ProgressCallback& progress,
                     ImportHistory* history) {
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
      .cleaned_folders = {},
      .history = history,
      .import_id = std::nullopt,
      .library = history_library(config.destination),
      .source_keys = {},
      .warnings = {},
  };
  if (history != nullptr) {
    const std::string source = config.source.value_or("");
    auto started = history->begin_import(ImportStart{
        .source = source,
        .volume = state.source_keys.volume_of(source),
        .library = state.library,
        .backup = config.backup_destination,
        .job = config.job.empty() ? std::nullopt : std::optional(config.job),
        .mode = config.mode,
    });
    if (started)
      state.import_id = *started;
    else
      state.warn(started.error() + "; this import is not recorded in the history");
  }
  RunResult result;
  result.ignored = std::move(plan.ignored);
  result.excluded = std::move(plan.excluded);
  // What the scan could not read is an error of its own: a run that left photos behind
  // never reads as a success.
  for (auto& [path, message] : plan.unreadable) {
    FileAction action;
    action.src = std::move(path);
    // The scan keeps only the system's text: a folder of the card that cannot be listed.
    mark_error(action, std::move(message), ErrorCause::source_unreadable);
    result.actions.push_back(std::move(action));
  }
  for (const auto& group : plan.groups) {
    if (cancel.load(std::memory_order_relaxed)) {
      result.cancelled = true;
      break;
    }
    run_group(state, result, group);
  }
  if (history != nullptr && state.import_id) {
    if (auto finished = history->finish_import(*state.import_id, count_outcomes(result)); !finished)
      state.warn(finished.error());
  }
  result.warnings = std::move(state.warnings);
  if (history != nullptr)
    for (auto& warning : history->take_warnings()) result.warnings.push_back(std::move(warning));
  return result;
}

}  // namespace pictavor
