/*
 * Checks the verified copy, its temporary names and the cleanup of leftovers against real files in
 * a temporary folder, with platform::faults making chosen system calls fail or misbehave. Each
 * test lays out files under `dir`, calls copy_verified (the overload that reports a plain message,
 * or the one taking CopyOptions that reports a CopyFailure), then checks the destination's bytes,
 * times and permissions, the failure's text, kind and side, and that no temporary file or created
 * folder is left behind. A fault given error number 0 is used here for a call that reports success
 * but alters bytes or ignores times. Faults are cleared right after each call and again in
 * TearDown.
 */
#include "fsops/copy_verified.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fsops/digest.h"
#include "fsops/platform.h"
#include "testing/temp_dir.h"
#include "text.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;
using platform::faults::Call;
using platform::faults::Fault;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

class CopyVerified : public ::testing::Test {
 protected:
  // Clears the faults here too: an ASSERT that fails inside a case loop returns before that loop's
  // clear_all, and the fault would otherwise strike the next test.
  void TearDown() override { platform::faults::clear_all(); }

  // Names of everything left in a folder, so a stray temporary file shows up.
  static std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Bytes that change with their position, so a misplaced chunk or one altered byte changes the
  // digest; e.g. i = 7 gives (917 + 1) & 0xFF = 150.
  static std::string pattern(std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return content;
  }

  TempDir dir;
};

// 2 * kChunkSize + 12345 bytes make the reads fill the buffer twice and then return the 12345-byte
// tail, which is what the reporter must see.
TEST_F(CopyVerified, CopiesContentInChunksKeepingModificationTimeNotPermissions) {
  const fs::path source = dir / "card/IMG_0001.CR3";
  const std::string content = pattern(2 * kChunkSize + 12345);
  write_file(source, content);
  ::chmod(source.c_str(), 0400);
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(source, when);
  const fs::path destination = dir / "lib/2024/07/14/IMG_0001.CR3";

  std::vector<std::uint64_t> chunks;
  auto copied = copy_verified(source, destination, Overwrite::no, [&](std::uint64_t n) { chunks.push_back(n); });

  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(read_file(destination), content);
  EXPECT_EQ(fs::last_write_time(destination), when);
  // umask can only be read by setting it, so it is set to 0 and at once restored; with a umask of
  // 022 the expected mode is 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(fs::status(destination).permissions(), static_cast<fs::perms>(0666 & ~mask));
  EXPECT_EQ(chunks, (std::vector<std::uint64_t>{kChunkSize, kChunkSize, 12345}));
  // Only the final name remains: the temporary file was renamed, not copied and left.
  EXPECT_EQ(names_in(destination.parent_path()), std::vector<std::string>{"IMG_0001.CR3"});
}

// The first read of an empty source returns 0, so the reporter is never called, yet the copy is
// still created and given the source's time.
TEST_F(CopyVerified, EmptySourceGivesEmptyCopyWithItsTime) {
  const fs::path source = dir / "empty.xmp";
  write_file(source, "");
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(5);
  fs::last_write_time(source, when);
  int calls = 0;
  auto copied = copy_verified(source, dir / "out/empty.xmp", Overwrite::no, [&](std::uint64_t) { ++calls; });
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_TRUE(fs::is_regular_file(dir / "out/empty.xmp"));
  EXPECT_EQ(fs::file_size(dir / "out/empty.xmp"), 0u);
  EXPECT_EQ(fs::last_write_time(dir / "out/empty.xmp"), when);
  EXPECT_EQ(calls, 0);
}

// The exclusive rename fails with EEXIST, giving "destination exists"; the old photo keeps its
// bytes and the temporary file is removed.
TEST_F(CopyVerified, KeepsExistingDestinationWithoutOverwrite) {
  write_file(dir / "src.jpg", "new photo");
  write_file(dir / "out/IMG.jpg", "old photo");
  auto copied = copy_verified(dir / "src.jpg", dir / "out/IMG.jpg", Overwrite::no, nullptr);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "destination exists");
  EXPECT_EQ(read_file(dir / "out/IMG.jpg"), "old photo");
  EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"IMG.jpg"});
}

// A link pointing nowhere still takes the name: the exclusive rename refuses it, and the link is
// neither followed nor replaced.
TEST_F(CopyVerified, KeepsDanglingLinkAtDestinationWithoutOverwrite) {
  write_file(dir / "src.jpg", "photo");
  fs::create_directories(dir / "out");
  fs::create_symlink(dir / "nowhere", dir / "out/IMG.jpg");
  auto copied = copy_verified(dir / "src.jpg", dir / "out/IMG.jpg", Overwrite::no, nullptr);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "destination exists");
  EXPECT_TRUE(fs::is_symlink(dir / "out/IMG.jpg"));
}

