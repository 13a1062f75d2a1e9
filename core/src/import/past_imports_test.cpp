// The import run and the plan with an import history: what was imported before is known
// again without reading it, a photo deleted from the library stays deleted unless asked,
// move mode still compares content, and only verified copies are ever recorded.
#include "import/past_imports.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "fsops/platform.h"
#include "import/plan_states.h"
#include "import/run_import.h"
#include "testing/jpeg_sample.h"
#include "testing/temp_dir.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;
using platform::faults::Call;
using platform::faults::Fault;
using testing::jpeg_sample;
using testing::pattern;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::vector<ActionOutcome> outcomes(const RunResult& result) {
  std::vector<ActionOutcome> out;
  for (const auto& action : result.actions) out.push_back(action.outcome);
  return out;
}

class PastImports : public ::testing::Test {
 protected:
  void SetUp() override {
    add_group("IMG_0001", {{".CR3", pattern(70000, 1)}, {".JPG", jpeg_sample("Exif", pattern(3000, 2))}}, "A");
    add_group("IMG_0002", {{".JPG", jpeg_sample("Exif", pattern(2000, 3))}}, "B");
  }
  void TearDown() override { platform::faults::clear_all(); }

  void add_group(const std::string& card_stem, const std::vector<std::pair<std::string, std::string>>& members,
                 const std::string& new_stem) {
    PlannedGroup group;
    group.name = card_stem;
    group.new_stem = new_stem;
    group.folder = {"2024"};
    for (const auto& [suffix, content] : members) {
      const fs::path path = card / (card_stem + suffix);
      write_file(path, content);
      card_files.emplace_back(path, content);
      group.members.push_back({path, suffix, content.size()});
      plan.total_files += 1;
      plan.total_bytes += content.size();
    }
    group.leader = group.members.front().path;
    plan.groups.push_back(std::move(group));
  }

  Config settings(ImportMode mode = ImportMode::copy) const {
    Config config;
    config.source = card.string();
    config.destination = lib.string();
    config.mode = mode;
    return config;
  }

  std::unique_ptr<ImportHistory> open_history() const {
    auto history = ImportHistory::open(history_file);
    EXPECT_TRUE(history) << history.error();
    return history ? std::move(*history) : nullptr;
  }

  RunResult run(const Config& config, ImportHistory* history) {
    const CancelFlag cancel{false};
    return run_import(config, plan, cancel, nullptr, history);
  }

  // The first import, recorded in the history.
  void import_once() {
    auto history = open_history();
    ASSERT_TRUE(history);
    const RunResult first = run(settings(), history.get());
    ASSERT_EQ(outcomes(first), std::vector(3, ActionOutcome::copied));
    ASSERT_TRUE(first.warnings.empty()) << first.warnings.front();
  }

  // Any read of a file's content fails from now on: what still succeeds read none.
  static void forbid_reading() { platform::faults::install(Fault(Call::open_read, EIO)); }

  TempDir dir;
  fs::path card = dir / "card";
  fs::path lib = dir / "lib";
  fs::path history_file = dir / "data" / "history.sqlite3";
  ImportPlan plan;
  std::vector<std::pair<fs::path, std::string>> card_files;
};

TEST_F(PastImports, SecondImportKnowsTheCardWithoutReadingIt) {
  import_once();
  auto history = open_history();
  forbid_reading();
  const RunResult again = run(settings(), history.get());
  EXPECT_EQ(outcomes(again), std::vector(3, ActionOutcome::identical));
  EXPECT_EQ(again.actions[1].dst, lib / "2024" / "A.JPG");
  EXPECT_TRUE(again.warnings.empty());

  // The plan says the same, also without reading.
  const PlanForecast forecast = forecast_plan(settings(), plan, {}, history.get());
  ASSERT_EQ(forecast.groups.size(), 2u);
  for (const GroupForecast& group : forecast.groups) {
    EXPECT_EQ(group.state, GroupState::in_library);
    EXPECT_EQ(group.copy_bytes, 0u);
  }
  EXPECT_EQ(forecast.groups[0].existing, std::optional<std::string>("2024/A.CR3"));
  EXPECT_EQ(forecast.destination.needed, 0u);
}

