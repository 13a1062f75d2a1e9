#include "fsops/copy_verified.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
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
  void TearDown() override { platform::faults::clear_all(); }

  // Names of everything left in a folder, so a stray temporary file shows up.
  static std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string pattern(std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return content;
  }

  TempDir dir;
};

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
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(fs::status(destination).permissions(), static_cast<fs::perms>(0666 & ~mask));
  EXPECT_EQ(chunks, (std::vector<std::uint64_t>{kChunkSize, kChunkSize, 12345}));
  EXPECT_EQ(names_in(destination.parent_path()), std::vector<std::string>{"IMG_0001.CR3"});
}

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

TEST_F(CopyVerified, KeepsExistingDestinationWithoutOverwrite) {
  write_file(dir / "src.jpg", "new photo");
  write_file(dir / "out/IMG.jpg", "old photo");
  auto copied = copy_verified(dir / "src.jpg", dir / "out/IMG.jpg", Overwrite::no, nullptr);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "destination exists");
  EXPECT_EQ(read_file(dir / "out/IMG.jpg"), "old photo");
  EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"IMG.jpg"});
}

TEST_F(CopyVerified, KeepsDanglingLinkAtDestinationWithoutOverwrite) {
  write_file(dir / "src.jpg", "photo");
  fs::create_directories(dir / "out");
  fs::create_symlink(dir / "nowhere", dir / "out/IMG.jpg");
  auto copied = copy_verified(dir / "src.jpg", dir / "out/IMG.jpg", Overwrite::no, nullptr);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "destination exists");
  EXPECT_TRUE(fs::is_symlink(dir / "out/IMG.jpg"));
}

TEST_F(CopyVerified, ReplacesExistingDestinationWithOverwrite) {
  write_file(dir / "src.jpg", "new photo");
  write_file(dir / "out/IMG.jpg", "old photo, longer than the new one");
  auto copied = copy_verified(dir / "src.jpg", dir / "out/IMG.jpg", Overwrite::yes, nullptr);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(read_file(dir / "out/IMG.jpg"), "new photo");
  EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"IMG.jpg"});
}

TEST_F(CopyVerified, DestinationWithoutParentFails) {
  write_file(dir / "src.jpg", "photo");
  auto copied = copy_verified(dir / "src.jpg", "IMG.jpg", Overwrite::no, nullptr);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "no parent");
}

TEST_F(CopyVerified, FolderInTheWayFailsWithSystemError) {
  write_file(dir / "src.jpg", "photo");
  write_file(dir / "lib/2024", "a file where a folder should be");
  auto copied = copy_verified(dir / "src.jpg", dir / "lib/2024/07/IMG.jpg", Overwrite::no, nullptr);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), os_error_text(ENOTDIR));
  EXPECT_EQ(read_file(dir / "lib/2024"), "a file where a folder should be");
}

TEST_F(CopyVerified, MissingSourceFailsAndRemovesStaleTemporaryFile) {
  write_file(dir / "out/.IMG.jpg.pictavor-part", "left by a crash");
  auto copied = copy_verified(dir / "missing.jpg", dir / "out/IMG.jpg", Overwrite::no, nullptr);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), os_error_text(ENOENT));
  EXPECT_TRUE(names_in(dir / "out").empty());
}

TEST_F(CopyVerified, CorruptedWriteIsCaughtByReadBack) {
  write_file(dir / "src.CR3", pattern(300000));
  platform::faults::install(Fault(Call::write, 0).only(1));
  auto copied = copy_verified(dir / "src.CR3", dir / "out/IMG.CR3", Overwrite::no, nullptr);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "checksum mismatch");
  EXPECT_TRUE(names_in(dir / "out").empty());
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
  const Case cases[] = {
      {"source unreadable", Fault(Call::open_read, EACCES).on_path(source), Overwrite::yes},
      {"temporary not creatable", Fault(Call::open_write, EROFS), Overwrite::yes},
      {"read fails midway", Fault(Call::read, EIO).after(1), Overwrite::yes},
      {"device full", Fault(Call::write, ENOSPC).after(1), Overwrite::yes},
      {"sync fails", Fault(Call::sync_file, EIO), Overwrite::yes},
      {"time not settable", Fault(Call::set_modified_time, EPERM), Overwrite::yes},
      {"close fails", Fault(Call::close, EIO), Overwrite::yes},
      {"read-back fails", Fault(Call::open_read, EIO).on_path(temporary_path_for(existing)),
       Overwrite::yes},
      {"rename fails", Fault(Call::rename, EXDEV), Overwrite::yes},
      {"exclusive rename fails", Fault(Call::rename, EIO), Overwrite::no},
  };
  write_file(source, pattern(3 * kChunkSize));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "out");
    write_file(dir / "out/other.CR3", "old");
    const fs::path target = c.overwrite == Overwrite::yes ? existing : destination;
    platform::faults::install(c.fault);
    auto copied = copy_verified(source, target, c.overwrite, nullptr);
    platform::faults::clear_all();
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), os_error_text(c.fault.error_number));
    EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"other.CR3"});
    EXPECT_EQ(read_file(dir / "out/other.CR3"), "old");
  }
}

TEST_F(CopyVerified, FolderCreationFailureFailsTheCopy) {
  write_file(dir / "src.jpg", "photo");
  platform::faults::install(Fault(Call::create_folders, EACCES));
  auto copied = copy_verified(dir / "src.jpg", dir / "lib/2024/IMG.jpg", Overwrite::no, nullptr);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), os_error_text(EACCES));
  EXPECT_FALSE(fs::exists(dir / "lib"));
}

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
