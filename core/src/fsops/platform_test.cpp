/*
 * Tests for the operating-system seam: renames that must not replace, folder-chain creation and
 * its rollback, exclusive file creation, reads that bypass the cache, folder listing, and the
 * fault switch. Each test works in its own temporary folder, and several install faults to drive
 * paths a healthy disk never takes. Installed faults outlive a single call, so the fixture clears
 * them after every test.
 */
#include "fsops/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;
using platform::faults::Call;
using platform::faults::Fault;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

class Platform : public ::testing::Test {
 protected:
  // Faults stay installed until cleared, so without this an assertion that leaves a test early
  // would carry its fault into the next test.
  void TearDown() override { platform::faults::clear_all(); }
  TempDir dir;
};

// Both the atomic rename and the check-then-rename used where the file system refuses the
// no-replace flag keep an existing file and move into a free name.
TEST_F(Platform, NoReplaceRenameKeepsExistingFile) {
  struct Case {
    const char* name;
    int refused_flag;  // 0: the atomic rename is available
  };
  // Each refusal errno stands for a file system or kernel without the atomic no-replace rename;
  // all three must lead to the check-then-rename fallback.
  const Case cases[] = {{"atomic", 0}, {"flag refused: EINVAL", EINVAL}, {"no such call", ENOSYS},
                        {"not supported", ENOTSUP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case moved "new" to "free", so the folder is rebuilt to give every case the
    // same starting files.
    fs::remove_all(dir / "f");
    write_file(dir / "f/new", "new");
    write_file(dir / "f/old", "old");
    if (c.refused_flag != 0) platform::faults::install(Fault(Call::rename_exclusive, c.refused_flag));

    auto refused = platform::rename_no_replace(dir / "f/new", dir / "f/old");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), EEXIST);
    EXPECT_EQ(read_file(dir / "f/old"), "old");

    auto moved = platform::rename_no_replace(dir / "f/new", dir / "f/free");
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(read_file(dir / "f/free"), "new");
    EXPECT_FALSE(fs::exists(dir / "f/new"));
    // The next case installs its own fault, and the atomic case relies on no fault being left
    // over.
    platform::faults::clear_all();
  }
}

TEST_F(Platform, NoReplaceRenameReturnsOtherFailuresWithoutFallingBack) {
  write_file(dir / "new", "new");
  // EIO is not one of the refusals that mean the flag is unsupported, so it must come back
  // unchanged rather than trying the fallback rename.
  platform::faults::install(Fault(Call::rename_exclusive, EIO));
  auto moved = platform::rename_no_replace(dir / "new", dir / "free");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), EIO);
  EXPECT_FALSE(fs::exists(dir / "free"));
}

TEST_F(Platform, CreateFoldersMakesTheChainAndAcceptsExistingFolders) {
  ASSERT_TRUE(platform::create_folders(dir / "a/b/c"));
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  ASSERT_TRUE(platform::create_folders(dir / "a/b/c"));
  // A symbolic link inside the chain is followed, so "link/b/d" creates d under the real "a/b".
  fs::create_directory_symlink(dir / "a", dir / "link");
  EXPECT_TRUE(platform::create_folders(dir / "link/b/d"));
  EXPECT_TRUE(fs::is_directory(dir / "a/b/d"));
  write_file(dir / "file", "");
  // A regular file in the middle of the chain cannot hold a folder, so the call stops with
  // ENOTDIR.
  auto blocked = platform::create_folders(dir / "file/x");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), ENOTDIR);
}

// The caller removes again, when its copy fails, exactly the folders this call made.
TEST_F(Platform, CreateFoldersTellsWhichItCreatedAndLeavesNoneOnFailure) {
  fs::create_directories(dir / "lib/2024");
  // Only "07" and "07/14" are missing, so only they are reported, outermost first; "lib" and
  // "2024" already existed.
  auto created = platform::create_folders(dir / "lib/2024/07/14");
  ASSERT_TRUE(created);
  EXPECT_EQ(*created, (std::vector<fs::path>{dir / "lib/2024/07", dir / "lib/2024/07/14"}));
  auto again = platform::create_folders(dir / "lib/2024/07/14");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());

  // "2025" and "2025/01" are created first; the 300-byte component then fails with ENAMETOOLONG,
  // and the rollback must remove both, while the earlier chain under 2024 stays.
  auto too_long = platform::create_folders(dir / "lib/2025/01" / std::string(300, 'x') / "inner");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), ENAMETOOLONG);
  EXPECT_FALSE(fs::exists(dir / "lib/2025"));
  EXPECT_TRUE(fs::is_directory(dir / "lib/2024/07/14"));
}

TEST_F(Platform, CreateNewRefusesAnythingAtThePathLinksIncluded) {
  write_file(dir / "target", "kept");
  fs::create_symlink(dir / "target", dir / "link");
  // A dangling link points at nothing, yet it still occupies the name and must give EEXIST rather
  // than creating "nowhere" through the link.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  for (const char* name : {"target", "link", "dangling"}) {
    SCOPED_TRACE(name);
    auto file = platform::open_create_new(dir / name);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), EEXIST);
  }
  EXPECT_EQ(read_file(dir / "target"), "kept");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

