// The import session: one import at a time on its own thread, cancellable, reporting to the
// page through "import-scanning", throttled "import-progress", then "import-done" or
// "import-failed".
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/roots.h"
#include "import/run_import.h"
#include "records.h"
#include "scan/import_plan.h"
#include "shell.h"

namespace pictavor {

inline constexpr std::string_view kImportScanning = "import-scanning";
inline constexpr std::string_view kImportProgress = "import-progress";
inline constexpr std::string_view kImportDone = "import-done";
inline constexpr std::string_view kImportFailed = "import-failed";

// The shell's one managed value: the cancel flag of the running import, or nothing when
// idle. The lock is held only to read or replace the slot.
struct AppState {
  std::mutex mutex;
  std::shared_ptr<CancelFlag> running;
  // The summary of the last import that ran to its end, for the report the user may save.
  std::optional<ImportSummary> last_summary;
};

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// Decides which progress reports become events: at most one per 80 ms, but always the first
// one and always one in which every file is done.
class ProgressThrottle {
 public:
  static constexpr std::chrono::milliseconds kInterval{80};

  explicit ProgressThrottle(MonotonicClock clock);

  // Whether to emit this report; remembers the time when it says yes.
  bool admit(const ImportProgress& progress);

 private:
  MonotonicClock clock_;
  std::chrono::steady_clock::time_point last_emit_;
};

// The engine's steps as the session calls them; tests replace them.
struct ImportEngine {
  std::function<std::expected<ImportPlan, ScanError>(const Config&)> plan;
  std::function<RunResult(const Config&, ImportPlan, const CancelFlag&, const ProgressCallback&)> run;
  std::function<ImportSummary(const RunResult&, const Config&)> summarize;
  MonotonicClock clock;
  // Runs after a plan is made, before anything is copied; its failure ends the session with
  // "import-failed". None: no check.
  std::function<std::expected<void, RootsRefusal>(const Config&)> check_roots = {};
};

// check_import_roots, plan_import, run_import recorded in the data folder's import history
// (a history that cannot be had is a warning of the summary), build_summary and the steady
// clock.
ImportEngine default_import_engine();

// Starts a session on a new detached thread with its own copy of `config` and returns at
// once. Fails with "busy" while a session runs (that session is not touched), or with the
// system's text when no thread can be started. With `only`, the session imports just the
// groups whose leader, as the plan prints it, is in the list; a text naming no group ends it
// with "import-failed" ("unknown group: <text>") before anything is copied.
Result<void> start_import(const std::shared_ptr<AppState>& state, Config config,
                          std::shared_ptr<EventSink> events, ImportEngine engine,
                          std::optional<std::vector<std::string>> only = std::nullopt);

// Asks the running session, if any, to stop before its next group.
void cancel_import(AppState& state);

}  // namespace pictavor
