/*
 * Tests CardFile's reads on files written into a temporary directory. One test checks that
 * scattered small reads share cached blocks while a large read reaches the file exactly once.
 * Another checks that reads stop short at the end of the file, and a third that directories and
 * FIFOs are refused without blocking. bytes_read() and the process-wide opens() counter show what
 * each call made the file deliver.
 */
#include "card_io/card_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/temp_dir.h"

namespace pictavor {
namespace {

using testing::TempDir;
using testing::write_file;

// Sizes the string to `length`, then shrinks it to the count read_at returns, so a short read
// shows up as a shorter string.
std::string read_string(CardFile& file, std::uint64_t offset, size_t length) {
  std::string bytes(length, '\0');
  bytes.resize(file.read_at(offset, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size())));
  return bytes;
}

TEST(CardFile, SmallReadsShareBlocksAndLargeReadsAreReadOnce) {
  TempDir dir;
  const std::string content = testing::pattern(200 * 1024, 7);
  write_file(dir / "IMG.NEF", content);
  Result<CardFile> file = CardFile::open(dir / "IMG.NEF");
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->size(), content.size());

  // A parser's walk: many tiny reads close together, some read again.
  for (std::uint64_t offset = 0; offset < 16000; offset += 97)
    ASSERT_EQ(read_string(*file, offset, 12), content.substr(offset, 12)) << offset;
  // The last offset is 15908 (164 steps of 97), and 15908 + 12 stays below 16384, so the whole
  // walk costs one 16 KB block.
  EXPECT_EQ(file->bytes_read(), 16u * 1024) << "one block for all of them";
  // Across a block boundary: the next block only.
  EXPECT_EQ(read_string(*file, 16380, 10), content.substr(16380, 10));
  // Bytes 16380 to 16389 straddle the boundary: the first block is already cached, so only the
  // second is fetched and the total doubles.
  EXPECT_EQ(file->bytes_read(), 32u * 1024);
  // A preview's worth is read as it is, exactly.
  EXPECT_EQ(read_string(*file, 70001, 100000), content.substr(70001, 100000));
  // The 100000 bytes are counted exactly, not rounded up to blocks, so a large read bypasses the
  // cache.
  EXPECT_EQ(file->bytes_read(), 32u * 1024 + 100000);
  EXPECT_FALSE(file->failed());
}

TEST(CardFile, ReadsStopAtTheEndOfTheFile) {
  TempDir dir;
  const std::string content = testing::pattern(40000, 3);
  write_file(dir / "IMG.JPG", content);
  Result<CardFile> file = CardFile::open(dir / "IMG.JPG");
  ASSERT_TRUE(file) << file.error();
  // `expected` is what read_at returns; for example, 39990 + 100 in a 40000-byte file leaves 10.
  struct Case {
    const char* name;
    std::uint64_t offset;
    size_t length;
    size_t expected;
  } cases[] = {
      {"small, inside", 39000, 1000, 1000},
      {"small, across the end", 39990, 100, 10},
      {"large, across the end", 1000, 100000, 39000},
      {"at the end", 40000, 10, 0},
      {"far beyond the end", std::uint64_t{1} << 40, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = read_string(*file, c.offset, c.length);
    ASSERT_EQ(bytes.size(), c.expected);
    // Skipped when nothing comes back, since std::string::substr throws std::out_of_range for an
    // offset such as 1 << 40 beyond the content.
    if (c.expected > 0) {
      EXPECT_EQ(bytes, content.substr(c.offset, c.expected));
    }
  }
  EXPECT_FALSE(file->failed());
}

TEST(CardFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder.jpg");
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
  // A snapshot, because the counter is process-wide and earlier tests have already opened files.
  const std::uint64_t opens = CardFile::opens();
  const Result<CardFile> folder = CardFile::open(dir / "folder.jpg", OpenWait::never);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "not a regular file");
  const Result<CardFile> pipe = CardFile::open(dir / "pipe.jpg", OpenWait::never);
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error(), "not a regular file");
  const Result<CardFile> missing = CardFile::open(dir / "gone.jpg");
  ASSERT_FALSE(missing);
  // Error 2 is ENOENT, the system's code for a missing file.
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
  // The folder and the FIFO are refused only after the open itself succeeds, so they count; the
  // missing file fails in open() and does not.
  EXPECT_EQ(CardFile::opens(), opens + 2) << "the folder and the FIFO were opened, the missing file not";
}

}  // namespace
}  // namespace pictavor
