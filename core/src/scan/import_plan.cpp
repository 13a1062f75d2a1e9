// plan_import: from the settings and the source folder to the ordered, named groups.
#include "scan/import_plan.h"

#include <algorithm>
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

// Lists and classifies the source: unsupported paths go to `ignored`, the rest come back
// with their stem and folder, in path order.
std::vector<ScannedFile> scan_source(const fs::path& source, std::vector<fs::path>& ignored) {
  std::vector<ScannedFile> files;
  std::string last_parent_text;
  std::string folder_key;
  for (fs::path& path : list_source_files(source)) {
    const FileClass file_class = classify_file(path);
    if (file_class == FileClass::Unsupported) {
      ignored.push_back(std::move(path));
      continue;
    }
    SplitName split = split_file_name(path.filename().native());
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    // Neighbours in path order mostly share a folder: its key is made when the folder changes.
    const std::string_view native = path.native();
    const std::string_view parent_text = native.substr(0, native.rfind('/') + 1);
    if (files.empty() || parent_text != last_parent_text) {
      last_parent_text = parent_text;
      folder_key = path_order_key(path.parent_path());
    }
    ScannedFile scanned;
    scanned.file_class = file_class;
    scanned.stem = std::move(split.stem);
    scanned.folder_key = folder_key;
    scanned.file = SourceFile{std::move(path), std::move(split.suffix), error ? 0 : static_cast<std::uint64_t>(size)};
    files.push_back(std::move(scanned));
  }
  return files;
}

// Capture order: by taken_at, equal times by leader path order; stable.
void order_by_capture_time(std::vector<PlannedGroup>& groups) {
  struct Keyed {
    LocalDateTime taken_at;
    std::string leader_key;
    size_t index;
  };
  std::vector<Keyed> keys;
  keys.reserve(groups.size());
  for (size_t i = 0; i < groups.size(); ++i)
    keys.push_back({groups[i].metadata.taken_at, path_order_key(groups[i].leader), i});
  std::stable_sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
    if (const auto order = a.taken_at <=> b.taken_at; order != 0) return order < 0;
    return a.leader_key < b.leader_key;
  });
  std::vector<PlannedGroup> ordered;
  ordered.reserve(groups.size());
  for (const Keyed& key : keys) ordered.push_back(std::move(groups[key.index]));
  groups = std::move(ordered);
}

}  // namespace

std::string ScanError::text() const {
  switch (kind) {
    case Kind::NoSource: return "no source";
    case Kind::NoDestination: return "no destination";
    case Kind::DestinationInsideSource: return "destination is inside source";
    case Kind::Template: return label + ": " + template_error.text();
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

  // Pick up the computer's current zone for the file-time and video conversions.
  tzset();

  ImportPlan plan;
  std::vector<PlannedGroup> candidates = build_groups(scan_source(fs::path(*config.source), plan.ignored));

  // Metadata is read before the exclusions, so a group keeps the date of the leader it had
  // before pair filtering. A leader that cannot even be stat'ed drops its group.
  std::vector<PlannedGroup> groups;
  groups.reserve(candidates.size());
  for (PlannedGroup& group : candidates) {
    Result<CaptureMetadata> metadata = read_capture_metadata(group.leader, config.date_fallback);
    if (!metadata) continue;
    group.metadata = std::move(*metadata);
    groups.push_back(std::move(group));
  }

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
    plan.groups.push_back(std::move(group));
  }
  return plan;
}

}  // namespace pictavor
