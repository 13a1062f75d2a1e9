// The plan as the user and the page see it: one JSON object with every group, what the
// import would do to it, and the room it needs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "import/plan_states.h"
#include "scan/import_plan.h"

namespace pictavor {

// Receives the JSON text piece by piece.
using TextSink = std::function<void(std::string_view)>;

// Writes the plan as one compact JSON object, group by group (a card of 100,000 files would
// otherwise need the whole document, several times the plan's size, in memory): "groups"
// (each with its members, "state", "existing" or "reason" and "stem" by state, and
// "copy_bytes", and "metadata_note" when its metadata could not be read), "ignored", "excluded", "unreadable", "total_files", "total_bytes", "space",
// and "plan_id" when given. Text that is not UTF-8 is written with U+FFFD in its place.
// `forecast` holds one entry per group of the plan.
void write_plan_json(const ImportPlan& plan, const PlanForecast& forecast, std::optional<std::uint64_t> plan_id,
                     const TextSink& out);

}  // namespace pictavor
