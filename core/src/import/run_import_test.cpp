/*
 * Runs run_import end to end against a temporary card, library and backup folder and checks what
 * each run leaves on disk and reports. The RunImport fixture writes each group's members on the
 * card through add_group, which also fills the shared ImportPlan with its totals; settings builds
 * the Config and run passes both to run_import, recording every progress report. Tests then
 * compare per-member outcomes and removed flags in action order, the files left under each root,
 * and the rows of build_summary. Faults go in through the global platform::faults table, which
 * TearDown clears so no fault reaches the next test. Some tests mount a bind mount or a tmpfs and
 * skip when the mount is refused; others fork a child that exits at once to get the id of a
 * process that no longer runs.
 */
#include "import/run_import.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fsops/copy_verified.h"
#include "fsops/digest.h"
#include "fsops/platform.h"
#include "import/summary.h"
#include "testing/jpeg_sample.h"
#include "testing/temp_dir.h"
#include "text.h"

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

// One file of a planned group: the suffix is appended to the card stem to name it, and the content
// is what gets written there.
struct Member {
  std::string suffix;
  std::string content;
};

// A file system mounted by a test and unmounted when it goes away.
class Mounted {
 public:
  // Creates the target folder first, because mount needs an existing mount point. On failure it
  // keeps the strerror text and leaves mounted_ false, so the destructor does nothing.
  Mounted(const char* source, const fs::path& target, const char* type, unsigned long flags, const char* options)
      : target_(target) {
    fs::create_directories(target);
    if (::mount(source, target.c_str(), type, flags, options) == 0)
      mounted_ = true;
    else
      error_ = std::strerror(errno);
  }
  ~Mounted() {
    // MNT_DETACH detaches the mount even while files under it are still open, so an unmount that
    // would report busy cannot leave the mount in place for later tests.
    if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  // Tests check ok() right after construction and skip with error() as the reason when the mount
  // was refused, for example without root.
  bool ok() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  fs::path target_;
  bool mounted_ = false;
  std::string error_;
};

// Lists outcomes in the order of result.actions, one entry per member that was handled, so a whole
// run compares against a vector literal.
std::vector<ActionOutcome> outcomes(const RunResult& result) {
  std::vector<ActionOutcome> out;
  for (const auto& action : result.actions) out.push_back(action.outcome);
  return out;
}

// The same per-action order as outcomes, so index i in both lists describes the same member.
std::vector<bool> removed_flags(const RunResult& result) {
  std::vector<bool> out;
  for (const auto& action : result.actions) out.push_back(action.removed);
  return out;
}

// Every file left under a folder (temporary files included), relative to it.
std::vector<std::string> files_under(const fs::path& folder) {
  std::vector<std::string> names;
  // A root that was never created gives an empty list instead of an iterator error, which tests
  // rely on after failed runs.
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), folder).string());
  // Sorted so comparisons do not depend on the order in which the file system lists entries.
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets a fresh temporary folder with card, lib and backup beneath it; tests that loop
// over cases remove these roots and reset plan at the top of each case.
class RunImport : public ::testing::Test {
 protected:
  // The fault table is global, so a fault left installed by a failing assertion would otherwise
  // change the next test's run.
  void TearDown() override { platform::faults::clear_all(); }

  // Only source, destination and mode are set; duplicates, keywords and backup_destination keep
  // their Config defaults unless a test assigns them.
  Config settings(ImportMode mode = ImportMode::copy) const {
    Config config;
    config.source = card.string();
    config.destination = lib.string();
    config.mode = mode;
    return config;
  }

  // Writes the members on the card as `card_stem` + suffix and adds their group to the plan.
  PlannedGroup& add_group(const std::string& card_stem, const std::vector<Member>& members,
                          const std::string& new_stem, GroupKind kind = GroupKind::Photo) {
    // The group's name is its card stem and new_stem is the name it should get in the library; the
    // two differ in most tests so the library name is visibly chosen by the plan.
    PlannedGroup group;
    group.name = card_stem;
    group.new_stem = new_stem;
    group.kind = kind;
    // Every group built here goes into 2024/07/14, which is why the fixture's `day` is
    // lib/2024/07/14 and backup paths use the same three folders.
    group.folder = {"2024", "07", "14"};
    for (const auto& member : members) {
      const fs::path path = card / (card_stem + member.suffix);
      write_file(path, member.content);
      // The recorded size is the content length, so the plan's totals match the bytes actually on
      // the card.
      group.members.push_back({path, member.suffix, member.content.size()});
      // Totals grow with every member so that the last progress report can be compared with
      // plan.total_files and plan.total_bytes.
      plan.total_files += 1;
      plan.total_bytes += member.content.size();
    }
    // The first member given becomes the leader; a group with no members would make front()
    // undefined, so callers always pass at least one.
    group.leader = group.members.front().path;
    plan.groups.push_back(std::move(group));
    // Returns a reference into plan.groups; a later push_back may reallocate the vector, so
    // callers use it at once, as in setting folder or metadata_note on the same line.
    return plan.groups.back();
  }

  RunResult run(const Config& config) {
    // The callback records every report in order, so tests can check the first, the last and the
    // count.
    return run_import(config, plan, cancel, [this](const ImportProgress& progress) { reports.push_back(progress); });
  }

  TempDir dir;
  fs::path card = dir / "card";
  fs::path lib = dir / "lib";
  // The library folder every group of add_group lands in, matching the fixed folder 2024/07/14.
  fs::path day = lib / "2024/07/14";
  fs::path backup = dir / "backup";
  ImportPlan plan;
  // Shared with run_import; a test cancels by storing true from inside a progress callback.
  CancelFlag cancel{false};
  std::vector<ImportProgress> reports;
  // A little over 2 MiB; the test that counts progress reports counts three chunks for this file.
  const std::string raw = pattern(2 * (1 << 20) + 500, 1);
  // A JPEG sample with an Exif segment and 3000 bytes of pattern data, used wherever a member must
  // be a real JPEG.
  const std::string jpeg = jpeg_sample("Exif", pattern(3000, 2));
};

// A plan with no groups: ignored and excluded files pass straight into the result, no action is
// made and the callback is never called.
TEST_F(RunImport, EmptyPlanReturnsAtOnce) {
  plan.ignored = {card / "notes.txt"};
  plan.excluded = {card / "clip.MP4"};
  const RunResult result = run(settings());
  EXPECT_TRUE(result.actions.empty());
  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(result.ignored, plan.ignored);
  EXPECT_EQ(result.excluded, plan.excluded);
  EXPECT_TRUE(reports.empty());
}