// The faults that do the work wrongly: a read that hands over a flipped bit, and a time
// that the file system accepts and does not keep.
TEST_F(Platform, FaultSwitchCanMakeACallWorkWrongly) {
  write_file(dir / "photo", "ABC");
  auto file = platform::open_read(dir / "photo");
  ASSERT_TRUE(file);
  // Error 0 with only(1): the first read hands over the data with one bit of the first byte
  // flipped, turning "A" into "@", and the next read is correct again.
  platform::faults::install(Fault(Call::read, 0).only(1));
  std::array<std::byte, 8> buffer{};
  auto count = platform::read(*file, buffer);
  ASSERT_TRUE(count);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), *count), "@BC");
  ASSERT_TRUE(platform::seek(*file, 0));
  count = platform::read(*file, buffer);
  ASSERT_TRUE(count);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), *count), "ABC");

  auto written = platform::open_write_truncate(dir / "copy");
  ASSERT_TRUE(written);
  const timespec when{1600000000, 0};
  // Error 0 here means the call reports success but keeps neither time, so only the status query
  // that follows can show the difference.
  platform::faults::install(Fault(Call::set_modified_time, 0));
  ASSERT_TRUE(platform::set_times(*written, when, when));
  EXPECT_NE(platform::status(*written)->modified->tv_sec, when.tv_sec);
  platform::faults::clear_all();
  ASSERT_TRUE(platform::set_times(*written, when, when));
  EXPECT_EQ(platform::status(*written)->modified->tv_sec, when.tv_sec);
  EXPECT_EQ(platform::status(*written)->accessed->tv_sec, when.tv_sec);
}

TEST_F(Platform, FaultSwitchStrikesOnlyTheChosenCallsAndPath) {
  write_file(dir / "a", "a");
  write_file(dir / "b", "b");
  // after(1) lets the first open of "a" through; the open of "b" does not match the path and is
  // not counted; the second open of "a" fails; only(1) lets the third open succeed.
  platform::faults::install(Fault(Call::open_read, EACCES).on_path(dir / "a").after(1).only(1));
  EXPECT_TRUE(platform::open_read(dir / "a"));
  EXPECT_TRUE(platform::open_read(dir / "b"));
  auto struck = platform::open_read(dir / "a");
  ASSERT_FALSE(struck);
  EXPECT_EQ(struck.error(), EACCES);
  EXPECT_TRUE(platform::open_read(dir / "a"));
}

// Reads that direct I/O cannot serve (a buffer, size or position off the alignment) still
// read the file, from where the previous read stopped, to its end.
TEST_F(Platform, DeviceReadGivesTheWholeFileWhateverTheBuffer) {
  std::string content(2 * platform::kDeviceReadAlignment + 1234, '\0');
  // Filling the file with varied bytes rather than one repeated value means a chunk read from the
  // wrong offset would not match the expected content.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  write_file(dir / "copy", content);
  auto file = platform::open_read_from_device(dir / "copy");
  ASSERT_TRUE(file) << file.error();

  struct alignas(platform::kDeviceReadAlignment) Block {
    std::byte bytes[platform::kDeviceReadAlignment + 1];
  } block;
  std::string read_back;
  // A buffer aligned to kDeviceReadAlignment, read at an aligned position, can take the direct
  // path. The file is 2 × 4096 + 1234 = 9426 bytes, so 5330 bytes remain after this read.
  auto aligned = platform::read(*file, std::span(block.bytes, platform::kDeviceReadAlignment));
  ASSERT_TRUE(aligned) << aligned.error();
  read_back.append(reinterpret_cast<const char*>(block.bytes), *aligned);
  for (;;) {
    // One byte off the alignment, and an odd size.
    auto count = platform::read(*file, std::span(block.bytes + 1, 1000));
    ASSERT_TRUE(count) << count.error();
    if (*count == 0) break;
    read_back.append(reinterpret_cast<const char*>(block.bytes + 1), *count);
  }
  EXPECT_EQ(read_back, content);
}

#ifdef O_DIRECT
TEST_F(Platform, DeviceReadBypassesTheCacheWhereTheFileSystemAllows) {
  write_file(dir / "copy", "content");
  // Some file systems refuse O_DIRECT at open, so this probe decides whether the bypass can be
  // tested here at all.
  const int probe = ::open((dir / "copy").c_str(), O_RDONLY | O_DIRECT);
  if (probe < 0) GTEST_SKIP() << "no direct reads on this file system";
  ::close(probe);
  auto file = platform::open_read_from_device(dir / "copy");
  ASSERT_TRUE(file) << file.error();
  EXPECT_NE(::fcntl(file->descriptor(), F_GETFL) & O_DIRECT, 0);
}
#endif

TEST_F(Platform, ListFolderGivesEntriesOwnTypes) {
  write_file(dir / "f/photo.jpg", "x");
  fs::create_directory(dir / "f/sub");
  fs::create_symlink(dir / "f/photo.jpg", dir / "f/link.jpg");
  auto entries = platform::list_folder(dir / "f");
  ASSERT_TRUE(entries);
  std::map<std::string, platform::FileType> types;
  for (const auto& entry : *entries) types[entry.name] = entry.type;
  // The link is reported as a symlink, not as the regular file it points at, because entries keep
  // their own type.
  EXPECT_EQ(types, (std::map<std::string, platform::FileType>{{"link.jpg", platform::FileType::symlink},
                                                              {"photo.jpg", platform::FileType::regular},
                                                              {"sub", platform::FileType::folder}}));
  auto missing = platform::list_folder(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
}

}  // namespace
}  // namespace pictavor