// The old content is longer, so a leftover tail would show if the file had been written over in
// place instead of replaced by rename.
TEST_F(CopyVerified, ReplacesExistingDestinationWithOverwrite) {
  write_file(dir / "src.jpg", "new photo");
  write_file(dir / "out/IMG.jpg", "old photo, longer than the new one");
  auto copied = copy_verified(dir / "src.jpg", dir / "out/IMG.jpg", Overwrite::yes, nullptr);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(read_file(dir / "out/IMG.jpg"), "new photo");
  EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"IMG.jpg"});
}

// "IMG.jpg" has an empty parent path, so the copy fails before anything is opened or created.
TEST_F(CopyVerified, DestinationWithoutParentFails) {
  write_file(dir / "src.jpg", "photo");
  auto copied = copy_verified(dir / "src.jpg", "IMG.jpg", Overwrite::no, nullptr);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "no parent");
}

// A file where a folder is needed makes the folder creation fail with ENOTDIR, and that file must
// keep its bytes.
TEST_F(CopyVerified, FolderInTheWayFailsWithSystemError) {
  write_file(dir / "src.jpg", "photo");
  write_file(dir / "lib/2024", "a file where a folder should be");
  auto copied = copy_verified(dir / "src.jpg", dir / "lib/2024/07/IMG.jpg", Overwrite::no, nullptr);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), os_error_text(ENOTDIR));
  EXPECT_EQ(read_file(dir / "lib/2024"), "a file where a folder should be");
}

// Another copy to the same name (another station importing into the same library) may be
// under way: a failed copy removes its own temporary file and nothing else.
TEST_F(CopyVerified, FailedCopyRemovesOnlyItsOwnTemporaryFile) {
  struct Case {
    const char* name;
    fs::path source;
    std::optional<Fault> fault;
    std::string error;
  };
  write_file(dir / "src.jpg", pattern(5000));
  const Case cases[] = {
      {"source missing", dir / "missing.jpg", std::nullopt, os_error_text(ENOENT)},
      {"write fails", dir / "src.jpg", Fault(Call::write, ENOSPC), os_error_text(ENOSPC)},
      {"copy altered on its way", dir / "src.jpg", Fault(Call::write, 0), "checksum mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "out");
    // Another copy's temporary name for the same destination, with its own random digits; the copy
    // under test picks a different name and must leave this one as it is. With "source missing"
    // the source's open fails before any temporary name is made.
    const fs::path others = temporary_path_for(dir / "out/IMG.jpg");
    write_file(others, "another copy's bytes");
    if (c.fault) platform::faults::install(*c.fault);
    auto copied = copy_verified(c.source, dir / "out/IMG.jpg", Overwrite::no, nullptr);
    platform::faults::clear_all();
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), c.error);
    EXPECT_EQ(names_in(dir / "out"), std::vector{others.filename().string()});
    EXPECT_EQ(read_file(others), "another copy's bytes");
  }
}

