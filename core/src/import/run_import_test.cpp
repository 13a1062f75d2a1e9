#include "import/run_import.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fsops/platform.h"
#include "testing/jpeg_sample.h"
#include "testing/temp_dir.h"
#include "text.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;
using platform::faults::Call;
using platform::faults::Fault;
using testing::jpeg_sample;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::string pattern(std::size_t size, unsigned seed) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 2654435761u + seed * 977) >> 11);
  return content;
}

struct Member {
  std::string suffix;
  std::string content;
};

// A file system mounted by a test and unmounted when it goes away.
class Mounted {
 public:
  Mounted(const char* source, const fs::path& target, const char* type, unsigned long flags, const char* options)
      : target_(target) {
    fs::create_directories(target);
    if (::mount(source, target.c_str(), type, flags, options) == 0)
      mounted_ = true;
    else
      error_ = std::strerror(errno);
  }
  ~Mounted() {
    if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  bool ok() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  fs::path target_;
  bool mounted_ = false;
  std::string error_;
};

std::vector<ActionOutcome> outcomes(const RunResult& result) {
  std::vector<ActionOutcome> out;
  for (const auto& action : result.actions) out.push_back(action.outcome);
  return out;
}

std::vector<bool> removed_flags(const RunResult& result) {
  std::vector<bool> out;
  for (const auto& action : result.actions) out.push_back(action.removed);
  return out;
}

// Every file left under a folder (temporary files included), relative to it.
std::vector<std::string> files_under(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

class RunImport : public ::testing::Test {
 protected:
  void TearDown() override { platform::faults::clear_all(); }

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
    PlannedGroup group;
    group.name = card_stem;
    group.new_stem = new_stem;
    group.kind = kind;
    group.folder = {"2024", "07", "14"};
    for (const auto& member : members) {
      const fs::path path = card / (card_stem + member.suffix);
      write_file(path, member.content);
      group.members.push_back({path, member.suffix, member.content.size()});
      plan.total_files += 1;
      plan.total_bytes += member.content.size();
    }
    group.leader = group.members.front().path;
    plan.groups.push_back(std::move(group));
    return plan.groups.back();
  }

  RunResult run(const Config& config) {
    return run_import(config, plan, cancel, [this](const ImportProgress& progress) { reports.push_back(progress); });
  }

  TempDir dir;
  fs::path card = dir / "card";
  fs::path lib = dir / "lib";
  fs::path day = lib / "2024/07/14";
  fs::path backup = dir / "backup";
  ImportPlan plan;
  CancelFlag cancel{false};
  std::vector<ImportProgress> reports;
  const std::string raw = pattern(2 * (1 << 20) + 500, 1);
  const std::string jpeg = jpeg_sample("Exif", pattern(3000, 2));
};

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
  add_group("IMG_0001", {{".CR3", raw}, {".JPG", jpeg}, {".CR3.dop", "settings"}}, "A");
  add_group("IMG_0002", {{".CR3", pattern(5000, 3)}, {".JPG", jpeg_sample("Exif", pattern(100, 4))}}, "B");
  write_file(day / "A.CR3.dop", "other settings");  // differing sidecar: left alone
  write_file(day / "B.CR3", pattern(5000, 3));      // already in the library

  const RunResult result = run(settings());

  EXPECT_EQ(outcomes(result), (std::vector{ActionOutcome::copied, ActionOutcome::copied, ActionOutcome::existing,
                                           ActionOutcome::identical, ActionOutcome::copied}));
  EXPECT_EQ(result.actions[0].dst, day / "A.CR3");
  EXPECT_EQ(result.actions[2].dst, std::nullopt);
  EXPECT_EQ(result.actions[3].dst, day / "B.CR3");
  EXPECT_EQ(read_file(day / "A.CR3"), raw);
  EXPECT_EQ(read_file(day / "A.CR3.dop"), "other settings");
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
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].done_bytes, reports[i - 1].done_bytes);
}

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
    if (progress.current == path_text(second)) cancel.store(true);
  });

  EXPECT_TRUE(result.cancelled);
  ASSERT_EQ(result.actions.size(), 3u);
  EXPECT_EQ(removed_flags(result), (std::vector{true, true, true}));
  EXPECT_EQ(read_file(day / "B.JPG"), jpeg);
  EXPECT_EQ(read_file(backup / "2024/07/14/B.JPG"), jpeg);
  EXPECT_TRUE(fs::exists(day / "B.xmp"));
  EXPECT_EQ(result.keywords_written, 2u);
  EXPECT_EQ(files_under(card), std::vector<std::string>{"IMG_0003.CR3"});
  EXPECT_FALSE(fs::exists(day / "C.CR3"));
  EXPECT_EQ(reports.back().done_files, 3u);
  EXPECT_EQ(reports.back().done_bytes, 3u + 3u + jpeg.size());
}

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
    plan = {};
    add_group("IMG", {{".CR3", "raw"}, {".JPG", "jpeg"}, {".CR3.dop", "settings"}}, "IMG");
    for (const auto& [name, content] : c.in_library) write_file(day / name, content);

    const RunResult result = run(settings(ImportMode::move));

    EXPECT_EQ(outcomes(result), c.outcomes);
    EXPECT_EQ(removed_flags(result), c.removed);
    for (std::size_t i = 0; i < c.removed.size(); ++i)
      EXPECT_EQ(fs::exists(plan.groups[0].members[i].path), !c.removed[i]);
    EXPECT_EQ(read_file(day / "IMG.CR3"), "raw");
  }
}

