// The summary and report of a finished run: counts, error lines, the folder to open and
// one report row per file and per keyword sidecar.
#include "import/summary.h"

#include <algorithm>

#include "import/path_relation.h"
#include "text.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;

// Each action outcome maps to the status text of its report row. A value outside the listed cases
// falls through the switch and is reported as "error".
std::string_view status_of(ActionOutcome outcome) {
  switch (outcome) {
    case ActionOutcome::copied: return "copied";
    case ActionOutcome::renamed: return "renamed";
    case ActionOutcome::overwritten: return "overwritten";
    case ActionOutcome::identical: return "identical";
    case ActionOutcome::existing: return "existing";
    case ActionOutcome::skipped_imported: return "skipped_imported";
    case ActionOutcome::error: return "error";
  }
  return "error";
}

// Both skipped and too_large map to "xmp_skipped". build_summary tells them apart only by adding a
// detail text to too_large.
std::string_view status_of(SidecarOutcome outcome) {
  switch (outcome) {
    case SidecarOutcome::created: return "xmp_created";
    case SidecarOutcome::updated: return "xmp_updated";
    case SidecarOutcome::skipped:
    case SidecarOutcome::too_large: return "xmp_skipped";
  }
  return "xmp_skipped";
}

// The deepest folder holding every destination, kept only when it lies in the library.
std::string folder_to_show(const RunResult& result, const std::optional<std::string>& destination) {
  // With no library configured there is no folder to show, so the summary's folder is the empty
  // string.
  if (!destination) return "";
  const fs::path root = *destination;
  std::optional<fs::path> candidate;
  for (const auto& action : result.actions) {
    // Actions without a destination, such as errors or existing entries, do not narrow the folder.
    if (!action.dst) continue;
    const fs::path parent = action.dst->parent_path();
    // A destination with no parent component, or whose parent is itself (a root), is left out.
    if (parent.empty() || parent == *action.dst) continue;
    // The first destination's folder starts the candidate, and each later destination can only
    // shorten it.
    if (!candidate) {
      candidate = parent;
      continue;
    }
    fs::path ancestor = *candidate;
    // The candidate climbs until it is a component-wise prefix of this parent. For example,
    // candidate /Lib/2024/07/14 with parent /Lib/2024/08/01 climbs to /Lib/2024/07, then
    // /Lib/2024.
    while (!path_starts_with(parent, ancestor)) {
      const fs::path up = ancestor.parent_path();
      // If the climb runs out of parents, the library root is taken as the common folder.
      if (up.empty() || up == ancestor) {
        ancestor = root;
        break;
      }
      ancestor = up;
    }
    candidate = ancestor;
  }
  // A common folder outside the library is never shown. With /Lib/2024/07/14 and /Elsewhere the
  // climb reaches "/", which is not inside /Lib, so the configured destination text is returned as
  // given.
  if (candidate && path_starts_with(*candidate, root)) return path_text(*candidate);
  return *destination;
}

// Absence stays std::nullopt, so a row with no destination or no wanted name carries null rather
// than an empty string.
std::optional<std::string> relative_or_null(const std::optional<fs::path>& path, const std::optional<std::string>& root) {
  if (!path) return std::nullopt;
  return display_relative(*path, root);
}

// A row with only a status and the source path shown relative to the source folder; every other
// field keeps its default.
ReportRow file_row(std::string_view status, const fs::path& path, const std::optional<std::string>& source) {
  ReportRow row;
  row.status = status;
  row.src = display_relative(path, source);
  return row;
}

}  // namespace

// For example, /Lib/2024/a.jpg with root /Lib gives "2024/a.jpg". /Lib2/a.jpg is not below /Lib,
// so it comes back whole.
std::string display_relative(const fs::path& path, const std::optional<std::string>& root) {
  const auto below = root ? path_below(path, fs::path(*root)) : std::nullopt;
  std::string text = path_text(below ? *below : path);
#ifdef _WIN32
  // Only there is "\\" a separator; elsewhere it is a character of the name.
  std::replace(text.begin(), text.end(), '\\', '/');
#endif
  return text;
}

// Two passes over the actions: the first counts, the second builds rows. Rows come in run order,
// then sidecars, then excluded paths, then ignored paths.
ImportSummary build_summary(const RunResult& result, const Config& config) {
  ImportSummary summary;
  for (const auto& action : result.actions) {
    switch (action.outcome) {
      case ActionOutcome::copied: ++summary.copied; break;
      case ActionOutcome::renamed: ++summary.renamed; break;
      case ActionOutcome::overwritten: ++summary.overwritten; break;
      case ActionOutcome::identical: ++summary.skipped_identical; break;
      case ActionOutcome::existing: ++summary.skipped_existing; break;
      case ActionOutcome::skipped_imported: ++summary.skipped_imported; break;
      // Errors have no counter; each becomes a line of the full source path, an em dash and the
      // message.
      case ActionOutcome::error: summary.errors.push_back(path_text(action.src) + " \u2014 " + action.message); break;
    }
    // Removal is counted apart from the outcome, so a copied file and an identical one can both
    // count as removed.
    if (action.removed) ++summary.removed;
  }
  summary.ignored = result.ignored.size();
  summary.excluded = result.excluded.size();
  summary.keywords_written = result.keywords_written;
  summary.keywords_updated = result.keywords_updated;
  summary.keywords_skipped = result.keywords_skipped;
  summary.cancelled = result.cancelled;
  summary.warnings = result.warnings;
  summary.folder = folder_to_show(result, config.destination);

  for (const auto& action : result.actions) {
    ReportRow row = file_row(status_of(action.outcome), action.src, config.source);
    row.dst = relative_or_null(action.dst, config.destination);
    row.removed = action.removed;
    // Only errors carry a cause, and their message becomes the detail. Other outcomes get a detail
    // only when one is non-empty.
    if (action.outcome == ActionOutcome::error) {
      row.detail = action.message;
      row.cause = action.cause;
    } else if (!action.detail.empty()) {
      row.detail = action.detail;
    }
    row.xxh3 = action.digest;
    row.size = action.size;
    row.wanted = relative_or_null(action.wanted, config.destination);
    // A reason is reported only with a wanted name. A reason set on an action without one is
    // dropped.
    if (row.wanted) row.reason = action.reason;
    summary.rows.push_back(std::move(row));
  }
  for (const auto& [path, outcome] : result.sidecars) {
    ReportRow row;
    row.status = status_of(outcome);
    row.dst = display_relative(path, config.destination);
    // Only too_large gets an explanatory detail; a plain skipped sidecar has none.
    if (outcome == SidecarOutcome::too_large) row.detail = "sidecar larger than 16 MB, left unread";
    summary.rows.push_back(std::move(row));
  }
  // Excluded and ignored files produce rows with a status and source only; no destination, digest
  // or size.
  for (const auto& path : result.excluded) summary.rows.push_back(file_row("excluded", path, config.source));
  for (const auto& path : result.ignored) summary.rows.push_back(file_row("ignored", path, config.source));
  return summary;
}

}  // namespace pictavor
