// What an import of a plan would do to each group, and the room it needs, decided before
// anything is copied by the same placement the import runs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/import_history.h"
#include "records.h"
#include "scan/import_plan.h"

namespace pictavor {

enum class GroupState {
  new_group,   // something of the group is copied under its own (or its found) name
  in_library,  // nothing is copied: the library holds the group already
  renamed,     // its name is taken by other content: copied under stem_N
  // The history says it was imported into this library and deleted from it since: left on
  // the card (copy_bytes 0), or copied again when the settings ask.
  imported_before,
};

// "new", "in_library", "renamed" or "imported_before".
std::string_view group_state_text(GroupState state);

struct GroupForecast {
  GroupState state = GroupState::new_group;
  // The base name the import would give every member.
  std::string stem;
  // in_library: the library file standing for the group, relative to the destination root
  // and "/" separated (its photo member; a sidecar only when the group has nothing else).
  std::optional<std::string> existing;
  std::optional<ConflictReason> reason;  // renamed only
  // Bytes the import would write into the library for this group.
  std::uint64_t copy_bytes = 0;
};

struct SpaceForecast {
  std::uint64_t needed = 0;
  // What the drive offers an unprivileged writer; none when it cannot be asked (the folder
  // does not exist, for instance).
  std::optional<std::uint64_t> free;
};

struct PlanForecast {
  std::vector<GroupForecast> groups;  // one per plan group, in plan order
  SpaceForecast destination;
  std::optional<SpaceForecast> backup;  // when a backup folder is set
};

// Places every group of the plan in order as the import would (the run's names given to
// earlier groups, the keyword sidecars it would create and the folder listings taken into
// account) without writing anything: the content of a library file is read only where a
// placed name already exists or a file of the same size sits in the folder. The backup's
// need counts every copy whose backup path is free. Never fails. `stop`, when given, is asked
// before each group: once it says yes the forecast ends at once, incomplete (fewer groups
// than the plan), for a caller that no longer wants it.
// With a `history`, a group whose copies it finds untouched in the library is in_library at
// their recorded paths and one deleted from the library since is imported_before, neither
// read (see run_import).
PlanForecast forecast_plan(const Config& config, const ImportPlan& plan, const std::function<bool()>& stop = {},
                           ImportHistory* history = nullptr);

}  // namespace pictavor
