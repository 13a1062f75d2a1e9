// The plan's JSON text, written group by group.
#include "import/plan_json.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "text.h"

namespace pictavor {
namespace {

using Json = nlohmann::ordered_json;

// A value outside the three enumerators falls through to an empty string.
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
    // Keeps only the leading subsecond_digits of the nine nanosecond digits, dropping one digit
    // per missing place.
    for (int i = value.subsecond_digits; i < 9; ++i) fraction /= 10;
    length += std::snprintf(text + length, sizeof text - static_cast<size_t>(length), ".%0*u",
                            value.subsecond_digits, fraction);
  }
  // A failed snprintf returns a negative length, which yields an empty string here instead of a
  // bad size.
  return std::string(text, static_cast<size_t>(std::max(length, 0)));
}

// An absent text becomes JSON null, so the key is always present.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

void write_json(const TextSink& out, const Json& value) {
  // Compact output; bytes that are not valid UTF-8 become U+FFFD instead of making dump throw.
  out(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Json space_json(const SpaceForecast& space) {
  // free is null when the drive could not be asked.
  return Json{{"needed", space.needed}, {"free", space.free ? Json(*space.free) : Json(nullptr)}};
}

Json group_json(const PlannedGroup& group, const GroupForecast& forecast) {
  std::string folder;
  // Segments joined by "/": {"2024","07","14"} gives "2024/07/14"; a group with no segments gives
  // "".
  for (const std::string& segment : group.folder) folder += (folder.empty() ? "" : "/") + segment;
  Json members = Json::array();
  for (const SourceFile& member : group.members)
    members.push_back(Json{{"path", utf8_lossy(member.path)}, {"suffix", member.suffix}, {"size", member.size}});
  // ordered_json keeps the keys in this order in the output.
  Json json{{"name", group.name},
            {"kind", kind_text(group.kind)},
            {"leader", utf8_lossy(group.leader)},
            {"taken_at", taken_at_text(group.metadata.taken_at)},
            {"make", optional_text(group.metadata.make)},
            {"model", optional_text(group.metadata.model)},
            {"lens", optional_text(group.metadata.lens)},
            {"folder", folder},
            {"new_stem", group.new_stem},
            {"members", std::move(members)},
            {"state", group_state_text(forecast.state)}};
  switch (forecast.state) {
    // An in_library group always carries "existing", written as "" when the forecast has none.
    case GroupState::in_library: json["existing"] = forecast.existing.value_or(""); break;
    case GroupState::renamed:
      // A renamed group always carries "reason" (null when unknown) and the stem it would get.
      json["reason"] = forecast.reason ? Json(to_string(*forecast.reason)) : Json(nullptr);
      json["stem"] = forecast.stem;
      break;
    case GroupState::new_group:
    case GroupState::imported_before:
      // A group completed beside its copy found under another name goes under that name.
      if (forecast.stem != group.new_stem) json["stem"] = forecast.stem;
      break;
  }
  // Written for every state, after the state's own keys.
  json["copy_bytes"] = forecast.copy_bytes;
  // Why the group is dated by its file: its metadata reader failed or overran.
  if (group.metadata_note) json["metadata_note"] = *group.metadata_note;
  return json;
}

// The array brackets and commas are written by hand; each element goes through write_json so
// non-UTF-8 path text is replaced the same way.
void write_paths(const TextSink& out, const std::vector<std::filesystem::path>& paths) {
  out("[");
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out(",");
    write_json(out, Json(path_text(paths[i])));
  }
  out("]");
}

}  // namespace

// The outer object is assembled as text so that only one group's Json exists at a time.
void write_plan_json(const ImportPlan& plan, const PlanForecast& forecast, std::optional<std::uint64_t> plan_id,
                     const TextSink& out) {
  // Precondition: one forecast entry per plan group, paired by index.
  assert(forecast.groups.size() == plan.groups.size());
  out("{\"groups\":[");
  for (size_t i = 0; i < plan.groups.size(); ++i) {
    if (i > 0) out(",");
    write_json(out, group_json(plan.groups[i], forecast.groups[i]));
  }
  out("],\"ignored\":");
  write_paths(out, plan.ignored);
  out(",\"excluded\":");
  write_paths(out, plan.excluded);
  out(",\"unreadable\":[");
  for (size_t i = 0; i < plan.unreadable.size(); ++i) {
    if (i > 0) out(",");
    write_json(out, Json{{"path", path_text(plan.unreadable[i].first)}, {"error", plan.unreadable[i].second}});
  }
  // Counts are plain integers, written directly without building a Json value.
  out("],\"total_files\":" + std::to_string(plan.total_files) + ",\"total_bytes\":" + std::to_string(plan.total_bytes));
  out(",\"space\":");
  write_json(out, Json{{"destination", space_json(forecast.destination)},
                       {"backup", forecast.backup ? space_json(*forecast.backup) : Json(nullptr)}});
  // The key is left out, not written as null, when no id is given.
  if (plan_id) out(",\"plan_id\":" + std::to_string(*plan_id));
  out("}");
}

}  // namespace pictavor
