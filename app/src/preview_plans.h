// The plans lately shown to the page, kept by id so that what the page names by plan and
// group index (a thumbnail, for instance) is found without taking a path from the page.
// Safe to use from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pictavor {

class PreviewPlans {
 public:
  // How many of the most recent plans are kept.
  static constexpr std::size_t kKept = 4;

  // A new plan id (1, 2, ...), from now on the most recent one.
  std::uint64_t begin();

  // Whether no plan has begun after `plan_id`.
  bool is_latest(std::uint64_t plan_id) const;

  // Holds the calling thread until no other plan is being made, so only one runs at a time
  // and a stale one can still step aside when its turn comes; released with the lock.
  std::unique_lock<std::mutex> wait_turn();

  // Keeps the leader paths (native bytes) of plan `plan_id`, in group order; the oldest
  // plans beyond kKept are forgotten.
  void keep(std::uint64_t plan_id, std::vector<std::string> leaders);

  // The leader path of group `group_index` of plan `plan_id`; none when that plan is not
  // (or no longer) kept or has no such group.
  std::optional<std::string> leader_of(std::uint64_t plan_id, std::size_t group_index) const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t last_id_ = 0;
  std::deque<std::pair<std::uint64_t, std::vector<std::string>>> kept_;
  std::mutex turn_;
};

}  // namespace pictavor