TEST_F(RunImport, BackupDecidesWhetherOriginalsMayGo) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> in_backup;
    std::vector<ActionOutcome> outcomes;
    std::string message;  // of the JPG's action
    bool removed;
  };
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
    EXPECT_EQ(result.actions[1].dst, day / "IMG.JPG");  // an error of the backup keeps its dst
    EXPECT_EQ(removed_flags(result), std::vector(2, c.removed));
    EXPECT_EQ(fs::exists(card / "IMG.CR3"), !c.removed);
    if (c.in_backup.empty()) {
      EXPECT_EQ(read_file(backup / "2024/07/14/IMG.CR3"), "raw");
    }
  }
}

TEST_F(RunImport, FailedCopyKeepsTheGroupGoingButDeletesNothing) {
  add_group("IMG", {{".CR3", "raw"}, {".JPG", jpeg}, {".CR3.dop", "settings"}}, "IMG");
  Config config = settings(ImportMode::move);
  config.keywords = {"Alps"};
  // The JPG's single chunk reaches the disk altered.
  platform::faults::install(Fault(Call::write, 0).after(1).only(1));

  const RunResult result = run(config);

  EXPECT_EQ(outcomes(result), (std::vector{ActionOutcome::copied, ActionOutcome::error, ActionOutcome::copied}));
  EXPECT_EQ(result.actions[1].message, "checksum mismatch");
  EXPECT_EQ(result.actions[1].dst, std::nullopt);
  EXPECT_EQ(files_under(day), (std::vector<std::string>{"IMG.CR3", "IMG.CR3.dop", "IMG.xmp"}));
  EXPECT_EQ(result.keywords_written, 1u);
  EXPECT_EQ(removed_flags(result), std::vector(3, false));
  EXPECT_EQ(files_under(card).size(), 3u);
  EXPECT_EQ(reports.back().done_files, 3u);
}

TEST_F(RunImport, KeywordSidecarOnlyForPhotoGroupsWithSomethingCopied) {
  add_group("CLIP", {{".MP4", "video"}}, "V", GroupKind::Video);
  add_group("LONE", {{".xmp", "<x/>"}}, "S", GroupKind::SidecarOnly);
  add_group("SAME", {{".CR3", "raw"}}, "P");
  add_group("NEW", {{".CR3", "new raw"}}, "N");
  write_file(day / "P.CR3", "raw");
  Config config = settings();
  config.keywords = {"Alps", " ", "Alps"};
  config.backup_destination = backup.string();

  const RunResult result = run(config);

  ASSERT_EQ(result.sidecars.size(), 1u);
  EXPECT_EQ(result.sidecars[0], std::pair(day / "N.xmp", SidecarOutcome::created));
  EXPECT_EQ(result.keywords_written, 1u);
  EXPECT_NE(read_file(day / "N.xmp").find("Alps"), std::string::npos);
  EXPECT_EQ(read_file(backup / "2024/07/14/N.xmp"), read_file(day / "N.xmp"));
}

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