// One altered write: the digest is taken from the bytes read, so the copy read back from the
// device no longer matches it. "out" is gone afterwards because this copy had created it.
TEST_F(CopyVerified, CorruptedWriteIsCaughtByReadBack) {
  write_file(dir / "src.CR3", pattern(300000));
  platform::faults::install(Fault(Call::write, 0).only(1));
  auto copied = copy_verified(dir / "src.CR3", dir / "out/IMG.CR3", Overwrite::no, nullptr);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "checksum mismatch");
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// Every system failure of the copy gives the system's text, removes the temporary file
// and leaves the existing destination as it was.
TEST_F(CopyVerified, SystemFailuresLeaveNoTemporaryFileAndDestinationUntouched) {
  struct Case {
    const char* name;
    Fault fault;
    Overwrite overwrite;
  };
  const fs::path source = dir / "src.CR3";
  const fs::path destination = dir / "out/IMG.CR3";
  const fs::path existing = dir / "out/other.CR3";
  // after(1) lets the first matching call through so the fault strikes midway; for "read-back
  // fails" the first open is the source's and the second the read-back's.
  const Case cases[] = {
      {"source unreadable", Fault(Call::open_read, EACCES).on_path(source), Overwrite::yes},
      {"temporary not creatable", Fault(Call::open_write, EROFS), Overwrite::yes},
      {"read fails midway", Fault(Call::read, EIO).after(1), Overwrite::yes},
      {"device full", Fault(Call::write, ENOSPC).after(1), Overwrite::yes},
      {"sync fails", Fault(Call::sync_file, EIO), Overwrite::yes},
      {"time not settable", Fault(Call::set_modified_time, EPERM), Overwrite::yes},
      {"close fails", Fault(Call::close, EIO), Overwrite::yes},
      {"read-back fails", Fault(Call::open_read, EIO).after(1), Overwrite::yes},
      {"rename fails", Fault(Call::rename, EXDEV), Overwrite::yes},
      {"exclusive rename fails", Fault(Call::rename, EIO), Overwrite::no},
  };
  write_file(source, pattern(3 * kChunkSize));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "out");
    write_file(dir / "out/other.CR3", "old");
    // Cases with Overwrite::yes aim at the existing other.CR3, so a failed replacement must leave
    // its "old" bytes; the exclusive case aims at a name not yet taken.
    const fs::path target = c.overwrite == Overwrite::yes ? existing : destination;
    platform::faults::install(c.fault);
    auto copied = copy_verified(source, target, c.overwrite, nullptr);
    platform::faults::clear_all();
    ASSERT_FALSE(copied);
    // The message must be the fault's own errno text, which shows that each case's fault was the
    // call that actually failed.
    EXPECT_EQ(copied.error(), os_error_text(c.fault.error_number));
    EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"other.CR3"});
    EXPECT_EQ(read_file(dir / "out/other.CR3"), "old");
  }
}

// The folder creation fails before anything is written, so "lib" must not appear.
TEST_F(CopyVerified, FolderCreationFailureFailsTheCopy) {
  write_file(dir / "src.jpg", "photo");
  platform::faults::install(Fault(Call::create_folders, EACCES));
  auto copied = copy_verified(dir / "src.jpg", dir / "lib/2024/IMG.jpg", Overwrite::no, nullptr);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), os_error_text(EACCES));
  EXPECT_FALSE(fs::exists(dir / "lib"));
}

// One wrong read of the source is copied, verified and renamed when the source is read
// once; read twice, the two reads disagree and the copy never takes its final name.
TEST_F(CopyVerified, SecondReadOfTheSourceCatchesAWrongRead) {
  struct Case {
    const char* name;
    unsigned flipped_read;  // reads of 100 bytes: 0-1 the source, 2-3 the read-back, 4-5 the source again
    std::string error;
    CopyFailure::Kind kind;
  };
  const Case cases[] = {
      {"first read of the source wrong", 0, std::string(kSourceReadsDiffer), CopyFailure::Kind::source_reads_differ},
      {"read-back wrong", 2, "checksum mismatch", CopyFailure::Kind::read_back_differs},
      {"second read of the source wrong", 4, std::string(kSourceReadsDiffer), CopyFailure::Kind::source_reads_differ},
  };
  write_file(dir / "card/IMG.CR3", pattern(100));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "lib");
    fs::create_directories(dir / "lib");
    // With 100 bytes each pass takes two reads, 100 bytes and then 0. Altering read 0 copies wrong
    // bytes that the read-back confirms, and only the second read of the source disagrees;
    // altering read 2 makes the read-back differ; altering read 4 makes the second read of the
    // source differ.
    platform::faults::install(Fault(Call::read, 0).after(c.flipped_read).only(1));
    auto copied = copy_verified(dir / "card/IMG.CR3", dir / "lib/IMG.CR3",
                                {.overwrite = Overwrite::no, .reporter = nullptr, .source_reads = SourceReads::twice,
                                 .expected_digest = std::nullopt});
    platform::faults::clear_all();
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message, c.error);
    EXPECT_EQ(copied.error().kind, c.kind);
    // "lib" stays, empty: it existed before the copy, so only the temporary file is removed.
    EXPECT_TRUE(names_in(dir / "lib").empty());
    EXPECT_EQ(read_file(dir / "card/IMG.CR3"), pattern(100));
  }
  // The same copy without a fault succeeds, so each failure above came from its fault alone.
  auto copied = copy_verified(dir / "card/IMG.CR3", dir / "lib/IMG.CR3",
                              {.overwrite = Overwrite::no, .reporter = nullptr, .source_reads = SourceReads::twice,
                               .expected_digest = std::nullopt});
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_EQ(copied->digest, file_digest(dir / "card/IMG.CR3"));
  EXPECT_EQ(read_file(dir / "lib/IMG.CR3"), pattern(100));
}

