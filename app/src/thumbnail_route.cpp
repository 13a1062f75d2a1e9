// Thumbnail requests of the page: parsed, queued newest first, made by worker threads.
#include "thumbnail_route.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "thumbnails/thumbnail.h"

namespace pictavor {
namespace {

constexpr std::string_view kPrefix = "thumbnails/";

// A whole decimal number with no sign and no leading zero.
template <typename Number>
std::optional<Number> whole_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The files that may give a group's picture: the leader, then the JPEG or HEIF beside it
// under the same name (a group's members share their folder and stem).
std::vector<std::string> picture_sources(const std::string& leader) {
  std::vector<std::string> sources = {leader};
  const std::filesystem::path path(leader);
  for (const char* extension : {".JPG", ".jpg", ".JPEG", ".jpeg", ".HEIC", ".heic", ".HIF", ".hif"}) {
    std::filesystem::path sibling = path;
    sibling.replace_extension(extension);
    if (sibling != path) sources.push_back(sibling.native());
  }
  return sources;
}

}  // namespace

bool is_thumbnail_path(std::string_view path) { return path.starts_with(kPrefix); }

std::optional<ThumbnailAddress> parse_thumbnail_path(std::string_view path) {
  if (!path.starts_with(kPrefix)) return std::nullopt;
  path.remove_prefix(kPrefix.size());
  const size_t first = path.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = path.find('/', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view file = path.substr(second + 1);
  if (!file.ends_with(".jpg")) return std::nullopt;
  file.remove_suffix(4);
  const auto plan_id = whole_number<std::uint64_t>(path.substr(0, first));
  const auto group_index = whole_number<std::size_t>(path.substr(first + 1, second - first - 1));
  const auto size = whole_number<int>(file);
  if (!plan_id || *plan_id == 0 || !group_index || !size || *size < 1 || *size > kMaxThumbnailSize)
    return std::nullopt;
  return ThumbnailAddress{*plan_id, *group_index, *size};
}

ThumbnailRoute::ThumbnailRoute(std::shared_ptr<const PreviewPlans> plans, MetadataWorkerOptions options,
                               int thread_count)
    : plans_(std::move(plans)), options_(std::move(options)) {
  for (int i = 0; i < std::max(1, thread_count); ++i)
    threads_.emplace_back([this] {
      MetadataWorker worker(options_);
      serve(worker);
    });
}

ThumbnailRoute::~ThumbnailRoute() {
  std::vector<Pending> left;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    left.swap(pending_);
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  for (Pending& pending : left) pending.done(std::nullopt);
}

void ThumbnailRoute::request(std::string_view path, Done done) {
  const std::optional<ThumbnailAddress> address = parse_thumbnail_path(path);
  if (!address) return done(std::nullopt);
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      pending_.push_back({*address, std::move(done)});
      done = nullptr;
    }
  }
  if (done) return done(std::nullopt);
  wake_.notify_one();
}

void ThumbnailRoute::serve(MetadataWorker& worker) {
  for (;;) {
    Pending next;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      if (stopping_) return;
      next = std::move(pending_.back());
      pending_.pop_back();
    }
    // A plan no longer kept (the page has moved on) costs nothing.
    const std::optional<std::string> leader = plans_->leader_of(next.address.plan_id, next.address.group_index);
    // The leader and the pictures beside it weighed together in one call: the smallest
    // picture of the pair that is big enough, often the JPEG's EXIF thumbnail rather than
    // the RAW's large preview.
    std::vector<std::filesystem::path> sources;
    std::uint64_t largest = 0;
    std::vector<std::pair<dev_t, ino_t>> seen;  // a card that ignores case names one file twice
    for (const std::string& source : leader ? picture_sources(*leader) : std::vector<std::string>{}) {
      struct stat status {};
      if (::stat(source.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
      if (std::find(seen.begin(), seen.end(), std::pair(status.st_dev, status.st_ino)) != seen.end()) continue;
      seen.emplace_back(status.st_dev, status.st_ino);
      sources.emplace_back(source);
      largest = std::max(largest, static_cast<std::uint64_t>(status.st_size));
    }
    std::optional<std::string> jpeg;
    if (!sources.empty()) {
      if (Result<std::string> made = worker.thumbnail(sources, next.address.size, largest)) jpeg = std::move(*made);
    }
    next.done(std::move(jpeg));
  }
}

}  // namespace pictavor
