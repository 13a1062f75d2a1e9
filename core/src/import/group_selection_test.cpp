/*
 * Tests select_groups on a fixed plan of three groups plus ignored and excluded files. One leader
 * holds a byte that is not UTF-8, so the tests name it by its printed text with U+FFFD and show
 * its raw bytes are refused. Each case starts from a fresh plan and checks the groups kept, the
 * totals, and that the lists outside the groups are untouched.
 */
#include "import/group_selection.h"

#include <gtest/gtest.h>

namespace pictavor {
namespace {

// The first size is the leader itself and each further one an .xmp sidecar of it, so
// group("/card/A.JPG", {10, 1}) has two members totalling 11 bytes.
PlannedGroup group(std::string leader, std::vector<std::uint64_t> sizes) {
  PlannedGroup planned;
  planned.leader = leader;
  for (std::size_t i = 0; i < sizes.size(); ++i)
    planned.members.push_back({i == 0 ? leader : leader + ".xmp", i == 0 ? ".JPG" : ".JPG.xmp", sizes[i]});
  return planned;
}

ImportPlan three_groups() {
  ImportPlan plan;
  plan.groups = {group("/card/A.JPG", {10, 1}), group("/card/B\xFF.JPG", {20}), group("/card/C.JPG", {40})};
  plan.ignored = {"/card/notes.txt"};
  plan.excluded = {"/card/clip.MP4"};
  plan.total_files = 4;
  // The totals of all three groups: 2+1+1 = 4 files and 11+20+40 = 71 bytes.
  plan.total_bytes = 71;
  return plan;
}

std::vector<std::string> leaders_of(const ImportPlan& plan) {
  std::vector<std::string> leaders;
  for (const auto& planned : plan.groups) leaders.push_back(planned.leader);
  return leaders;
}

// In the repeated case, A and C are each kept once in plan order: 2+1 = 3 files and 11+40 = 51
// bytes.
TEST(SelectGroups, KeepsTheChosenGroupsInPlanOrderWithTheirTotals) {
  struct Case {
    const char* name;
    std::vector<std::string> chosen;
    std::vector<std::string> kept;
    std::uint64_t files;
    std::uint64_t bytes;
  } cases[] = {
      {"all", {"/card/C.JPG", "/card/A.JPG", "/card/B\uFFFD.JPG"}, {"/card/A.JPG", "/card/B\xFF.JPG", "/card/C.JPG"}, 4,
       71},
      // Named as the plan prints it: the byte that is not UTF-8 as U+FFFD.
      {"printed text", {"/card/B\uFFFD.JPG"}, {"/card/B\xFF.JPG"}, 1, 20},
      {"repeated, out of order", {"/card/C.JPG", "/card/A.JPG", "/card/C.JPG"}, {"/card/A.JPG", "/card/C.JPG"}, 3,
       51},
      {"none", {}, {}, 0, 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    ImportPlan plan = three_groups();
    ASSERT_TRUE(select_groups(plan, test.chosen));
    EXPECT_EQ(leaders_of(plan), test.kept);
    EXPECT_EQ(plan.total_files, test.files);
    EXPECT_EQ(plan.total_bytes, test.bytes);
    EXPECT_EQ(plan.ignored, three_groups().ignored);
    EXPECT_EQ(plan.excluded, three_groups().excluded);
  }
}

// The lowercase and trailing carriage-return cases show that a name must match the printed text
// exactly.
TEST(SelectGroups, RefusesATextNamingNoGroupAndLeavesThePlanWhole) {
  struct Case {
    std::vector<std::string> chosen;
    std::string error;
  } cases[] = {
      {{"/card/A.JPG", "/card/D.JPG"}, "unknown group: /card/D.JPG"},
      // A member that is not a leader names no group; nor do the raw bytes of a printed name.
      {{"/card/A.JPG.xmp"}, "unknown group: /card/A.JPG.xmp"},
      {{"/card/B\xFF.JPG"}, "unknown group: /card/B\xFF.JPG"},
      {{"/card/a.jpg"}, "unknown group: /card/a.jpg"},
      {{"/card/A.JPG\r"}, "unknown group: /card/A.JPG\r"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.error);
    ImportPlan plan = three_groups();
    const auto selected = select_groups(plan, test.chosen);
    ASSERT_FALSE(selected);
    EXPECT_EQ(selected.error(), test.error);
    EXPECT_EQ(leaders_of(plan), leaders_of(three_groups()));
    // Totals still at 71 show that a refusal changes nothing, even when a valid name came before
    // the unknown one.
    EXPECT_EQ(plan.total_bytes, 71u);
  }
}

}  // namespace
}  // namespace pictavor