TEST_F(RunImport, CopiesGroupsAndAccountsEveryByte) {
  // Five members across two groups, in this order: A.CR3, A.JPG, A.CR3.dop, B.CR3, B.JPG, which is
  // the order the expected outcomes follow.
  add_group("IMG_0001", {{".CR3", raw}, {".JPG", jpeg}, {".CR3.dop", "settings"}}, "A");
  add_group("IMG_0002", {{".CR3", pattern(5000, 3)}, {".JPG", jpeg_sample("Exif", pattern(100, 4))}}, "B");
  write_file(day / "A.CR3.dop", "other settings");  // differing sidecar: left alone
  write_file(day / "B.CR3", pattern(5000, 3));      // already in the library

  // A.CR3.dop meets a differing sidecar and is left as existing with no dst; B.CR3 meets the same
  // bytes and is identical with the library path as dst.
  const RunResult result = run(settings());

  EXPECT_EQ(outcomes(result), (std::vector{ActionOutcome::copied, ActionOutcome::copied, ActionOutcome::existing,
                                           ActionOutcome::identical, ActionOutcome::copied}));
  EXPECT_EQ(result.actions[0].dst, day / "A.CR3");
  EXPECT_EQ(result.actions[2].dst, std::nullopt);
  EXPECT_EQ(result.actions[3].dst, day / "B.CR3");
  EXPECT_EQ(read_file(day / "A.CR3"), raw);
  EXPECT_EQ(read_file(day / "A.CR3.dop"), "other settings");
  // Copy mode deletes nothing, so all five card files remain.
  EXPECT_EQ(files_under(card).size(), 5u);

  // Before each member, with `current` set; after each chunk; once after each group.
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().current, path_text(card / "IMG_0001.CR3"));
  EXPECT_EQ(reports.front().done_bytes, 0u);
  EXPECT_EQ(reports.front().total_files, 5u);
  const auto& last = reports.back();
  EXPECT_EQ(last.done_files, last.total_files);
  EXPECT_EQ(last.done_bytes, last.total_bytes);
  EXPECT_EQ(last.total_bytes, plan.total_bytes);
  // 5 members + 2 groups + chunks: 3 for the CR3, 1 each for the JPG and the second group's JPG.
  EXPECT_EQ(reports.size(), 5u + 2u + 5u);
  // done_bytes never goes back, even across members that were not written.
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].done_bytes, reports[i - 1].done_bytes);
}

// Move mode with a backup and a keyword, so cancelling is checked against every step of a group:
// copy, backup, sidecar and deletion.
TEST_F(RunImport, CancelFinishesTheCurrentGroupAndStopsBeforeTheNext) {
  add_group("IMG_0001", {{".CR3", "one"}}, "A");
  add_group("IMG_0002", {{".CR3", "two"}, {".JPG", jpeg}}, "B");
  add_group("IMG_0003", {{".CR3", "three"}}, "C");
  Config config = settings(ImportMode::move);
  config.backup_destination = backup.string();
  config.keywords = {"Holidays"};
  const fs::path second = card / "IMG_0002.CR3";

  const RunResult result = run_import(config, plan, cancel, [&](const ImportProgress& progress) {
    reports.push_back(progress);
    // Cancel is raised in the report that names the second group's first member, so group B is
    // already under way when the flag turns true.
    if (progress.current == path_text(second)) cancel.store(true);
  });

  // Group B still finishes, giving three actions (A.CR3, B.CR3, B.JPG), all removed; group C is
  // never started.
  EXPECT_TRUE(result.cancelled);
  ASSERT_EQ(result.actions.size(), 3u);
  EXPECT_EQ(removed_flags(result), (std::vector{true, true, true}));
  EXPECT_EQ(read_file(day / "B.JPG"), jpeg);
  EXPECT_EQ(read_file(backup / "2024/07/14/B.JPG"), jpeg);
  EXPECT_TRUE(fs::exists(day / "B.xmp"));
  // One sidecar was written for each finished group, A and B, with the single keyword.
  EXPECT_EQ(result.keywords_written, 2u);
  EXPECT_EQ(files_under(card), std::vector<std::string>{"IMG_0003.CR3"});
  EXPECT_FALSE(fs::exists(day / "C.CR3"));
  EXPECT_EQ(reports.back().done_files, 3u);
  // 3 bytes of "one", 3 of "two" and the JPEG: group C's bytes are not counted because it was
  // never started.
  EXPECT_EQ(reports.back().done_bytes, 3u + 3u + jpeg.size());
}

// Deletion in move mode is decided per group: every member must have a copy (copied or identical)
// in the library before any original goes.
TEST_F(RunImport, MoveDeletesOriginalsOnlyWhenEveryMemberHasItsCopy) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> in_library;
    std::vector<ActionOutcome> outcomes;
    std::vector<bool> removed;
  };
  const Case cases[] = {
      {"all copied", {}, {ActionOutcome::copied, ActionOutcome::copied, ActionOutcome::copied}, {true, true, true}},
      {"a differing .dop stays: nothing deleted",
       {{"IMG.CR3.dop", "other settings"}},
       {ActionOutcome::copied, ActionOutcome::copied, ActionOutcome::existing},
       {false, false, false}},
      {"identical members are deleted like the others",
       {{"IMG.CR3", "raw"}, {"IMG.JPG", "jpeg"}},
       {ActionOutcome::identical, ActionOutcome::identical, ActionOutcome::copied},
       {true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(lib);
    fs::remove_all(card);
    // Resetting plan also resets its totals, which add_group would otherwise keep adding to across
    // cases.
    plan = {};
    add_group("IMG", {{".CR3", "raw"}, {".JPG", "jpeg"}, {".CR3.dop", "settings"}}, "IMG");
    for (const auto& [name, content] : c.in_library) write_file(day / name, content);

    const RunResult result = run(settings(ImportMode::move));

    EXPECT_EQ(outcomes(result), c.outcomes);
    EXPECT_EQ(removed_flags(result), c.removed);
    for (std::size_t i = 0; i < c.removed.size(); ++i)
      EXPECT_EQ(fs::exists(plan.groups[0].members[i].path), !c.removed[i]);
    // The library copy of the raw is correct in every case, also when nothing was deleted.
    EXPECT_EQ(read_file(day / "IMG.CR3"), "raw");
  }
}

// With a backup, an original may go only once both the library and the backup hold its bytes.
TEST_F(RunImport, BackupDecidesWhetherOriginalsMayGo) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> in_backup;
    std::vector<ActionOutcome> outcomes;
    std::string message;  // of the JPG's action
    bool removed;
  };
  // The third case makes only the JPG an error, yet the CR3 stays too because the group is
  // incomplete; in the fourth, a file at backup/2024/07 stops the folder chain for both members.
  const Case cases[] = {
      {"backup made", {}, {ActionOutcome::copied, ActionOutcome::copied}, "", true},
      {"same file already in the backup", {{"2024/07/14/IMG.JPG", "jpeg"}},
       {ActionOutcome::copied, ActionOutcome::copied}, "", true},
      {"different file at the backup path", {{"2024/07/14/IMG.JPG", "older jpeg"}},
       {ActionOutcome::copied, ActionOutcome::error}, "backup: different file exists", false},
      {"backup folder blocked by a file", {{"2024/07", "not a folder"}},
       {ActionOutcome::error, ActionOutcome::error}, "backup: " + os_error_text(ENOTDIR), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(lib);
    fs::remove_all(card);
    fs::remove_all(backup);
    plan = {};
    add_group("IMG", {{".CR3", "raw"}, {".JPG", "jpeg"}}, "IMG");
    for (const auto& [name, content] : c.in_backup) write_file(backup / name, content);
    Config config = settings(ImportMode::move);
    config.backup_destination = backup.string();

    const RunResult result = run(config);

    EXPECT_EQ(outcomes(result), c.outcomes);
    EXPECT_EQ(result.actions[1].message, c.message);
    // The library copy was made, so an error that only concerns the backup still reports where the
    // member went.
    EXPECT_EQ(result.actions[1].dst, day / "IMG.JPG");  // an error of the backup keeps its dst
    // One flag for the whole group: both removed, or neither.
    EXPECT_EQ(removed_flags(result), std::vector(2, c.removed));
    EXPECT_EQ(fs::exists(card / "IMG.CR3"), !c.removed);
    // Only a backup that started empty can be checked for a new copy of the raw; in the other
    // cases the test wrote the backup's content itself.
    if (c.in_backup.empty()) {
      EXPECT_EQ(read_file(backup / "2024/07/14/IMG.CR3"), "raw");
    }
  }
}