// A backup is made from the library copy; what it must hold is the original's bytes.
TEST_F(CopyVerified, CopyMustHaveTheExpectedDigest) {
  write_file(dir / "lib/IMG.CR3", pattern(4000));
  const auto digest = file_digest(dir / "lib/IMG.CR3");
  ASSERT_TRUE(digest);
  for (const bool right : {true, false}) {
    SCOPED_TRACE(right ? "expected digest" : "another digest");
    fs::remove_all(dir / "backup");
    auto copied = copy_verified(dir / "lib/IMG.CR3", dir / "backup/IMG.CR3",
                                {.overwrite = Overwrite::no, .reporter = nullptr, .source_reads = SourceReads::once,
                                 .expected_digest = right ? *digest : *digest ^ 1});
    EXPECT_EQ(copied.has_value(), right);
    if (!right) {
      EXPECT_EQ(copied.error().message, "checksum mismatch");
      EXPECT_EQ(copied.error().kind, CopyFailure::Kind::read_back_differs);
    }
    EXPECT_EQ(fs::exists(dir / "backup/IMG.CR3"), right);
  }
}

// A FUSE mount of exFAT may accept the times and keep none: the copy stands, and says so.
TEST_F(CopyVerified, TellsWhetherTheDriveKeptThePhotosDate) {
  write_file(dir / "src.jpg", "photo");
  // Access and modification times with nanoseconds; utimensat with flags 0 sets them on the file
  // the path names.
  const timespec times[2] = {{1500000000, 250}, {1600000000, 500}};  // access, modification
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "src.jpg").c_str(), times, 0), 0);
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "times ignored" : "times kept");
    fs::remove_all(dir / "out");
    // The time call reports success but leaves the copy's time as it was, far more than the
    // 2-second tolerance from 1600000000, so modification_time_kept turns false while the copy
    // still succeeds.
    if (ignored) platform::faults::install(Fault(Call::set_modified_time, 0));
    auto copied = copy_verified(dir / "src.jpg", dir / "out/IMG.jpg",
                                {.overwrite = Overwrite::no, .reporter = nullptr, .source_reads = SourceReads::once,
                                 .expected_digest = std::nullopt});
    platform::faults::clear_all();
    ASSERT_TRUE(copied) << copied.error().message;
    EXPECT_EQ(copied->modification_time_kept, !ignored);
    EXPECT_EQ(read_file(dir / "out/IMG.jpg"), "photo");
    struct stat info {};
    ASSERT_EQ(::stat((dir / "out/IMG.jpg").c_str(), &info), 0);
    // Only the seconds are compared, since a file system may keep the time more coarsely than
    // nanoseconds.
    EXPECT_EQ(info.st_mtim.tv_sec == times[1].tv_sec, !ignored);
  }
}

