// Turns a run's result into the summary and report the user sees after an import.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "import/run_import.h"
#include "records.h"

namespace pictavor {

// Counts, error lines, the folder to show and the report rows of a finished run.
ImportSummary build_summary(const RunResult& result, const Config& config);

// The path relative to the root (component-wise) as text with "/" separators, or the
// whole path when the root is unset or the path does not lie below it.
std::string display_relative(const std::filesystem::path& path,
                             const std::optional<std::string>& root);

}  // namespace pictavor
