/*
 * Tests that forecast_plan predicts, for each planned group, its state, stem, matching library
 * file, conflict reason and bytes to copy, and that run_import on the same plan then does what was
 * forecast. The fixture builds a card folder and a library folder inside one temporary folder.
 * add_group writes each member onto the card and appends a PlannedGroup to `plan`, keeping the
 * plan's file and byte totals in step. The tests cover every kind of group, each duplicate policy,
 * the room a backup needs, and a forecast stopped early by its callback.
 */
#include "import/plan_states.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "import/run_import.h"
#include "testing/jpeg_sample.h"
#include "testing/temp_dir.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;
using testing::jpeg_sample;
using testing::pattern;
using testing::TempDir;
using testing::write_file;

// One file of a group: the suffix appended to the card stem, and the bytes written for it.
struct Member {
  std::string suffix;
  std::string content;
};

class ForecastPlan : public ::testing::Test {
 protected:
  // Source is the card and destination the library; each test changes only what it needs on this
  // copy.
  Config settings() const {
    Config config;
    config.source = card.string();
    config.destination = lib.string();
    return config;
  }

  // Writes the members on the card below `card_folder` and adds their group to the plan.
  void add_group(const std::string& card_folder, const std::string& card_stem, const std::vector<Member>& members,
                 const std::string& new_stem, GroupKind kind = GroupKind::Photo) {
    PlannedGroup group;
    group.name = card_stem;
    group.new_stem = new_stem;
    group.kind = kind;
    // Every group is dated 2024/07/14, which `day` mirrors, so files a test writes under `day`
    // collide with the plan.
    group.folder = {"2024", "07", "14"};
    for (const auto& member : members) {
      const fs::path path = card / card_folder / (card_stem + member.suffix);
      write_file(path, member.content);
      // The recorded size is the content length, so expected copy_bytes are sums of these lengths.
      group.members.push_back({path, member.suffix, member.content.size()});
      // The totals are kept with the members: run_import must yield total_files actions, and
      // policies that copy everything expect total_bytes.
      plan.total_files += 1;
      plan.total_bytes += member.content.size();
    }
    // Needs at least one member, since front() of an empty vector is undefined.
    group.leader = group.members.front().path;
    plan.groups.push_back(std::move(group));
  }

  // Removed with the fixture, so each test starts with an empty card and library.
  TempDir dir;
  fs::path card = dir / "card";
  fs::path lib = dir / "lib";
  fs::path day = lib / "2024/07/14";
  ImportPlan plan;
};

