// plan_import: from the settings and the source folder to the ordered, named groups.
#include "scan/import_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <system_error>
#include <utility>

#include "scan/capture_metadata_reader.h"
#include "scan/groups.h"
#include "scan/source_scan.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;

// The path's components after lexical clean-up: "." and empty components (a trailing or
// doubled "/") say nothing about where the folder is, and "a/b/.." is "a".
std::vector<std::string> components(const std::string& text) {
  std::vector<std::string> out;
  for (const fs::path& component : fs::path(text).lexically_normal()) {
    if (!component.empty()) out.push_back(component.native());
  }
  return out;
}

bool starts_with_components(const std::string& path, const std::string& prefix) {
  const std::vector<std::string> path_parts = components(path);
  const std::vector<std::string> prefix_parts = components(prefix);
  return prefix_parts.size() <= path_parts.size() &&
         std::equal(prefix_parts.begin(), prefix_parts.end(), path_parts.begin());
}

struct Templates {
  Template folder;
  Template video;
  Template filename;
};

std::expected<Templates, ScanError> parse_templates(const Config& config) {
  const auto parse = [](const std::string& text, const char* label) -> std::expected<Template, ScanError> {
    auto parsed = parse_template(text);
    if (!parsed) return std::unexpected(ScanError{ScanError::Kind::Template, label, parsed.error()});
    return std::move(*parsed);
  };
  auto folder = parse(config.folder_template, "folder");
  if (!folder) return std::unexpected(folder.error());
  auto video = parse(config.video_template, "video");
  if (!video) return std::unexpected(video.error());
  auto filename = parse(config.filename_template, "filename");
  if (!filename) return std::unexpected(filename.error());
  return Templates{std::move(*folder), std::move(*video), std::move(*filename)};
}

// Lists and classifies the source: unsupported paths go to `ignored`, what cannot be read
// to `unreadable`, the rest come back with their stem and folder, in path order.
std::vector<ScannedFile> scan_source(const fs::path& source, std::vector<fs::path>& ignored,
                                     std::vector<std::pair<fs::path, std::string>>& unreadable) {
  SourceListing found = list_source(source);
  unreadable = std::move(found.unreadable);
  std::vector<std::string>& listing = found.paths;
  std::vector<ScannedFile> files;
  files.reserve(listing.size());
  std::string last_parent_text;
  std::string folder_key;
  for (std::string& text : listing) {
    const fs::path path(text);
    const FileClass file_class = classify_file(path);
    if (file_class == FileClass::Unsupported) {
      ignored.emplace_back(std::move(text));
      continue;
    }
    SplitName split = split_file_name(path.filename().native());
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    // Neighbours in path order mostly share a folder: its key is made when the folder changes.
    const std::string_view parent_text = std::string_view(text).substr(0, text.rfind('/') + 1);
    if (files.empty() || parent_text != last_parent_text) {
      last_parent_text = parent_text;
      folder_key = path_order_key(path.parent_path());
    }
    ScannedFile scanned;
    scanned.file_class = file_class;
    scanned.stem = std::move(split.stem);
    scanned.folder_key = folder_key;
    scanned.file = SourceFile{std::move(text), std::move(split.suffix), error ? 0 : static_cast<std::uint64_t>(size)};
    files.push_back(std::move(scanned));
  }
  return files;
}

// Capture order: by taken_at, equal times by leader path order; stable. Sorts indices and
// then moves the groups into place, so no second list of groups is ever held.
void order_by_capture_time(std::vector<PlannedGroup>& groups) {
  std::vector<std::string> leader_keys;
  leader_keys.reserve(groups.size());
  for (const PlannedGroup& group : groups) leader_keys.push_back(path_order_key(group.leader));
  std::vector<size_t> order(groups.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (const auto by_time = groups[a].metadata.taken_at <=> groups[b].metadata.taken_at; by_time != 0)
      return by_time < 0;
    return leader_keys[a] < leader_keys[b];
  });
  leader_keys = std::vector<std::string>();
  // Position i receives groups[order[i]]: follow each cycle of the permutation once.
  for (size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    PlannedGroup held = std::move(groups[start]);
    size_t at = start;
    while (order[at] != start) {
      const size_t from = order[at];
      groups[at] = std::move(groups[from]);
      order[at] = at;
      at = from;
    }
    groups[at] = std::move(held);
    order[at] = at;
  }
}

}  // namespace