TEST_F(CopyVerified, TemporaryNamesAreUniqueAndFitTheFileSystem) {
  struct Case {
    const char* name;
    std::string file_name;
  };
  // A two-byte UTF-8 character: 120 of them make 240 bytes, and with ".JPG" a 244-byte name that
  // has to be cut between characters.
  const std::string e_acute = "\xC3\xA9";
  const Case cases[] = {
      {"short", "IMG_0001.CR3"},
      {"244 bytes", std::string(240, 'a') + ".JPG"},
      {"255 bytes", std::string(251, 'b') + ".JPG"},
      {"two-byte characters across the cut", [&] {
         std::string name;
         while (name.size() < 240) name += e_acute;
         return name + ".JPG";
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path first = temporary_path_for(dir / "out" / c.file_name);
    const fs::path second = temporary_path_for(dir / "out" / c.file_name);
    // Two calls for the same destination must differ: both put in the same pid, so the random
    // digits alone must separate them.
    EXPECT_NE(first, second);
    EXPECT_EQ(first.parent_path(), dir / "out");
    const std::string name = first.filename().string();
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(name.starts_with("."));
    EXPECT_TRUE(name.ends_with(".pictavor-part"));
    // The part kept of the final name is a whole prefix of it, cut between characters.
    const std::string prefix = name.substr(1, name.rfind('.', name.size() - 15) - 1);
    EXPECT_TRUE(c.file_name.starts_with(prefix)) << prefix;
    if (c.file_name.starts_with(e_acute)) {
      // An even length means the cut fell between two-byte characters, never inside one.
      EXPECT_EQ(prefix.size() % 2, 0u);
    }
  }
  // A photo whose name is 244 bytes long imports.
  const std::string long_name = std::string(240, 'a') + ".JPG";
  write_file(dir / "src.jpg", "photo");
  // 244 bytes fit the 255-byte limit only by themselves; the temporary name is cut so the import
  // still succeeds and the final name is whole.
  ASSERT_TRUE(copy_verified(dir / "src.jpg", dir / "out" / long_name, Overwrite::no, nullptr));
  EXPECT_EQ(names_in(dir / "out"), std::vector{long_name});
}

// A template too long for the file system fails deep in the folder chain; what the copy
// created before failing goes again, and folders that were there or hold anything stay.
TEST_F(CopyVerified, FailedCopyRemovesTheFoldersItCreated) {
  write_file(dir / "src.jpg", "photo");
  fs::create_directories(dir / "lib");
  // A 300-byte folder name exceeds the 255-byte limit, so the folder chain fails with
  // ENAMETOOLONG; "lib" existed before and must be left empty.
  auto too_long = copy_verified(dir / "src.jpg", dir / "lib/2024/07" / std::string(300, 'x') / "IMG.jpg",
                                Overwrite::no, nullptr);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), os_error_text(ENAMETOOLONG));
  EXPECT_TRUE(names_in(dir / "lib").empty());

  // 2024 already holds a photo, so this copy creates only 07 and 14; after the write fails they
  // are removed innermost first, and 2024 stays with its photo.
  write_file(dir / "lib/2024/other.jpg", "another photo");
  platform::faults::install(Fault(Call::write, ENOSPC));
  auto full = copy_verified(dir / "src.jpg", dir / "lib/2024/07/14/IMG.jpg", Overwrite::no, nullptr);
  platform::faults::clear_all();
  ASSERT_FALSE(full);
  EXPECT_EQ(names_in(dir / "lib/2024"), std::vector<std::string>{"other.jpg"});
}

// The report words a failure by its errno and the side it struck: a card that fails to
// read is not a full library, and a library drive that fails to write is not the card.
TEST_F(CopyVerified, FailureNamesTheErrnoAndTheSideItStruck) {
  struct Case {
    const char* name;
    Call call;
    int error_number;
    const char* on;  // "card": the fault strikes only calls naming the card's file
    unsigned after;  // reads of 100 bytes: 0-1 the card, 2-3 the read-back, 4-5 the card again
    CopyFailure::Side side;
  };
  const Case cases[] = {
      {"card pulled before the open", Call::open_read, ENOENT, "card", 0, CopyFailure::Side::source},
      {"card read fails", Call::read, EIO, "card", 0, CopyFailure::Side::source},
      {"second read of the card fails", Call::read, ENODEV, "card", 4, CopyFailure::Side::source},
      {"library full on write", Call::write, ENOSPC, "lib", 0, CopyFailure::Side::destination},
      {"library full on the force to disk", Call::sync_file, ENOSPC, "lib", 0, CopyFailure::Side::destination},
      {"library read-only", Call::create_folders, EROFS, "lib", 0, CopyFailure::Side::destination},
      {"library read-back fails", Call::read, EIO, "lib", 2, CopyFailure::Side::destination},
      {"library refuses the new name", Call::rename_exclusive, EACCES, "lib", 0, CopyFailure::Side::destination},
  };
  write_file(dir / "card/IMG.CR3", pattern(100));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "lib");
    // For card cases the fault strikes only calls naming the card's file; an empty path leaves lib
    // cases to the first matching call, whatever its path.
    const fs::path on = std::string_view(c.on) == "card" ? dir / "card/IMG.CR3" : fs::path();
    Fault fault(c.call, c.error_number);
    fault.after(c.after);
    if (!on.empty()) fault.on_path(on);
    platform::faults::install(fault);
    auto copied = copy_verified(dir / "card/IMG.CR3", dir / "lib/2024/IMG.CR3",
                                {.overwrite = Overwrite::no, .reporter = nullptr, .source_reads = SourceReads::twice,
                                 .expected_digest = std::nullopt});
    platform::faults::clear_all();
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().kind, CopyFailure::Kind::system);
    EXPECT_EQ(copied.error().error_number, c.error_number);
    EXPECT_EQ(copied.error().side, c.side);
    EXPECT_EQ(copied.error().message, os_error_text(c.error_number));
    // Whichever side failed, the final name never appears.
    EXPECT_FALSE(fs::exists(dir / "lib/2024/IMG.CR3"));
  }
}