// The JPG fails its check in move mode, yet the .dop after it is still copied and the group gets
// its sidecar.
TEST_F(RunImport, FailedCopyKeepsTheGroupGoingButDeletesNothing) {
  add_group("IMG", {{".CR3", "raw"}, {".JPG", jpeg}, {".CR3.dop", "settings"}}, "IMG");
  Config config = settings(ImportMode::move);
  config.keywords = {"Alps"};
  // The JPG's single chunk reaches the disk altered.
  platform::faults::install(Fault(Call::write, 0).after(1).only(1));

  const RunResult result = run(config);

  // A checksum failure is reported on its own member and does not stop the members after it.
  EXPECT_EQ(outcomes(result), (std::vector{ActionOutcome::copied, ActionOutcome::error, ActionOutcome::copied}));
  EXPECT_EQ(result.actions[1].message, "checksum mismatch");
  // The altered copy is not kept, so the failed member has no dst and no file under the library.
  EXPECT_EQ(result.actions[1].dst, std::nullopt);
  // The sidecar is written because the group still had copied members.
  EXPECT_EQ(files_under(day), (std::vector<std::string>{"IMG.CR3", "IMG.CR3.dop", "IMG.xmp"}));
  EXPECT_EQ(result.keywords_written, 1u);
  // One failed member keeps every original of the group on the card.
  EXPECT_EQ(removed_flags(result), std::vector(3, false));
  EXPECT_EQ(files_under(card).size(), 3u);
  // The failed member still counts as done, so progress ends at the total.
  EXPECT_EQ(reports.back().done_files, 3u);
}

// Of four groups only N gets a sidecar: video and sidecar-only groups get none, and P's single
// member was identical, so nothing of it was copied.
TEST_F(RunImport, KeywordSidecarOnlyForPhotoGroupsWithSomethingCopied) {
  add_group("CLIP", {{".MP4", "video"}}, "V", GroupKind::Video);
  add_group("LONE", {{".xmp", "<x/>"}}, "S", GroupKind::SidecarOnly);
  add_group("SAME", {{".CR3", "raw"}}, "P");
  add_group("NEW", {{".CR3", "new raw"}}, "N");
  write_file(day / "P.CR3", "raw");
  Config config = settings();
  // A blank entry and a repeated keyword, given alongside one real keyword.
  config.keywords = {"Alps", " ", "Alps"};
  config.backup_destination = backup.string();

  const RunResult result = run(config);

  ASSERT_EQ(result.sidecars.size(), 1u);
  // The sidecar takes the group's new stem with .xmp and is created, since none was there.
  EXPECT_EQ(result.sidecars[0], std::pair(day / "N.xmp", SidecarOutcome::created));
  EXPECT_EQ(result.keywords_written, 1u);
  EXPECT_NE(read_file(day / "N.xmp").find("Alps"), std::string::npos);
  // The backup gets a byte-for-byte copy of the library's sidecar.
  EXPECT_EQ(read_file(backup / "2024/07/14/N.xmp"), read_file(day / "N.xmp"));
}

// Two groups of one run that both want IMG: the second one goes to IMG_1, records IMG.CR3 as the
// name it wanted, and gives same_import as the reason.
TEST_F(RunImport, SecondGroupOfTheSameNameIsRenamed) {
  add_group("IMG_0001", {{".CR3", "first"}}, "IMG");
  add_group("IMG_0002", {{".CR3", "second"}}, "IMG");
  const RunResult result = run(settings());
  EXPECT_EQ(outcomes(result), (std::vector{ActionOutcome::copied, ActionOutcome::renamed}));
  EXPECT_EQ(result.actions[1].dst, day / "IMG_1.CR3");
  EXPECT_EQ(result.actions[1].wanted, day / "IMG.CR3");
  EXPECT_EQ(result.actions[1].reason, ConflictReason::same_import);
  EXPECT_EQ(read_file(day / "IMG_1.CR3"), "second");
}

// Different extensions do not collide, so both groups keep IMG; the second group's sidecar updates
// the one the first just created instead of being renamed.
TEST_F(RunImport, PhotosOfTwoCamerasShareTheNameAndTheSidecar) {
  add_group("A", {{".CR3", "canon"}}, "IMG");
  add_group("B", {{".NEF", "nikon"}}, "IMG");
  Config config = settings();
  config.keywords = {"Alps"};
  const RunResult result = run(config);
  EXPECT_EQ(outcomes(result), (std::vector{ActionOutcome::copied, ActionOutcome::copied}));
  ASSERT_EQ(result.sidecars.size(), 2u);
  EXPECT_EQ(result.sidecars[0], std::pair(day / "IMG.xmp", SidecarOutcome::created));
  EXPECT_EQ(result.sidecars[1], std::pair(day / "IMG.xmp", SidecarOutcome::updated));
}

// Overwrite replaces the file that was there before the run, but the second group's IMG.CR3 would
// hit this run's own copy, so it is renamed instead.
TEST_F(RunImport, OverwriteReplacesOlderFilesButNeverThisRunsCopies) {
  add_group("IMG_0001", {{".CR3", "first photo"}, {".JPG", "first jpeg"}}, "IMG");
  add_group("IMG_0002", {{".CR3", "second photo"}}, "IMG");
  write_file(day / "IMG.CR3", "file from last year");
  Config config = settings(ImportMode::move);
  config.duplicates = DuplicatePolicy::overwrite;

  const RunResult result = run(config);

  EXPECT_EQ(outcomes(result), (std::vector{ActionOutcome::overwritten, ActionOutcome::copied, ActionOutcome::renamed}));
  EXPECT_EQ(result.actions[2].reason, ConflictReason::same_import);
  // All three members have their own copy, so all originals go.
  EXPECT_EQ(removed_flags(result), std::vector(3, true));
  // Both photos survive although both originals are gone.
  EXPECT_EQ(read_file(day / "IMG.CR3"), "first photo");
  EXPECT_EQ(read_file(day / "IMG_1.CR3"), "second photo");
  EXPECT_TRUE(files_under(card).empty());
}

