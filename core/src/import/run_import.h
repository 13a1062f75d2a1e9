// The import run: carries out a plan group by group (naming, verified copies, keyword
// sidecars, backup copies, move-mode deletion) and records every file's outcome.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records.h"
#include "scan/import_plan.h"
#include "xmp/keyword_sidecar.h"

namespace pictavor {

// Set by the user's cancel; read by the run at the start of each group (relaxed ordering).
using CancelFlag = std::atomic<bool>;

// Receives the run's single progress record whenever there is progress to report.
using ProgressCallback = std::function<void(const ImportProgress&)>;

enum class ActionOutcome { copied, renamed, overwritten, identical, existing, error };

struct FileAction {
  std::filesystem::path src;
  std::optional<std::filesystem::path> dst;
  std::optional<std::filesystem::path> wanted;   // renamed only
  std::optional<ConflictReason> reason;          // renamed only
  ActionOutcome outcome = ActionOutcome::copied;
  std::string message;                           // the failure's text, for error only
  ErrorCause cause = ErrorCause::other;          // why it failed, for error only
  // The digest of the original's bytes that the library copy was verified with (or found
  // identical by, in move mode); none when the run did not verify a copy of this file.
  std::optional<std::uint64_t> digest;
  std::optional<std::uint64_t> size;             // the original's, as the scan found it
  std::string detail;                            // a remark on a member that did not fail
  bool removed = false;
};

// The remarks of `FileAction::detail`.
inline constexpr std::string_view kLibraryMetadataDiffers =
    "the library copy's metadata differs; the original was kept";
inline constexpr std::string_view kDateNotKept = "the drive did not keep the photo's date";
inline constexpr std::string_view kBackupDateNotKept = "the backup drive did not keep the photo's date";

struct RunResult {
  std::vector<FileAction> actions;
  std::vector<std::filesystem::path> ignored;
  std::vector<std::filesystem::path> excluded;
  std::vector<std::pair<std::filesystem::path, SidecarOutcome>> sidecars;
  std::uint64_t keywords_written = 0;
  std::uint64_t keywords_updated = 0;
  std::uint64_t keywords_skipped = 0;
  bool cancelled = false;
};

// Runs the whole plan on the calling thread. Never fails: every failure becomes the
// `error` outcome of the file concerned and the run goes on. In move mode an original is
// deleted only when its library copy (and its backup copy) holds its very bytes, read
// twice from the source; a JPEG found identical by its image data alone stays.
RunResult run_import(const Config& config, ImportPlan plan, const CancelFlag& cancel,
                     const ProgressCallback& progress);

}  // namespace pictavor