TEST_F(PastImports, PhotoDeletedFromTheLibraryComesBackOnlyWhenAsked) {
  struct Case {
    const char* name;
    bool skip_imported;
    ActionOutcome outcome;
    GroupState state;
    bool back_in_library;
  } cases[] = {
      {"skipped by default", true, ActionOutcome::skipped_imported, GroupState::imported_before, false},
      {"imported again on request", false, ActionOutcome::copied, GroupState::imported_before, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(lib);
    fs::remove_all(history_file.parent_path());
    import_once();
    fs::remove(lib / "2024" / "B.JPG");  // the user's reject

    Config config = settings();
    config.skip_imported = test.skip_imported;
    auto history = open_history();
    const PlanForecast forecast = forecast_plan(config, plan, {}, history.get());
    ASSERT_EQ(forecast.groups.size(), 2u);
    EXPECT_EQ(forecast.groups[0].state, GroupState::in_library);
    EXPECT_EQ(forecast.groups[1].state, test.state);
    EXPECT_EQ(forecast.groups[1].copy_bytes, test.skip_imported ? 0u : plan.groups[1].members[0].size);

    const RunResult result = run(config, history.get());
    EXPECT_EQ(outcomes(result), (std::vector{ActionOutcome::identical, ActionOutcome::identical, test.outcome}));
    EXPECT_EQ(fs::exists(lib / "2024" / "B.JPG"), test.back_in_library);
    EXPECT_TRUE(fs::exists(card / "IMG_0002.JPG"));
  }
}

// A library copy changed behind the history's back while keeping its size and time: move
// mode reads both before deleting, finds the difference and keeps the original.
TEST_F(PastImports, MoveModeStillComparesContentBeforeDeleting) {
  struct Case {
    const char* name;
    bool alter_copy;
    bool original_removed;
  } cases[] = {
      {"copy as imported", false, true},
      {"copy altered, size and time kept", true, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(lib);
    fs::remove_all(history_file.parent_path());
    for (const auto& [path, content] : card_files) write_file(path, content);  // an earlier case moved them
    import_once();
    const fs::path copy = lib / "2024" / "B.JPG";
    if (test.alter_copy) {
      const auto time = fs::last_write_time(copy);
      std::string bytes = read_file(copy);
      bytes[bytes.size() / 2] ^= 0x01;
      write_file(copy, bytes);
      fs::last_write_time(copy, time);
    }
    auto history = open_history();
    const RunResult result = run(settings(ImportMode::move), history.get());
    ASSERT_EQ(result.actions.size(), 3u);
    EXPECT_EQ(result.actions[2].outcome, ActionOutcome::identical);
    EXPECT_EQ(result.actions[2].removed, test.original_removed);
    EXPECT_EQ(fs::exists(card / "IMG_0002.JPG"), !test.original_removed);
    if (test.alter_copy) {
      EXPECT_NE(result.actions[2].detail.find(kLibraryMetadataDiffers), std::string::npos);
    }
  }
}

// A sidecar the first import completed with keywords no longer holds the card's bytes: a
// backup added later is made from the library's copy, not checked against the card's digest.
TEST_F(PastImports, BackupAddedLaterCopiesACompletedSidecar) {
  add_group("IMG_0003", {{".CR3", pattern(5000, 4)},
                         {".xmp", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                                  "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                                  "<rdf:Description rdf:about=\"\"/></rdf:RDF></x:xmpmeta>\n"}},
            "C");
  Config first = settings();
  first.keywords = {"Places|Nantes"};
  {
    auto history = open_history();
    const RunResult result = run(first, history.get());
    ASSERT_EQ(result.actions.size(), 5u);
    for (const auto& action : result.actions) ASSERT_NE(action.outcome, ActionOutcome::error) << action.message;
  }
  ASSERT_NE(read_file(lib / "2024" / "C.xmp"), read_file(card / "IMG_0003.xmp"));

  Config with_backup = settings();
  with_backup.backup_destination = (dir / "backup").string();
  fs::create_directories(dir / "backup");
  auto history = open_history();
  const RunResult again = run(with_backup, history.get());
  EXPECT_EQ(outcomes(again), std::vector(5, ActionOutcome::identical));
  EXPECT_EQ(read_file(dir / "backup" / "2024" / "C.xmp"), read_file(lib / "2024" / "C.xmp"));
}

// The run is killed after the group's copies are made and before they are recorded: the
// history holds no row for them, and the next run verifies them by content and records them.
TEST_F(PastImports, CrashBetweenCopyAndCommitLeavesNoRecord) {
  plan.groups.resize(1);
  plan.total_files = 2;
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    auto history = ImportHistory::open(history_file);
    if (!history) ::_exit(2);
    const CancelFlag cancel{false};
    // Every member copied: the run is past its copies, not yet at the group's record.
    run_import(settings(), plan, cancel,
               [](const ImportProgress& progress) {
                 if (progress.done_files == progress.total_files) ::_exit(7);
               },
               history->get());
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 7);
  EXPECT_TRUE(fs::exists(lib / "2024" / "A.CR3"));
  EXPECT_TRUE(fs::exists(lib / "2024" / "A.JPG"));

  auto history = open_history();
  SourceKeys keys;
  const GroupPast before = look_up_group(*history, keys, plan.groups[0], history_library(lib.string()));
  EXPECT_EQ(before.verdict, PastImport::unknown);
  auto record = history->find(*before.keys[0], history_library(lib.string()));
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, std::nullopt);

  const RunResult again = run(settings(), history.get());
  EXPECT_EQ(outcomes(again), std::vector(2, ActionOutcome::identical));
  EXPECT_EQ(look_up_group(*history, keys, plan.groups[0], history_library(lib.string())).verdict,
            PastImport::in_library);
}

// A history that cannot be kept never stops an import: the summary's warnings say why.
TEST_F(PastImports, GarbageHistoryIsMovedAsideAndTheImportGoesOn) {
  write_file(history_file, std::string(3000, 'g'));
  auto history = open_history();
  ASSERT_TRUE(history);
  const RunResult result = run(settings(), history.get());
  EXPECT_EQ(outcomes(result), std::vector(3, ActionOutcome::copied));
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_NE(result.warnings[0].find("moved aside"), std::string::npos) << result.warnings[0];
  // Recorded in the new history: known again next time.
  forbid_reading();
  EXPECT_EQ(outcomes(run(settings(), history.get())), std::vector(3, ActionOutcome::identical));
}

TEST_F(PastImports, AnotherLibraryIsNotTheOneImportedInto) {
  import_once();
  auto history = open_history();
  Config elsewhere = settings();
  elsewhere.destination = (dir / "other-library").string();
  fs::create_directories(*elsewhere.destination);
  const PlanForecast forecast = forecast_plan(elsewhere, plan, {}, history.get());
  ASSERT_EQ(forecast.groups.size(), 2u);
  EXPECT_EQ(forecast.groups[1].state, GroupState::new_group);
  EXPECT_EQ(outcomes(run(elsewhere, history.get())), std::vector(3, ActionOutcome::copied));
}

}  // namespace
}  // namespace pictavor
