// Limiting an import to the groups the user chose, named by their leader paths as the plan
// prints them.
#pragma once

#include <string>
#include <vector>

#include "records.h"
#include "scan/import_plan.h"

namespace pictavor {

// The leader's path as the plan prints it: its bytes with invalid UTF-8 as U+FFFD.
std::string leader_text(const PlannedGroup& group);

// Keeps only the groups whose leader text is one of `leaders`, in plan order, and makes the
// totals those of the groups kept; the names the plan rendered stay as they were. Fails,
// leaving the plan untouched, with "unknown group: <text>" for the first text that names
// no group. Repeated texts are fine; files outside the groups (ignored, excluded, unread)
// are kept as they are.
Result<void> select_groups(ImportPlan& plan, const std::vector<std::string>& leaders);

}  // namespace pictavor