std::string ScanError::text() const {
  switch (kind) {
    case Kind::NoSource: return "no source";
    case Kind::NoDestination: return "no destination";
    case Kind::DestinationInsideSource: return "destination is inside source";
    case Kind::Template: return label + ": " + template_error.text();
    case Kind::SourceMissing: return "the source folder does not exist";
  }
  return {};
}

std::expected<ImportPlan, ScanError> plan_import(const Config& config) {
  if (!config.source) return std::unexpected(ScanError{ScanError::Kind::NoSource, {}, {}});
  if (!config.destination) return std::unexpected(ScanError{ScanError::Kind::NoDestination, {}, {}});
  if (starts_with_components(*config.destination, *config.source))
    return std::unexpected(ScanError{ScanError::Kind::DestinationInsideSource, {}, {}});
  auto templates = parse_templates(config);
  if (!templates) return std::unexpected(templates.error());

  // A card that is not there (unplugged, a typo) is not an empty card. Anything else that
  // keeps the source from being listed is said by the walk, naming the folder.
  if (struct stat status {}; ::stat(config.source->c_str(), &status) != 0 && errno == ENOENT)
    return std::unexpected(ScanError{ScanError::Kind::SourceMissing, {}, {}});

  // Pick up the computer's current zone for the file-time and video conversions.
  tzset();
  // The metadata worker starts while the source is walked.
  MetadataWorker worker;
  worker.start_early();

  ImportPlan plan;
  std::vector<PlannedGroup> groups =
      build_groups(scan_source(fs::path(*config.source), plan.ignored, plan.unreadable));

  // Metadata is read before the exclusions, so a group keeps the date of the leader it had
  // before pair filtering. A leader that cannot even be stat'ed drops its group.
  // The readings come in group order, so each group is moved down only once its own path
  // has been read.
  size_t kept = 0;
  {
    std::vector<std::string_view> leaders;
    leaders.reserve(groups.size());
    for (const PlannedGroup& group : groups) leaders.push_back(group.leader);
    read_capture_metadata_each(leaders, config.date_fallback, worker, [&](size_t index, Result<CaptureReading> reading) {
      if (!reading) return;
      PlannedGroup& group = groups[index];
      group.metadata = std::move(reading->metadata);
      group.metadata_note = std::move(reading->note);
      if (kept != index) groups[kept] = std::move(group);
      ++kept;
    });
  }
  groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(kept), groups.end());

  if (config.video_mode == VideoMode::exclude) exclude_videos(groups, plan.excluded);
  apply_pair_mode(groups, config.pair_mode, plan.excluded);
  order_by_capture_time(groups);

  std::map<std::vector<std::string>, std::uint32_t> counters;
  for (PlannedGroup& group : groups) {
    RenderContext context;
    context.metadata = group.metadata;
    context.name = group.name;
    context.ext = file_extension(group.leader).value_or("");
    context.language = config.language;
    context.job = config.job;
    group.folder = render_folder(templates->folder, context);
    if (config.video_mode == VideoMode::separate && group.kind == GroupKind::Video) {
      std::vector<std::string> video_folder = render_folder(templates->video, context);
      group.folder.insert(group.folder.end(), std::make_move_iterator(video_folder.begin()),
                          std::make_move_iterator(video_folder.end()));
    }
    context.seq = ++counters[group.folder];
    group.new_stem = render_file_name(templates->filename, context);
    plan.total_files += group.members.size();
    for (const SourceFile& member : group.members) plan.total_bytes += member.size;
  }
  plan.groups = std::move(groups);
  return plan;
}

}  // namespace pictavor
