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

#include "history/import_history.h"
#include "records.h"
#include "scan/import_plan.h"
#include "xmp/keyword_sidecar.h"

namespace pictavor {

// Set by the user's cancel; read by the run at the start of each group (relaxed ordering).
using CancelFlag = std::atomic<bool>;

// Receives the run's single progress record whenever there is progress to report.
using ProgressCallback = std::function<void(const ImportProgress&)>;

// skipped_imported: imported into this library before and deleted from it since; left on
// the source as the `skip_imported` setting asks.
enum class ActionOutcome { copied, renamed, overwritten, identical, existing, error, skipped_imported };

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
inline constexpr std::string_view kDeletedFromLibrary = "imported before; deleted from the library since";

struct RunResult {
  std::vector<FileAction> actions;
  std::vector<std::filesystem::path> ignored;
  std::vector<std::filesystem::path> excluded;
  std::vector<std::pair<std::filesystem::path, SidecarOutcome>> sidecars;
  std::uint64_t keywords_written = 0;
  std::uint64_t keywords_updated = 0;
  std::uint64_t keywords_skipped = 0;
  bool cancelled = false;
  // What went wrong with the import history, which never stops the run.
  std::vector<std::string> warnings;
};

// Runs the whole plan on the calling thread. Never fails: every failure becomes the
// `error` outcome of the file concerned and the run goes on. In move mode an original is
// deleted only when its library copy (and its backup copy) holds its very bytes, read
// twice from the source; a JPEG found identical by its image data alone stays.
// With a `history`, the run records every verified group there (one transaction per group,
// after its copies are verified and durable), takes a group whose copies the history finds
// untouched in the library as identical without reading it (in move mode the content is
// still compared before an original goes), and leaves on the source a group imported before
// and deleted from the library since, unless the settings ask to import it again.
RunResult run_import(const Config& config, ImportPlan plan, const CancelFlag& cancel,
                     const ProgressCallback& progress, ImportHistory* history = nullptr);

}  // namespace pictavor
