// pictavor-cli plan: the import plan the settings would give, as one JSON object, without
// touching anything.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "commands.h"
#include "settings_file.h"
#include "records.h"
#include "scan/import_plan.h"
#include "text.h"

namespace pictavor::cli {
namespace {

using Json = nlohmann::ordered_json;

std::string_view kind_text(GroupKind kind) {
  switch (kind) {
    case GroupKind::Photo: return "Photo";
    case GroupKind::Video: return "Video";
    case GroupKind::SidecarOnly: return "SidecarOnly";
  }
  return "";
}

// "YYYY-MM-DDTHH:MM:SS", then "." and the sub-second digits as the source gave them.
std::string taken_at_text(const LocalDateTime& value) {
  char text[64];
  int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", value.year, value.month, value.day,
                             value.hour, value.minute, value.second);
  if (value.subsecond_digits > 0 && value.subsecond_digits <= 9 && length > 0) {
    std::uint32_t fraction = value.nanosecond;
    for (int i = value.subsecond_digits; i < 9; ++i) fraction /= 10;
    length += std::snprintf(text + length, sizeof text - static_cast<size_t>(length), ".%0*u",
                            value.subsecond_digits, fraction);
  }
  return std::string(text, static_cast<size_t>(std::max(length, 0)));
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Writes one JSON value as the compact dump would; invalid UTF-8 becomes U+FFFD.
void write_json(std::FILE* out, const Json& value) {
  const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), out);
}

Json group_json(const PlannedGroup& group) {
  std::string folder;
  for (const std::string& segment : group.folder) folder += (folder.empty() ? "" : "/") + segment;
  Json members = Json::array();
  for (const SourceFile& member : group.members)
    members.push_back(Json{{"path", utf8_lossy(member.path)}, {"suffix", member.suffix}, {"size", member.size}});
  return Json{{"name", group.name},
              {"kind", kind_text(group.kind)},
              {"leader", utf8_lossy(group.leader)},
              {"taken_at", taken_at_text(group.metadata.taken_at)},
              {"make", optional_text(group.metadata.make)},
              {"model", optional_text(group.metadata.model)},
              {"lens", optional_text(group.metadata.lens)},
              {"folder", folder},
              {"new_stem", group.new_stem},
              {"members", std::move(members)}};
}

void write_paths(std::FILE* out, const std::vector<std::filesystem::path>& paths) {
  std::fputc('[', out);
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) std::fputc(',', out);
    write_json(out, Json(path_text(paths[i])));
  }
  std::fputc(']', out);
}

// The plan as one compact JSON object, written group by group: a card of 100,000 files
// would otherwise need its whole document, several times the plan's size, in memory.
void write_plan(std::FILE* out, const ImportPlan& plan) {
  std::fputs("{\"groups\":[", out);
  for (size_t i = 0; i < plan.groups.size(); ++i) {
    if (i > 0) std::fputc(',', out);
    write_json(out, group_json(plan.groups[i]));
  }
  std::fputs("],\"ignored\":", out);
  write_paths(out, plan.ignored);
  std::fputs(",\"excluded\":", out);
  write_paths(out, plan.excluded);
  std::fputs(",\"unreadable\":[", out);
  for (size_t i = 0; i < plan.unreadable.size(); ++i) {
    if (i > 0) std::fputc(',', out);
    write_json(out, Json{{"path", path_text(plan.unreadable[i].first)}, {"error", plan.unreadable[i].second}});
  }
  std::fputc(']', out);
  std::fprintf(out, ",\"total_files\":%" PRIu64 ",\"total_bytes\":%" PRIu64 "}\n", plan.total_files,
               plan.total_bytes);
}

}  // namespace

int plan(std::span<const std::string_view> args) {
  if (args.size() != 1) {
    std::fputs("usage: pictavor-cli plan CONFIG   (a settings JSON file, or - for standard input)\n", stderr);
    return 2;
  }
  const Result<Config> config = read_settings_file(args[0]);
  if (!config) {
    std::fprintf(stderr, "pictavor-cli plan: %s\n", config.error().c_str());
    return 2;
  }
  const auto result = plan_import(*config);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().text().c_str());
    return 2;
  }
  write_plan(stdout, *result);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return 1;
  // A folder that cannot be read would be an error of the import: said here as well.
  return result->unreadable.empty() ? 0 : 1;
}

}  // namespace pictavor::cli
