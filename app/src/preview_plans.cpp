// The store of recent plans' leaders and the one-plan-at-a-time turn.
#include "preview_plans.h"

namespace pictavor {

// The id is pre-incremented from 0, so the first plan gets 1. It is taken under mutex_, so
// is_latest on another thread compares against the newest id.
std::uint64_t PreviewPlans::begin() {
  std::lock_guard lock(mutex_);
  return ++last_id_;
}

bool PreviewPlans::is_latest(std::uint64_t plan_id) const {
  std::lock_guard lock(mutex_);
  return plan_id == last_id_;
}

// Uses turn_, a mutex separate from mutex_, so a thread waiting for its turn never holds up begin,
// keep or leader_of.
std::unique_lock<std::mutex> PreviewPlans::wait_turn() { return std::unique_lock(turn_); }

void PreviewPlans::keep(std::uint64_t plan_id, std::vector<std::string> leaders) {
  std::lock_guard lock(mutex_);
  kept_.emplace_back(plan_id, std::move(leaders));
  while (kept_.size() > kKept) kept_.pop_front();
}

std::optional<std::string> PreviewPlans::leader_of(std::uint64_t plan_id, std::size_t group_index) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, leaders] : kept_)
    if (id == plan_id) return group_index < leaders.size() ? std::optional(leaders[group_index]) : std::nullopt;
  return std::nullopt;
}

}  // namespace pictavor