// What a killed import left behind goes at the next run; what a running import, another
// machine or anyone else has in the folder stays.
TEST_F(CopyVerified, RemovesOnlyLeftoversOfGoneProcessesOrOlderThanADay) {
  // The child exits at once and is reaped, so its pid belongs to a process that has ended.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string gone = std::to_string(child);
  // The parent of the test process is running and is not this process, so that case goes through
  // the process check, not through the check for this process's own id.
  const std::string running = std::to_string(::getppid());

  // A temporary name of this machine with the given process id.
  const auto ours_with_pid = [&](const std::string& pid) {
    // The host tag holds no "-", so the last two dashes before ".pictavor-part" enclose the pid,
    // which is replaced with the given one.
    std::string name = temporary_path_for(dir / "lib/IMG.CR3").filename().string();
    const std::size_t random_dash = name.rfind('-', name.size() - std::string_view(".pictavor-part").size());
    const std::size_t pid_dash = name.rfind('-', random_dash - 1);
    return name.replace(pid_dash + 1, random_dash - pid_dash - 1, pid);
  };
  std::string other_host = ours_with_pid(gone);
  // Putting "elsewhere" at the front of the host tag gives a host other than this machine's while
  // keeping the gone pid, so only age can remove it.
  other_host.replace(other_host.find(".CR3.") + 5, 0, "elsewhere");

  struct Case {
    const char* name;
    std::string file_name;
    bool removed_now;
    bool removed_a_day_later;
  };
  const Case cases[] = {
      {"this machine, process gone", ours_with_pid(gone), true, true},
      {"this machine, process running", ours_with_pid(running), false, true},
      {"another machine", other_host, false, true},
      {"older naming", ".IMG.CR3.pictavor-part", false, true},
      {"a photo", "IMG.CR3", false, false},
      {"not hidden", "IMG.CR3.pictavor-part", false, false},
      {"another program's hidden file", ".IMG.CR3.part", false, false},
  };
  // Replaces "IMG" after the leading dot, so the link's name still reads as a gone process's
  // temporary file; it must stay because it is not a regular file.
  const std::string link_name = ours_with_pid(gone).replace(1, 3, "LNK");
  for (const bool a_day_later : {false, true}) {
    fs::remove_all(dir / "lib");
    for (const auto& c : cases) write_file(dir / "lib" / c.file_name, c.name);
    fs::create_directories(dir / "lib/.folder.pictavor-part");
    fs::create_symlink(dir / "lib/IMG.CR3", dir / "lib" / link_name);
    timespec now = platform::current_time();
    // A day and a minute later, every file's change time is over a day old; the minute covers the
    // time spent writing the files.
    if (a_day_later) now.tv_sec += 24 * 60 * 60 + 60;
    remove_leftover_temporaries(dir / "lib", now);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (a_day_later ? ", a day later" : ""));
      EXPECT_EQ(fs::exists(dir / "lib" / c.file_name), !(a_day_later ? c.removed_a_day_later : c.removed_now));
    }
    EXPECT_TRUE(fs::is_directory(dir / "lib/.folder.pictavor-part"));
    EXPECT_TRUE(fs::is_symlink(dir / "lib" / link_name));
  }
}

// The first two writes fail with EINTR; write_all repeats them and every byte still reaches the
// file.
TEST(WriteAll, RepeatsInterruptedWrites) {
  TempDir dir;
  auto file = platform::open_write_truncate(dir / "out");
  ASSERT_TRUE(file);
  const std::string text = "every byte must reach the file";
  platform::faults::install(Fault(Call::write, EINTR).only(2));
  auto written = write_all(*file, std::as_bytes(std::span(text)));
  platform::faults::clear_all();
  ASSERT_TRUE(written) << written.error();
  ASSERT_TRUE(platform::close(*file));
  EXPECT_EQ(read_file(dir / "out"), text);
}

// ENOSPC is not repeated: the first failing write ends the call with the system's text.
TEST(WriteAll, ReturnsOtherFailures) {
  TempDir dir;
  auto file = platform::open_write_truncate(dir / "out");
  ASSERT_TRUE(file);
  const std::string text = "photo";
  platform::faults::install(Fault(Call::write, ENOSPC));
  auto written = write_all(*file, std::as_bytes(std::span(text)));
  platform::faults::clear_all();
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), os_error_text(ENOSPC));
}

}  // namespace
}  // namespace pictavor