// Two members of one group can land on one destination name: IMG.JPG and IMG.jpg on a
// volume that ignores letter case. The later member must not replace the earlier one's
// copy, or move mode would delete both originals with only one photo left.
TEST_F(RunImport, OverwriteNeverReplacesACopyOfTheSameGroup) {
  // The group starts with only its raw; two JPG members that share one destination name are added
  // by hand below.
  add_group("IMG", {{".CR3", "the raw"}}, "IMG");
  PlannedGroup& group = plan.groups.back();
  // Two folders on the card hold the same file name, so both members map to IMG.JPG in the
  // library.
  for (const auto& [folder, content] : {std::pair{"a", "first jpeg"}, std::pair{"b", "second jpeg"}}) {
    const fs::path path = card / folder / "IMG.JPG";
    write_file(path, content);
    // Added straight to the group and plan with the same bookkeeping as add_group, because
    // add_group names every member from one card stem.
    group.members.push_back({path, ".JPG", std::strlen(content)});
    plan.total_files += 1;
    plan.total_bytes += std::strlen(content);
  }
  write_file(day / "IMG.CR3", "file from last year");
  Config config = settings(ImportMode::move);
  config.duplicates = DuplicatePolicy::overwrite;

  const RunResult result = run(config);

  // The first JPG is copied; the second finds that copy and fails with "destination exists"
  // instead of overwriting it.
  EXPECT_EQ(outcomes(result), (std::vector{ActionOutcome::overwritten, ActionOutcome::copied, ActionOutcome::error}));
  EXPECT_EQ(result.actions[2].message, "destination exists");
  // One error keeps the whole group, so all three originals remain.
  EXPECT_EQ(removed_flags(result), std::vector(3, false));
  EXPECT_EQ(read_file(day / "IMG.JPG"), "first jpeg");
  EXPECT_EQ(read_file(card / "a/IMG.JPG"), "first jpeg");
  EXPECT_EQ(read_file(card / "b/IMG.JPG"), "second jpeg");
}

// The library folder leads back to the card: the originals sit at the template names.
// Neither counting them as copies nor deleting the file a copy was renamed onto may
// lose the photo.
TEST_F(RunImport, OriginalIsNeverDeletedForMatchingItself) {
  struct Case {
    const char* name;
    DuplicatePolicy policy;
    std::vector<ActionOutcome> outcomes;
  };
  // Each policy meets the originals at their template names: hash_compare renames, overwrite
  // refuses to delete a source that is its own copy, skip reports existing.
  const Case cases[] = {
      {"hash compare", DuplicatePolicy::hash_compare, {ActionOutcome::renamed, ActionOutcome::renamed}},
      {"overwrite", DuplicatePolicy::overwrite, {ActionOutcome::error, ActionOutcome::error}},
      {"skip", DuplicatePolicy::skip, {ActionOutcome::existing, ActionOutcome::existing}},
  };
  // The same cases run with the library's day folder as a symbolic link to the card and as a bind
  // mount of it.
  for (const bool bind_mount : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (bind_mount ? ", bind mount" : ", symbolic link"));
      fs::remove_all(lib);
      fs::remove_all(card);
      plan = {};
      add_group("IMG", {{".CR3", raw}, {".JPG", jpeg}}, "IMG");
      std::optional<Mounted> mount;
      if (bind_mount) {
        // Mounting the card onto day makes both paths show the same files without a link the code
        // could notice.
        mount.emplace(card.c_str(), day, nullptr, MS_BIND, nullptr);
        // Skips the rest of the test when the bind mount cannot be made, after the symbolic-link
        // cases have run.
        if (!mount->ok()) GTEST_SKIP() << "a bind mount needs root: " << mount->error();
      } else {
        fs::create_directories(day.parent_path());
        // The parent folders are made first because the link itself replaces the last folder of
        // the chain.
        fs::create_directory_symlink(card, day);
      }
      Config config = settings(ImportMode::move);
      config.duplicates = c.policy;

      const RunResult result = run(config);

      EXPECT_EQ(outcomes(result), c.outcomes);
      if (c.policy == DuplicatePolicy::overwrite) {
        EXPECT_EQ(result.actions[0].message, "remove source: the copy is the source file itself");
      }
      // Whatever happened, the photo is still on disk in full.
      const fs::path kept = c.policy == DuplicatePolicy::hash_compare ? card / "IMG_1.CR3" : card / "IMG.CR3";
      EXPECT_EQ(read_file(kept), raw);
      // The JPG's path is built from the kept raw's stem, so the renamed case checks IMG_1.JPG.
      EXPECT_EQ(read_file(kept.parent_path() / (kept.stem().string() + ".JPG")), jpeg);
    }
  }
}