// The forecast of every kind of group, then the import of the same plan: each group ends as
// its forecast said, under the forecast's stem, and the bytes copied are the bytes needed.
TEST_F(ForecastPlan, TheImportDoesWhatTheForecastSaid) {
  // other_raw is also written into the library as Holiday.CR3, so group ELSE is found under
  // another name and takes the stem "Holiday".
  const std::string raw = pattern(70000, 1);
  const std::string other_raw = pattern(70000, 9);
  add_group("100", "NEW", {{".CR3", raw}, {".JPG", jpeg_sample("Exif", pattern(900, 2))}}, "N");
  add_group("100", "LIB", {{".CR3", pattern(4000, 3)}, {".CR3.xmp", "x"}}, "L");
  add_group("100", "DIFF", {{".CR3", pattern(5000, 4)}, {".JPG", jpeg_sample("Exif", pattern(800, 5))}}, "D");
  add_group("100", "SAME", {{".JPG", jpeg_sample("Exif", pattern(700, 6))}}, "S");
  // The second SAME wants the stem S that the first SAME already claimed in this import, so it
  // becomes S_1 with reason same_import.
  add_group("101", "SAME", {{".JPG", jpeg_sample("Exif", pattern(600, 7))}}, "S");
  add_group("100", "ELSE", {{".CR3", other_raw}, {".JPG", jpeg_sample("Exif", pattern(500, 8))}}, "E");
  add_group("100", "HALF", {{".CR3", pattern(3000, 10)}, {".JPG", jpeg_sample("Exif", pattern(400, 11))}}, "H");
  add_group("100", "KEYS", {{".CR3", pattern(2000, 12)}}, "K");
  // A sidecar-only group on the same stem K as KEYS; with keywords set, KEYS claims K.xmp first.
  add_group("102", "KEYS", {{".xmp", "<x/>"}}, "K", GroupKind::SidecarOnly);

  // Identical to LIB's raw, so that group is in_library and its existing file is reported relative
  // to lib.
  write_file(day / "L.CR3", pattern(4000, 3));
  write_file(day / "L.CR3.xmp", "edited in the library");  // a differing sidecar is left alone
  write_file(day / "D.CR3", pattern(5000, 99));            // other content under the name
  write_file(day / "D_1.JPG", "taken too");                // so the free stem is D_2
  write_file(day / "Holiday.CR3", other_raw);              // the photo under another name
  write_file(day / "H.CR3", pattern(3000, 10));            // half of the pair already there

  Config config = settings();
  config.keywords = {"trip"};  // group KEYS gets K.xmp, which the sidecar group then finds taken

  // One row per group in add_group order; `existing` is relative to the library root.
  struct Expected {
    GroupState state;
    std::string stem;
    std::optional<std::string> existing;
    std::optional<ConflictReason> reason;
  } expected[] = {
      {GroupState::new_group, "N", std::nullopt, std::nullopt},
      {GroupState::in_library, "L", "2024/07/14/L.CR3", std::nullopt},
      {GroupState::renamed, "D_2", std::nullopt, ConflictReason::different_content},
      {GroupState::new_group, "S", std::nullopt, std::nullopt},
      {GroupState::renamed, "S_1", std::nullopt, ConflictReason::same_import},
      {GroupState::new_group, "Holiday", std::nullopt, std::nullopt},
      {GroupState::new_group, "H", std::nullopt, std::nullopt},
      {GroupState::new_group, "K", std::nullopt, std::nullopt},
      {GroupState::renamed, "K_1", std::nullopt, ConflictReason::same_import},
  };

  const PlanForecast forecast = forecast_plan(config, plan);
  // The forecast keeps one entry per plan group in plan order, so index i compares the same group.
  ASSERT_EQ(forecast.groups.size(), std::size(expected));
  for (std::size_t i = 0; i < forecast.groups.size(); ++i) {
    SCOPED_TRACE("group " + plan.groups[i].leader);
    EXPECT_EQ(forecast.groups[i].state, expected[i].state);
    EXPECT_EQ(forecast.groups[i].stem, expected[i].stem);
    EXPECT_EQ(forecast.groups[i].existing, expected[i].existing);
    EXPECT_EQ(forecast.groups[i].reason, expected[i].reason);
  }
  // No backup root is configured, so there is no backup forecast at all.
  EXPECT_FALSE(forecast.backup.has_value());
  // The library folder exists, so its free space can be read; a missing root yields no value (see
  // BackupNeedsWhatItDoesNotHoldYet).
  ASSERT_TRUE(forecast.destination.free.has_value());
  EXPECT_GT(*forecast.destination.free, 0u);

  CancelFlag cancel{false};
  const RunResult result = run_import(config, plan, cancel, nullptr);
  // One action per source file, in plan order, so `next` walks the actions in step with the group
  // members.
  ASSERT_EQ(result.actions.size(), plan.total_files);
  std::size_t next = 0;
  std::uint64_t copied_bytes = 0;
  for (std::size_t i = 0; i < plan.groups.size(); ++i) {
    const PlannedGroup& group = plan.groups[i];
    const GroupForecast& said = forecast.groups[i];
    SCOPED_TRACE("group " + group.leader);
    std::uint64_t group_bytes = 0;
    bool any_copied = false;
    for (const SourceFile& member : group.members) {
      const FileAction& action = result.actions[next++];
      ASSERT_EQ(action.src, fs::path(member.path));
      ASSERT_NE(action.outcome, ActionOutcome::error) << action.message;
      // A renamed copy writes bytes just as a plain copy does, so both count toward the group's
      // bytes.
      const bool copied = action.outcome == ActionOutcome::copied || action.outcome == ActionOutcome::renamed;
      if (copied) group_bytes += member.size;
      any_copied = any_copied || copied;
      // Any destination must use the forecast stem, for example DIFF's members land as D_2.CR3 and
      // D_2.JPG.
      if (action.dst) {
        EXPECT_EQ(*action.dst, day / (said.stem + member.suffix));
      }
      switch (said.state) {
        case GroupState::new_group:
          EXPECT_TRUE(action.outcome == ActionOutcome::copied || action.outcome == ActionOutcome::identical ||
                      action.outcome == ActionOutcome::existing);
          break;
        case GroupState::in_library:
          EXPECT_TRUE(action.outcome == ActionOutcome::identical || action.outcome == ActionOutcome::existing);
          break;
        case GroupState::renamed:
          EXPECT_EQ(action.outcome, ActionOutcome::renamed);
          EXPECT_EQ(action.reason, said.reason);
          break;
        case GroupState::imported_before:
          EXPECT_EQ(action.outcome, ActionOutcome::skipped_imported);
          break;
      }
    }
    // Only in_library groups copy nothing; HALF is new_group and copies its JPG although H.CR3 is
    // already there.
    EXPECT_EQ(any_copied, said.state != GroupState::in_library);
    if (said.existing) {
      EXPECT_TRUE(fs::exists(lib / *said.existing));
    }
    // The forecast bytes must equal what was really written: for HALF only the JPG's size, for LIB
    // zero.
    EXPECT_EQ(said.copy_bytes, group_bytes);
    copied_bytes += group_bytes;
  }
  // The destination total is the sum over all groups of the bytes actually copied.
  EXPECT_EQ(forecast.destination.needed, copied_bytes);
}

