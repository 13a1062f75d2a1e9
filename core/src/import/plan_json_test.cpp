// The plan's JSON: what a group carries beyond its placement.
#include "import/plan_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace pictavor {
namespace {

// Two groups, one with a note and one without; the whole output is parsed back so the test also
// checks it is valid JSON.
TEST(PlanJson, AGroupDatedByItsFileSaysWhy) {
  ImportPlan plan;
  for (const char* note : {"reading its metadata took longer than 5 s", ""}) {
    PlannedGroup group;
    group.name = "IMG";
    group.leader = "/card/IMG.JPG";
    group.members = {{"/card/IMG.JPG", ".JPG", 4}};
    // An empty note leaves metadata_note unset, so the second group must lack the key.
    if (*note != '\0') group.metadata_note = note;
    plan.groups.push_back(group);
  }
  PlanForecast forecast;
  // One default forecast per group, as write_plan_json requires.
  forecast.groups.resize(plan.groups.size());
  std::string text;
  write_plan_json(plan, forecast, std::nullopt, [&text](std::string_view piece) { text += piece; });

  const auto json = nlohmann::json::parse(text);
  EXPECT_EQ(json["groups"][0]["metadata_note"], "reading its metadata took longer than 5 s");
  EXPECT_FALSE(json["groups"][1].contains("metadata_note"));
}

}  // namespace
}  // namespace pictavor