TEST_F(RunImport, OverwriteReplacesOlderFilesButNeverThisRunsCopies) {
  add_group("IMG_0001", {{".CR3", "first photo"}, {".JPG", "first jpeg"}}, "IMG");
  add_group("IMG_0002", {{".CR3", "second photo"}}, "IMG");
  write_file(day / "IMG.CR3", "file from last year");
  Config config = settings(ImportMode::move);
  config.duplicates = DuplicatePolicy::overwrite;

  const RunResult result = run(config);

  EXPECT_EQ(outcomes(result), (std::vector{ActionOutcome::overwritten, ActionOutcome::copied, ActionOutcome::renamed}));
  EXPECT_EQ(result.actions[2].reason, ConflictReason::same_import);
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
  add_group("IMG", {{".CR3", "the raw"}}, "IMG");
  PlannedGroup& group = plan.groups.back();
  for (const auto& [folder, content] : {std::pair{"a", "first jpeg"}, std::pair{"b", "second jpeg"}}) {
    const fs::path path = card / folder / "IMG.JPG";
    write_file(path, content);
    group.members.push_back({path, ".JPG", std::strlen(content)});
    plan.total_files += 1;
    plan.total_bytes += std::strlen(content);
  }
  write_file(day / "IMG.CR3", "file from last year");
  Config config = settings(ImportMode::move);
  config.duplicates = DuplicatePolicy::overwrite;

  const RunResult result = run(config);

  EXPECT_EQ(outcomes(result), (std::vector{ActionOutcome::overwritten, ActionOutcome::copied, ActionOutcome::error}));
  EXPECT_EQ(result.actions[2].message, "destination exists");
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
  const Case cases[] = {
      {"hash compare", DuplicatePolicy::hash_compare, {ActionOutcome::renamed, ActionOutcome::renamed}},
      {"overwrite", DuplicatePolicy::overwrite, {ActionOutcome::error, ActionOutcome::error}},
      {"skip", DuplicatePolicy::skip, {ActionOutcome::existing, ActionOutcome::existing}},
  };
  for (const bool bind_mount : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (bind_mount ? ", bind mount" : ", symbolic link"));
      fs::remove_all(lib);
      fs::remove_all(card);
      plan = {};
      add_group("IMG", {{".CR3", raw}, {".JPG", jpeg}}, "IMG");
      std::optional<Mounted> mount;
      if (bind_mount) {
        mount.emplace(card.c_str(), day, nullptr, MS_BIND, nullptr);
        if (!mount->ok()) GTEST_SKIP() << "a bind mount needs root: " << mount->error();
      } else {
        fs::create_directories(day.parent_path());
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
      EXPECT_EQ(read_file(kept.parent_path() / (kept.stem().string() + ".JPG")), jpeg);
    }
  }
}

TEST_F(RunImport, CopiesAreMadeDurableBeforeAnyOriginalGoes) {
  struct Case {
    const char* name;
    fs::path failing_folder;
  };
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
    platform::faults::clear_all();

    EXPECT_EQ(outcomes(result), std::vector(2, ActionOutcome::error));
    EXPECT_EQ(result.actions[0].message, "remove source: " + os_error_text(EIO));
    EXPECT_EQ(removed_flags(result), std::vector(2, false));
    EXPECT_EQ(files_under(card), (std::vector<std::string>{"IMG.CR3", "IMG.JPG"}));
    EXPECT_EQ(read_file(day / "IMG.CR3"), "raw");
  }
}

TEST_F(RunImport, FailedDeletionLeavesThatOriginalAndGoesOn) {
  add_group("IMG", {{".CR3", "raw"}, {".JPG", "jpeg"}}, "IMG");
  platform::faults::install(Fault(Call::remove_file, EROFS).on_path(card / "IMG.CR3"));
  const RunResult result = run(settings(ImportMode::move));
  EXPECT_EQ(outcomes(result), (std::vector{ActionOutcome::error, ActionOutcome::copied}));
  EXPECT_EQ(result.actions[0].message, "remove source: " + os_error_text(EROFS));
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
    for (const auto& name : files_under(lib)) EXPECT_EQ(name.find(".pictavor-part"), std::string::npos) << name;
  }
}

TEST_F(RunImport, FullDestinationDeletesNoOriginal) {
  Mounted small(nullptr, lib, "tmpfs", 0, "size=1m");
  if (!small.ok()) GTEST_SKIP() << "mounting a small tmpfs needs root: " << small.error();
  add_group("IMG", {{".JPG", jpeg}, {".CR3", raw}}, "IMG");

  const RunResult result = run(settings(ImportMode::move));

  EXPECT_EQ(outcomes(result), (std::vector{ActionOutcome::copied, ActionOutcome::error}));
  EXPECT_EQ(result.actions[1].message, os_error_text(ENOSPC));
  EXPECT_EQ(removed_flags(result), std::vector(2, false));
  EXPECT_EQ(files_under(lib), std::vector<std::string>{"2024/07/14/IMG.JPG"});
  EXPECT_EQ(read_file(card / "IMG.CR3"), raw);
  EXPECT_EQ(read_file(card / "IMG.JPG"), jpeg);
}

}  // namespace
}  // namespace pictavor
