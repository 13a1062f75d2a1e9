// The thumbnails the page shows in its grid, asked for by plan and group index
// ("thumbnails/<plan id>/<group index>/<size>.jpg" under the page's root), never by a path
// the page names: the group's leader is looked up among the plans lately previewed. They
// are made in metadata worker processes on threads of their own, so the window never waits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "preview_plans.h"
#include "scan/metadata_worker.h"

namespace pictavor {

struct ThumbnailAddress {
  std::uint64_t plan_id = 0;
  std::size_t group_index = 0;
  int size = 0;

  bool operator==(const ThumbnailAddress&) const = default;
};

// Whether a path under the page's root belongs to the thumbnails at all.
bool is_thumbnail_path(std::string_view path);

// The address in "thumbnails/<plan id>/<group index>/<size>.jpg": decimal numbers without
// signs or leading zeros, a plan id above 0, a size from 1 to kMaxThumbnailSize. Nothing
// for any other text.
std::optional<ThumbnailAddress> parse_thumbnail_path(std::string_view path);

class ThumbnailRoute {
 public:
  // The JPEG's bytes, or nothing when there is no such plan, group or picture.
  using Done = std::function<void(std::optional<std::string> jpeg)>;

  // Four threads, a worker each, even on two cores: a thumbnail from a card waits on its
  // reads more than on a core.
  explicit ThumbnailRoute(std::shared_ptr<const PreviewPlans> plans, MetadataWorkerOptions options = {},
                          int thread_count = 4);
  // Answers every waiting request with nothing and ends the threads and their workers.
  ~ThumbnailRoute();
  ThumbnailRoute(const ThumbnailRoute&) = delete;
  ThumbnailRoute& operator=(const ThumbnailRoute&) = delete;

  // Queues the request; `done` is called exactly once, from one of the route's threads (at
  // once for a path that names no thumbnail). The latest requests are served first: they
  // are the tiles the user is looking at now.
  void request(std::string_view path, Done done);

 private:
  struct Pending {
    ThumbnailAddress address;
    Done done;
  };
  void serve(MetadataWorker& worker);

  std::shared_ptr<const PreviewPlans> plans_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Pending> pending_;  // served from the back
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  MetadataWorkerOptions options_;
};

}  // namespace pictavor
