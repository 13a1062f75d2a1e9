// select_groups: the user's choice applied to a plan before anything is copied, so a group
// left out is never placed, copied, deleted or reported.
#include "import/group_selection.h"

#include <unordered_set>

#include "text.h"

namespace pictavor {

std::string leader_text(const PlannedGroup& group) { return utf8_lossy(group.leader); }

Result<void> select_groups(ImportPlan& plan, const std::vector<std::string>& leaders) {
  std::unordered_set<std::string> known;
  known.reserve(plan.groups.size());
  for (const PlannedGroup& group : plan.groups) known.insert(leader_text(group));
  for (const std::string& leader : leaders)
    if (!known.contains(leader)) return std::unexpected("unknown group: " + leader);

  const std::unordered_set<std::string> chosen(leaders.begin(), leaders.end());
  std::vector<PlannedGroup> kept;
  plan.total_files = 0;
  plan.total_bytes = 0;
  for (PlannedGroup& group : plan.groups) {
    if (!chosen.contains(leader_text(group))) continue;
    plan.total_files += group.members.size();
    for (const SourceFile& member : group.members) plan.total_bytes += member.size;
    kept.push_back(std::move(group));
  }
  plan.groups = std::move(kept);
  return {};
}

}  // namespace pictavor