TEST_F(ForecastPlan, FollowsEachDuplicatePolicy) {
  add_group("100", "IMG", {{".CR3", pattern(1000, 1)}, {".JPG", jpeg_sample("Exif", pattern(300, 2))}}, "IMG");
  // Differs from the card's JPG, so every policy meets a name taken by other content.
  write_file(day / "IMG.JPG", "something else");
  struct Case {
    DuplicatePolicy policy;
    GroupState state;
    std::string stem;
    std::optional<std::string> existing;
    std::optional<ConflictReason> reason;
    std::uint64_t copy_bytes;
  } cases[] = {
      {DuplicatePolicy::hash_compare, GroupState::renamed, "IMG_1", std::nullopt, ConflictReason::different_content,
       plan.total_bytes},
      {DuplicatePolicy::rename, GroupState::renamed, "IMG_1", std::nullopt, ConflictReason::name_exists,
       plan.total_bytes},
      // Skip leaves the whole group alone: nothing of it is copied.
      {DuplicatePolicy::skip, GroupState::in_library, "IMG", "2024/07/14/IMG.CR3", std::nullopt, 0},
      {DuplicatePolicy::overwrite, GroupState::new_group, "IMG", std::nullopt, std::nullopt, plan.total_bytes},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(to_string(test.policy)));
    Config config = settings();
    config.duplicates = test.policy;
    // The same plan is forecast once per policy; because the forecast writes nothing, the cases
    // cannot affect one another.
    const PlanForecast forecast = forecast_plan(config, plan);
    ASSERT_EQ(forecast.groups.size(), 1u);
    EXPECT_EQ(forecast.groups[0].state, test.state);
    EXPECT_EQ(forecast.groups[0].stem, test.stem);
    EXPECT_EQ(forecast.groups[0].existing, test.existing);
    EXPECT_EQ(forecast.groups[0].reason, test.reason);
    EXPECT_EQ(forecast.groups[0].copy_bytes, test.copy_bytes);
    EXPECT_EQ(forecast.destination.needed, test.copy_bytes);
  }
  // Nothing was written by any of them.
  EXPECT_EQ(std::distance(fs::directory_iterator(day), fs::directory_iterator()), 1);
}

// A exists nowhere, B only in the library, and C in both the library and the backup.
TEST_F(ForecastPlan, BackupNeedsWhatItDoesNotHoldYet) {
  add_group("100", "A", {{".CR3", pattern(1000, 1)}}, "A");
  add_group("100", "B", {{".CR3", pattern(2000, 2)}}, "B");
  add_group("100", "C", {{".CR3", pattern(4000, 3)}}, "C");
  write_file(day / "B.CR3", pattern(2000, 2));           // in the library, not in the backup
  write_file(day / "C.CR3", pattern(4000, 3));           // in both
  write_file(dir / "backup/2024/07/14/C.CR3", pattern(4000, 3));
  Config config = settings();
  config.backup_destination = (dir / "backup").string();

  const PlanForecast forecast = forecast_plan(config, plan);
  // Only A is missing from the library, since B and C are there with the same content.
  EXPECT_EQ(forecast.destination.needed, 1000u);
  ASSERT_TRUE(forecast.backup.has_value());
  // The backup lacks A and B: 1000 + 2000.
  EXPECT_EQ(forecast.backup->needed, 1000u + 2000u);
  EXPECT_TRUE(forecast.backup->free.has_value());

  // A folder that does not exist offers nothing to ask: its room is unknown.
  config.backup_destination = (dir / "unplugged").string();
  // With both roots missing nothing can be found in them, so each needs every group: 1000 + 2000 +
  // 4000 = 7000.
  config.destination = (dir / "nowhere").string();
  const PlanForecast missing = forecast_plan(config, plan);
  EXPECT_FALSE(missing.destination.free.has_value());
  ASSERT_TRUE(missing.backup.has_value());
  EXPECT_FALSE(missing.backup->free.has_value());
  EXPECT_EQ(missing.destination.needed, 7000u);
  EXPECT_EQ(missing.backup->needed, 7000u);
}

TEST_F(ForecastPlan, StopsBetweenGroupsWhenNobodyWaitsForIt) {
  add_group("100", "A", {{".CR3", pattern(1000, 1)}}, "A");
  add_group("100", "B", {{".CR3", pattern(2000, 2)}}, "B");
  add_group("100", "C", {{".CR3", pattern(4000, 3)}}, "C");
  int asked = 0;
  // The callback returns false on the first and second asks and true on the third; the test
  // expects A and B forecast and then a stop, so needed is 1000 + 2000 = 3000.
  const PlanForecast forecast = forecast_plan(settings(), plan, [&asked] { return ++asked > 2; });
  EXPECT_EQ(asked, 3);
  ASSERT_EQ(forecast.groups.size(), 2u);
  EXPECT_EQ(forecast.destination.needed, 3000u);
}

}  // namespace
}  // namespace pictavor