// A copy whose folder cannot be forced to disk may be lost on a crash, so no original goes when
// syncing the library or backup folder fails.
TEST_F(RunImport, CopiesAreMadeDurableBeforeAnyOriginalGoes) {
  struct Case {
    const char* name;
    fs::path failing_folder;
  };
  // The fault is limited to one folder per case, so the other root syncs normally.
  const Case cases[] = {{"library folder", day}, {"backup folder", backup / "2024/07/14"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(lib);
    fs::remove_all(card);
    fs::remove_all(backup);
    plan = {};
    add_group("IMG", {{".CR3", "raw"}, {".JPG", "jpeg"}}, "IMG");
    Config config = settings(ImportMode::move);
    config.backup_destination = backup.string();
    platform::faults::install(Fault(Call::sync_folder, EIO).on_path(c.failing_folder));

    const RunResult result = run(config);
    // Cleared before the checks so the next case starts without this fault.
    platform::faults::clear_all();

    EXPECT_EQ(outcomes(result), std::vector(2, ActionOutcome::error));
    // The sync error is reported with a "remove source" prefix: the copies exist, but deleting the
    // originals was refused.
    EXPECT_EQ(result.actions[0].message, "remove source: " + os_error_text(EIO));
    EXPECT_EQ(removed_flags(result), std::vector(2, false));
    EXPECT_EQ(files_under(card), (std::vector<std::string>{"IMG.CR3", "IMG.JPG"}));
    // The library copy stays even though the deletion was called off.
    EXPECT_EQ(read_file(day / "IMG.CR3"), "raw");
  }
}

// Only the raw's deletion fails; unlike a failed copy, this does not keep the JPG's original,
// which is still deleted.
TEST_F(RunImport, FailedDeletionLeavesThatOriginalAndGoesOn) {
  add_group("IMG", {{".CR3", "raw"}, {".JPG", "jpeg"}}, "IMG");
  platform::faults::install(Fault(Call::remove_file, EROFS).on_path(card / "IMG.CR3"));
  const RunResult result = run(settings(ImportMode::move));
  EXPECT_EQ(outcomes(result), (std::vector{ActionOutcome::error, ActionOutcome::copied}));
  EXPECT_EQ(result.actions[0].message, "remove source: " + os_error_text(EROFS));
  // The member was copied, so its error keeps the destination path.
  EXPECT_EQ(result.actions[0].dst, day / "IMG.CR3");
  EXPECT_EQ(removed_flags(result), (std::vector{false, true}));
  EXPECT_EQ(files_under(card), std::vector<std::string>{"IMG.CR3"});
}

// Failures of the transfer in move mode: the member is an error without destination, no
// temporary file stays behind and no original of the group is deleted.
TEST_F(RunImport, TransferFailuresDeleteNoOriginal) {
  struct Case {
    const char* name;
    std::string expected_message;
  };
  // One case refuses to open the JPG on the card; the other blocks the month folder so the JPG's
  // folder cannot be created.
  const Case cases[] = {
      {"source unreadable", os_error_text(EACCES)},
      {"destination folder cannot be created", os_error_text(ENOTDIR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(lib);
    fs::remove_all(card);
    plan = {};
    add_group("IMG", {{".CR3", raw}, {".JPG", jpeg}}, "IMG");
    // The case is chosen by its expected message, so each Case needs only a name and a message.
    if (c.expected_message == os_error_text(EACCES))
      platform::faults::install(Fault(Call::open_read, EACCES).on_path(card / "IMG.JPG"));
    else
      write_file(lib / "2024/07", "a file where the month folder should be");

    const RunResult result = run(settings(ImportMode::move));
    platform::faults::clear_all();

    ASSERT_EQ(result.actions.size(), 2u);
    EXPECT_EQ(result.actions[1].outcome, ActionOutcome::error);
    EXPECT_EQ(result.actions[1].message, c.expected_message);
    EXPECT_EQ(result.actions[1].dst, std::nullopt);
    EXPECT_EQ(removed_flags(result), std::vector(2, false));
    EXPECT_EQ(files_under(card), (std::vector<std::string>{"IMG.CR3", "IMG.JPG"}));
    // Temporary copies carry .pictavor-part in their name; none may remain after a failed
    // transfer.
    for (const auto& name : files_under(lib)) EXPECT_EQ(name.find(".pictavor-part"), std::string::npos) << name;
  }
}

TEST_F(RunImport, FullDestinationDeletesNoOriginal) {
  // A 1 MiB tmpfs over the library holds the small JPEG but not the raw of just over 2 MiB.
  Mounted small(nullptr, lib, "tmpfs", 0, "size=1m");
  if (!small.ok()) GTEST_SKIP() << "mounting a small tmpfs needs root: " << small.error();
  // The JPG comes first so it is copied before space runs out.
  add_group("IMG", {{".JPG", jpeg}, {".CR3", raw}}, "IMG");

  const RunResult result = run(settings(ImportMode::move));

  EXPECT_EQ(outcomes(result), (std::vector{ActionOutcome::copied, ActionOutcome::error}));
  // The raw fails with ENOSPC, classified as destination_full, and has no digest because no
  // verified copy exists.
  EXPECT_EQ(result.actions[1].message, os_error_text(ENOSPC));
  EXPECT_EQ(result.actions[1].cause, ErrorCause::destination_full);
  EXPECT_EQ(result.actions[1].digest, std::nullopt);
  EXPECT_EQ(removed_flags(result), std::vector(2, false));
  // The partial raw is gone; only the JPG that fitted remains.
  EXPECT_EQ(files_under(lib), std::vector<std::string>{"2024/07/14/IMG.JPG"});
  EXPECT_EQ(read_file(card / "IMG.CR3"), raw);
  EXPECT_EQ(read_file(card / "IMG.JPG"), jpeg);
}

// Every error row says why in a cause the page can word: decided by the failing call's
// errno and the root it worked on, whatever the text.
TEST_F(RunImport, ErrorRowsSayWhyAndVerifiedCopiesTheirDigest) {
  // `after` is how many matching calls pass before the fault hits; an error number of 0 alters the
  // data instead of failing the call.
  struct Case {
    const char* name;
    Call call;
    int error_number;
    unsigned after;
    bool with_backup;
    ImportMode mode;
    ErrorCause cause;
  };
  // Each case injects one fault into a one-member group and names the cause the error row must
  // give; backup cases skip the library's calls with `after` so the fault lands on the backup.
  const Case cases[] = {
      {"card read fails", Call::read, EIO, 0, false, ImportMode::copy, ErrorCause::source_unreadable},
      {"card pulled", Call::open_read, ENODEV, 0, false, ImportMode::copy, ErrorCause::source_unreadable},
      {"library full", Call::write, ENOSPC, 0, false, ImportMode::copy, ErrorCause::destination_full},
      {"library over quota", Call::sync_file, EDQUOT, 0, false, ImportMode::copy, ErrorCause::destination_full},
      {"library read-only", Call::create_folders, EROFS, 0, false, ImportMode::copy, ErrorCause::destination_read_only},
      {"library refuses", Call::open_write, EACCES, 0, false, ImportMode::copy, ErrorCause::permission_denied},
      {"name too long", Call::open_write, ENAMETOOLONG, 0, false, ImportMode::copy, ErrorCause::name_too_long},
      {"read-back differs", Call::write, 0, 0, false, ImportMode::copy, ErrorCause::verify_failed},
      {"library drive fails", Call::write, EIO, 0, false, ImportMode::copy, ErrorCause::other},
      {"backup full", Call::write, ENOSPC, 1, true, ImportMode::copy, ErrorCause::backup_full},
      {"backup read-only", Call::create_folders, EROFS, 1, true, ImportMode::copy, ErrorCause::backup_read_only},
      {"backup's read of the library copy fails", Call::read, EIO, 4, true, ImportMode::copy, ErrorCause::other},
      {"original cannot be deleted", Call::remove_file, EACCES, 0, false, ImportMode::move,
       ErrorCause::permission_denied},
      {"library folder cannot be forced to disk", Call::sync_folder, EIO, 0, false, ImportMode::move,
       ErrorCause::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(lib);
    fs::remove_all(backup);
    fs::remove_all(card);
    // Both roots exist up front so that create_folders and open_write faults land on the expected
    // call.
    fs::create_directories(lib);
    fs::create_directories(backup);
    plan = {};
    add_group("IMG", {{".CR3", pattern(500, 5)}}, "IMG");
    Config config = settings(c.mode);
    if (c.with_backup) config.backup_destination = backup.string();
    platform::faults::install(Fault(c.call, c.error_number).after(c.after));
    const RunResult result = run(config);
    platform::faults::clear_all();

    ASSERT_EQ(result.actions.size(), 1u);
    EXPECT_EQ(result.actions[0].outcome, ActionOutcome::error) << result.actions[0].message;
    EXPECT_EQ(result.actions[0].cause, c.cause) << result.actions[0].message;
    // The summary row carries the same cause as the action and the action's message as its detail.
    const ImportSummary summary = build_summary(result, config);
    ASSERT_EQ(summary.rows.size(), 1u);
    EXPECT_EQ(summary.rows[0].cause, c.cause);
    EXPECT_EQ(summary.rows[0].detail, result.actions[0].message);
  }

  // A folder of the card that the scan could not list, and a sound copy with its digest.
  fs::remove_all(lib);
  fs::remove_all(card);
  fs::create_directories(lib);
  plan = {};
  add_group("IMG", {{".CR3", pattern(500, 5)}}, "IMG");
  // A folder the scan could not list becomes an error row of its own, placed before the copied
  // member's row.
  plan.unreadable = {{card / "DCIM/101", os_error_text(EIO)}};
  const ImportSummary summary = build_summary(run(settings()), settings());
  ASSERT_EQ(summary.rows.size(), 2u);
  EXPECT_EQ(summary.rows[0].status, "error");
  EXPECT_EQ(summary.rows[0].cause, ErrorCause::source_unreadable);
  // An unreadable folder has no file to hash, so it has no digest.
  EXPECT_EQ(summary.rows[0].xxh3, std::nullopt);
  EXPECT_EQ(summary.rows[1].status, "copied");
  EXPECT_EQ(summary.rows[1].cause, std::nullopt);
  // The copied row's xxh3 equals the digest of the library copy.
  EXPECT_EQ(summary.rows[1].xxh3, file_digest(day / "IMG.CR3").value());
}

// Move mode: a card JPEG whose image data the library already holds, but under other
// metadata, counts as identical; deleting it would lose the camera's metadata.
TEST_F(RunImport, MoveKeepsAJpegThatMatchesOnlyByItsImageData) {
  // The same image data is wrapped in two different metadata segments, one on the card and one in
  // the library.
  const std::string image = pattern(3000, 7);
  add_group("IMG", {{".CR3", "raw"}, {".JPG", jpeg_sample("Exif camera, GPS", image)}}, "IMG");
  write_file(day / "IMG.CR3", "raw");
  write_file(day / "IMG.JPG", jpeg_sample("edited elsewhere", image));
  Config config = settings(ImportMode::move);

  const RunResult result = run(config);

  // Both members count as identical, but only the raw's original goes; the JPG is kept with a
  // detail saying the library's metadata differs.
  EXPECT_EQ(outcomes(result), std::vector(2, ActionOutcome::identical));
  EXPECT_EQ(removed_flags(result), (std::vector{true, false}));
  EXPECT_EQ(result.actions[1].detail, kLibraryMetadataDiffers);
  EXPECT_EQ(read_file(card / "IMG.JPG"), jpeg_sample("Exif camera, GPS", image));
  const ImportSummary summary = build_summary(result, config);
  ASSERT_EQ(summary.rows.size(), 2u);
  EXPECT_EQ(summary.rows[1].status, "identical");
  EXPECT_EQ(summary.rows[1].detail, std::string(kLibraryMetadataDiffers));
  EXPECT_FALSE(summary.rows[1].removed);
  // Keeping the JPG is not an error, so the summary has no errors.
  EXPECT_TRUE(summary.errors.empty());
}

// One wrong read, of the card or of the library copy the backup is made from, never leaves
// a bad copy as the only one: the original stays.
TEST_F(RunImport, MoveNeverDeletesAnOriginalAfterAWrongRead) {
  struct Case {
    const char* name;
    unsigned flipped_read;  // a 3-byte file: 2 reads for the copy, 2 for its read-back, 2 for the second read
    std::string message;
    bool in_library;
  };
  // A read of index n is the (n+1)th read: 0 hits the copy, 4 the second read of the card, 6 the
  // read of the library copy made for the backup.
  const Case cases[] = {
      {"card read wrong during the copy", 0, std::string(kSourceReadsDiffer), false},
      {"card read wrong the second time", 4, std::string(kSourceReadsDiffer), false},
      {"library copy read wrong for the backup", 6, "backup: checksum mismatch", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(lib);
    fs::remove_all(card);
    fs::remove_all(backup);
    plan = {};
    add_group("IMG", {{".CR3", "raw"}}, "IMG");
    Config config = settings(ImportMode::move);
    config.backup_destination = backup.string();
    // Exactly one read returns wrong data, at the position the case gives.
    platform::faults::install(Fault(Call::read, 0).after(c.flipped_read).only(1));

    const RunResult result = run(config);
    platform::faults::clear_all();

    EXPECT_EQ(outcomes(result), std::vector{ActionOutcome::error});
    EXPECT_EQ(result.actions[0].message, c.message);
    EXPECT_EQ(removed_flags(result), std::vector{false});
    EXPECT_EQ(read_file(card / "IMG.CR3"), "raw");
    // Only when the card reads agreed is the library copy kept; it is correct, and the backup
    // error alone keeps the original.
    EXPECT_EQ(fs::exists(day / "IMG.CR3"), c.in_library);
    if (c.in_library) {
      EXPECT_EQ(read_file(day / "IMG.CR3"), "raw");
    }
    // A backup copy from a wrong read is never left behind.
    EXPECT_EQ(files_under(backup), std::vector<std::string>{});
    for (const auto& name : files_under(lib)) EXPECT_EQ(name.find(".pictavor-part"), std::string::npos) << name;
  }
}

TEST_F(RunImport, SaysWhenTheDriveDidNotKeepThePhotosDate) {
  add_group("IMG", {{".CR3", "raw"}}, "IMG");
  // Taken years ago: a drive that keeps no date gives the copy the present one.
  fs::last_write_time(card / "IMG.CR3", fs::last_write_time(card / "IMG.CR3") - std::chrono::hours(24 * 400));
  // The first attempt to set the copy's modification time is made to have no effect, as on a drive
  // that keeps no date.
  platform::faults::install(Fault(Call::set_modified_time, 0).only(1));
  const Config config = settings();
  const RunResult result = run(config);
  EXPECT_EQ(outcomes(result), std::vector{ActionOutcome::copied});
  // The copy still counts as copied; only the detail says its date was not kept.
  EXPECT_EQ(result.actions[0].detail, kDateNotKept);
  EXPECT_EQ(read_file(day / "IMG.CR3"), "raw");
  EXPECT_EQ(build_summary(result, config).rows[0].detail, std::string(kDateNotKept));
}

TEST_F(RunImport, SaysWhyAGroupWasDatedByItsFile) {
  // The note is set on the returned group reference before any other group is added.
  add_group("IMG", {{".JPG", "jpeg"}, {".xmp", "sidecar"}}, "IMG").metadata_note =
      "reading its metadata took longer than 5 s";
  const Config config = settings();
  const ImportSummary summary = build_summary(run(config), config);
  ASSERT_EQ(summary.rows.size(), 2u);
  // Only the group's leader row gets the "dated by the file" detail; the sidecar member's row has
  // none.
  EXPECT_EQ(summary.rows[0].detail, "dated by the file: reading its metadata took longer than 5 s");
  EXPECT_EQ(summary.rows[1].detail, std::nullopt);
}

// A group renamed because its name was taken, whose backup then fails: the row still says
// why it went under another name and which name it wanted.
TEST_F(RunImport, LaterErrorKeepsTheReasonAndTheWantedPath) {
  add_group("IMG", {{".CR3", "raw"}}, "IMG");
  // A different photo at IMG.CR3 makes the group go to IMG_1.CR3 with different_content as the
  // reason.
  write_file(day / "IMG.CR3", "another photo");
  // Something else already at IMG_1.CR3 in the backup makes the backup step fail after the rename.
  write_file(backup / "2024/07/14/IMG_1.CR3", "something else");
  Config config = settings();
  config.backup_destination = backup.string();

  const RunResult result = run(config);

  ASSERT_EQ(result.actions.size(), 1u);
  EXPECT_EQ(result.actions[0].outcome, ActionOutcome::error);
  EXPECT_EQ(result.actions[0].message, "backup: different file exists");
  EXPECT_EQ(result.actions[0].wanted, day / "IMG.CR3");
  EXPECT_EQ(result.actions[0].reason, ConflictReason::different_content);
  const ImportSummary summary = build_summary(result, config);
  // The summary shows the wanted path relative to the library root.
  EXPECT_EQ(summary.rows[0].wanted, "2024/07/14/IMG.CR3");
  EXPECT_EQ(summary.rows[0].reason, ConflictReason::different_content);
}

// The library's copy of a card sidecar gets the typed keywords; a backup that held the same
// bytes gets the same completion, so the two agree and the originals may go. A backup that
// held something else is not touched.
TEST_F(RunImport, BackupSidecarGetsTheLibrarysCompletion) {
  struct Case {
    const char* name;
    std::string backup_sidecar;
    bool agrees;
  };
  // A minimal XMP packet, used as the card's sidecar and, in the first case, as the backup's copy
  // too.
  const std::string sidecar =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\"/></rdf:RDF></x:xmpmeta>\n";
  const Case cases[] = {
      {"backup held the same bytes", sidecar, true},
      {"backup held other bytes", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(lib);
    fs::remove_all(card);
    fs::remove_all(backup);
    plan = {};
    add_group("IMG", {{".CR3", "raw"}, {".JPG", jpeg}, {".xmp", sidecar}}, "IMG");
    // Library and backup already hold the raw, so it is identical in both.
    for (const auto& root : {day, backup / "2024/07/14"}) write_file(root / "IMG.CR3", "raw");
    // The library already holds the card's sidecar unchanged; the run updates it with the keyword.
    write_file(day / "IMG.xmp", sidecar);
    write_file(backup / "2024/07/14/IMG.xmp", c.backup_sidecar);
    Config config = settings(ImportMode::move);
    config.backup_destination = backup.string();
    config.keywords = {"Alps"};

    const RunResult result = run(config);

    ASSERT_EQ(result.sidecars.size(), 1u);
    // The library sidecar is updated rather than created, in both cases.
    EXPECT_EQ(result.sidecars[0], std::pair(day / "IMG.xmp", SidecarOutcome::updated));
    EXPECT_NE(read_file(day / "IMG.xmp").find("Alps"), std::string::npos);
    if (c.agrees) {
      EXPECT_EQ(outcomes(result),
                (std::vector{ActionOutcome::identical, ActionOutcome::copied, ActionOutcome::identical}));
      // The backup receives the library's completed sidecar, so library and backup agree and all
      // three originals may go.
      EXPECT_EQ(read_file(backup / "2024/07/14/IMG.xmp"), read_file(day / "IMG.xmp"));
      EXPECT_EQ(removed_flags(result), std::vector(3, true));
    } else {
      EXPECT_EQ(result.actions[2].outcome, ActionOutcome::error);
      EXPECT_EQ(result.actions[2].message, "backup: different file exists");
      // A backup sidecar with other bytes is left as it was and blocks the deletion of every
      // original in the group.
      EXPECT_EQ(read_file(backup / "2024/07/14/IMG.xmp"), c.backup_sidecar);
      EXPECT_EQ(removed_flags(result), std::vector(3, false));
    }
  }
}

// A killed import leaves temporary files; the next run into those folders removes those of
// a process of this machine that no longer runs, and nothing else.
TEST_F(RunImport, ClearsTheLeftoversOfAKilledRun) {
  // The child exits at once and is waited for, so its process id belongs to no running process.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  // This machine's temporary name, with the process id of the finished child.
  const auto left_by_child = [&](const fs::path& destination) {
    std::string name = temporary_path_for(destination).filename().string();
    // The search starts where the suffix begins, so random_dash is the last dash before it and
    // pid_dash the one before that.
    const std::size_t random_dash = name.rfind('-', name.size() - std::string_view(".pictavor-part").size());
    const std::size_t pid_dash = name.rfind('-', random_dash - 1);
    // Puts the child's id between those two dashes, giving the name a temporary file of that child
    // would have had.
    return destination.parent_path() / name.replace(pid_dash + 1, random_dash - pid_dash - 1, std::to_string(child));
  };
  const fs::path library_leftover = left_by_child(day / "OLD.CR3");
  const fs::path backup_leftover = left_by_child(backup / "2024/07/14/OLD.CR3");
  // A temporary name of this process, which is still running, so the run must leave it.
  const fs::path running = temporary_path_for(day / "BUSY.CR3");  // this very process: running
  for (const auto& path : {library_leftover, backup_leftover, running}) write_file(path, "partial");
  add_group("IMG", {{".CR3", "raw"}}, "IMG");
  Config config = settings();
  config.backup_destination = backup.string();

  const RunResult result = run(config);

  EXPECT_EQ(outcomes(result), std::vector{ActionOutcome::copied});
  EXPECT_FALSE(fs::exists(library_leftover));
  EXPECT_FALSE(fs::exists(backup_leftover));
  EXPECT_TRUE(fs::exists(running));
  // The backup's leftover is removed as well, leaving only the new copy there.
  EXPECT_EQ(files_under(backup), std::vector<std::string>{"2024/07/14/IMG.CR3"});
}

// A run killed while completing a sidecar, after its photos were copied: the re-run finds
// every photo identical and writes nothing in that folder, yet clears the leftover.
TEST_F(RunImport, ClearsLeftoversWhereItHasNothingToWrite) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  // The same renaming as in the test above, for a leftover of the group's sidecar.
  std::string name = temporary_path_for(day / "IMG.xmp").filename().string();
  const std::size_t random_dash = name.rfind('-', name.size() - std::string_view(".pictavor-part").size());
  const std::size_t pid_dash = name.rfind('-', random_dash - 1);
  const fs::path leftover = day / name.replace(pid_dash + 1, random_dash - pid_dash - 1, std::to_string(child));
  write_file(leftover, "<x:xmpmeta");
  // The library already holds the raw, so the run finds it identical and writes nothing into day.
  write_file(day / "IMG.CR3", "raw");
  add_group("IMG", {{".CR3", "raw"}}, "IMG");

  const RunResult result = run(settings());

  EXPECT_EQ(outcomes(result), std::vector{ActionOutcome::identical});
  // The leftover is gone and no sidecar appears, since no keywords were given.
  EXPECT_EQ(files_under(lib), std::vector<std::string>{"2024/07/14/IMG.CR3"});
}

// A template too long for the file system: every photo fails, and no empty folder of the
// chain stays behind.
TEST_F(RunImport, FailedCopiesLeaveNoEmptyFolders) {
  fs::create_directories(lib);
  // A folder name of 300 characters is longer than the file system accepts, so creating it fails.
  add_group("IMG_0001", {{".CR3", "raw one"}}, "IMG_0001").folder = {"2024", std::string(300, 'x')};
  // This chain gets as far as 2024/07 before failing; those folders are taken away again.
  add_group("IMG_0002", {{".CR3", "raw two"}}, "IMG_0002").folder = {"2024", "07", std::string(300, 'y')};
  const RunResult result = run(settings(ImportMode::move));
  EXPECT_EQ(outcomes(result), std::vector(2, ActionOutcome::error));
  EXPECT_EQ(result.actions[0].message, os_error_text(ENAMETOOLONG));
  // Neither folder chain stays behind, not even 2024.
  EXPECT_TRUE(fs::is_empty(lib));
  // Both copies failed, so both originals remain in move mode.
  EXPECT_EQ(files_under(card).size(), 2u);
}

// Another station puts its file under the group's name while this run is copying there:
// the group is placed again, seeing that file, and handled as usual.
TEST_F(RunImport, NameTakenDuringTheCopyIsPlacedAgain) {
  struct Case {
    const char* name;
    std::string other_station;
    std::vector<ActionOutcome> outcomes;
    fs::path raw_destination;
  };
  // Another photo under the name makes both members go to IMG_1; the same photo makes the raw
  // identical and the JPG keeps the name IMG.
  const Case cases[] = {
      {"another photo", "the other station's photo", {ActionOutcome::renamed, ActionOutcome::renamed},
       day / "IMG_1.CR3"},
      {"the same photo", raw, {ActionOutcome::identical, ActionOutcome::copied}, day / "IMG.CR3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(lib);
    fs::remove_all(card);
    plan = {};
    add_group("IMG", {{".CR3", raw}, {".JPG", jpeg}}, "IMG");
    bool written = false;
    const auto other_station = [&](const ImportProgress& progress) {
      // Writes the other station's file once, during the raw's copy, after at least one chunk of
      // it was reported.
      if (written || progress.current != path_text(card / "IMG.CR3") || progress.done_bytes == 0) return;
      write_file(day / "IMG.CR3", c.other_station);
      written = true;
    };
    std::optional<ImportProgress> last;

    const RunResult result = run_import(settings(ImportMode::move), plan, cancel, [&](const ImportProgress& progress) {
      other_station(progress);
      last = progress;
    });

    EXPECT_EQ(outcomes(result), c.outcomes);
    EXPECT_EQ(result.actions[0].dst, c.raw_destination);
    EXPECT_EQ(removed_flags(result), std::vector(2, true));
    // The other station's file is never replaced.
    EXPECT_EQ(read_file(day / "IMG.CR3"), c.other_station);
    EXPECT_EQ(read_file(c.raw_destination), raw);
    ASSERT_TRUE(last);
    // Re-placing the group does not count the raw's bytes twice: progress still ends at the plan's
    // total.
    EXPECT_EQ(last->done_bytes, plan.total_bytes);
    EXPECT_EQ(last->done_files, 2u);
  }
}

// Two stations import look-alike cards (same names, same times, other photos) into one
// library at once, in move mode. Whatever the interleaving, every original that went has
// its own photo in the library, and no temporary file stays.
TEST_F(RunImport, TwoImportsIntoOneLibraryAtOnceLoseNoPhoto) {
  // Six rounds give the two threads several chances to interleave differently.
  constexpr int kGroups = 6;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove_all(lib);
    fs::create_directories(lib);
    struct Station {
      fs::path card;
      ImportPlan plan;
      std::map<fs::path, std::string> originals;
      RunResult result;
    };
    // Each station has its own card, plan and record of every original's bytes.
    Station stations[2];
    for (int s = 0; s < 2; ++s) {
      Station& station = stations[s];
      station.card = dir / ("card" + std::to_string(s));
      fs::remove_all(station.card);
      for (int g = 0; g < kGroups; ++g) {
        PlannedGroup group;
        group.new_stem = "IMG_" + std::to_string(g);
        group.name = group.new_stem;
        group.kind = GroupKind::Photo;
        group.folder = {"2024", "07", "14"};
        // Names and sizes are the same on both cards; the raw is a little over 1 MiB so its copy
        // takes more than one chunk.
        for (const auto& [suffix, size] : {std::pair{".CR3", (1 << 20) + 700}, std::pair{".JPG", 40000}}) {
          const fs::path path = station.card / (group.new_stem + suffix);
          // The seed depends on station and group, so photos with the same name hold different
          // bytes.
          const std::string content = pattern(static_cast<std::size_t>(size), 100 * s + g);
          write_file(path, content);
          station.originals[path] = content;
          group.members.push_back({path, suffix, content.size()});
          station.plan.total_files += 1;
          station.plan.total_bytes += content.size();
        }
        group.leader = group.members.front().path;
        station.plan.groups.push_back(std::move(group));
      }
    }
    Config configs[2] = {settings(ImportMode::move), settings(ImportMode::move)};
    for (int s = 0; s < 2; ++s) configs[s].source = stations[s].card.string();
    {
      // No progress callback; both runs share the fixture's cancel flag, which stays false.
      std::jthread first([&] { stations[0].result = run_import(configs[0], stations[0].plan, cancel, nullptr); });
      std::jthread second([&] { stations[1].result = run_import(configs[1], stations[1].plan, cancel, nullptr); });
    }
    std::size_t in_library = 0;
    for (auto& station : stations) {
      for (const auto& action : station.result.actions) {
        SCOPED_TRACE(path_text(action.src) + ": " + action.message);
        const std::string& original = station.originals.at(action.src);
        // Any member that was removed or did not fail must point to a library file holding exactly
        // its own original.
        if (action.removed || action.outcome != ActionOutcome::error) {
          ASSERT_TRUE(action.dst);
          EXPECT_EQ(read_file(*action.dst), original);
          ++in_library;
        } else {
          // A failed member that was not removed still has its original intact on the card.
          EXPECT_EQ(read_file(action.src), original);
        }
        EXPECT_EQ(fs::exists(action.src), !action.removed);
      }
    }
    // One library file per counted copy: two members sharing a destination or a stray file would
    // break the count.
    EXPECT_EQ(files_under(lib).size(), in_library);
    for (const auto& name : files_under(lib)) EXPECT_EQ(name.find(".pictavor-part"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace pictavor
