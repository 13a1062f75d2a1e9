// The import session's thread and the two commands that start and cancel it.
#include "import_session.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "import/group_selection.h"
#include "import/roots.h"
#include "import/summary.h"
#include "json_document.h"
#include "text.h"

namespace pictavor {
namespace {

// A sink that fails must not end the session: the page may be gone, the import is not.
void emit(EventSink& events, std::string_view event, std::string payload) noexcept {
  try {
    events.emit(event, std::move(payload));
  } catch (...) {
  }
}

std::string json_string(std::string_view text) { return json_text(nlohmann::ordered_json(std::string(text))); }

// The text alone, or, where the system said why, {"message": text, "cause": spelling}.
std::string failure_payload(const RootsRefusal& refusal) {
  if (!refusal.cause) return json_string(refusal.message);
  return json_text(nlohmann::ordered_json{{"message", refusal.message}, {"cause", to_string(*refusal.cause)}});
}

struct Session {
  std::shared_ptr<AppState> state;
  Config config;
  std::shared_ptr<CancelFlag> cancel;
  std::shared_ptr<EventSink> events;
  ImportEngine engine;
  std::optional<std::vector<std::string>> only;

  void operator()() {
    emit(*events, kImportScanning, "null");
    std::string_view final_event = kImportFailed;
    std::string payload;
    try {
      auto plan = engine.plan(config);
      // The user's choice is applied before the roots are checked or anything is copied.
      Result<void> selected;
      if (plan && only) selected = select_groups(*plan, *only);
      // A library or backup drive that is not mounted is refused before anything is copied.
      const std::expected<void, RootsRefusal> roots = plan && selected && engine.check_roots
                                                          ? engine.check_roots(config)
                                                          : std::expected<void, RootsRefusal>();
      if (!selected) {
        payload = json_string(selected.error());
      } else if (!roots) {
        payload = failure_payload(roots.error());
      } else if (plan) {
        ProgressThrottle throttle(engine.clock);
        const ProgressCallback progress = [&](const ImportProgress& report) {
          if (throttle.admit(report)) emit(*events, kImportProgress, progress_to_json(report));
        };
        const RunResult result = engine.run(config, std::move(*plan), *cancel, progress);
        ImportSummary summary = engine.summarize(result, config);
        payload = summary_to_json(summary);
        final_event = kImportDone;
        std::lock_guard lock(state->mutex);
        state->last_summary = std::move(summary);
      } else {
        payload = json_string(plan.error().text());
      }
    } catch (const std::exception& error) {
      // Nothing in the engine should throw; if it does, the page still learns that the
      // import ended instead of waiting for ever, and the process lives on.
      payload = json_string(std::string("internal error: ") + error.what());
    } catch (...) {
      payload = json_string("internal error");
    }
    {
      // Idle again before the final event, so the page may start the next import at once.
      std::lock_guard lock(state->mutex);
      state->running.reset();
    }
    emit(*events, final_event, std::move(payload));
  }
};

}  // namespace

ProgressThrottle::ProgressThrottle(MonotonicClock clock)
    : clock_(std::move(clock)), last_emit_(clock_() - std::chrono::seconds(1)) {}

bool ProgressThrottle::admit(const ImportProgress& progress) {
  const auto now = clock_();
  const bool too_soon = now < last_emit_ || now - last_emit_ < kInterval;
  if (too_soon && progress.done_files != progress.total_files) return false;
  last_emit_ = clock_();
  return true;
}

namespace {

// The run, recorded in the data folder's import history. A history that cannot be had is a
// warning of the summary, never a reason not to import.
RunResult run_with_history(const Config& config, ImportPlan plan, const CancelFlag& cancel,
                           const ProgressCallback& progress) {
  std::vector<std::string> warnings;
  const auto history = open_history_or_warn(std::nullopt, warnings);
  RunResult result = run_import(config, std::move(plan), cancel, progress, history.get());
  result.warnings.insert(result.warnings.begin(), warnings.begin(), warnings.end());
  return result;
}

}  // namespace

ImportEngine default_import_engine() {
  return ImportEngine{
      .plan = plan_import,
      .run = run_with_history,
      .summarize = build_summary,
      .clock = [] { return std::chrono::steady_clock::now(); },
      .check_roots = check_import_roots_with_cause,
  };
}

Result<void> start_import(const std::shared_ptr<AppState>& state, Config config,
                          std::shared_ptr<EventSink> events, ImportEngine engine,
                          std::optional<std::vector<std::string>> only) {
  std::lock_guard lock(state->mutex);
  if (state->running) return std::unexpected(std::string("busy"));
  auto cancel = std::make_shared<CancelFlag>(false);
  state->running = cancel;
  try {
    std::thread(Session{state, std::move(config), std::move(cancel), std::move(events), std::move(engine),
                        std::move(only)})
        .detach();
  } catch (const std::system_error& error) {
    state->running.reset();
    return std::unexpected(os_error_text(error.code().value()));
  }
  return {};
}

void cancel_import(AppState& state) {
  std::lock_guard lock(state.mutex);
  if (state.running) state.running->store(true, std::memory_order_relaxed);
}

}  // namespace pictavor
