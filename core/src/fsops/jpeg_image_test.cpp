/*
 * Builds JPEG byte streams in memory from marker segments, writes them to a temporary folder, and
 * checks three things: where the segment walk stops, that a file of millions of tiny segments is
 * walked in few reads, and that image comparison ignores metadata but not image data. Every stream
 * ends with the same kScan, so equal image data can follow different headers.
 */
#include "fsops/jpeg_image.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "fsops/digest.h"
#include "fsops/platform.h"
#include "testing/temp_dir.h"

namespace pictavor {
namespace {

using testing::TempDir;
using testing::write_file;

// A marker segment: FF, the code, a big-endian length that counts itself, the payload.
std::string segment(unsigned char code, const std::string& payload) {
  // The length counts its own two bytes: a 3-byte payload gives 5, written as 00 05.
  const std::size_t length = payload.size() + 2;
  std::string out = {'\xFF', static_cast<char>(code), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
  return out + payload;
}

const std::string kSoi = "\xFF\xD8";
// same_jpeg_image digests from the FF DA marker onward, so this whole string, header, payload,
// data and end marker, is what two images must share.
const std::string kScan = segment(0xDA, std::string("\x01\x02\x03", 3)) + "entropy-coded image data\xFF\xD9";

TEST(JpegDataOffset, WalksSegmentsToStartOfScan) {
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::uint64_t> expected;
  };
  const std::string exif = segment(0xE1, std::string("Exif\0\0 camera data", 19));
  const std::string quant = segment(0xDB, std::string(64, '\x10'));
  // For the two-segment case, exif is 19 + 4 = 23 bytes and quant is 64 + 4 = 68, so the scan is
  // expected at 2 + 23 + 68 = 93.
  const Case cases[] = {
      {"scan right after start of image", kSoi + kScan, 2},
      {"two segments before the scan", kSoi + exif + quant + kScan, 2 + exif.size() + quant.size()},
      {"byte other than FF after the first segment", kSoi + exif + std::string("\x00\xDA", 2) + kScan, std::nullopt},
      {"no start of image", "\x89PNG\r\n\x1A\n" + kScan, std::nullopt},
      {"ends before any scan", kSoi + exif, std::nullopt},
      {"segment length runs past the end", kSoi + "\xFF\xE1\xFF\xFF" + "short", std::nullopt},
      {"segment length 0 lands inside its own header", kSoi + std::string("\xFF\xE1\x00\x00", 4) + kScan, std::nullopt},
      {"segment length 1 lands inside its own header", kSoi + std::string("\xFF\xE1\x00\x01", 4) + kScan, std::nullopt},
      {"only the first byte", "\xFF", std::nullopt},
      {"empty", "", std::nullopt},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "photo.jpg", c.content);
    EXPECT_EQ(jpeg_data_offset(dir / "photo.jpg"), c.expected);
  }
  EXPECT_EQ(jpeg_data_offset(dir / "missing.jpg"), std::nullopt);
}

// A crafted card file of 40 MB made only of empty segments: the walk must not pay a system
// call per segment. Reads beyond a few thousand fail here, so a walk that reads segment by
// segment finds nothing.
TEST(JpegDataOffset, WalksMillionsOfTinySegmentsInFewReads) {
  TempDir dir;
  constexpr std::size_t kSegments = 10'000'000;
  std::string content = kSoi;
  content.reserve(kSoi.size() + 4 * kSegments + kScan.size());
  // Each 4-byte segment carries length 2, so the walk advances 4 bytes per segment and meets the
  // scan at 2 + 4 * 10,000,000 = 40,000,002.
  for (std::size_t i = 0; i < kSegments; ++i) content += std::string("\xFF\xFE\x00\x02", 4);
  content += kScan;
  write_file(dir / "crafted.jpg", content);
  // The first 2000 reads work and every later one fails with EIO. Through 64 KiB windows the walk
  // needs about 611 fills for the 40 MB.
  platform::faults::install(platform::faults::Fault(platform::faults::Call::read, EIO).after(2000));
  const auto offset = jpeg_data_offset(dir / "crafted.jpg");
  // The fault switch is process-wide, so it is cleared right after the walk, before the
  // expectation and before any later test reads a file.
  platform::faults::clear_all();
  EXPECT_EQ(offset, 2 + 4 * kSegments);
}

TEST(SameJpegImage, IgnoresRewrittenMetadataButNotImageData) {
  TempDir dir;
  const std::string camera = kSoi + segment(0xE1, "Exif camera") + kScan;
  // The first segment grows and a second one is added, so the scan offsets differ while the bytes
  // from the scan onward stay equal.
  const std::string edited =
      kSoi + segment(0xE1, "Exif camera, rewritten longer") + segment(0xE1, "http://ns.adobe.com/xap/1.0/ <x/>") + kScan;
  std::string other_data = camera;
  // Five bytes from the end lies inside the image data text. Both files keep the same size, so
  // only the digests can catch the change.
  other_data[other_data.size() - 5] ^= 1;
  write_file(dir / "camera.jpg", camera);
  write_file(dir / "edited.jpg", edited);
  write_file(dir / "other.jpg", other_data);
  // The extra byte makes the two tails differ in length, which rejects the pair before any digest
  // is taken.
  write_file(dir / "longer.jpg", camera + "x");
  write_file(dir / "photo.CR3", "....ftypcrx raw data");

  EXPECT_TRUE(same_jpeg_image(dir / "camera.jpg", dir / "edited.jpg"));
  EXPECT_EQ(same_file_content(dir / "camera.jpg", dir / "edited.jpg"), Comparison::different);
  EXPECT_FALSE(same_jpeg_image(dir / "camera.jpg", dir / "other.jpg"));
  EXPECT_FALSE(same_jpeg_image(dir / "camera.jpg", dir / "longer.jpg"));
  // Even compared with itself, a file without the start-of-image marker gives false.
  EXPECT_FALSE(same_jpeg_image(dir / "photo.CR3", dir / "photo.CR3"));
  EXPECT_FALSE(same_jpeg_image(dir / "camera.jpg", dir / "missing.jpg"));
}

}  // namespace
}  // namespace pictavor
