/*
 * Checks the digest functions against the one-shot XXH3 of the same bytes, the system error text
 * of a missing file, the size-then-digest comparison, and device-and-inode identity through links.
 * Each table case rewrites the same files in one temporary folder and names itself through
 * SCOPED_TRACE, so a failure points at its case.
 */
#include "fsops/digest.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "testing/temp_dir.h"
#include "text.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Fills `size` bytes from a fixed formula of the index and `seed`, so equal arguments always give
// equal content and the bytes on either side of a chunk border differ.
std::string pattern(std::size_t size, unsigned seed = 1) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
  return content;
}

// The streamed digest must equal the one-shot XXH3 of the same bytes, across chunk borders.
TEST(FileDigest, MatchesOneShotXxh3) {
  struct Case {
    const char* name;
    std::size_t size;
    std::uint64_t offset;
  };
  // "tail from an offset" leaves 2 * kChunkSize + 17 - (kChunkSize - 3) = kChunkSize + 20 bytes,
  // read as one full chunk and then 20 bytes. "one chunk exactly" ends on a read of exactly
  // kChunkSize followed by a read of 0.
  const Case cases[] = {
      {"empty", 0, 0},
      {"small", 100, 0},
      {"one chunk exactly", kChunkSize, 0},
      {"over two chunks", 2 * kChunkSize + 17, 0},
      {"tail from an offset", 2 * kChunkSize + 17, kChunkSize - 3},
      {"offset at the end", 50, 50},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = pattern(c.size);
    write_file(dir / "file", content);
    // For "offset at the end" this hashes 0 bytes, so the expected value is the digest of empty
    // input.
    const auto expected = XXH3_64bits(content.data() + c.offset, content.size() - c.offset);
    auto digest = c.offset == 0 ? file_digest(dir / "file") : file_digest_from(dir / "file", c.offset);
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_EQ(*digest, expected);
  }
  // The digest of the empty input, as published for XXH3_64bits with seed 0.
  write_file(dir / "empty", "");
  EXPECT_EQ(file_digest(dir / "empty"), 0x2D06800538D394C2ull);
}

TEST(FileDigest, MissingFileFailsWithSystemError) {
  TempDir dir;
  auto digest = file_digest(dir / "missing");
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error(), os_error_text(ENOENT));
}

TEST(SameFileContent, ComparesSizesThenDigests) {
  struct Case {
    const char* name;
    std::string a;
    std::string b;
    Comparison expected;
  };
  std::string almost = pattern(kChunkSize + 10);
  // Both strings are kChunkSize + 10 bytes, so the flipped last byte lies in the second chunk and
  // only the digests, not the sizes, can tell them apart.
  almost.back() ^= 1;
  const Case cases[] = {
      {"equal", pattern(kChunkSize + 10), pattern(kChunkSize + 10), Comparison::equal},
      {"both empty", "", "", Comparison::equal},
      {"other size", "abc", "abcd", Comparison::different},
      {"same size, last byte differs", pattern(kChunkSize + 10), almost, Comparison::different},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "a", c.a);
    write_file(dir / "b", c.b);
    auto result = same_file_content(dir / "a", dir / "b");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, c.expected);
  }
}

TEST(SameFileContent, ReturnsTheFailureOfAMissingFile) {
  TempDir dir;
  write_file(dir / "a", "x");
  auto result = same_file_content(dir / "a", dir / "missing");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), os_error_text(ENOENT));
}

// The hard link shares the inode, and the path through the symlinked folder resolves to the same
// file. The copy has equal bytes but its own inode, and a missing path gives false rather than an
// error.
TEST(IsSameFile, SeesThroughLinksButNotThroughEqualContent) {
  TempDir dir;
  write_file(dir / "card/IMG.CR3", "raw");
  write_file(dir / "copy/IMG.CR3", "raw");
  fs::create_directory_symlink(dir / "card", dir / "alias");
  fs::create_hard_link(dir / "card/IMG.CR3", dir / "hard.CR3");
  EXPECT_TRUE(is_same_file(dir / "card/IMG.CR3", dir / "alias/IMG.CR3"));
  EXPECT_TRUE(is_same_file(dir / "card/IMG.CR3", dir / "hard.CR3"));
  EXPECT_FALSE(is_same_file(dir / "card/IMG.CR3", dir / "copy/IMG.CR3"));
  EXPECT_FALSE(is_same_file(dir / "card/IMG.CR3", dir / "missing"));
}

}  // namespace
}  // namespace pictavor
