// What the import history says of a planned group: imported before into this library and
// still there untouched, imported before but gone from the library since, or unknown.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "history/import_history.h"
#include "history/source_keys.h"
#include "import/placement.h"
#include "import/plan_states.h"
#include "scan/import_plan.h"

namespace pictavor {

enum class PastImport {
  unknown,          // some member was never imported into this library, or its copy changed
  in_library,       // every member's copy is at its recorded path, same size and time
  imported_before,  // every member was imported, and a copy is gone from the library
};

struct GroupPast {
  PastImport verdict = PastImport::unknown;
  // One per member, in member order: the member's key (nothing when its status could not be
  // read) and, unless the verdict is unknown, its latest record.
  std::vector<std::optional<SourceKey>> keys;
  std::vector<HistoryFile> records;
};

// The library folder as the history records it: absolute and lexically normal, without a
// trailing separator. Empty for no destination.
std::string history_library(const std::optional<std::string>& destination);

// Looks the group's members up. Reads only the members' and the copies' status, never
// their content. A history that cannot be asked gives `unknown`: the import then compares
// content as it would without a history.
GroupPast look_up_group(ImportHistory& history, SourceKeys& keys, const PlannedGroup& group,
                        const std::string& library);

// The forecast of a group the history decides alone: in the library (at its recorded
// copies), or imported before and left on the card. Nothing is copied into the library; the
// recorded copies' names are entered in `taken_paths` as the run enters them, and what the
// backup lacks of them is added to `backup_needed`.
GroupForecast forecast_known_group(const PlannedGroup& group, const GroupPast& past, const std::filesystem::path& root,
                                   const std::optional<std::filesystem::path>& backup_root, TakenPaths& taken_paths,
                                   std::uint64_t& backup_needed);

}  // namespace pictavor
